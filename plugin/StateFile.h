#pragma once

// State files: the processor's saved state in a file of its own, as the app's "Save" and "Load"
// write and read it and mistvale-cli and the test host take it. They carry the extension ".mistvale".
//
// Preset files: a user preset, one value of every parameter by its ID and the name as typed, in a
// small XML text a person can read and compare. They carry the extension ".mvpreset":
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <MistvalePreset format="1" name="Glass Pad">
//     <PARAM id="mix" value="0.35"/>
//     ...
//   </MistvalePreset>
//
// Both kinds are read and written only here.

#include "ParameterTable.h"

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

// Replaces the file with the bytes only once all of them are written (through a temporary file
// beside it), so a failed write leaves the old file as it was.
juce::Result replaceFile (const juce::File& file, const void* data, size_t numBytes);

//==============================================================================
inline constexpr const char* kPresetFileExtension = ".mvpreset";
inline constexpr const char* kPresetRootTag = "MistvalePreset";
inline constexpr const char* kPresetFormatAttribute = "format";
// The format this version writes, and the newest it reads.
inline constexpr int kPresetFormatVersion = 1;
// A preset is about 1.5 kB; one much larger is some other file.
inline constexpr juce::int64 kMaxPresetFileBytes = 64 * 1024;

struct PresetData
{
    juce::String name;        // as the user typed it
    ParameterSnapshot values; // every parameter, in its own units, by table index
};

// The processor's values as a preset holds them.
ParameterSnapshot presetValues (juce::AudioProcessorValueTreeState& parameters);

struct PresetFileRead
{
    using Outcome = StateFileRead::Outcome; // notAState: read, but not a preset this version reads

    Outcome outcome = Outcome::unreadable;
    juce::String reason;     // why it was refused, in the user's words
    PresetData preset;       // when accepted; parameters the file does not list are at their defaults
    juce::StringArray notes; // when accepted: values outside their range, and what they read as

    bool accepted() const { return outcome == Outcome::accepted; }
};

// Reads a preset file: a regular file (opened without waiting) of at most kMaxPresetFileBytes,
// well-formed UTF-8 XML, a format version no newer than this one's, a name, and values that are
// finite numbers (clamped into their parameter's range). Anything else is refused whole.
PresetFileRead readPresetFile (const juce::File& file);
PresetFileRead readPresetText (const void* data, size_t numBytes);

// The preset's text, and the file written with it (replaced only once complete).
juce::String presetText (const PresetData& preset);
juce::Result writePresetFile (const PresetData& preset, const juce::File& file);

// The state block that sets every parameter to the preset's value, and its load through the
// processor's own state reader (which snaps steps and choices as for any saved state).
juce::MemoryBlock presetStateBlock (const PresetData& preset);
void loadPreset (juce::AudioProcessor& processor, const PresetData& preset);

} // namespace mv
