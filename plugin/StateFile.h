#pragma once

// State files: the processor's saved state in a file of its own, as the app's "Save" and "Load"
// write and read it and mistvale-cli and the test host take it. They carry the extension ".mistvale".

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

inline constexpr const char* kStateFileExtension = ".mistvale";
inline constexpr const char* kStateFilePattern = "*.mistvale";

// A state is a few kilobytes; a file this large is some other file, and is not read whole.
inline constexpr juce::int64 kMaxStateFileBytes = 1024 * 1024;

// The file as it is when its name ends in ".mistvale" (in any case), else with ".mistvale" added.
juce::File withStateFileExtension (const juce::File& file);

// Whether the bytes are a saved state of this processor: a block the processor accepts that sets at
// least one of its parameters.
bool isMistvaleState (const void* data, size_t numBytes);

// A state file as read from disk, checked before any of it reaches a processor.
struct StateFileRead
{
    enum class Outcome
    {
        accepted,
        missing,    // nothing by that name
        unreadable, // a folder, a FIFO or a device, or a file that can't be read
        notAState   // read, but not a Mistvale state (or larger than any)
    };

    Outcome outcome = Outcome::unreadable;
    juce::String reason;    // why it was refused, in the user's words: "it is a folder"
    juce::MemoryBlock data; // when accepted: the bytes, as setStateInformation takes them
    juce::ValueTree tree;   // when accepted: the state they hold

    bool accepted() const { return outcome == Outcome::accepted; }
};

// Reads a state file: a regular file (opened without waiting, so a FIFO never blocks the caller), at
// most kMaxStateFileBytes long, that isMistvaleState accepts.
StateFileRead readStateFile (const juce::File& file);

// Loads a state file into the processor. A file that cannot be read or is not a Mistvale state is
// refused with a message for the user, and the processor is left exactly as it was.
juce::Result loadStateFile (juce::AudioProcessor& processor, const juce::File& file);

// Writes the processor's state into the file, replacing it only once the whole state is written.
juce::Result saveStateFile (juce::AudioProcessor& processor, const juce::File& file);

} // namespace mv
