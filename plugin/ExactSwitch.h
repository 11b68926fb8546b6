#pragma once

// A switch that is only ever off or on. The framework's switch keeps whatever number a host writes
// (0.76 reads back as 0.76 while the engine sees "on"), and the parameter state skips a value that
// did not change when a state is loaded: a saved "on" then left the host reading 0.76. This one
// reads back exactly 0 or 1, so hosts see the value the engine uses and a loaded state reads back as
// it was saved. Its ID, name, default, texts and saved value are the framework switch's.

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

class ExactSwitch final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

} // namespace mv
