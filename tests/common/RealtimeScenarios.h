#pragma once

// The audio-thread scenarios that must never allocate, free, lock or block: run by the allocation
// counting test of the normal build and by the realtime-sanitizer driver.

#include "TestHelpers.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mvtest
{

// A host that reports a tempo (and a running transport) to every block.
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (97.0);
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        return info;
    }

    int64_t samples = 0;
};

struct RealtimeScenario
{
    std::string name;
    std::vector<std::pair<const char*, float>> settings;
    int numChannels = 2;
    bool playHead = false;
    bool randomAutomation = false;
    // From this block on, freezeMode takes this value (-1: never).
    int freezeFromBlock = -1;
    float freezeMode = 0.0f;
    // The input is silence before this block (0: none).
    int signalFromBlock = 0;
    // Where the scenario must have got to, so that a clean run means something.
    int expectedMostGrains = -1;
    bool expectSpectral = false;
    bool expectTimeFrozen = false;
    bool expectQuiet = false; // the engine skipped silence
};

struct RealtimeOutcome
{
    int mostGrains = 0;
    bool everSpectral = false;
    bool everTimeFrozen = false;
    bool everQuiet = false;

    bool reached (const RealtimeScenario& s) const
    {
        return (s.expectedMostGrains < 0 || mostGrains == s.expectedMostGrains) && (everSpectral || ! s.expectSpectral)
               && (everTimeFrozen || ! s.expectTimeFrozen) && (everQuiet || ! s.expectQuiet);
    }
};

// Defaults; all 64 voices; Spectral freeze entered, and held from the first block; Time freeze;
// shimmer; synced delay and scan under a host tempo; the crusher; random automation every block;
// silence that the engine skips, with grains starting in it, then the signal. Each in stereo and
// in mono.
inline std::vector<RealtimeScenario> realtimeScenarios()
{
    const std::vector<std::pair<const char*, float>> dense { { "density", 200.0f },
                                                             { "grainSize", 500.0f },
                                                             { "spray", 1.0f } };

    std::vector<RealtimeScenario> scenarios;
    scenarios.reserve (32);
    auto add = [&] (const char* name, std::vector<std::pair<const char*, float>> settings = {}) -> RealtimeScenario& {
        RealtimeScenario s;
        s.name = name;
        s.settings = std::move (settings);
        scenarios.push_back (std::move (s));
        return scenarios.back();
    };

    add ("defaults");
    add ("dense grains: all 64 voices", dense).expectedMostGrains = mv::Granular::kNumGrains;
    auto& spectral = add ("spectral freeze: entry and staying", { { "mix", 1.0f } });
    spectral.freezeFromBlock = 300;
    spectral.freezeMode = 2.0f;
    spectral.expectSpectral = true;
    add ("spectral freeze from the first block", { { "freezeMode", 2.0f } }).expectSpectral = true;
    auto& time = add ("time freeze", dense);
    time.freezeFromBlock = 300;
    time.freezeMode = 1.0f;
    time.expectTimeFrozen = true;
    add ("shimmer",
         { { "shimmer", 1.0f }, { "revShimmer", 1.0f }, { "revMix", 1.0f }, { "pitch", 12.0f }, { "pitchSpray", 12.0f } });
    add ("synced delay and scan with a host tempo", { { "delaySync", 1.0f },
                                                      { "delayDiv", 8.0f },
                                                      { "delayFb", 0.95f },
                                                      { "delayMix", 1.0f },
                                                      { "delayMod", 1.0f },
                                                      { "scanSync", 1.0f },
                                                      { "scan", -1.0f } })
        .playHead = true;
    add ("crusher", { { "crushBits", 1.0f }, { "crushRate", 50.0f }, { "crushMix", 1.0f } });
    auto& automation = add ("random automation every block, with a host tempo");
    automation.randomAutomation = true;
    automation.playHead = true;
    auto& silence = add ("silence skipped, then the signal", { { "density", 200.0f }, { "revShimmer", 1.0f } });
    silence.signalFromBlock = 500;
    silence.expectQuiet = true;

    for (size_t i = 0, n = scenarios.size(); i < n; ++i)
    {
        auto mono = scenarios[i];
        mono.name += ", mono";
        mono.numChannels = 1;
        scenarios.push_back (mono);
    }
    return scenarios;
}

// Runs a scenario for a little over four seconds at 48 kHz (grains of 500 ms need a second of
// recording). process (processor, buffer, midi) must call processBlock; the host's part
// (automation, the play head, the input) happens outside it.
template <typename Process>
RealtimeOutcome runRealtimeScenario (const RealtimeScenario& s, Process&& process)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 800;

    auto processor = std::make_unique<mv::MistvaleProcessor>();
    const auto layout = s.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor->setBusesLayout ({ { layout }, { layout } });
    processor->setPlayConfigDetails (s.numChannels, s.numChannels, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    TempoPlayHead playHead;
    if (s.playHead)
        processor->setPlayHead (&playHead);

    for (const auto& [id, value] : s.settings)
        setParameter (*processor, id, value);

    auto& parameters = processor->getParameters();
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    juce::AudioBuffer<float> buffer (s.numChannels, blockSize);
    juce::MidiBuffer midi;
    RealtimeOutcome outcome;
    long long frame = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        if (s.randomAutomation)
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (unit (rng));
        if (block == s.freezeFromBlock)
            setParameter (*processor, "freezeMode", s.freezeMode);

        for (int c = 0; c < s.numChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, block < s.signalFromBlock ? 0.0f : testSignal (c, frame + i, sampleRate));

        const bool silent = block < s.signalFromBlock;
        outcome.everQuiet = outcome.everQuiet || (silent && processor->engine.isQuiet());
        process (*processor, buffer, midi);

        frame += blockSize;
        playHead.samples = frame;
        outcome.mostGrains = std::max (outcome.mostGrains, processor->activeGrains.load());
        outcome.everSpectral = outcome.everSpectral || processor->engine.spectralLeft.active;
        outcome.everTimeFrozen = outcome.everTimeFrozen || processor->engine.granular.frozen();
    }

    processor->setPlayHead (nullptr);
    return outcome;
}

} // namespace mvtest
