#pragma once

// Getting a processor into the state a command asks for: a saved state file, then a preset (a factory
// one or the user's own), then single parameter values, each checked and explained when it is wrong.

#include "Diagnostics.h"
#include "PluginProcessor.h"
#include "PresetLibrary.h"
#include "ProcessorSettings.h"
#include "RenderOptions.h"
#include "StateFile.h"

#include <vector>

namespace cli
{

using toolkit::ParameterChange;
using toolkit::TimedChange;

// Reads "ID=VALUE": VALUE goes through the parameter's own text conversion, a choice also takes its
// index, and a number outside the range is clamped with a warning. Throws a usage error otherwise.
ParameterChange parseParameterChange (mv::MistvaleProcessor& processor, const juce::String& assignment,
                                      const juce::String& option);

// A saved-state file, read by the app's own reader; throws with the reason it is refused.
mv::StateFileRead readStateFileOrThrow (const juce::File& file);

// The user preset (in the user's preset folder) with this name or "category/name", the exact
// spelling first, then in any case; none for a factory preset's name or number, which mean the
// factory preset. Warns about values the reader clamped and, when none is found, about the files the
// scan skipped (one of them may have been meant).
std::optional<mv::UserPreset> findUserPreset (const juce::String& nameOrPath);

// One warning per preset file a scan skipped, naming it and why; and per value a reader clamped.
void warnAboutSkipped (const mv::PresetScan& scan);
void warnAboutNotes (const mv::UserPreset& entry);

// The options every command that sets up a processor shares, and the order they are applied in.
struct Setup
{
    std::optional<juce::String> stateFile;
    std::optional<juce::String> preset;
    juce::StringArray sets;

    static Setup from (const toolkit::Arguments& arguments);

    // Applies them in order; returns what left the freeze engaged ("the preset \"Frozen Spectra\""),
    // or nothing when the freeze is off.
    juce::String applyTo (mv::MistvaleProcessor& processor) const;
};

// "--at SECONDS:ID=VALUE", each due at the first block that starts at or after its sample, sorted by
// time; changes due at the same block keep their command-line order.
std::vector<TimedChange> parseTimedChanges (mv::MistvaleProcessor& processor, const juce::StringArray& texts,
                                            double sampleRate);

inline const char* const kFreezeModeId = "freezeMode";

// A freeze engaged before any audio is recorded holds silence, as designed, but nobody asks for
// that on purpose: one warning names what engaged it and how to engage it later.
void warnIfFrozenBeforeAudio (mv::MistvaleProcessor& processor, juce::String cause,
                              const std::vector<TimedChange>& changes);

// The kind's name of a parameter, as the listings show it.
juce::String kindName (const juce::RangedAudioParameter& parameter);

} // namespace cli
