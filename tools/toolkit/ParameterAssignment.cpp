/*
 * Reads the VALUE of "--set ID=VALUE" for one described parameter. splitAssignment separates the
 * id from the value, and parseParameterValue turns the value into the parameter's normalised value
 * through its own conversions, chosen by kind. Numbers outside minimum and maximum are clamped and
 * reported through warn; anything else the parameter can't take is a usage error listing what it
 * would take.
 */
#include "ParameterAssignment.h"

#include "Numbers.h"

#include <cmath>

namespace toolkit
{

namespace
{
juce::String quotedList (const juce::StringArray& items)
{
    juce::StringArray list;
    for (const auto& item : items)
        list.add (quoted (item));
    return list.joinIntoString (", ");
}

// A number outside the range is what a host would clamp; say so, since the user probably meant
// something else. Compared as the parameter holds it, so "0.95" is inside a range ending at 0.95f.
void warnIfOutside (const ParameterValues& parameter, double value, float normalised,
                    const std::function<void (const juce::String&)>& warn)
{
    // A double such as 0.95 rounds to the same float as the bound, so it compares equal instead of
    // just above.
    const auto held = (float) value;
    if (held < parameter.minimum || held > parameter.maximum)
        warn (parameter.id + "=" + formatNumber ((float) value) + " is outside its range "
              + formatNumber (parameter.minimum) + " to " + formatNumber (parameter.maximum) + "; clamped to "
              + parameter.toText (normalised));
}
} // namespace

std::pair<juce::String, juce::String> splitAssignment (const juce::String& assignment, const juce::String& option)
{
    const int separator = assignment.indexOfChar ('=');
    // separator <= 0 refuses both a missing '=' and an empty id such as "=5"; any later '=' signs
    // stay in the value.
    if (separator <= 0)
        throw usageError (option + " expects ID=VALUE, not " + quoted (assignment));
    return { assignment.substring (0, separator).trim(), assignment.substring (separator + 1).trim() };
}

float parseParameterValue (const ParameterValues& parameter, const juce::String& text, const juce::String& option,
                           const std::function<void (const juce::String&)>& warn)
{
    using Kind = ParameterValues::Kind;
    if (text.isEmpty())
        throw usageError (option + " " + parameter.id + "= has no value");

    switch (parameter.kind)
    {
        case Kind::toggle:
        {
            // Matched in any case, so "ON" and "Yes" work.
            static const juce::StringArray on { "on", "yes", "true", "1" }, off { "off", "no", "false", "0" };
            if (on.contains (text, true))
                return 1.0f;
            if (off.contains (text, true))
                return 0.0f;
            throw usageError (parameter.id + " is a switch: use on/off, yes/no, true/false or 1/0, not " + quoted (text));
        }

        case Kind::choice:
        {
            if (const int index = parameter.choices.indexOf (text, true); index >= 0)
                return parameter.fromIndex (index);

            // A whole number is taken as an index; "1.5" is not, and falls through to the error.
            if (const auto number = parseNumber (text); number && *number == std::floor (*number))
            {
                // Clamped to a million either way so the int cast can't overflow; the warning
                // still gets the unclamped number.
                const float normalised = parameter.fromIndex ((int) juce::jlimit (-1.0e6, 1.0e6, *number));
                warnIfOutside (parameter, *number, normalised, warn);
                return normalised;
            }

            throw usageError ("no choice " + quoted (text) + " for " + parameter.id
                              + closestHint (text, parameter.choices) + "; choices: " + quotedList (parameter.choices)
                              + " or their index 0 to " + juce::String (parameter.choices.size() - 1));
        }

        case Kind::wholeNumber:
        {
            const auto number = parseNumber (text);
            if (! number || *number != std::floor (*number))
                throw usageError (parameter.id + " takes a whole number, not " + quoted (text));

            // The conversion reads digits only, so it gets the clamped whole number, not "1e1" or 2^40.
            const double clamped = juce::jlimit ((double) parameter.minimum, (double) parameter.maximum, *number);
            const float normalised = parameter.fromText (juce::String ((juce::int64) clamped));
            // The warning compares the unclamped number, so 12 against a maximum of 10 is
            // reported, while 10 is what gets converted.
            warnIfOutside (parameter, *number, normalised, warn);
            return normalised;
        }

        case Kind::number: break;
    }

    // parseNumber only vets the text; fromText still reads the original, and its result is clamped
    // to 0..1 so a far-off number can't leave the normalised range.
    const auto number = parseNumber (text);
    if (! number)
        throw usageError (parameter.id + " takes a number, not " + quoted (text));

    const float normalised = juce::jlimit (0.0f, 1.0f, parameter.fromText (text));
    warnIfOutside (parameter, *number, normalised, warn);
    return normalised;
}

} // namespace toolkit
