#pragma once

// The granular engine: records the input into a four-second ring and plays up to 64
// windowed, pitched, panned grains out of it.

#include "DspCommon.h"

#include <array>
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
        (void) newSampleRate; // TODO
    }

    // Per-sample scan advance for the block, from the scan amount, its sync and the tempo.
    static float scanIncrementFor (float scan, bool scanSync, int scanRateIndex, double bpm, double sampleRate) noexcept
    {
        (void) scan; (void) scanSync; (void) scanRateIndex; (void) bpm; (void) sampleRate;
        return 0.0f; // TODO
    }

    void pushInput (float left, float right) noexcept { (void) left; (void) right; }
    void advanceScan() noexcept {}
    void scheduleGrain() noexcept {}
    StereoSample renderSample() noexcept { return {}; }
};

} // namespace mv
