#pragma once

// What both tools set on the effect besides single values: a factory preset found by its name or
// number, and the parameter changes "--at SECONDS:ID=VALUE" asks for during a render, in the order
// they fall due. Each tool reads "ID=VALUE" its own way (the processor's parameters, or a plug-in's
// as a host sees them); what follows from there is the same.

#include "Options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace toolkit
{

// The factory preset's index, by its name (the exact spelling, then in any case) or by the number
// 'mistvale-cli presets' shows; throws a usage error listing the names otherwise.
int findPreset (const juce::String& nameOrNumber);

// One parameter's new value, already checked against the parameter.
struct ParameterChange
{
    juce::AudioProcessorParameter* parameter = nullptr;
    float normalised = 0.0f;

    void apply() const { parameter->setValueNotifyingHost (normalised); }
};

// A change during a render, due at the first block that starts at or after its sample.
struct TimedChange
{
    juce::int64 sample = 0;
    ParameterChange change;
    juce::String text; // as given: "SECONDS:ID=VALUE"
};

// Reads an "ID=VALUE" into a change of one parameter; throws for what the parameter can't take.
using AssignmentReader = std::function<ParameterChange (const juce::String& assignment)>;

// Every "SECONDS:ID=VALUE", in the order they fall due; changes due at the same sample keep their
// command-line order. Throws a usage error for the first one that can't be read.
std::vector<TimedChange> parseTimedChanges (const juce::StringArray& texts, double sampleRate,
                                            const AssignmentReader& readAssignment);

} // namespace toolkit
