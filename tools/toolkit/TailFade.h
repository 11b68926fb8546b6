#pragma once

// The end of an offline render: a raised-cosine fade from full level to silence on the last sample,
// so a render that stops while the sound still sustains does not click. It lies in the tail only:
// the input's own length is never faded, so a render without a tail is exactly the processor's output.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace toolkit
{

constexpr double kDefaultFadeOutSeconds = 0.05;

class TailFade
{
public:
    TailFade (juce::int64 inputLength, juce::int64 totalLength, double seconds, double sampleRate)
        : fadeLength (std::clamp<juce::int64> (std::llround (seconds * sampleRate), 0,
                                               std::max<juce::int64> (0, totalLength - inputLength))),
          fadeStart (totalLength - fadeLength)
    {
    }

    // The block of numSamples from sample `start` of the render, processed and about to be written.
    void apply (juce::AudioBuffer<float>& buffer, juce::int64 start, int numSamples) const
    {
        for (int n = (int) std::clamp<juce::int64> (fadeStart - start, 0, numSamples); n < numSamples; ++n)
        {
            const double x = (double) (start + n - fadeStart + 1) / (double) fadeLength;
            const auto gain = (float) (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * x)));
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                buffer.getWritePointer (channel)[n] *= gain;
        }
    }

private:
    juce::int64 fadeLength;
    juce::int64 fadeStart;
};

} // namespace toolkit
