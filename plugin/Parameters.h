#pragma once

// The parameter table as the framework's parameters: the layout the processor's parameter state is
// built from, the choice lists as texts, and presets applied to a parameter state.

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

// The texts of a choice parameter's items, as the host shows them.
juce::StringArray choiceLabels (const ParameterSpec& spec);

namespace choices
{
template <typename Value, size_t size>
juce::StringArray labelTexts (const Choice<Value> (&list)[size])
{
    juce::StringArray labels;
    for (const auto& item : list)
        labels.add (item.label);
    return labels;
}

// The texts the host shows, in the same order.
inline const juce::StringArray scanRate = labelTexts (scanRates);
inline const juce::StringArray grainShape = labelTexts (grainShapes);
inline const juce::StringArray freezeMode = labelTexts (freezeModes);
inline const juce::StringArray delayDiv = labelTexts (delayDivisions);
} // namespace choices

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Sets each listed parameter (snapped to a legal value) and notifies the host; others keep their values.
void applyPreset (juce::AudioProcessorValueTreeState& parameters, int index);

} // namespace mv
