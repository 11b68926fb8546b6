#pragma once

// The granular engine's 64 grain voices and their renderer: each sounding voice reads the capture
// ring at its own rate, shaped by its window and panned, and the sum is the grain cloud.

#include "CaptureRing.h"
#include "DspCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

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

struct GrainVoices
{
    static constexpr int kNumGrains = 64;
    static constexpr int kChunk = 256; // most frames rendered in one go

    // Window shapes, by index of the "Shape" choice.
    enum Shape
    {
        shapeHann = 0,
        shapeTukey = 1,
        shapeGaussian = 2,
        shapeExpo = 3,
        shapeTriangle = 4
    };

    std::vector<Grain> grains;
    int shape = 0;
    float grainGain = 0.6f;
    int activeCount = 0; // voices rendered in the last frame
    InstructionSet instructionSet = InstructionSet::portable;

    // Sizes the pool and the window table for grains of up to longestGrain samples.
    void prepare (int longestGrain, InstructionSet set)
    {
        grains.assign ((size_t) kNumGrains, Grain {});
        grainGain = 0.6f;
        instructionSet = set;
        windowTable.assign ((size_t) longestGrain + 1, 0.0f);
        reset();
    }

    void reset() noexcept
    {
        std::fill (grains.begin(), grains.end(), Grain {});
        activeCount = 0;
        tableShape = -1;
        tableLength = 0;
        tableFilled = 0;
    }

    // Amplitude window of a grain at phase t in [0, 1].
    static float window (int windowShape, float t) noexcept
    {
        switch (windowShape)
        {
            case shapeTukey:
                if (t < 0.25f)
                    return 0.5f * (1.0f + std::cos (kPi * (4.0f * t - 1.0f)));
                if (t <= 0.75f)
                    return 1.0f;
                return 0.5f * (1.0f + std::cos (kPi * (4.0f * t - 3.0f)));

            case shapeGaussian:
            {
                // Not forced to zero at the ends: the grain starts and stops at about 2 %.
                const float x = (t - 0.5f) / 0.18f;
                return std::exp (-0.5f * x * x);
            }

            case shapeExpo:
                // A 2 % linear attack keeps the percussive onset free of clicks.
                if (t < 0.02f)
                    return t / 0.02f;
                return std::exp (-5.0f * (t - 0.02f));

            case shapeTriangle: return 1.0f - std::fabs (2.0f * t - 1.0f);

            case shapeHann:
            default: return 0.5f - 0.5f * std::cos (kTwoPi * t);
        }
    }

    // The window of the current shape for a voice `age` samples into a grain of `length`.
    float windowAt (int age, int length) const noexcept
    {
        return window (shape, std::clamp ((float) age / (float) length, 0.0f, 1.0f));
    }

    //==============================================================================
    // A chunk of up to kChunk frames is rendered voice by voice rather than frame by frame, which
    // keeps each voice in registers and its window in one run of the table. While the recording
    // and the scheduler run frame by frame, the voices note where they sound (their segments):
    // beginChunk, firstFreeVoice and addGrain. Then renderChunk renders the segments into the
    // chunk's sums in voice order, so every frame's sum adds the same values in the same order as
    // summing the voices frame by frame does, to the last bit.

    // Starts a chunk of n frames: the window table covers it and the voices sounding now have
    // their segments. newGrainLength is the length of a grain started in the chunk.
    void beginChunk (int newGrainLength, int n) noexcept
    {
        updateWindowTable (newGrainLength, n);
        numSegments = 0;
        freeFrom.fill (0);
        for (int v = 0; v < numVoices(); ++v)
        {
            const auto& voice = grains[(size_t) v];
            if (! voice.active)
                continue;

            // Busy until it has rendered its remaining frames.
            const int remaining = std::max (1, voice.length - voice.age);
            freeFrom[(size_t) v] = remaining;
            segments[(size_t) numSegments++] = { v, 0, std::min (remaining, n), voice };
        }
        numSounding = numSegments;
    }

