#pragma once

// The user's presets: one preset file each in a folder of the user's own
// ($XDG_DATA_HOME/Mistvale/Presets, by default ~/.local/share/Mistvale/Presets), whose sub-folders
// are categories. The app, the plug-in's editor and mistvale-cli share it: what one saves, the others
// find at their next scan.

#include "StateFile.h"

#include <vector>

namespace mv
{

// A scan reads at most this many preset files, looks at most this many entries of the whole library
// and goes at most this many categories deep; what lies beyond is reported once, not read.
inline constexpr int kMaxPresetFiles = 1000;
inline constexpr int kMaxScanEntries = 4000;
inline constexpr int kMaxCategoryDepth = 3;

// $XDG_DATA_HOME/Mistvale/Presets when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/Mistvale/Presets.
juce::File defaultPresetFolder();

// A name as a file or folder name that stays where it is put: no "/", no control characters, no
// leading dot (so neither "." nor ".." nor a hidden file), at most 200 bytes of UTF-8, never empty.
juce::String safeFileName (const juce::String& name);

// The name as stored: control characters (which the file's XML cannot hold) become spaces, and the
// ends are trimmed.
juce::String storedPresetName (const juce::String& name);

struct UserPreset
{
    juce::File file;
    juce::String category; // the sub-folders' names joined by "/", empty at the top
    PresetData preset;
    juce::StringArray notes; // values the reader clamped

    // "category/name", or the name alone at the top.
    juce::String path() const;
};

struct SkippedPreset
{
    juce::File file;
    juce::String reason;
};

struct PresetScan
{
    std::vector<UserPreset> presets; // by category, then name (top level first)
    std::vector<SkippedPreset> skipped;

    // The preset with this name or "category/name": the exact spelling first, then in any case.
    const UserPreset* find (const juce::String& nameOrPath) const;
};

class PresetLibrary
{
public:
    explicit PresetLibrary (juce::File folder = defaultPresetFolder());

    const juce::File& folder() const { return root; }

    PresetScan scan() const;

    // The file a preset of this name in this category is saved to: the one already holding that
    // name, else the first free one.
    juce::File fileFor (const juce::String& name, const juce::String& category) const;

    // Whether the category holds a preset of exactly this name.
    bool contains (const juce::String& name, const juce::String& category) const;

    // Saves the preset into the category's folder (made if missing). A preset of the same name there
    // is replaced only when overwrite is set. Writes through a temporary file, so a failure leaves
    // the old file as it was; written is the file saved.
    juce::Result save (const PresetData& preset, const juce::String& category, bool overwrite,
                       juce::File* written = nullptr) const;

    // Gives a preset of the library a new name (and the file name that goes with it).
    juce::Result rename (const juce::File& presetFile, const juce::String& newName, juce::File* written = nullptr) const;

    // Deletes a preset file of the library.
    juce::Result remove (const juce::File& presetFile) const;

    // Saves a state file (.mistvale) as a preset: its values as the processor loads them.
    juce::Result importStateFile (const juce::File& stateFile, const juce::String& name, const juce::String& category,
                                  bool overwrite, juce::File* written = nullptr) const;

private:
    juce::File root;

    juce::File categoryFolder (const juce::String& category) const;
    bool holds (const juce::File& file) const;
};

} // namespace mv
