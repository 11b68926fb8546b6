#pragma once

// The granular engine: records the input into a four-second ring and plays up to 64
// windowed, pitched, panned grains out of it.

#include "DspCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mv
{

struct Granular
{
    struct Grain
    {
        bool active = false;
        float readPos = 0.0f;
        float increment = 1.0f;
        int length = 1;
        int age = 0;
        float gainL = 0.7f;
        float gainR = 0.7f;
    };

    // What the block driver sets once per block.
    struct Settings
    {
        float position = 0.5f;
        float spray = 0.1f;
        float grainSize = 80.0f; // milliseconds
        float density = 40.0f;   // grains per second
        float pitch = 0.0f;      // semitones
        float pitchSpray = 0.0f;
        float reverse = 0.0f;
        float spread = 0.6f;
        float shimmer = 0.0f;
        int shape = 0;
        bool freeze = false;     // the capture buffer holds what it has
        float scan = 0.0f;
        bool scanSync = false;
        double scanBars = 4.0;   // one synced scan cycle, in bars of four beats
        double bpm = 120.0;
    };

    static constexpr int kNumGrains = 64;
    static constexpr int kNumRecent = 32;

    // Window shapes, by index of the "Shape" choice.
    enum Shape
    {
        shapeHann = 0,
        shapeTukey = 1,
        shapeGaussian = 2,
        shapeExpo = 3,
        shapeTriangle = 4
    };

    std::vector<float> capture;
    int numChannels = 2;
    int captureLength = 4;
    int writePos = 0;
    std::vector<Grain> grains;
    uint32_t rngState = 0x9e3779b9u;
    float position = 0.5f;
    float spray = 0.1f;
    float grainSize = 80.0f;
    float density = 40.0f;
    float pitch = 0.0f;
    float pitchSpray = 0.0f;
    float reverse = 0.0f;
    float spread = 0.6f;
    float shimmer = 0.0f;
    float scanIncrement = 0.0f;
    int shape = 0;
    bool freeze = false;
    double sampleRate = 44100.0;
    int samplesToNextGrain = 0;
    int activeCount = 0;
    int recordedFrames = 0;
    float grainGain = 0.6f;
    float scanPhase = 0.0f;
    std::array<float, kNumRecent> recentPositions {};
    int recentIndex = 0;

    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        numChannels = 2;
        captureLength = std::max (4, (int) (newSampleRate * 4.0));

        capture.assign ((size_t) numChannels * (size_t) captureLength, 0.0f);
        grains.assign ((size_t) kNumGrains, Grain {});
        grainGain = 0.6f;

        const auto longestGrain = (size_t) std::max (32.0f, (float) captureLength * 0.45f);
        windowTable.assign (longestGrain + 1, 0.0f);
        reset();
    }

    // An empty capture buffer, no grain sounding, the scan and the generator back at their start;
    // the block settings stay.
    void reset() noexcept
    {
        std::fill (capture.begin(), capture.end(), 0.0f);
        std::fill (grains.begin(), grains.end(), Grain {});
        writePos = 0;
        scanPhase = 0.0f;
        recordedFrames = 0;
        samplesToNextGrain = 0;
        activeCount = 0;
        recentIndex = 0;
        recentPositions.fill (0.0f);

        // A fixed seed makes every render after a reset repeat exactly.
        rngState = 0x51ed5u;

        tableShape = -1;
        tableLength = 0;
        tableFilled = 0;
    }

    void setParameters (const Settings& settings) noexcept
    {
        position = settings.position;
        spray = settings.spray;
        grainSize = settings.grainSize;
        density = settings.density;
        pitch = settings.pitch;
        pitchSpray = settings.pitchSpray;
        reverse = settings.reverse;
        spread = settings.spread;
        shimmer = settings.shimmer;
        shape = settings.shape;
        freeze = settings.freeze;
        scanIncrement = scanIncrementFor (settings.scan, settings.scanSync, settings.scanBars, settings.bpm, sampleRate);

        // Overlapping grains add up: the gain keeps a dense cloud near the level of a sparse one.
        grainGain = 0.9f / std::sqrt (std::max (1.0f, density * grainSize * 0.001f));
    }

    // Per-sample scan advance for the block, from the scan amount, its sync (one cycle in barsPerCycle
    // bars of four beats) and the tempo.
    static float scanIncrementFor (float scan, bool scanSync, double barsPerCycle, double bpm, double sampleRate) noexcept
    {
        if (scanSync)
        {
            // Only the direction of the scan knob counts when synced.
            const auto increment = (float) (1.0 / ((sampleRate * 60.0 / bpm) * (barsPerCycle * 4.0)));
            return scan < 0.0f ? -increment : increment;
        }

        // A full cycle every four seconds at scan 1.
        return (0.25f / (float) sampleRate) * scan;
    }

    // Point k of a 256-point overview of the left capture channel, by absolute ring index (the point
    // being written moves across it).
    float overviewPoint (int k) const noexcept
    {
        const int step = (int) std::max (1.0f, (float) captureLength * 0.00390625f);
        return readLinear (capture.data(), captureLength, (float) (k * step));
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

            case shapeTriangle:
                return 1.0f - std::fabs (2.0f * t - 1.0f);

            case shapeHann:
            default:
                return 0.5f - 0.5f * std::cos (kTwoPi * t);
        }
    }

    void pushInput (float left, float right) noexcept
    {
        if (freeze)
            return;

        capture[(size_t) writePos] = left;
        if (numChannels >= 2)
            capture[(size_t) (captureLength + writePos)] = right;

        if (++writePos == captureLength)
            writePos = 0;

        if (recordedFrames < captureLength)
            ++recordedFrames;
    }

    void advanceScan() noexcept
    {
        const float x = scanPhase + scanIncrement;
        scanPhase = x - std::floor (x);
    }

    void scheduleGrain() noexcept
    {
        if (--samplesToNextGrain > 0)
            return;

        for (auto& voice : grains)
        {
            if (! voice.active)
            {
                startGrain (voice);
                break;
            }
        }

        restartCountdown();
    }

    StereoSample renderSample() noexcept
    {
        updateWindowTable (1);

        const float* left = capture.data();
        const float* right = left + captureLength;

        float sumL = 0.0f;
        float sumR = 0.0f;
        int count = 0;

        for (auto& voice : grains)
        {
            if (! voice.active)
                continue;

            const float w = windowFor (voice.age, voice.length);
            ++count;

            // Both channels are read at the same position.
            const auto at = ringPosition (captureLength, voice.readPos);
            sumL += voice.gainL * (interpolate (left, at) * w);
            sumR += voice.gainR * (interpolate (right, at) * w);

            voice.readPos += voice.increment;
            if (++voice.age >= voice.length)
                voice.active = false;
        }

        activeCount = count;
        return { sanitize (sumL * grainGain), sanitize (sumR * grainGain) };
    }

    // The block driver's path: pushInput, advanceScan, scheduleGrain and renderSample for every
    // frame of a block, with exactly the result of calling them frame by frame (see processChunk).
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames) noexcept
    {
        for (int done = 0; done < numFrames; done += kChunk)
        {
            const int n = std::min (kChunk, numFrames - done);
            processChunk (inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        }
    }

private:
    static constexpr int kChunk = 256;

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
    std::array<float, kChunk> sumLeft {};
    std::array<float, kChunk> sumRight {};
    // What a chunk's recording overwrote, for reads that reach frames recorded later in the chunk.
    std::array<float, kChunk> overwrittenLeft {};
    std::array<float, kChunk> overwrittenRight {};

    // Length in samples of a grain started now.
    int grainLength() const noexcept
    {
        float s = grainSize * 0.001f * (float) sampleRate;
        if (s < 32.0f)
            s = 32.0f;
        else
            s = std::min (s, (float) captureLength * 0.45f);
        return (int) s;
    }

    void restartCountdown() noexcept
    {
        // The period is fixed here, so a density change waits for the next restart.
        const double d = (double) std::max (density, 0.1f);
        samplesToNextGrain = std::max (1, (int) (sampleRate / d));
    }

    float windowAt (int age, int length) const noexcept
    {
        return window (shape, std::clamp ((float) age / (float) length, 0.0f, 1.0f));
    }

    float windowFor (int age, int length) const noexcept
    {
        if (length == tableLength && age >= 0 && age < tableFilled)
            return windowTable[(size_t) age];
        return windowAt (age, length);
    }

    // Makes the table cover the ages the grains reach in the next `frames` frames. A new shape or
    // size starts it over; catching up with grains already old is spread over several blocks (they
    // compute their own window meanwhile), so no block pays for a whole table at once.
    void updateWindowTable (int frames) noexcept
    {
        const int length = grainLength();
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

    //==============================================================================
    // A chunk is rendered voice by voice rather than frame by frame, which keeps each voice in
    // registers and its window in one run of the table. First the recording and the scheduler run
    // frame by frame and note where each voice sounds (its segments); then the voices render their
    // segments into the chunk's sums in index order. So every frame's sum adds the same values in
    // the same order as renderSample() does, and the result is the same to the last bit.
    void processChunk (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
    {
        updateWindowTable (n);
        const int numVoices = std::min ((int) grains.size(), kNumGrains);

        // Voices already sounding are busy until they have rendered their remaining frames.
        std::array<int, kNumGrains> freeFrom {};
        int numSegments = 0;
        for (int v = 0; v < numVoices; ++v)
        {
            const auto& voice = grains[(size_t) v];
            if (! voice.active)
                continue;

            const int remaining = std::max (1, voice.length - voice.age);
            freeFrom[(size_t) v] = remaining;
            segments[(size_t) numSegments++] = { v, 0, std::min (remaining, n), voice };
        }
        const int numSounding = numSegments;

        const bool recording = ! freeze;
        const int chunkWritePos = writePos;
        if (recording)
        {
            for (int m = 0, index = writePos; m < n; ++m)
            {
                overwrittenLeft[(size_t) m] = capture[(size_t) index];
                overwrittenRight[(size_t) m] = capture[(size_t) (captureLength + index)];
                if (++index == captureLength)
                    index = 0;
            }
        }

        for (int frame = 0; frame < n; ++frame)
        {
            pushInput (inLeft[frame], inRight[frame]);
            advanceScan();

            if (--samplesToNextGrain > 0)
                continue;

            // The first free voice, as scheduleGrain() finds it.
            for (int v = 0; v < numVoices; ++v)
            {
                if (freeFrom[(size_t) v] > frame)
                    continue;

                auto& voice = grains[(size_t) v];
                if (startGrain (voice))
                {
                    freeFrom[(size_t) v] = frame + voice.length;
                    segments[(size_t) numSegments++] = { v, frame, std::min (voice.length, n - frame), voice };
                }
                break;
            }
            restartCountdown();
        }

        // Voice order, keeping each voice's segments in time order.
        for (int i = numSounding; i < numSegments; ++i)
            for (int j = i; j > 0 && segments[(size_t) (j - 1)].voice > segments[(size_t) j].voice; --j)
                std::swap (segments[(size_t) (j - 1)], segments[(size_t) j]);

        std::fill (sumLeft.begin(), sumLeft.begin() + n, 0.0f);
        std::fill (sumRight.begin(), sumRight.begin() + n, 0.0f);

        int count = 0;
        for (int i = 0; i < numSegments; ++i)
        {
            const auto& segment = segments[(size_t) i];
            auto& voice = grains[(size_t) segment.voice];
            voice.readPos = renderSegment (segment, recording ? chunkWritePos : -1, n);
            voice.age = segment.start.age + segment.count;
            voice.active = voice.age < segment.start.length;
            if (segment.first + segment.count == n)
                ++count;
        }

        activeCount = count;
        for (int frame = 0; frame < n; ++frame)
        {
            outLeft[frame] = sanitize (sumLeft[(size_t) frame] * grainGain);
            outRight[frame] = sanitize (sumRight[(size_t) frame] * grainGain);
        }
    }

    // Adds one segment into the chunk's sums and returns the read position after it.
    // chunkWritePos is where the chunk's recording started, or -1 when it recorded nothing.
    float renderSegment (const Segment& segment, int chunkWritePos, int n) noexcept
    {
        const auto& start = segment.start;
        const float gainL = start.gainL;
        const float gainR = start.gainR;
        const float increment = start.increment;
        const float* left = capture.data();
        const float* right = left + captureLength;
        float* sumL = sumLeft.data() + segment.first;
        float* sumR = sumRight.data() + segment.first;
        float pos = start.readPos;

        const bool nearRecording = chunkWritePos >= 0 && mayReadRecordedFrames (segment, chunkWritePos, n);

        // The common case: every window in the table, and every read in one stretch where the wrap
        // of ringPosition is one fixed, exact step.
        float offset = 0.0f;
        if (! nearRecording && start.length == tableLength && start.age >= 0 && start.age + segment.count <= tableFilled
            && staysInOneStretch (segment, offset))
        {
            const float* windows = windowTable.data() + start.age;
            int k = 0;

            // Four frames at a time: the positions still step one by one, as below, but the
            // reads, windows and sums of four frames go together.
            for (; k + 4 <= segment.count; k += 4)
            {
                Floats4 p;
                for (int j = 0; j < 4; ++j)
                {
                    p[j] = pos + offset;
                    pos += increment;
                }
                const Ints4 i = __builtin_convertvector (p, Ints4);
                const Floats4 fraction = p - __builtin_convertvector (i, Floats4);
                const Floats4 l0 = { left[i[0]], left[i[1]], left[i[2]], left[i[3]] };
                const Floats4 l1 = { left[i[0] + 1], left[i[1] + 1], left[i[2] + 1], left[i[3] + 1] };
                const Floats4 r0 = { right[i[0]], right[i[1]], right[i[2]], right[i[3]] };
                const Floats4 r1 = { right[i[0] + 1], right[i[1] + 1], right[i[2] + 1], right[i[3] + 1] };
                Floats4 w, accumulatedL, accumulatedR;
                std::memcpy (&w, windows + k, sizeof (w));
                std::memcpy (&accumulatedL, sumL + k, sizeof (accumulatedL));
                std::memcpy (&accumulatedR, sumR + k, sizeof (accumulatedR));
                accumulatedL += gainL * ((l0 + fraction * (l1 - l0)) * w);
                accumulatedR += gainR * ((r0 + fraction * (r1 - r0)) * w);
                std::memcpy (sumL + k, &accumulatedL, sizeof (accumulatedL));
                std::memcpy (sumR + k, &accumulatedR, sizeof (accumulatedR));
            }

            for (; k < segment.count; ++k)
            {
                const float p = pos + offset;
                const int i = (int) p;
                const float fraction = p - (float) i;
                const float sL = left[i] + fraction * (left[i + 1] - left[i]);
                const float sR = right[i] + fraction * (right[i + 1] - right[i]);
                sumL[k] += gainL * (sL * windows[k]);
                sumR[k] += gainR * (sR * windows[k]);
                pos += increment;
            }
            return pos;
        }

        for (int k = 0; k < segment.count; ++k)
        {
            const float w = windowFor (start.age + k, start.length);
            const auto at = ringPosition (captureLength, pos);
            float sL, sR;
            if (nearRecording)
            {
                const int frame = segment.first + k;
                const float l0 = recordedAt (left, overwrittenLeft.data(), at.i0, frame, chunkWritePos, n);
                const float l1 = recordedAt (left, overwrittenLeft.data(), at.i1, frame, chunkWritePos, n);
                const float r0 = recordedAt (right, overwrittenRight.data(), at.i0, frame, chunkWritePos, n);
                const float r1 = recordedAt (right, overwrittenRight.data(), at.i1, frame, chunkWritePos, n);
                sL = l0 + at.fraction * (l1 - l0);
                sR = r0 + at.fraction * (r1 - r0);
            }
            else
            {
                sL = interpolate (left, at);
                sR = interpolate (right, at);
            }
            sumL[k] += gainL * (sL * w);
            sumR[k] += gainR * (sR * w);
            pos += increment;
        }
        return pos;
    }

    // What frame `index` of a channel held at chunk frame `frame`: a frame that the chunk records
    // later still held its old value then.
    float recordedAt (const float* channel, const float* overwritten, int index, int frame, int chunkWritePos,
                      int n) const noexcept
    {
        int m = index - chunkWritePos;
        if (m < 0)
            m += captureLength;
        return m > frame && m < n ? overwritten[m] : channel[index];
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
    bool mayReadRecordedFrames (const Segment& segment, int chunkWritePos, int n) const noexcept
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
    // ring, one ring length above it (less the length, exactly) or below it (plus the length,
    // rounded as ringPosition rounds it). Each stretch leaves out its last frame, so the frame after
    // a read needs no wrap either.
    bool staysInOneStretch (const Segment& segment, float& offset) const noexcept
    {
        double low, high;
        readSpan (segment, low, high);
        const auto ring = (double) captureLength;
        if (low >= 0.0 && high < ring - 1.0)
            offset = 0.0f;
        else if (low >= ring && high < 2.0 * ring - 1.0)
            offset = -(float) captureLength;
        else if (low > -ring && high < -1.0)
            offset = (float) captureLength;
        else
            return false;
        return true;
    }

    // Starts a grain in a free voice if enough has been recorded; draws from the generator
    // only when the grain really starts, so skipped attempts leave the sequence untouched.
    bool startGrain (Grain& voice) noexcept
    {
        const int length = grainLength();
        const auto lengthF = (float) length;

        // Keeps a whole grain of distance from the write point, so no grain reads across it.
        const float maxBack = (float) recordedFrames - lengthF - 4.0f;
        if (maxBack < lengthF)
            return false;

        uint32_t state = rngState;
        const float u1 = nextRandom (state);
        const float u2 = nextRandom (state);
        const float u3 = nextRandom (state);
        const float u4 = nextRandom (state);
        const float u5 = nextRandom (state);
        rngState = state;

        const float p = position + scanPhase;
        const float base = maxBack * (1.0f - (p - std::floor (p)));
        float offset = base + maxBack * spray * (2.0f * u1 - 1.0f) * 0.5f;
        if (offset > maxBack)
            offset = maxBack;
        if (offset < lengthF)
            offset = lengthF;

        const float start = (float) writePos - offset;

        float ratio = std::exp2 ((pitch + pitchSpray * (2.0f * u2 - 1.0f)) / 12.0f);
        if (u3 < shimmer)
            ratio = 2.0f * ratio;

        if (u4 < reverse)
        {
            voice.increment = -ratio;
            voice.readPos = start + lengthF;
        }
        else
        {
            voice.increment = ratio;
            voice.readPos = start;
        }

        voice.length = length;
        voice.age = 0;
        voice.active = true;

        const float pan = std::clamp (spread * (2.0f * u5 - 1.0f), -1.0f, 1.0f);
        const float angle = (pan * 0.5f + 0.5f) * (kPi * 0.5f);
        voice.gainL = std::cos (angle);
        voice.gainR = std::sin (angle);

        recentPositions[(size_t) recentIndex] = std::clamp (1.0f - offset / maxBack, 0.0f, 1.0f);
        recentIndex = (recentIndex + 1) % kNumRecent;
        return true;
    }
};

} // namespace mv
