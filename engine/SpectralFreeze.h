#pragma once

// One channel's "Spectral" freeze: captures the spectrum of the last 2048 input samples and
// resynthesizes it, with slowly drifting phases, into an endless steady texture.

#include "DspCommon.h"

#include <cstdint>
#include <memory>
#include <vector>

struct fftwf_plan_s;

namespace mv
{

// Real-only transforms of 2^order samples with the layout and scaling of juce::dsp::FFT's:
// forward leaves the unscaled spectrum as interleaved (re, im) pairs for every bin in a buffer of
// 2 × size floats; inverse reads bins 0 … size/2 and leaves the frame scaled by 1/size in the
// first half. Backed by FFTW plans made here, whose running allocates nothing and takes no lock
// (the plans JUCE makes for FFTW buffer through the heap on every transform).
class FrameTransform
{
public:
    explicit FrameTransform (int order);
    ~FrameTransform();

    FrameTransform (const FrameTransform&) = delete;
    FrameTransform& operator= (const FrameTransform&) = delete;

    int getSize() const noexcept { return size; }
    void performRealOnlyForwardTransform (float* data, bool ignoreNegativeFrequencies) noexcept;
    void performRealOnlyInverseTransform (float* data) noexcept;

private:
    int size;
    float* real;
    float* bins;
    fftwf_plan_s* forwardPlan;
    fftwf_plan_s* inversePlan;
};

struct SpectralFreeze
{
    struct Settings
    {
        bool active = false; // holding a spectrum; switching it on captures the one just heard
    };

    SpectralFreeze() = default;
    // The two channels' inverse transforms fall into different parts of the hop (transformAt), so
    // that even a host's small blocks carry at most one of them.
    explicit SpectralFreeze (uint32_t generatorSeed, int transformSample = 160)
        : transformAt (transformSample), seed (generatorSeed)
    {
    }

    std::unique_ptr<FrameTransform> fft;
    std::vector<float> window;
    std::vector<float> inputRing;
    std::vector<float> fftData;
    std::vector<float> magnitudes;
    std::vector<float> phases;
    std::vector<float> phaseSteps;
    std::vector<float> outputRing;
    std::vector<float> nextPhases;
    std::vector<float> nextFrame;
    uint32_t rngState = 0;
    uint32_t nextRngState = 0;
    int fftOrder = 11;
    int fftSize = 2048;
    int hopSize = 512;
    int inputPos = 0;
    int outputSize = 4096;
    int outputWritePos = 0;
    int outputReadPos = 0;
    int hopCountdown = 0;
    int transformAt = 160;
    int nextStep = 0;
    bool active = false;
    bool captureRequested = false;
    InstructionSet instructionSet = InstructionSet::portable;
    uint32_t seed = 0x1111u; // where the phase generator starts after every reset

    void prepare (const ProcessSpec& spec);
    // Silence, nothing held, the generator back at its seed.
    void reset() noexcept;
    void setParameters (const Settings& settings) noexcept { setActive (settings.active); }

    // Switching on asks for a capture of the last frame heard; staying on keeps the spectrum held.
    void setActive (bool on) noexcept
    {
        if (on && ! active)
            captureRequested = true;
        active = on;
    }

    void capture() noexcept;
    // Finishes whatever of the next frame is not prepared yet and adds it to the output ring.
    void synthFrame() noexcept;
    float processSample (float x) noexcept;

    // processSample for each of n samples, in place.
    void process (float* samples, int n) noexcept;

    // The next frame is prepared in slices during the current hop, so that no single sample carries
    // a whole frame's work: its bins a few at a time, its inverse transform on a sample of its own
    // (transformAt samples into the hop; give the channels different ones), then its windowing.
    // What it computes depends only on the captured spectrum and the phase draws, so the output
    // is the same as a frame made at once on the sample it starts sounding.
    void prepareNextFrame (int samplesIntoHop) noexcept;
    void runPreparationStep (int step) noexcept;
};

} // namespace mv
