#pragma once

// The command-line parser both tools use: each command lists the options it takes, and anything
// else is an error. "--name value" and "--name=value" are the same (the value is everything after
// the first '='); "--" ends the options.

#include "ToolError.h"

#include <map>
#include <optional>
#include <vector>

namespace toolkit
{

struct OptionSpec
{
    const char* name;                // "--preset"
    const char* shortName = nullptr; // "-y"
    const char* valueName = nullptr; // "NAME"; none for a flag
    bool repeatable = false;
};

class Arguments
{
public:
    // Throws a usage error for an unknown option, a missing value or a repeated single option.
    Arguments (const juce::String& command, const juce::StringArray& args, std::vector<OptionSpec> options);

    bool has (const char* name) const;
    std::optional<juce::String> value (const char* name) const;
    juce::StringArray values (const char* name) const; // in command-line order
    const juce::StringArray& positional() const { return positionalArguments; }

    // Throws unless there are between minimum and maximum positional arguments.
    void expectPositional (int minimum, int maximum, const juce::String& what) const;

private:
    juce::String command;
    std::vector<OptionSpec> specs;
    std::map<juce::String, juce::StringArray> given;
    juce::StringArray positionalArguments;
};

// The program's arguments as text. An argument that is not valid UTF-8 (a file name in another
// encoding) is refused with a usage error naming it by position: the framework's strings would
// read past the end of such bytes.
juce::StringArray commandLineArguments (int argc, char* argv[]);

// True when "--help" or "-h" appears before a "--".
bool wantsHelp (const juce::StringArray& args);

// A plain decimal number ("12", "-0.5", "1e3"); no hex, no "inf", no bare exponent, no trailing text.
std::optional<double> parseNumber (const juce::String& text);

// The option's value as a number, or fallback when absent; throws a usage error naming the option otherwise.
double numberOption (const Arguments& arguments, const char* name, double fallback);

// "--at SECONDS:ID=VALUE": when, and the assignment. Throws a usage error for a time that is not a
// number or lies before the start.
struct TimedAssignment
{
    double seconds;
    juce::String assignment; // "ID=VALUE"
};
TimedAssignment parseTimedAssignment (const juce::String& text);

// The candidates nearest to an unknown name by edit distance (case-insensitive), best first, at most three.
juce::StringArray closestMatches (const juce::String& unknown, const juce::StringArray& candidates);

// " (closest: a, b)" or "" when nothing is close.
juce::String closestHint (const juce::String& unknown, const juce::StringArray& candidates);

// "text" in double quotes, as names and values appear in messages.
juce::String quoted (const juce::String& text);

// The index of a name in names: the exact spelling first, then in any case, then by its number in
// the list. Throws a usage error listing the names otherwise; `what` is what they name ("preset").
int findByNameOrNumber (const juce::String& given, const juce::StringArray& names, const juce::String& what);

} // namespace toolkit
