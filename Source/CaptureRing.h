#pragma once

// The granular engine's capture buffer: the last four seconds of the stereo input. Each channel
// holds its ring twice in a row, every frame written at i and at captureLength + i, so the frame
// after any frame of the ring is at the next index and an interpolated read never wraps.

#include "DspCommon.h"

#include <algorithm>
#include <vector>

namespace mv
{

struct CaptureRing
{
    static constexpr int numChannels = 2;

    // Channel 0's ring and its copy, then channel 1's: frame i of channel c at
    // c × 2 × captureLength + i and again captureLength later.
    std::vector<float> capture;
    int captureLength = 4;
    int writePos = 0;
    int recordedFrames = 0; // since preparation, up to captureLength

    void prepare (double sampleRate)
    {
        captureLength = std::max (4, (int) (sampleRate * 4.0));
        capture.assign ((size_t) numChannels * 2 * (size_t) captureLength, 0.0f);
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
        l[writePos] = l[captureLength + writePos] = left;
        r[writePos] = r[captureLength + writePos] = right;

        if (++writePos == captureLength)
            writePos = 0;

        if (recordedFrames < captureLength)
            ++recordedFrames;
    }

    // 2 × captureLength frames of one channel: its ring, then the same again.
    const float* captureChannel (int channel) const noexcept { return capture.data() + (size_t) channel * 2 * (size_t) captureLength; }
    float* captureChannel (int channel) noexcept { return capture.data() + (size_t) channel * 2 * (size_t) captureLength; }

    float capturedFrame (int channel, int frame) const noexcept { return captureChannel (channel)[frame]; }

    // The linear read of readLinear at a position that ringPosition has wrapped into the ring;
    // the copy holds the frame after the last one.
    static float interpolate (const float* channel, RingPosition at) noexcept
    {
        return channel[at.i0] + at.fraction * (channel[at.i0 + 1] - channel[at.i0]);
    }

    // Point k of a 256-point overview of the left channel, by absolute ring index (the point
    // being written moves across it).
    float overviewPoint (int k) const noexcept
    {
        const int step = (int) std::max (1.0f, (float) captureLength * 0.00390625f);
        return readLinear (captureChannel (0), captureLength, (float) (k * step));
    }
};

} // namespace mv
