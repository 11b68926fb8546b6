#pragma once

// The granular engine's 64 grain voices and their renderer: each sounding voice reads the capture
// ring at its own rate, shaped by its window (GrainWindows.h) and panned, in loops of its own
// (GrainKernels.h) over its segments of a chunk (GrainSegments.h), and the sum is the grain cloud.

#include "CaptureRing.h"
#include "DspCommon.h"
#include "GrainKernels.h"
#include "GrainSegments.h"
#include "GrainWindows.h"
#include "StepAhead.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace mv
{

class GrainVoices
{
public:
    static constexpr int kNumGrains = 64;
    static constexpr int kChunk = 256; // most frames rendered in one go

    // Sizes the pool and the window table for grains of up to longestGrain samples.
    void prepare (int longestGrain, InstructionSet set)
    {
        grains.assign ((size_t) kNumGrains, Grain {});
        grainGain = 0.6f;
        instructionSet = set;
        windows.prepare (longestGrain);
        reset();
    }

    // Every voice silent; the gain and the shape stay.
    void reset() noexcept
    {
        std::fill (grains.begin(), grains.end(), Grain {});
        activeVoices = 0;
        windows.reset();
    }

    // The gain of the summed voices, and the window shape of the grains started from now on.
    void setGain (float gain) noexcept { grainGain = gain; }
    float gain() const noexcept { return grainGain; }
    void setShape (int shape) noexcept { windows.setShape (shape); }

    // The window a voice `age` samples into a grain of `length` has under the current shape.
    float windowAt (int age, int length) const noexcept { return windows.windowAt (age, length); }

    // The voices, by index; a voice starts by being given a grain (GrainScheduler::startGrain).
    int size() const noexcept { return (int) grains.size(); }
    Grain& operator[] (int v) noexcept { return grains[(size_t) v]; }
    const Grain& operator[] (int v) const noexcept { return grains[(size_t) v]; }
    auto begin() noexcept { return grains.begin(); }
    auto end() noexcept { return grains.end(); }
    auto begin() const noexcept { return grains.begin(); }
    auto end() const noexcept { return grains.end(); }

    // The voices rendered in the last frame.
    int activeCount() const noexcept { return activeVoices; }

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
        windows.takeShape (newGrainLength);
        int oldest = 0;
        for (const auto& voice : grains)
            if (voice.active && voice.length == windows.tableLength())
                oldest = std::max (oldest, voice.age);
        windows.fill (n, oldest);
        beginSegments (n);
    }

    // beginChunk without the window table, for a chunk that is only stepped through (advanceChunk):
    // the table only saves work, a window read from it is the window computed.
    void beginSegments (int n) noexcept
    {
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

    // What renderChunk does to the voices when every frame they read holds +0 (their sum is then +0
    // throughout): each moves its read position on, as far as its segments' frames step it, and
    // ages; the cloud's frames are not computed. A voice's segments are kept in time order, so its
    // last one sets its state.
    void advanceChunk (int n) noexcept
    {
        int count = 0;
        for (int i = 0; i < numSegments; ++i)
        {
            const auto& segment = segments[(size_t) i];
            auto& voice = grains[(size_t) segment.voice];
            voice.readPos = sumAhead (segment.start.readPos, segment.start.increment, segment.count);
            voice.age = segment.start.age + segment.count;
            voice.active = voice.age < segment.start.length;
            if (segment.first + segment.count == n)
                ++count;
        }
        activeVoices = count;
    }

    // Keeps what the chunk's recording of n frames is about to overwrite, for reads that reach
    // frames recorded later in the chunk. Called before the chunk records.
    void keepOverwritten (const CaptureRing& ring, int n) noexcept
    {
        for (int m = 0, index = ring.writePos(); m < n; ++m)
        {
            overwritten[(size_t) (2 * m)] = ring.capturedFrame (0, index);
            overwritten[(size_t) (2 * m + 1)] = ring.capturedFrame (1, index);
            if (++index == ring.captureLength())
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

        activeVoices = count;
        for (int frame = 0; frame < n; ++frame)
        {
            outLeft[frame] = sanitize (sums[(size_t) (2 * frame)] * grainGain);
            outRight[frame] = sanitize (sums[(size_t) (2 * frame + 1)] * grainGain);
        }
    }

private:
    using Kernels = GrainKernels;
    using Segments = GrainSegments;
    using Segment = GrainSegments::Segment;

    std::vector<Grain> grains;
    float grainGain = 0.6f;
    int activeVoices = 0;
    InstructionSet instructionSet = InstructionSet::portable;
    GrainWindows windows;

    std::array<Segment, kNumGrains + kChunk> segments;
    int numSegments = 0;
    int numSounding = 0;                          // the segments of voices that sounded before the chunk come first
    std::array<int, kNumGrains> freeFrom {};      // chunk frame from which each voice is free
    std::array<float, 2 * kChunk> sums {};        // left and right of each frame, side by side
    std::array<float, 2 * kChunk> overwritten {}; // as the ring holds them

    int numVoices() const noexcept { return std::min ((int) grains.size(), kNumGrains); }

    // Adds one segment into the chunk's sums and returns the read position after it.
    float renderSegment (const Segment& segment, const CaptureRing& ring, int chunkWritePos, int n) noexcept
    {
        const auto& start = segment.start;
        const float gainL = start.gainL;
        const float gainR = start.gainR;
        const float increment = start.increment;
        const float* frames = ring.frames().data();
        float* sum = sums.data() + 2 * segment.first;
        float pos = start.readPos;

        const bool nearRecording = chunkWritePos >= 0
                                   && Segments::mayReadRecordedFrames (segment, ring.captureLength(), chunkWritePos, n);

        // The common case: every window in the table, and every read in one stretch where the wrap
        // of ringPosition is one fixed, exact step.
        float offset = 0.0f;
        if (! nearRecording && start.length == windows.tableLength() && start.age >= 0
            && start.age + segment.count <= windows.tableFilled() && Segments::staysInOneStretch (segment, ring, offset))
        {
            const float* window = windows.table() + start.age;
            const Floats4 gains = { gainL, gainR, gainL, gainR };
            int k = 0;

            // Four frames at a time: the reads, windows and sums of four frames go together. The
            // positions step one by one, as below, unless every step adds the same exact amount:
            // then four positions are one vector apart, and the frames go through addEvenFrames.
            float step = 0.0f;
            if (Kernels::stepsEvenly (pos, increment, segment.count, step))
            {
                k = segment.count - segment.count % 4;
                const Floats4 positions = { pos, pos + step, pos + 2.0f * step, pos + 3.0f * step };
                const float fourSteps = 4.0f * step;
                pos = dispatch (
                    instructionSet,
                    [&] { return Kernels::addEvenFrames (frames, window, sum, positions, offset, fourSteps, gains, k); },
                    [&] {
                        return Kernels::addEvenFramesWide (frames, window, sum, positions, offset, fourSteps, gains, k);
                    })[0];
            }
            else
            {
                for (; k + 4 <= segment.count; k += 4)
                {
                    Floats4 p {};
                    for (int j = 0; j < 4; ++j)
                    {
                        p[j] = pos + offset;
                        pos += increment;
                    }
                    Kernels::addFourFrames (frames, window + k, sum + 2 * k, p, gains);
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
                sum[2 * k] += gainL * (sL * window[k]);
                sum[2 * k + 1] += gainR * (sR * window[k]);
                pos += increment;
            }
            return pos;
        }

        for (int k = 0; k < segment.count; ++k)
        {
            const float w = windows.windowFor (start.age + k, start.length);
            const auto at = ringPosition (ring.captureLength(), pos);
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

    // What frame `index` of a channel held at chunk frame `frame`: a frame that the chunk records
    // later still held its old value then.
    float recordedAt (const CaptureRing& ring, int channel, int index, int frame, int chunkWritePos, int n) const noexcept
    {
        int m = index - chunkWritePos;
        if (m < 0)
            m += ring.captureLength();
        return m > frame && m < n ? overwritten[(size_t) (2 * m + channel)] : ring.capturedFrame (channel, index);
    }
};

} // namespace mv
