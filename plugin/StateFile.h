#pragma once

// State files: the processor's saved state in a file of its own, as the app's "Save" and "Load"
// write and read it. They carry the extension ".mistvale".

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

namespace mv
{

inline constexpr const char* kStateFileExtension = ".mistvale";
inline constexpr const char* kStateFilePattern = "*.mistvale";

// The file as it is when its name ends in ".mistvale" (in any case), else with ".mistvale" added.
juce::File withStateFileExtension (const juce::File& file);

// Whether the bytes are a saved state of this processor: a block the processor accepts that sets at
// least one of its parameters.
bool isMistvaleState (const void* data, size_t numBytes);

// Loads a state file into the processor. A file that cannot be read or is not a Mistvale state is
// refused with a message for the user, and the processor is left exactly as it was.
juce::Result loadStateFile (MistvaleProcessor& processor, const juce::File& file);

// Writes the processor's state into the file, replacing it only once the whole state is written.
juce::Result saveStateFile (MistvaleProcessor& processor, const juce::File& file);

} // namespace mv
