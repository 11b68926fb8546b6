#pragma once

// The processor the host sees, the shell around the engine: its parameters and saved state, and a
// block driver that reads the parameters and the host's tempo once per block, sets the engine from
// them, runs it and publishes what the visualizer draws.

#include "EditSession.h"
#include "Engine.h"
#include "Nonblocking.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace mv
{

class MistvaleProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kWaveformPoints = VisualizerFeed::kWaveformPoints;
    static constexpr double kTailSeconds = 6.0;

    MistvaleProcessor();
    ~MistvaleProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) MV_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The same channels in as out, mono or stereo: what the effect takes, and the app's player with it.
    static bool supportsLayout (const BusesLayout& layouts);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    // The player's undo history, A/B comparison and loaded preset, kept for the editors this
    // processor makes while it lives. Message thread only; not part of the saved state.
    mv::EditSession editSession { parameters };

    // Visualizer feed: written by the audio thread at the end of each block, read by the editor.
    std::array<std::atomic<float>, kWaveformPoints> waveform {};
    std::array<std::atomic<float>, Granular::kNumRecent> grainPositions {};
    std::atomic<float> peakLevel { 0.0f };
    std::atomic<int> activeGrains { 0 };
    std::atomic<bool> frozen { false };

    // The editor's scale (1 = its 900 x 800 layout), kept for the next editor while this processor
    // lives. Message thread only; not part of the saved state.
    float editorScale = 1.0f;

    // The effect itself; public so tests and tools can look inside a running engine.
    Engine engine;

private:
    // Raw parameter values by table index, looked up once so the audio thread never searches by ID.
    std::array<std::atomic<float>*, kNumParameters> values {};

    double currentTempo();
    void publishFeed() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MistvaleProcessor)
};

} // namespace mv
