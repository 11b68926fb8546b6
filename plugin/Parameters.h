#pragma once

// The parameter table as the framework's parameters: the layout the processor's parameter state is
// built from, a choice parameter's items as texts, and presets applied to a parameter state.

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

// The texts of a choice parameter's items, as the host shows them.
juce::StringArray choiceLabels (const ParameterSpec& spec);

// Every parameter's ID, by table index.
juce::StringArray parameterIds();

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Sets each listed parameter (snapped to a legal value) and notifies the host; others keep their values.
void applyPreset (juce::AudioProcessorValueTreeState& parameters, int index);

} // namespace mv