    // The first voice free at chunk frame `frame`, or -1 when every voice is busy.
    int firstFreeVoice (int frame) const noexcept
    {
        for (int v = 0; v < numVoices(); ++v)
            if (freeFrom[(size_t) v] <= frame)
                return v;
        return -1;
    }

    // Voice v has just started a grain at chunk frame `frame`.
    void addGrain (int v, int frame, int n) noexcept
    {
        const auto& voice = grains[(size_t) v];
        freeFrom[(size_t) v] = frame + voice.length;
        segments[(size_t) numSegments++] = { v, frame, std::min (voice.length, n - frame), voice };
    }

    // Keeps what the chunk's recording of n frames is about to overwrite, for reads that reach
    // frames recorded later in the chunk. Called before the chunk records.
    void keepOverwritten (const CaptureRing& ring, int n) noexcept
    {
        for (int m = 0, index = ring.writePos; m < n; ++m)
        {
            overwritten[(size_t) (2 * m)] = ring.capturedFrame (0, index);
            overwritten[(size_t) (2 * m + 1)] = ring.capturedFrame (1, index);
            if (++index == ring.captureLength)
                index = 0;
        }
    }

    // Renders the chunk's segments, advances and retires the voices, and writes the grain cloud.
    // chunkWritePos is where the chunk's recording started, or -1 when it recorded nothing.
    void renderChunk (const CaptureRing& ring, int chunkWritePos, int n, float* outLeft, float* outRight) noexcept
    {
        // Voice order, keeping each voice's segments in time order.
        for (int i = numSounding; i < numSegments; ++i)
            for (int j = i; j > 0 && segments[(size_t) (j - 1)].voice > segments[(size_t) j].voice; --j)
                std::swap (segments[(size_t) (j - 1)], segments[(size_t) j]);

        std::fill (sums.begin(), sums.begin() + 2 * n, 0.0f);

        int count = 0;
        for (int i = 0; i < numSegments; ++i)
        {
            const auto& segment = segments[(size_t) i];
            auto& voice = grains[(size_t) segment.voice];
            voice.readPos = renderSegment (segment, ring, chunkWritePos, n);
            voice.age = segment.start.age + segment.count;
            voice.active = voice.age < segment.start.length;
            if (segment.first + segment.count == n)
                ++count;
        }

        activeCount = count;
        for (int frame = 0; frame < n; ++frame)
        {
            outLeft[frame] = sanitize (sums[(size_t) (2 * frame)] * grainGain);
            outRight[frame] = sanitize (sums[(size_t) (2 * frame + 1)] * grainGain);
        }
    }

private:
    // Grains started under the same shape and size share their window sample for sample: the
    // table holds it by age, valid below tableFilled.
    std::vector<float> windowTable;
    int tableShape = -1;
    int tableLength = 0;
    int tableFilled = 0;

    // One voice sounding over frames [first, first + count) of a chunk, from the state `start`.
    struct Segment
    {
        int voice = 0;
        int first = 0;
        int count = 0;
        Grain start;
    };

    std::array<Segment, kNumGrains + kChunk> segments;
    int numSegments = 0;
    int numSounding = 0;                          // the segments of voices that sounded before the chunk come first
    std::array<int, kNumGrains> freeFrom {};      // chunk frame from which each voice is free
    std::array<float, 2 * kChunk> sums {};        // left and right of each frame, side by side
    std::array<float, 2 * kChunk> overwritten {}; // as the ring holds them

    int numVoices() const noexcept { return std::min ((int) grains.size(), kNumGrains); }

    float windowFor (int age, int length) const noexcept
    {
        if (length == tableLength && age >= 0 && age < tableFilled)
            return windowTable[(size_t) age];
        return windowAt (age, length);
    }

