#pragma once

// Getting a processor into the state a command asks for: a saved state file, then a factory preset,
// then single parameter values, each checked and explained when it is wrong.

#include "Options.h"
#include "PluginProcessor.h"

namespace cli
{

// One parameter value from the command line, already checked against the parameter.
struct ParameterChange
{
    juce::RangedAudioParameter* parameter = nullptr;
    float normalised = 0.0f;
};

// Reads "ID=VALUE": VALUE goes through the parameter's own text conversion, a choice also takes its
// index, and a number outside the range is clamped with a warning. Throws a usage error otherwise.
ParameterChange parseParameterChange (MistvaleProcessor& processor, const juce::String& assignment, const juce::String& option);

void applyChange (const ParameterChange& change);

// The bytes of a saved-state file; throws unless they hold the block the processor writes.
juce::MemoryBlock readStateFile (const juce::File& file);

// The preset's index; throws a usage error listing the names when there is none by that name.
int findPresetOrThrow (const juce::String& name);

// The options every command that sets up a processor shares, and the order they are applied in.
struct Setup
{
    std::optional<juce::String> stateFile;
    std::optional<juce::String> preset;
    juce::StringArray sets;

    static Setup from (const Arguments& arguments);
    void applyTo (MistvaleProcessor& processor) const;
};

inline const OptionSpec stateOption { "--state", nullptr, "FILE" };
inline const OptionSpec presetOption { "--preset", nullptr, "NAME" };
inline const OptionSpec setOption { "--set", nullptr, "ID=VALUE", true };

// Text for parameters: the kind's name, and a float in as few digits as show it, seven at most.
juce::String kindName (const juce::RangedAudioParameter& parameter);
juce::String formatNumber (float value);
double tidyNumber (float value); // formatNumber's text as a double, so JSON prints the same digits

} // namespace cli
