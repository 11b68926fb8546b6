#pragma once

// What the recorder's tests push as the app's output: a different tone on each side, with a
// sample past full scale every 997 frames (a float take keeps it, an integer one clips it), and a
// block of it as the audio thread hands one over.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace mvtest
{

inline float takeSample (int channel, int64_t frame)
{
    if (frame % 997 == 0)
        return channel == 0 ? 1.25f : -1.5f;
    const double hz = channel == 0 ? 261.0 : 392.0;
    return (float) (0.9 * std::sin (2.0 * 3.14159265358979323846 * hz * (double) frame / 48000.0));
}

// Fills block with the frames from first on.
inline void fillTake (juce::AudioBuffer<float>& block, int64_t first)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, takeSample (c, first + i));
}

} // namespace mvtest
