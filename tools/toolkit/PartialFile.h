#pragma once

// Files that appear only when complete. The bytes go to a hidden ".NAME.partial" beside the target
// (so the final rename is atomic and no "*.wav" glob picks up a half-written file), which replaces
// the target on commit() and is deleted otherwise: on an error, and on SIGINT or SIGTERM.

#include "ToolError.h"

#include <chrono>
#include <ctime>

namespace toolkit
{

// Installs the SIGINT and SIGTERM handlers. The first signal only sets a flag: the work stops at
// its next check, every partial file is deleted as the stack unwinds, and the tool exits with 130
// or 143. A second signal, or work that has not stopped half a second after the first, deletes the
// partial files still open and exits at once, with the same message (after errorPrefix) and status.
void catchInterrupts (const char* errorPrefix);

// How long the work has, after the first signal, to stop before the watchdog ends the tool.
inline constexpr std::chrono::milliseconds kInterruptGrace { 500 };

// A wait as nanosleep takes it: whole seconds, and the nanoseconds below one second (a nanosecond
// field of a second or more is invalid, and nanosleep would return at once).
timespec timespecFor (std::chrono::nanoseconds wait);

// The signal that asked the tool to stop, or 0.
int interruptSignal();

// Throws Interrupted when a signal asked the tool to stop. Called between blocks of work.
void checkForInterrupt();

struct Interrupted : Error
{
    explicit Interrupted (int signalNumber);
};

class PartialFile
{
public:
    // Creates the partial file beside target; throws when the folder isn't writable.
    explicit PartialFile (const juce::File& target);
    ~PartialFile(); // deletes the partial file unless it was committed

    PartialFile (const PartialFile&) = delete;
    PartialFile& operator= (const PartialFile&) = delete;

    const juce::File& file() const { return partial; }
    const juce::File& target() const { return finalFile; }

    // Moves the partial file onto the target in one step; throws when interrupted or the rename fails.
    void commit();

private:
    juce::File finalFile, partial;
    int slot = -1;
    bool committed = false;
};

} // namespace toolkit
