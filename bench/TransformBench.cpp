// The bare transforms of order 11: the spectral freeze's own FFTW plans, head to head with
// juce::dsp::FFT and whichever back end this build gives it (FFTW through JUCE's plans, or JUCE's
// fallback).

#include "BenchCommon.h"

#include "SpectralFreeze.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <vector>

namespace
{
template <typename Transform>
void fftBench (benchmark::State& state, bool inverse)
{
    Transform fft (11);
    std::vector<float> data (4096, 0.0f);
    std::vector<float> source (4096, 0.0f);
    for (int i = 0; i < 2048; ++i)
        source[(size_t) i] = mvbench::inputSample (0, i);
    if (inverse)
        fft.performRealOnlyForwardTransform (source.data(), false);

    for (auto _ : state)
    {
        std::copy (source.begin(), source.end(), data.begin());
        if (inverse)
            fft.performRealOnlyInverseTransform (data.data());
        else
            fft.performRealOnlyForwardTransform (data.data(), false);
        benchmark::DoNotOptimize (data.data());
    }
}
void freezeTransformBench (benchmark::State& state, bool inverse) { fftBench<mv::FrameTransform> (state, inverse); }
void juceTransformBench (benchmark::State& state, bool inverse) { fftBench<juce::dsp::FFT> (state, inverse); }
BENCHMARK_CAPTURE (freezeTransformBench, forward, false)->Name ("Stage/FFT2048/freeze/forward")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (freezeTransformBench, inverse, true)->Name ("Stage/FFT2048/freeze/inverse")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (juceTransformBench, forward, false)->Name ("Stage/FFT2048/juce/forward")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (juceTransformBench, inverse, true)->Name ("Stage/FFT2048/juce/inverse")->Unit (benchmark::kMicrosecond);

} // namespace
