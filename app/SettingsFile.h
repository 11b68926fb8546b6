#pragma once

// The app's settings file (~/.config/Mistvale.settings), read and written by the app itself: the
// framework's own reader parses with a parser that deep nesting crashes and a processing instruction
// followed by text sends into an endless loop, and reads a FIFO or a link to a device until it ends.
//
// The file is the user's data. It is read only when it is a regular file, and never past
// kMaxSettingsBytes; each entry is checked on its own, so that one damaged entry costs that entry
// alone; and it is written whole into a file beside it that is then renamed over it, so a crash
// leaves the old file or the new one, never half of one. The format is the framework's
// (<PROPERTIES><VALUE name=".." val=".."/>..., a value that is XML as an element of its own), so
// a file from any earlier version reads as it did.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <map>

namespace mv::app
{

// The file holds the device setup, the app's keys and one saved state in text form: a few
// kilobytes, and no more than about 90 kB with the largest state a load accepts.
inline constexpr size_t kMaxSettingsBytes = 256 * 1024;

// Key -> value, as the app's PropertySet holds them.
using SettingsValues = std::map<juce::String, juce::String>;

struct SettingsRead
{
    enum class Outcome
    {
        absent,  // no file: the defaults
        intact,  // every entry read well
        damaged, // something did not: values holds the entries that did, dropped says what did not
        refused  // not read at all (not a regular file, or no access): the defaults
    };

    Outcome outcome = Outcome::absent;
    SettingsValues values;
    juce::StringArray dropped; // "name: why" for each entry left out, or a part that could not be read
    juce::String problem;      // why a refused file was refused
};

// Reads the file at path. Opens nothing but a regular file, and reads at most kMaxSettingsBytes of it
// (a longer file is read as far as that, and what follows is dropped).
SettingsRead readSettingsFile (const juce::File& file);

// Reads settings text (the part of a file read above).
SettingsRead readSettingsText (const void* data, size_t numBytes);

// The file's text for these values, as the framework writes it. Control characters in values (a
// path or a device name may hold one) are written as character references and read back as they were.
juce::String settingsText (const SettingsValues& values);

// Writes text into a new file beside file and renames it over file. Never leaves file half-written.
juce::Result writeSettingsFile (const juce::File& file, const juce::String& text);

// Holds an exclusive lock on the settings file's folder for as long as it lives (or until the time
// is up: then isLocked() is false), so that two instances that save at the same moment take turns.
class SettingsFolderLock
{
public:
    SettingsFolderLock (const juce::File& folder, int timeoutMilliseconds);
    ~SettingsFolderLock();
    bool isLocked() const noexcept { return locked; }

private:
    int descriptor = -1;
    bool locked = false;
    JUCE_DECLARE_NON_COPYABLE (SettingsFolderLock)
};

} // namespace mv::app
