#pragma once

// The granular engine's capture buffer: the last four seconds of the stereo input, as frames of
// left and right side by side, so one read brings both channels of a frame and of the next. The
// ring is followed by guard frames that repeat its first frames, written together with them, so
// the frame after the last one is at the next index: reads that run on past the ring's end need
// no wrap.

#include "DspCommon.h"

#include <algorithm>
#include <vector>

namespace mv
{

class CaptureRing
{
public:
    static constexpr int numChannels = 2;
    static constexpr int kGuardFrames = 4096; // the whole ring when that is shorter

    void prepare (double sampleRate)
    {
        length = std::max (4, (int) (sampleRate * 4.0));
        guard = std::min (kGuardFrames, length);
        capture.assign ((size_t) numChannels * (size_t) (length + guard), 0.0f);
        reset();
    }

    void reset() noexcept
    {
        std::fill (capture.begin(), capture.end(), 0.0f);
        writeIndex = 0;
        recorded = 0;
        clearFrames.fill (length);
    }

    // Records one frame.
    void push (float left, float right) noexcept
    {
        float* frame = capture.data() + 2 * (size_t) writeIndex;
        frame[0] = left;
        frame[1] = right;
        if (writeIndex < guard)
        {
            frame[2 * (size_t) length] = left;
            frame[2 * (size_t) length + 1] = right;
        }

        if (++writeIndex == length)
            writeIndex = 0;

        if (recorded < length)
            ++recorded;
    }

    // Counts frames just recorded: whether all of them were +0 on both sides.
    void noteRecorded (bool clear, int frames) noexcept { clearFrames.note (clear, frames, length); }

    // Whether every frame holds +0 on both sides (the guard too).
    bool holdsOnlyZeros() const noexcept { return clearFrames.holdsOnlyZeros (length); }

    // What n pushes of (+0, +0) do to a ring that holds only zeros: the write point moves on.
    void skipClearFrames (int n) noexcept
    {
        writeIndex = (int) (((long long) writeIndex + n) % length);
        recorded = (int) std::min ((long long) length, (long long) recorded + n);
        clearFrames.note (true, n, length);
    }

    int captureLength() const noexcept { return length; }
    int guardFrames() const noexcept { return guard; }
    int writePos() const noexcept { return writeIndex; }     // the frame the next push records
    int recordedFrames() const noexcept { return recorded; } // since preparation, up to captureLength

    // Every frame, ring then guard, left and right side by side.
    const std::vector<float>& frames() const noexcept { return capture; }

    // Frame `frame` (ring or guard) of one channel.
    float capturedFrame (int channel, int frame) const noexcept
    {
        return capture[2 * (size_t) frame + (size_t) channel];
    }

    // One channel at `at`, interpolated as interpolate() does it.
    float interpolateChannel (int channel, RingPosition at) const noexcept
    {
        const float a = capturedFrame (channel, at.i0);
        return a + at.fraction * (capturedFrame (channel, at.i1) - a);
    }

    // One channel at a fractional, unwrapped position, as readLinear() reads a buffer of its own.
    float readChannel (int channel, float pos) const noexcept
    {
        return interpolateChannel (channel, ringPosition (length, pos));
    }

    // Point k of a 256-point overview of the left channel, by absolute ring index (the point
    // being written moves across it).
    float overviewPoint (int k) const noexcept
    {
        const int step = (int) std::max (1.0f, (float) length * 0.00390625f);
        return readChannel (0, (float) (k * step));
    }

private:
    // Frame i, left then right, at 2i and 2i + 1, and again 2 × length later when i < guard.
    std::vector<float> capture;
    int length = 4;
    int guard = 4;
    int writeIndex = 0;
    int recorded = 0;
    ClearRun clearFrames;
};

} // namespace mv
