/*
 * Turns the parameter table into the framework's parameters: each entry becomes a float, int,
 * choice or exact switch parameter, and a preset is written into a built parameter state by ID.
 * choiceLabels and parameterIds keep the table's order, so their indices match the table's.
 */
#include "Parameters.h"

#include "ExactSwitch.h"

namespace mv
{

juce::StringArray choiceLabels (const ParameterSpec& spec)
{
    juce::StringArray labels;
    for (const auto* item : spec.items)
        labels.add (item);
    return labels;
}

juce::StringArray parameterIds()
{
    juce::StringArray ids;
    for (const auto& spec : parameterTable())
        ids.add (spec.id);
    return ids;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : parameterTable())
    {
        // Every parameter gets the same version hint, 1, next to the table's ID string.
        const juce::ParameterID id { spec.id, 1 };
        switch (spec.kind)
        {
            case ParameterKind::floating:
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, spec.name, juce::NormalisableRange<float> (spec.min, spec.max, spec.step, spec.skew),
                    spec.defaultValue));
                break;
            case ParameterKind::integer:
                // The integer range and default are truncated from the table's float fields; step
                // and skew play no part for this kind.
                layout.add (std::make_unique<juce::AudioParameterInt> (id, spec.name, (int) spec.min, (int) spec.max,
                                                                       (int) spec.defaultValue));
                break;
            case ParameterKind::choice:
                // A choice's default is taken as the index of one of its items.
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, choiceLabels (spec),
                                                                          (int) spec.defaultValue));
                break;
            case ParameterKind::boolean:
                // The switch starts on only when the table's default is above 0.5.
                layout.add (std::make_unique<ExactSwitch> (id, spec.name, spec.defaultValue > 0.5f));
                break;
        }
    }

    return layout;
}

void applyPreset (juce::AudioProcessorValueTreeState& parameters, int index)
{
    const auto& list = presets();
    // An index outside the preset list leaves every parameter as it was.
    if (index < 0 || index >= (int) list.size())
        return;

    // A preset ID the state does not hold is skipped; each value goes to the host as its own
    // change.
    for (const auto& [id, value] : list[(size_t) index].values)
        if (auto* parameter = parameters.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

} // namespace mv