    // Makes the table cover the ages the grains reach in the next `frames` frames. A new shape or
    // size starts it over; catching up with grains already old is spread over several blocks (they
    // compute their own window meanwhile), so no block pays for a whole table at once.
    void updateWindowTable (int length, int frames) noexcept
    {
        if (shape != tableShape || length != tableLength)
        {
            tableShape = shape;
            tableLength = std::min (length, (int) windowTable.size());
            tableFilled = 0;
        }

        int oldest = 0;
        for (const auto& voice : grains)
            if (voice.active && voice.length == tableLength)
                oldest = std::max (oldest, voice.age);

        const int needed = std::min (tableLength, oldest + frames);
        const int end = std::min (needed, tableFilled + 2 * frames + 64);
        for (; tableFilled < end; ++tableFilled)
            windowTable[(size_t) tableFilled] = windowAt (tableFilled, tableLength);
    }

    // Adds four frames of a voice, at the read positions p (plus the offset), into sum (four frames
    // of left and right): frame i and the next, both channels, come in one read per position.
    static void addFourFrames (const float* frames, const float* windows, float* sum, Floats4 p, Floats4 gains) noexcept
    {
        const Ints4 i = __builtin_convertvector (p, Ints4);
        const Floats4 fraction = p - __builtin_convertvector (i, Floats4);

        // Two positions' reads give the frames before (left, right, left, right) and after them.
        Floats4 around0, around1, around2, around3, w, accumulated01, accumulated23;
        std::memcpy (&around0, frames + 2 * i[0], sizeof (around0));
        std::memcpy (&around1, frames + 2 * i[1], sizeof (around1));
        std::memcpy (&around2, frames + 2 * i[2], sizeof (around2));
        std::memcpy (&around3, frames + 2 * i[3], sizeof (around3));
        const Floats4 before01 = __builtin_shufflevector (around0, around1, 0, 1, 4, 5);
        const Floats4 after01 = __builtin_shufflevector (around0, around1, 2, 3, 6, 7);
        const Floats4 before23 = __builtin_shufflevector (around2, around3, 0, 1, 4, 5);
        const Floats4 after23 = __builtin_shufflevector (around2, around3, 2, 3, 6, 7);

        std::memcpy (&w, windows, sizeof (w));
        const Floats4 fraction01 = __builtin_shufflevector (fraction, fraction, 0, 0, 1, 1);
        const Floats4 fraction23 = __builtin_shufflevector (fraction, fraction, 2, 2, 3, 3);
        const Floats4 w01 = __builtin_shufflevector (w, w, 0, 0, 1, 1);
        const Floats4 w23 = __builtin_shufflevector (w, w, 2, 2, 3, 3);

        std::memcpy (&accumulated01, sum, sizeof (accumulated01));
        std::memcpy (&accumulated23, sum + 4, sizeof (accumulated23));
        accumulated01 += gains * ((before01 + fraction01 * (after01 - before01)) * w01);
        accumulated23 += gains * ((before23 + fraction23 * (after23 - before23)) * w23);
        std::memcpy (sum, &accumulated01, sizeof (accumulated01));
        std::memcpy (sum + 4, &accumulated23, sizeof (accumulated23));
    }

