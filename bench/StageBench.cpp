// One bench per engine stage, outside the processor, so a slowdown points at its stage. These link
// the engine library alone; the transforms' head-to-head with the framework's FFT is in TransformBench.cpp.
// Every iteration is one 512-frame block of 48 kHz stereo audio unless it says otherwise.

#include "BenchCommon.h"

#include "Crusher.h"
#include "Delay.h"
#include "Granular.h"
#include "Reverb.h"
#include "SpectralFreeze.h"

#include <algorithm>
#include <array>
#include <vector>

namespace
{
using mvbench::kBlockSize;
using mvbench::kSampleRate;

// Half a second of the programme, looped block by block.
struct Input
{
    Input()
    {
        for (int c = 0; c < 2; ++c)
        {
            channels[(size_t) c].resize (kLength);
            for (int i = 0; i < kLength; ++i)
                channels[(size_t) c][(size_t) i] = mvbench::inputSample (c, i);
        }
    }

    const float* block (int channel, long long index) const
    {
        return channels[(size_t) channel].data() + (index % (kLength / kBlockSize)) * kBlockSize;
    }

    static constexpr int kLength = 48 * kBlockSize;
    std::array<std::vector<float>, 2> channels;
};

const Input& input()
{
    static const Input in;
    return in;
}

//==============================================================================
// All 64 voices busy: 200 half-second grains a second, spread over the field and 12 semitones.
void grainsBench (benchmark::State& state)
{
    mv::Granular engine;
    engine.prepare ({ kSampleRate });
    mv::Granular::Settings settings;
    settings.cloud.density = 200.0f;
    settings.cloud.grainSize = 500.0f;
    settings.cloud.spread = 1.0f;
    settings.cloud.pitchSpray = 12.0f;
    settings.cloud.spray = 0.12f;
    engine.setParameters (settings);

    std::array<float, kBlockSize> outLeft, outRight;
    long long blockIndex = 0;
    auto runBlock = [&] {
        const float* left = input().block (0, blockIndex);
        const float* right = input().block (1, blockIndex);
        ++blockIndex;
        engine.process (left, right, outLeft.data(), outRight.data(), kBlockSize);
        return outLeft[0] + outRight[kBlockSize - 1];
    };

    for (int b = 0; b < (int) (3.0 * kSampleRate) / kBlockSize; ++b)
        runBlock();

    const mvbench::FrameCounters frameCounters (state, kBlockSize);
    for (auto _ : state)
        benchmark::DoNotOptimize (runBlock());

    state.counters["voices"] = engine.activeCount();
}
BENCHMARK (grainsBench)->Name ("Stage/Grains64");

//==============================================================================
// Both channels' frame synthesis, as it happens once per 512-frame hop.
void spectralFrameBench (benchmark::State& state)
{
    std::array<mv::SpectralFreeze, 2> freezes;
    for (int c = 0; c < 2; ++c)
    {
        auto& freeze = freezes[(size_t) c];
        freeze.seed = c == 0 ? 0x1111u : 0x7777u;
        freeze.prepare ({ kSampleRate });
        const float* samples = input().block (c, 0);
        for (int i = 0; i < 4 * kBlockSize; ++i)
            freeze.processSample (samples[i % kBlockSize]);
        freeze.setActive (true);
        freeze.processSample (0.0f);
    }

    const mvbench::FrameCounters frameCounters (state, kBlockSize);
    for (auto _ : state)
    {
        for (auto& freeze : freezes)
        {
            freeze.synthFrame();
            benchmark::DoNotOptimize (freeze.outputRing.data());
        }
    }
}
BENCHMARK (spectralFrameBench)->Name ("Stage/SpectralFrames")->Unit (benchmark::kMicrosecond);

//==============================================================================
// A block of the programme through a stage that works in place.
struct Block
{
    void load (long long index)
    {
        std::copy_n (input().block (0, index), kBlockSize, left.begin());
        std::copy_n (input().block (1, index), kBlockSize, right.begin());
    }

    std::array<float, kBlockSize> left {}, right {};
};

void crusherBench (benchmark::State& state)
{
    mv::Crusher crusher;
    crusher.prepare ({ kSampleRate });
    crusher.setParameters ({ 6.0f, 4.0f, 1.0f });

    Block block;
    long long blockIndex = 0;
    const mvbench::FrameCounters frameCounters (state, kBlockSize);
    for (auto _ : state)
    {
        block.load (blockIndex++);
        crusher.process (block.left.data(), block.right.data(), kBlockSize);
        benchmark::DoNotOptimize (block.left.data());
    }
}
BENCHMARK (crusherBench)->Name ("Stage/Crusher");

// Synced to an eighth at 120 BPM with the default feedback, tone, ping-pong and modulation.
void delayBench (benchmark::State& state)
{
    mv::Delay delay;
    delay.prepare ({ kSampleRate });
    delay.lfoIncrement = 0.00007f;
    delay.setParameters ({ true, 0.5, 350.0f, 0.4f, 0.5f, true, 0.2f, 120.0 });

    std::array<float, kBlockSize> mix;
    mix.fill (0.3f);
    Block block;
    long long blockIndex = 0;
    const mvbench::FrameCounters frameCounters (state, kBlockSize);
    for (auto _ : state)
    {
        block.load (blockIndex++);
        delay.process (block.left.data(), block.right.data(), mix.data(), kBlockSize);
        benchmark::DoNotOptimize (block.left.data());
    }
}
BENCHMARK (delayBench)->Name ("Stage/Delay");

// The default reverb, and with full shimmer at the longest decay.
void reverbBench (benchmark::State& state)
{
    const bool shimmer = state.range (0) != 0;
    state.SetLabel (shimmer ? "shimmer" : "plain");

    mv::Reverb reverb;
    reverb.prepare ({ kSampleRate });
    reverb.setParameters ({ 0.6f, shimmer ? 1.0f : 0.7f, 0.5f, 20.0f, shimmer ? 1.0f : 0.0f });

    std::array<float, kBlockSize> outLeft, outRight;
    long long blockIndex = 0;
    const mvbench::FrameCounters frameCounters (state, kBlockSize);
    for (auto _ : state)
    {
        const float* left = input().block (0, blockIndex);
        const float* right = input().block (1, blockIndex);
        ++blockIndex;
        reverb.process (left, right, outLeft.data(), outRight.data(), kBlockSize);
        benchmark::DoNotOptimize (outLeft.data());
    }
}
BENCHMARK (reverbBench)->Name ("Stage/Reverb")->Arg (0)->Arg (1);
} // namespace
