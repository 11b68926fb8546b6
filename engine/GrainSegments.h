#pragma once

// A grain voice, and its segments: where in a chunk a voice sounds and from which state, and what
// the reads of a segment may touch in the capture ring (the frames the chunk records meanwhile, the
// stretch where a read's wrap is one exact step).

#include "CaptureRing.h"

#include <algorithm>
#include <cmath>

namespace mv
{

// One voice.
struct Grain
{
    bool active = false;
    float readPos = 0.0f;   // in capture frames, not wrapped
    float increment = 1.0f; // negative for a reversed grain
    int length = 1;
    int age = 0;
    float gainL = 0.7f;
    float gainR = 0.7f;
};

struct GrainSegments
{
    // One voice sounding over frames [first, first + count) of a chunk, from the state `start`.
    struct Segment
    {
        int voice = 0;
        int first = 0;
        int count = 0;
        Grain start;
    };

    // The positions a segment reads, widened for the rounding of its single-precision steps.
    static void readSpan (const Segment& segment, double& low, double& high) noexcept
    {
        const double first = segment.start.readPos;
        const double last = first + (double) segment.start.increment * (double) (segment.count - 1);
        const double margin = 4.0 + (double) segment.count * 1.0e-7 * std::max (std::fabs (first), std::fabs (last));
        low = std::min (first, last) - margin;
        high = std::max (first, last) + margin;
    }

    // Whether any read of the segment may touch a frame that the chunk records (erring towards yes).
    static bool mayReadRecordedFrames (const Segment& segment, int captureLength, int chunkWritePos, int n) noexcept
    {
        double low, high;
        readSpan (segment, low, high);
        high += 1.0;

        const auto ring = (double) captureLength;
        if (high - low >= ring - (double) n)
            return true;

        const double wraps = std::floor (low / ring) * ring;
        low -= wraps;
        high -= wraps;
        for (const double from : { (double) chunkWritePos - ring, (double) chunkWritePos, (double) chunkWritePos + ring })
            if (low < from + (double) n && high >= from)
                return true;
        return false;
    }

    // Whether all reads of the segment fall where ringPosition wraps by one fixed step: inside the
    // ring and on into its guard (where ringPosition takes off one length, exactly, and the guard
    // holds the same frames), one ring length above it (less the length, exactly) or below it (plus
    // the length, rounded as ringPosition rounds it). Each stretch leaves out its last frame, so the
    // frame after a read needs no wrap either, and no sum below the ring rounds up to the length.
    static bool staysInOneStretch (const Segment& segment, const CaptureRing& ring, float& offset) noexcept
    {
        double low, high;
        readSpan (segment, low, high);
        const auto length = (double) ring.captureLength();
        if (low >= 0.0 && high < length + (double) ring.guardFrames() - 1.0)
            offset = 0.0f;
        else if (low >= length && high < 2.0 * length - 1.0)
            offset = -(float) ring.captureLength();
        else if (low > -length && high < -1.0)
            offset = (float) ring.captureLength();
        else
            return false;
        return true;
    }
};

} // namespace mv