    // Adds `count` frames (a multiple of four) of a voice whose positions step evenly, four
    // positions at a time from `positions`, fourSteps apart; returns the four positions after them.
    static Floats4 addEvenFrames (const float* frames, const float* windows, float* sum, Floats4 positions,
                                  float offset, float fourSteps, Floats4 gains, int count) noexcept
    {
        for (int k = 0; k < count; k += 4)
        {
            addFourFrames (frames, windows + k, sum + 2 * k, positions + offset, gains);
            positions += fourSteps;
        }
        return positions;
    }

#if MV_HAS_AVX2_FORMS
    // addEvenFrames with the four frames' left and right in one eight-lane vector, for processors
    // with AVX2: every lane computes exactly what addFourFrames computes for it.
    MV_AVX2 static Floats4 addEvenFramesWide (const float* frames, const float* windows, float* sum, Floats4 positions,
                                              float offset, float fourSteps, Floats4 gains, int count) noexcept
    {
        using Floats8 = float __attribute__ ((vector_size (32)));
        const Floats8 gains8 = __builtin_shufflevector (gains, gains, 0, 1, 2, 3, 0, 1, 2, 3);
        for (int k = 0; k < count; k += 4)
        {
            const Floats4 p = positions + offset;
            positions += fourSteps;
            const Ints4 i = __builtin_convertvector (p, Ints4);
            const Floats4 fraction = p - __builtin_convertvector (i, Floats4);

            Floats4 around0, around1, around2, around3, w;
            std::memcpy (&around0, frames + 2 * i[0], sizeof (around0));
            std::memcpy (&around1, frames + 2 * i[1], sizeof (around1));
            std::memcpy (&around2, frames + 2 * i[2], sizeof (around2));
            std::memcpy (&around3, frames + 2 * i[3], sizeof (around3));
            const Floats8 around02 = __builtin_shufflevector (around0, around2, 0, 1, 2, 3, 4, 5, 6, 7);
            const Floats8 around13 = __builtin_shufflevector (around1, around3, 0, 1, 2, 3, 4, 5, 6, 7);
            const Floats8 before = __builtin_shufflevector (around02, around13, 0, 1, 8, 9, 4, 5, 12, 13);
            const Floats8 after = __builtin_shufflevector (around02, around13, 2, 3, 10, 11, 6, 7, 14, 15);

            std::memcpy (&w, windows + k, sizeof (w));
            const Floats8 fraction8 = __builtin_shufflevector (fraction, fraction, 0, 0, 1, 1, 2, 2, 3, 3);
            const Floats8 w8 = __builtin_shufflevector (w, w, 0, 0, 1, 1, 2, 2, 3, 3);

            Floats8 accumulated;
            std::memcpy (&accumulated, sum + 2 * k, sizeof (accumulated));
            accumulated += gains8 * ((before + fraction8 * (after - before)) * w8);
            std::memcpy (sum + 2 * k, &accumulated, sizeof (accumulated));
        }
        return positions;
    }
#else
    static constexpr auto addEvenFramesWide = addEvenFrames;
#endif

    // Adds one segment into the chunk's sums and returns the read position after it.
    float renderSegment (const Segment& segment, const CaptureRing& ring, int chunkWritePos, int n) noexcept
    {
        const auto& start = segment.start;
        const float gainL = start.gainL;
        const float gainR = start.gainR;
        const float increment = start.increment;
        const float* frames = ring.capture.data();
        float* sum = sums.data() + 2 * segment.first;
        float pos = start.readPos;

        const bool nearRecording = chunkWritePos >= 0
                                   && mayReadRecordedFrames (segment, ring.captureLength, chunkWritePos, n);

        // The common case: every window in the table, and every read in one stretch where the wrap
        // of ringPosition is one fixed, exact step.
        float offset = 0.0f;
        if (! nearRecording && start.length == tableLength && start.age >= 0 && start.age + segment.count <= tableFilled
            && staysInOneStretch (segment, ring, offset))
        {
            const float* windows = windowTable.data() + start.age;
            const Floats4 gains = { gainL, gainR, gainL, gainR };
            int k = 0;

            // Four frames at a time: the reads, windows and sums of four frames go together. The
            // positions step one by one, as below, unless every step adds the same exact amount:
            // then four positions are one vector apart, and the frames go through addEvenFrames.
            float step = 0.0f;
            if (stepsEvenly (pos, increment, segment.count, step))
            {
                k = segment.count - segment.count % 4;
                const Floats4 positions = { pos, pos + step, pos + 2.0f * step, pos + 3.0f * step };
                pos = dispatch (
                    instructionSet,
                    [&] { return addEvenFrames (frames, windows, sum, positions, offset, 4.0f * step, gains, k); },
                    [&] { return addEvenFramesWide (frames, windows, sum, positions, offset, 4.0f * step, gains, k); })[0];
            }
            else
            {
                for (; k + 4 <= segment.count; k += 4)
                {
                    Floats4 p;
                    for (int j = 0; j < 4; ++j)
                    {
                        p[j] = pos + offset;
                        pos += increment;
                    }
                    addFourFrames (frames, windows + k, sum + 2 * k, p, gains);
                }
            }

            for (; k < segment.count; ++k)
            {
                const float p = pos + offset;
                const int i = (int) p;
                const float fraction = p - (float) i;
                const float* frame = frames + 2 * i;
                const float sL = frame[0] + fraction * (frame[2] - frame[0]);
                const float sR = frame[1] + fraction * (frame[3] - frame[1]);
                sum[2 * k] += gainL * (sL * windows[k]);
                sum[2 * k + 1] += gainR * (sR * windows[k]);
                pos += increment;
            }
            return pos;
        }

        for (int k = 0; k < segment.count; ++k)
        {
            const float w = windowFor (start.age + k, start.length);
            const auto at = ringPosition (ring.captureLength, pos);
            float sL, sR;
            if (nearRecording)
            {
                const int frame = segment.first + k;
                const float l0 = recordedAt (ring, 0, at.i0, frame, chunkWritePos, n);
                const float l1 = recordedAt (ring, 0, at.i1, frame, chunkWritePos, n);
                const float r0 = recordedAt (ring, 1, at.i0, frame, chunkWritePos, n);
                const float r1 = recordedAt (ring, 1, at.i1, frame, chunkWritePos, n);
                sL = l0 + at.fraction * (l1 - l0);
                sR = r0 + at.fraction * (r1 - r0);
            }
            else
            {
                sL = ring.interpolateChannel (0, at);
                sR = ring.interpolateChannel (1, at);
            }
            sum[2 * k] += gainL * (sL * w);
            sum[2 * k + 1] += gainR * (sR * w);
            pos += increment;
        }
        return pos;
    }

