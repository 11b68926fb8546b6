/*
 * Freezes one channel's sound by capturing a windowed 2048-sample spectrum and resynthesizing it
 * forever. prepare must run first: it sizes the buffers, the window and the per-bin phase steps.
 * processSample then stores every input sample in a ring, takes the capture when asked to, and
 * while active builds a new frame every hop. Each frame is added into an output ring, which the
 * reader empties slot by slot.
 */
#include "SpectralFreeze.h"

#include "DspCommon.h"

#include <algorithm>

namespace mv
{

namespace
{
// Four overlapping Hann frames sum to about 2; this keeps the resynthesis near the captured level.
constexpr float kOverlapGain = 0.6667f;

// Radians of random phase drift per bin and hop: enough to keep the texture alive,
// too little to smear the captured pitch.
constexpr float kPhaseJitter = 0.015f;
} // namespace

void SpectralFreeze::prepare (double, uint32_t seed)
{
    // 2^11 gives 2048 points; a hop of a quarter frame means four windowed frames overlap every
    // output sample.
    fftOrder = 11;
    fftSize = 1 << fftOrder;
    hopSize = 512;

    fft = std::make_unique<juce::dsp::FFT> (fftOrder);

    window.assign ((size_t) fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos ((float) i * kTwoPi / (float) (fftSize - 1));

    inputRing.assign ((size_t) fftSize, 0.0f);
    inputPos = 0;

    fftData.assign ((size_t) (2 * fftSize), 0.0f);

    const auto numBins = (size_t) (fftSize / 2 + 1);
    magnitudes.assign (numBins, 0.0f);
    phases.assign (numBins, 0.0f);
    phaseSteps.assign (numBins, 0.0f);
    for (size_t k = 0; k < numBins; ++k)
        phaseSteps[k] = ((float) hopSize * kTwoPi) * (float) k / (float) fftSize;

    // Each frame is added fftSize slots ahead of the write position, which moves one hop per
    // frame, so the ring needs room past the reader.
    outputSize = 2 * fftSize;
    outputRing.assign ((size_t) outputSize, 0.0f);

    outputWritePos = 0;
    outputReadPos = 0;
    hopCountdown = 0;
    active = false;
    captureRequested = false;

    rngState = seed;
}

void SpectralFreeze::capture() noexcept
{
    std::fill (fftData.begin(), fftData.end(), 0.0f);

    // Oldest stored sample first, so the frame reads forward in time.
    for (int i = 0; i < fftSize; ++i)
    {
        // inputPos is the next slot to write, so it holds the oldest sample.
        int j = inputPos + i;
        if (j >= fftSize)
            j -= fftSize;
        fftData[(size_t) i] = inputRing[(size_t) j] * window[(size_t) i];
    }

    fft->performRealOnlyForwardTransform (fftData.data(), false);

    for (int k = 0; k <= fftSize / 2; ++k)
    {
        const float re = fftData[(size_t) (2 * k)];
        const float im = fftData[(size_t) (2 * k + 1)];
        magnitudes[(size_t) k] = std::sqrt (re * re + im * im);
        phases[(size_t) k] = std::atan2 (im, re);
    }

    // The old texture is dropped. With hopCountdown at 0, the next active sample builds a frame at
    // once, since 0 - 1 <= 0.
    std::fill (outputRing.begin(), outputRing.end(), 0.0f);
    outputWritePos = 0;
    outputReadPos = 0;
    hopCountdown = 0;
}

void SpectralFreeze::synthFrame() noexcept
{
    std::fill (fftData.begin(), fftData.end(), 0.0f);

    const int half = fftSize / 2;
    for (int k = 0; k <= half; ++k)
    {
        const float jitter = 2.0f * nextRandom (rngState) - 1.0f;
        phases[(size_t) k] += phaseSteps[(size_t) k] + jitter * kPhaseJitter;

        const float phase = phases[(size_t) k];
        const float re = magnitudes[(size_t) k] * std::cos (phase);
        const float im = magnitudes[(size_t) k] * std::sin (phase);
        fftData[(size_t) (2 * k)] = re;
        fftData[(size_t) (2 * k + 1)] = im;

        // The upper half mirrors the lower, so the inverse sees a consistent real spectrum
        // whichever half a back end happens to read.
        if (k >= 1 && k < half)
        {
            fftData[(size_t) (2 * (fftSize - k))] = re;
            fftData[(size_t) (2 * (fftSize - k) + 1)] = -im;
        }
    }

    fft->performRealOnlyInverseTransform (fftData.data());

    for (int i = 0; i < fftSize; ++i)
    {
        const float v = sanitize (fftData[(size_t) i] * window[(size_t) i] * kOverlapGain);
        int j = outputWritePos + i;
        if (j >= outputSize)
            j -= outputSize;
        // This is an overlap-add. The slot is cleared once it has been read, so later frames add
        // onto silence.
        outputRing[(size_t) j] += v;
    }

    outputWritePos += hopSize;
    if (outputWritePos >= outputSize)
        outputWritePos -= outputSize;
}

float SpectralFreeze::processSample (float x) noexcept
{
    inputRing[(size_t) inputPos] = x;
    if (++inputPos >= fftSize)
        inputPos = 0;

    // The capture runs after the current sample is stored, so the frame ends with it.
    if (captureRequested)
    {
        capture();
        captureRequested = false;
    }

    // The ring keeps filling while inactive, so a later capture sees recent input.
    if (! active)
        return x;

    if (--hopCountdown <= 0)
    {
        synthFrame();
        hopCountdown = hopSize;
    }

    const float y = outputRing[(size_t) outputReadPos];
    outputRing[(size_t) outputReadPos] = 0.0f;
    if (++outputReadPos >= outputSize)
        outputReadPos = 0;
    return y;
}

} // namespace mv
