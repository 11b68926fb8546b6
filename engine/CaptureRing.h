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

struct CaptureRing
{
    static constexpr int numChannels = 2;
    static constexpr int kGuardFrames = 4096; // the whole ring when that is shorter

    // Frame i, left then right, at 2i and 2i + 1, and again 2 × captureLength later when
    // i < guardFrames.
    std::vector<float> capture;
    int captureLength = 4;
    int guardFrames = 4;
    int writePos = 0;
    int recordedFrames = 0; // since preparation, up to captureLength

    void prepare (double sampleRate)
    {
        captureLength = std::max (4, (int) (sampleRate * 4.0));
        guardFrames = std::min (kGuardFrames, captureLength);
        capture.assign ((size_t) numChannels * (size_t) (captureLength + guardFrames), 0.0f);
        reset();
    }

    void reset() noexcept
    {
        std::fill (capture.begin(), capture.end(), 0.0f);
        writePos = 0;
        recordedFrames = 0;
    }

    // Records one frame.
    void push (float left, float right) noexcept
    {
        float* frame = capture.data() + 2 * (size_t) writePos;
        frame[0] = left;
        frame[1] = right;
        if (writePos < guardFrames)
        {
            frame[2 * (size_t) captureLength] = left;
            frame[2 * (size_t) captureLength + 1] = right;
        }

        if (++writePos == captureLength)
            writePos = 0;

        if (recordedFrames < captureLength)
            ++recordedFrames;
    }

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
        return interpolateChannel (channel, ringPosition (captureLength, pos));
    }

    // Point k of a 256-point overview of the left channel, by absolute ring index (the point
    // being written moves across it).
    float overviewPoint (int k) const noexcept
    {
        const int step = (int) std::max (1.0f, (float) captureLength * 0.00390625f);
        return readChannel (0, (float) (k * step));
    }
};

} // namespace mv
