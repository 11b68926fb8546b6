#pragma once

// How the command-line tools report trouble: an exception that ends the command, with the exit
// status that tells a script whether the command line was wrong or the work failed.

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace toolkit
{

enum ExitStatus
{
    exitOk = 0,
    exitFailure = 1, // a file could not be read or written, or the work itself failed
    exitUsage = 2    // the command line asks for something the tool cannot do
};

// 128 plus the signal's number, as shells report a command a signal ended (130 for SIGINT, 143 for SIGTERM).
constexpr int exitStatusForSignal (int signalNumber) { return 128 + signalNumber; }

class Error : public std::runtime_error
{
public:
    Error (const juce::String& message, int statusToUse = exitFailure)
        : std::runtime_error (message.toStdString()), status (statusToUse)
    {
    }

    int status;
};

inline Error usageError (const juce::String& message) { return Error (message, exitUsage); }

} // namespace toolkit
