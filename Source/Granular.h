#pragma once

// The granular engine: records the input into a four-second ring and plays up to 64
// windowed, pitched, panned grains out of it.

#include "DspCommon.h"

#include <algorithm>
#include <array>
#include <cmath>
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
        writePos = 0;

        grains.assign ((size_t) kNumGrains, Grain {});

        scanPhase = 0.0f;
        recordedFrames = 0;
        grainGain = 0.6f;
        samplesToNextGrain = 0;
        activeCount = 0;
        recentIndex = 0;
        recentPositions.fill (0.0f);

        // A fixed seed makes every render after preparation repeat exactly.
        rngState = 0x51ed5u;
    }

    // Per-sample scan advance for the block, from the scan amount, its sync and the tempo.
    static float scanIncrementFor (float scan, bool scanSync, int scanRateIndex, double bpm, double sampleRate) noexcept
    {
        if (scanSync)
        {
            // "8 bars" … "1/4" in beats; only the direction of the scan knob counts when synced.
            static constexpr double kBeats[] = { 32.0, 16.0, 8.0, 4.0, 2.0, 1.0 };
            const double beats = (scanRateIndex >= 0 && scanRateIndex < 6) ? kBeats[scanRateIndex] : 16.0;
            const auto increment = (float) (1.0 / ((sampleRate * 60.0 / bpm) * beats));
            return scan < 0.0f ? -increment : increment;
        }

        // A full cycle every four seconds at scan 1.
        return (0.25f / (float) sampleRate) * scan;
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

        // The period is fixed here, so a density change waits for the next restart.
        const double d = (double) std::max (density, 0.1f);
        samplesToNextGrain = std::max (1, (int) (sampleRate / d));
    }

    StereoSample renderSample() noexcept
    {
        const float* left = capture.data();
        const float* right = left + captureLength;
        const int windowShape = shape;

        float sumL = 0.0f;
        float sumR = 0.0f;
        int count = 0;

        for (auto& voice : grains)
        {
            if (! voice.active)
                continue;

            const float t = std::clamp ((float) voice.age / (float) voice.length, 0.0f, 1.0f);
            const float w = window (windowShape, t);
            ++count;

            const float sL = readLinear (left, captureLength, voice.readPos);
            const float sR = readLinear (right, captureLength, voice.readPos);
            sumL += voice.gainL * (sL * w);
            sumR += voice.gainR * (sR * w);

            voice.readPos += voice.increment;
            if (++voice.age >= voice.length)
                voice.active = false;
        }

        activeCount = count;
        return { sanitize (sumL * grainGain), sanitize (sumR * grainGain) };
    }

private:
    // Starts a grain in a free voice if enough has been recorded; draws from the generator
    // only when the grain really starts, so skipped attempts leave the sequence untouched.
    void startGrain (Grain& voice) noexcept
    {
        float s = grainSize * 0.001f * (float) sampleRate;
        if (s < 32.0f)
            s = 32.0f;
        else
            s = std::min (s, (float) captureLength * 0.45f);

        const int length = (int) s;
        const auto lengthF = (float) length;

        // Keeps a whole grain of distance from the write point, so no grain reads across it.
        const float maxBack = (float) recordedFrames - lengthF - 4.0f;
        if (maxBack < lengthF)
            return;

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
    }
};

} // namespace mv
