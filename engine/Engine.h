#pragma once

// The whole effect as one chain, free of any plug-in framework: the spectral freezes hear the dry
// input, the granular engine records it (or the resynthesis) and plays its grains, the cloud goes
// through the crusher, the delay and the reverb, and the result is mixed with the dry signal,
// scaled by the output gain and soft-clipped. The plug-in's shell sets it from its parameters once
// per block and draws what it keeps for the visualizer.

#include "Crusher.h"
#include "Delay.h"
#include "Granular.h"
#include "LinearRamp.h"
#include "ParameterTable.h"
#include "Reverb.h"
#include "SpectralFreeze.h"

#include <array>

namespace mv
{

// Everything the chain is set from for one block: each stage's settings and the four levels that
// ramp rather than jump.
struct EngineSettings
{
    SpectralFreeze::Settings spectral;
    Granular::Settings granular;
    Crusher::Settings crusher;
    Delay::Settings delay;
    Reverb::Settings reverb;
    float mix = 0.5f;      // dry 0 … wet 1
    float delayMix = 0.3f; // of the delay's echoes into the wet signal
    float revMix = 0.4f;   // of the reverb into the wet signal
    float outGain = 1.0f;  // a factor, not decibels
};

// What the visualizer draws, as the engine had it at the end of the last block: the output's
// decaying peak, the voices sounding, whether a freeze holds, an overview of the capture ring (by
// ring index, so the point being written moves across it) and where the recent grains started.
struct VisualizerFeed
{
    static constexpr int kWaveformPoints = 256;

    float peak = 0.0f;
    int activeGrains = 0;
    bool frozen = false;
    std::array<float, kWaveformPoints> waveform {};
    std::array<float, Granular::kNumRecent> grainPositions {}; // 0 oldest to 1 newest material
};

// The settings a parameter snapshot (values in their own units) and a tempo give: choices by index,
// switches on above one half, the output gain from decibels (silence at -100 dB and below).
EngineSettings settingsFor (const ParameterSnapshot& snapshot, double bpm) noexcept;

class Engine
{
public:
    static constexpr double kRampSeconds = 0.02; // the four levels' ramps; from silence after preparing

    // Sizes every buffer; the only place that allocates. The levels ramp up from silence.
    void prepare (const ProcessSpec& spec);

    // Silence in every line, ring and voice, as after preparing; settings and levels stay.
    void reset() noexcept;

    // The levels back at silence, as a new engine's are: a preparation after this starts exactly as a
    // new engine's first one (a preparation again otherwise takes the levels up where they were).
    void restartLevelsFromSilence() noexcept;

    void setSettings (const EngineSettings& settings) noexcept;

    // One block in place, with numbers too small to be normal flushed to zero; right is null for a
    // mono signal (the left is then heard on both sides).
    void process (float* left, float* right, int numSamples) noexcept;

    // What the visualizer draws, filled in without allocating (from the audio thread, after a block).
    void fillFeed (VisualizerFeed& feed) const noexcept;

    // Whether a block of silence is skipped where every stage is known to give silence for it (on by
    // default): its output and every state that shapes later sound come out exactly as when it is
    // run, sample by sample, so this only changes how long it takes. The tests compare both ways.
    void setSkipsSilence (bool skip) noexcept { skipsSilence = skip; }
    bool skipsSilenceWhenQuiet() const noexcept { return skipsSilence; }

    // Whether every stage is quiet: silence in would give silence out of each, frame after frame.
    bool isQuiet() const noexcept;

    float peak() const noexcept { return peakFollower; }
    bool frozen() const noexcept { return freezeHolds; }
    const ProcessSpec& spec() const noexcept { return processSpec; }

    // Each stage, in the order of the chain, for a visitor taking (stage, name): the tests reach every
    // stage through it, so a stage added here is a stage they see.
    template <typename Visitor>
    void forEachStage (Visitor&& visit)
    {
        visit (spectralLeft, "spectral freeze (left)");
        visit (spectralRight, "spectral freeze (right)");
        visit (granular, "granular engine");
        visit (crusher, "crusher");
        visit (delay, "delay");
        visit (reverb, "reverb");
    }

    SpectralFreeze spectralLeft { 0x1111u };
    SpectralFreeze spectralRight { 0x7777u, 320 }; // its transform half a hop after the left's
    Granular granular;
    Crusher crusher;
    Delay delay;
    Reverb reverb;
    LinearRamp mixRamp, outGainRamp, delayMixRamp, revMixRamp;

private:
    void render (float* left, float* right, int numSamples) noexcept;
    void renderQuiet (float* left, float* right, int n) noexcept;
    void mixAndClip (float* left, float* right, const float* dryRight, const float* wetLeft, const float* wetRight,
                     const float* reverbLeft, const float* reverbRight, int n) noexcept;

    ProcessSpec processSpec;
    float peakFollower = 0.0f;
    bool freezeHolds = false;
    bool skipsSilence = true;
};

} // namespace mv
