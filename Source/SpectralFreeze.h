#pragma once

// One channel's "Spectral" freeze: captures the spectrum of the last 2048 input samples and
// resynthesizes it, with slowly drifting phases, into an endless steady texture.

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mv
{

struct SpectralFreeze
{
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window;
    std::vector<float> inputRing;
    std::vector<float> fftData;
    std::vector<float> magnitudes;
    std::vector<float> phases;
    std::vector<float> phaseSteps;
    std::vector<float> outputRing;
    uint32_t rngState = 0;
    int fftOrder = 11;
    int fftSize = 2048;
    int hopSize = 512;
    int inputPos = 0;
    int outputSize = 4096;
    int outputWritePos = 0;
    int outputReadPos = 0;
    int hopCountdown = 0;
    bool active = false;
    bool captureRequested = false;

    void prepare (double sampleRate, uint32_t seed);
    void capture() noexcept;
    void synthFrame() noexcept;
    float processSample (float x) noexcept;
};

} // namespace mv
