#pragma once

// "--set ID=VALUE", read the same way by both tools: what a parameter's VALUE may be, what it is
// told when it is wrong, and when a number outside the range is worth a word. Each tool finds the
// parameter its own way (the processor's own, or a plug-in's as a host sees it) and describes it.

#include "Options.h"

#include <functional>
#include <utility>

namespace toolkit
{

// What reading a value needs to know of a parameter.
struct ParameterValues
{
    enum class Kind
    {
        number,      // a value in the parameter's own units
        wholeNumber, // the same, whole
        choice,      // one of its items, by name (any case) or index
        toggle       // on/off, yes/no, true/false, 1/0
    };

    juce::String id; // as messages spell it
    Kind kind = Kind::number;
    juce::StringArray choices;
    // The range a number is clamped to, in the parameter's units (none: nothing to warn about).
    float minimum = -std::numeric_limits<float>::infinity();
    float maximum = std::numeric_limits<float>::infinity();

    // The parameter's own conversions: a text (a number, or a switch's word) to its normalised
    // value; a choice's index to its normalised value; a normalised value to its text.
    std::function<float (const juce::String&)> fromText;
    std::function<float (int)> fromIndex;
    std::function<juce::String (float)> toText;
};

// "ID=VALUE" split at its first '=' and trimmed; throws a usage error naming the option otherwise.
std::pair<juce::String, juce::String> splitAssignment (const juce::String& assignment, const juce::String& option);

// The normalised value VALUE gives the parameter. A number outside the range is clamped, and warn
// is told; anything the parameter can't take is a usage error naming it and what it takes.
float parseParameterValue (const ParameterValues& parameter, const juce::String& text, const juce::String& option,
                           const std::function<void (const juce::String&)>& warn);

} // namespace toolkit
