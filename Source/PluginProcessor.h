#pragma once

// The processor the host sees: parameters, saved state, and the block driver that runs the
// spectral freeze, the granular engine and the effects chain and publishes the visualizer feed.

#include "Crusher.h"
#include "Delay.h"
#include "Granular.h"
#include "Nonblocking.h"
#include "Parameters.h"
#include "Reverb.h"
#include "SpectralFreeze.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class MistvaleProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kWaveformPoints = 256;
    static constexpr double kTailSeconds = 6.0;
    // The dry/wet mix, the delay and reverb mixes and the output gain ramp to a new value over this
    // long; after preparing they ramp up from silence.
    static constexpr double kSmoothingSeconds = 0.02;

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

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    // Visualizer feed: written by the audio thread at the end of each block, read by the editor.
    std::array<std::atomic<float>, kWaveformPoints> waveform {};
    std::array<std::atomic<float>, mv::Granular::kNumRecent> grainPositions {};
    std::atomic<float> peakLevel { 0.0f };
    std::atomic<int> activeGrains { 0 };
    std::atomic<bool> frozen { false };

    // The editor's scale (1 = its 900 x 800 layout), kept for the next editor while this processor
    // lives. Message thread only; not part of the saved state.
    float editorScale = 1.0f;

    // Engine state; public so tests and tools can look inside a running engine.
    mv::Granular granular;
    mv::Crusher crusher;
    mv::Delay delay;
    mv::Reverb reverb;
    mv::SpectralFreeze spectralLeft { 0x1111u };
    mv::SpectralFreeze spectralRight { 0x7777u, 320 };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixSmoothed { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outGainSmoothed { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> delayMixSmoothed { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> revMixSmoothed { 0.0f };
    double currentSampleRate = 44100.0;
    float peakFollower = 0.0f;
    bool wideVectors = false; // the processor's AVX2 forms, set when preparing (the same bits either way)

private:
    // Raw parameter values by table index, looked up once so the audio thread never searches by ID.
    std::array<std::atomic<float>*, mv::kNumParameters> values {};

    double currentTempo();
    void render (float* left, float* right, int numSamples) noexcept;
#if MV_WIDE_VECTORS
    void renderWide (float* left, float* right, int numSamples) noexcept;
#endif
    void publishFeed() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MistvaleProcessor)
};
