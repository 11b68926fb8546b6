#pragma once

// The granular engine's capture buffer: the last four seconds of the stereo input. Each channel's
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

    // Channel 0's ring and guard, then channel 1's: frame i of channel c at
    // c × (captureLength + guardFrames) + i, and again captureLength later when i < guardFrames.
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
        float* l = captureChannel (0);
        float* r = captureChannel (1);
        l[writePos] = left;
        r[writePos] = right;
        if (writePos < guardFrames)
        {
            l[captureLength + writePos] = left;
            r[captureLength + writePos] = right;
        }

        if (++writePos == captureLength)
            writePos = 0;

        if (recordedFrames < captureLength)
            ++recordedFrames;
    }

    // captureLength + guardFrames frames of one channel: its ring, then the guard.
    const float* captureChannel (int channel) const noexcept { return capture.data() + (size_t) channel * (size_t) (captureLength + guardFrames); }
    float* captureChannel (int channel) noexcept { return capture.data() + (size_t) channel * (size_t) (captureLength + guardFrames); }

    float capturedFrame (int channel, int frame) const noexcept { return captureChannel (channel)[frame]; }

    // Point k of a 256-point overview of the left channel, by absolute ring index (the point
    // being written moves across it).
    float overviewPoint (int k) const noexcept
    {
        const int step = (int) std::max (1.0f, (float) captureLength * 0.00390625f);
        return readLinear (captureChannel (0), captureLength, (float) (k * step));
    }
};

} // namespace mv
