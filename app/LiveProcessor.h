#pragma once

// What the app's audio player runs in place of the plug-in's processor: the processor itself,
// with the app's play head in front of it and the bypass around it. The processor's editor, state
// and parameters stay the processor's own; this only carries the audio.
//
// The bypass fades over 10 ms between the processed signal and the input, which then passes
// unchanged. The processor keeps running on a copy of the input meanwhile, so that it sounds as
// it would have on return.

#include "AppTempo.h"
#include "LevelMeters.h"
#include "Nonblocking.h"
#include "Recorder.h"
#include "SoundFilePlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace mv
{
class MistvaleProcessor;
}

namespace mv::app
{

class LiveProcessor : public juce::AudioProcessor
{
public:
    static constexpr double kFadeSeconds = 0.01;

    LiveProcessor (TempoState& tempo, TransportSource* transport);
    ~LiveProcessor() override;

    // The processor to run; only while no audio runs through this (the player holds none).
    void setInner (juce::AudioProcessor* processor);
    juce::AudioProcessor* getInner() const noexcept { return inner; }

    // The sound file that plays into the effect before it (nullptr: none); only while no audio runs through this.
    void setFilePlayer (SoundFilePlayer* player) noexcept { filePlayer = player; }

    std::atomic<bool> bypassed { false };
    AppPlayHead& getAppPlayHead() noexcept { return appPlayHead; }

    // What the player sees and keeps of the audio: the levels going in (after the input mute) and
    // coming out (after the bypass), the load of each block, and the recorder, which gets exactly
    // the blocks that go to the device. The recorder is set while no audio runs through this.
    LevelTap inputLevels, outputLevels;
    LoadTap load;
    void setRecorder (Recorder* recorderToFeed) noexcept { recorder = recorderToFeed; }
    // The rate and output channels the player last prepared this for (0 before).
    double preparedRate() const noexcept { return rate.load(); }
    int outputChannels() const noexcept { return getTotalNumOutputChannels(); }
    // While set, blocks go out silent and nothing runs (the effect, the file, the meters, the take):
    // how the command line sets everything up, so that its first block is the first of all.
    std::atomic<bool> held { false };
    // Set to silence the grains and the delay and reverb tails at the next block; no parameter moves.
    std::atomic<bool> panicRequested { false };

    const juce::String getName() const override { return "Mistvale"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) MV_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override { return inner != nullptr ? inner->getTailLengthSeconds() : 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    TempoState& tempo;
    TransportSource* transport;
    AppPlayHead appPlayHead;
    juce::AudioProcessor* inner = nullptr;
    MistvaleProcessor* mistvale = nullptr; // inner, when it is the effect (for the panic)
    Recorder* recorder = nullptr;
    std::atomic<double> rate { 0.0 };
    SoundFilePlayer* filePlayer = nullptr;
    juce::AudioBuffer<float> dry;
    juce::MidiBuffer noMidi;
    int64_t samplePosition = 0;
    float bypassGain = 0.0f; // 0 processed, 1 the input
    float fadeStep = 1.0f;

    // Returns false for a block held while a file waits to start.
    bool processThrough (juce::AudioBuffer<float>& buffer) noexcept MV_NONBLOCKING;
    void processChunk (float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveProcessor)
};

} // namespace mv::app
