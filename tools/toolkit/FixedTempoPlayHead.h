#pragma once

// The play head of an offline render: a fixed tempo, playing, and the position of each block.

#include <juce_audio_basics/juce_audio_basics.h>

namespace toolkit
{

class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double tempo, double rate) : bpm (tempo), sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setPpqPosition ((double) position / sampleRate * bpm / 60.0);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 position = 0;

private:
    double bpm;
    double sampleRate;
};

} // namespace toolkit