    // Whether the `count` single-precision steps pos += increment from `pos` each add the same
    // exact `step`, so that the k-th position is pos + k × step, computed without rounding. So it
    // is while every position stays in one binade [2^(e-1), 2^e) of one sign, away from its lower
    // edge: there the floats are the multiples of one spacing, and each sum rounds to the nearest,
    // increment rounded to a multiple of the spacing (unless it lies halfway between two, where
    // the rounding would depend on the position).
    static bool stepsEvenly (float pos, float increment, int count, float& step) noexcept
    {
        if (! (std::fabs (pos) >= 1.0f) || ! std::isfinite (increment))
            return false;

        int exponent = 0;
        std::frexp (pos, &exponent);
        const double low = std::ldexp (1.0, exponent - 1);
        const double high = std::ldexp (1.0, exponent);
        const double spacing = std::ldexp (1.0, exponent - 24);

        const double units = (double) increment / spacing;
        const double whole = std::floor (units);
        if (units - whole == 0.5 || std::fabs (units) >= 8388608.0)
            return false;
        const double rounded = (units - whole < 0.5 ? whole : whole + 1.0) * spacing;

        const double first = (double) pos;
        const double last = first + (double) count * rounded;
        if ((first > 0.0) != (last > 0.0))
            return false;
        const double smaller = std::min (std::fabs (first), std::fabs (last));
        const double larger = std::max (std::fabs (first), std::fabs (last));
        if (smaller <= low || larger >= high)
            return false;

        step = (float) rounded;
        return true;
    }

    // What frame `index` of a channel held at chunk frame `frame`: a frame that the chunk records
    // later still held its old value then.
    float recordedAt (const CaptureRing& ring, int channel, int index, int frame, int chunkWritePos, int n) const noexcept
    {
        int m = index - chunkWritePos;
        if (m < 0)
            m += ring.captureLength;
        return m > frame && m < n ? overwritten[(size_t) (2 * m + channel)] : ring.capturedFrame (channel, index);
    }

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
        const auto length = (double) ring.captureLength;
        if (low >= 0.0 && high < length + (double) ring.guardFrames - 1.0)
            offset = 0.0f;
        else if (low >= length && high < 2.0 * length - 1.0)
            offset = -(float) ring.captureLength;
        else if (low > -length && high < -1.0)
            offset = (float) ring.captureLength;
        else
            return false;
        return true;
    }
};

} // namespace mv
