#pragma once

// The app's settings as the window, the framework's standalone player and the live controls use
// them (a PropertySet), kept in the settings file (SettingsFile.h). It reads the file once at start
// and writes it a few seconds after a change and at the end; it tells the user what it could not
// read or write rather than losing it in silence.
//
// The file may change under a running app: a second instance saves into it, or the user edits it.
// Every write reads the file first and keeps what changed there since the app last read or wrote
// it, except a key the app changed too, where the app's value wins and the user is told; so two
// instances keep each other's changes, and an edit made by hand stays.

#include "SettingsFile.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>

namespace mv::app
{

class SettingsStore : public juce::PropertySet, private juce::Timer
{
public:
    explicit SettingsStore (const juce::File& file, int saveDelayMilliseconds = 3000);
    ~SettingsStore() override; // saves what is unsaved

    // Reads the file. A damaged one is moved aside (NAME.damaged) and written again with every entry
    // that read well; a file that is not read (a FIFO, a device, no access) is left as it is, the
    // defaults are used, and nothing is saved over it. Says what happened, if anything did.
    SettingsRead::Outcome load();

    // Writes now (see above). False when the file could not be written, which the user is told once.
    bool save();
    bool saveIfNeeded();
    bool needsToBeSaved() const noexcept { return needsWriting; }

    // Where the messages for the user go (the window). Each also goes to the log (standard error);
    // messages from before a handler was set reach it when it is set.
    void setNoticeHandler (std::function<void (const juce::String&)> handler);

    const juce::File& getFile() const noexcept { return file; }

private:
    const juce::File file;
    const int saveDelay;
    SettingsValues lastOnDisk; // the values as the app last read or wrote them
    bool writable = true;
    bool needsWriting = false;
    bool toldWriteFailure = false;
    std::function<void (const juce::String&)> onNotice;
    juce::StringArray pendingNotices;

    SettingsValues values() const;
    void tell (const juce::String& message);
    void propertyChanged() override;
    void timerCallback() override { save(); }

    JUCE_DECLARE_NON_COPYABLE (SettingsStore)
};

} // namespace mv::app
