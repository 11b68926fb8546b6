#pragma once

// How the tool reports trouble: one line on stderr per problem, and an exit status that tells a
// script whether the command line itself was wrong or the work failed.

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace cli
{

enum ExitStatus
{
    exitOk = 0,
    exitFailure = 1, // a file could not be read or written, or the work itself failed
    exitUsage = 2    // the command line asks for something the tool cannot do
};

// Thrown for anything that ends the command; main() prints it as one line and exits with its status.
class Error : public std::runtime_error
{
public:
    Error (const juce::String& message, ExitStatus statusToUse = exitFailure)
        : std::runtime_error (message.toStdString()), status (statusToUse)
    {
    }

    ExitStatus status;
};

inline Error usageError (const juce::String& message) { return Error (message, exitUsage); }

void printError (const juce::String& message);
void printWarning (const juce::String& message);

// The candidates nearest to an unknown name by edit distance (case-insensitive), best first, at most three.
juce::StringArray closestMatches (const juce::String& unknown, const juce::StringArray& candidates);

// " (closest: a, b)" or "" when nothing is close.
juce::String closestHint (const juce::String& unknown, const juce::StringArray& candidates);

// "text" in double quotes, as names and values appear in messages.
juce::String quoted (const juce::String& text);

} // namespace cli
