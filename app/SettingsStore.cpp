/*
 * Keeps the app's PropertySet in step with the settings file. load reads the file once, sets every
 * entry that read over the defaults and keeps them as lastOnDisk. Each property change marks the
 * store dirty and either starts the timer or saves at once. A save takes the folder lock, reads
 * the file again, merges the app's values, lastOnDisk and the file's key by key, copies back the
 * keys changed only on disk, and then writes the result. Messages for the user go to standard
 * error and to the notice handler, or wait in a short list until a handler is set.
 */
#include "SettingsStore.h"

#include <iostream>
#include <optional>
#include <set>

namespace mv::app
{
namespace
{
// Gives nullopt for a missing key, so in the merge a missing key and an empty value count as
// different.
std::optional<juce::String> find (const SettingsValues& values, const juce::String& key)
{
    const auto found = values.find (key);
    return found != values.end() ? std::optional<juce::String> (found->second) : std::nullopt;
}

// A list for a message, cut short: a hostile file may name thousands.
juce::String listed (const juce::StringArray& items)
{
    // With twelve items, the text is the first eight joined by "; " followed by " and 4 more".
    constexpr int shown = 8;
    juce::StringArray head;
    for (int i = 0; i < juce::jmin (shown, items.size()); ++i)
        head.add (items[i]);
    auto text = head.joinIntoString ("; ");
    if (items.size() > shown)
        text << " and " << (items.size() - shown) << " more";
    return text;
}
} // namespace

SettingsStore::SettingsStore (const juce::File& settingsFile, int saveDelayMilliseconds)
    : file (settingsFile), saveDelay (saveDelayMilliseconds)
{
}

SettingsStore::~SettingsStore()
{
    // The timer stops before the last save so it cannot fire on a store being destroyed;
    // saveIfNeeded writes only when a change is unsaved.
    stopTimer();
    saveIfNeeded();
}

SettingsValues SettingsStore::values() const
{
    const juce::ScopedLock sl (getLock());
    SettingsValues result;
    const auto& all = const_cast<SettingsStore*> (this)->getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        result[all.getAllKeys()[i]] = all.getAllValues()[i];
    return result;
}

void SettingsStore::tell (const juce::String& message)
{
    // Every message goes to standard error; without a handler at most 16 are kept, and any after
    // that reach only the log.
    std::cerr << "mistvale: " << message << std::endl;
    if (onNotice)
        onNotice (message);
    else if (pendingNotices.size() < 16)
        pendingNotices.add (message);
}

void SettingsStore::setNoticeHandler (std::function<void (const juce::String&)> handler)
{
    onNotice = std::move (handler);
    // The held messages are handed over in order and the list is emptied, so each is delivered
    // once; a null handler leaves them held.
    if (onNotice)
        for (const auto& message : std::exchange (pendingNotices, {}))
            onNotice (message);
}

SettingsRead::Outcome SettingsStore::load()
{
    const auto read = readSettingsFile (file);
    const auto name = file.getFileName();

    // A refused file turns off every later save, so nothing is ever written over a FIFO, a device
    // or a file without access.
    if (read.outcome == SettingsRead::Outcome::refused)
    {
        writable = false;
        tell (name + " was not read: " + read.problem
              + ". Mistvale starts with its default settings, leaves the file as it is and saves nothing there.");
    }
    else if (read.outcome == SettingsRead::Outcome::damaged)
    {
        // The file as it was stays beside the new one, which holds every entry that read well.
        const auto aside = file.getSiblingFile (name + ".damaged");
        // An older .damaged file is removed so the move can succeed; if the move still fails, the
        // message leaves out where the old file went, and the file is written again either way.
        aside.deleteFile();
        const bool setAside = file.moveFileTo (aside);
        const auto written = writeSettingsFile (file, settingsText (read.values));

        juce::String message;
        message << "Some settings in " << name << " could not be read and were left out: " << listed (read.dropped)
                << ". The other " << (int) read.values.size() << " were kept";
        if (setAside)
            message << "; the file as it was is " << aside.getFileName();
        message << ".";
        if (written.failed())
            message << " The file could not be written again: " << written.getErrorMessage() << ".";
        tell (message);
    }

    // All outcomes end here: the entries read (none when absent or refused) go over the defaults,
    // and lastOnDisk becomes the base for the first merge.
    const juce::ScopedLock sl (getLock());
    for (const auto& [key, value] : read.values)
        getAllProperties().set (key, value);
    lastOnDisk = read.values;
    return read.outcome;
}

void SettingsStore::propertyChanged()
{
    // Each change restarts the timer, so a burst of changes is written once, saveDelay after the
    // last one; 0 writes at once, and a negative delay only marks the store for saveIfNeeded or
    // the destructor.
    needsWriting = true;
    if (saveDelay > 0)
        startTimer (saveDelay);
    else if (saveDelay == 0)
        save();
}

bool SettingsStore::saveIfNeeded() { return ! needsWriting || save(); }

bool SettingsStore::save()
{
    stopTimer();
    if (! writable)
        return false;

    // Another instance saving this moment waits for this one, and then reads what this one wrote.
    const SettingsFolderLock folderLock (file.getParentDirectory(), 2000);
    // A link is followed, so the new file is written beside the real file and renamed over it, and
    // the link itself stays.
    const auto target = file.isSymbolicLink() ? file.getLinkedTarget() : file;
    const auto disk = readSettingsFile (target);
    if (disk.outcome == SettingsRead::Outcome::refused)
    {
        writable = false;
        tell (file.getFileName() + " is no longer a file Mistvale reads (" + disk.problem
              + "); settings are not saved there.");
        return false;
    }

    // A key the app left alone takes the file's value (whoever changed it there); a key the app
    // changed takes the app's. A file deleted while the app ran takes the app's values.
    const auto ours = values();
    // A vanished file counts as unchanged outside, so every key takes the app's value.
    const auto& theirs = disk.outcome == SettingsRead::Outcome::absent ? lastOnDisk : disk.values;
    std::set<juce::String> keys;
    for (const auto* each : std::initializer_list<const SettingsValues*> { &ours, &lastOnDisk, &theirs })
        for (const auto& entry : *each)
            keys.insert (entry.first);

    SettingsValues merged;
    juce::StringArray keptFromFile, replaced;
    for (const auto& key : keys)
    {
        const auto own = find (ours, key);
        const auto before = find (lastOnDisk, key);
        const auto there = find (theirs, key);
        // Example: lastOnDisk has volume=5, the app still holds 5, and the file now says 7: own
        // equals before, so 7 is merged and volume is listed as kept from the file. Had the app
        // set 6, own would differ, 6 would be merged, and volume would be listed as replaced
        // because 7 differs from both.
        if (own == before)
        {
            if (there)
                merged[key] = *there;
            if (there != before)
                keptFromFile.add (key);
        }
        else
        {
            if (own)
                merged[key] = *own;
            if (there != before && there != own)
                replaced.add (key);
        }
    }

    {
        // Only keys changed outside are copied into the properties (or removed), so the app holds
        // what is about to be written.
        const juce::ScopedLock sl (getLock());
        for (const auto& key : keptFromFile)
        {
            if (const auto value = find (merged, key))
                getAllProperties().set (key, *value);
            else
                getAllProperties().remove (juce::StringRef (key));
        }
    }

    if (disk.outcome == SettingsRead::Outcome::damaged)
    {
        const auto aside = target.getSiblingFile (target.getFileName() + ".damaged");
        aside.deleteFile();
        target.copyFileTo (aside);
        tell (file.getFileName() + " was damaged while Mistvale ran: left out " + listed (disk.dropped)
              + "; the file as it was is " + aside.getFileName() + ".");
    }
    if (! keptFromFile.isEmpty())
        tell (file.getFileName()
              + " was changed outside Mistvale while it ran; kept those changes: " + listed (keptFromFile) + ".");
    if (! replaced.isEmpty())
        tell (file.getFileName() + " was changed outside Mistvale while it ran, in settings Mistvale changed too; "
              + "Mistvale's values replaced the outside ones: " + listed (replaced) + ".");

    // An unreadable entry makes the outcome damaged, so a damaged file is always rewritten; an
    // intact file that already matches is left untouched.
    if (disk.outcome == SettingsRead::Outcome::intact && merged == disk.values)
    {
        lastOnDisk = merged;
        needsWriting = false;
        return true;
    }

    const auto written = writeSettingsFile (target, settingsText (merged));
    if (written.failed())
    {
        // The base becomes what the file holds now, so the next save treats the outside changes as
        // seen and the app's own changes still as changes.
        lastOnDisk = theirs;
        // Only the first failure in a run is reported; the first success after it clears the flag
        // and says so.
        if (! std::exchange (toldWriteFailure, true))
            tell ("The settings could not be saved: " + written.getErrorMessage()
                  + ". Mistvale goes on; what changes now is lost when it closes, unless the folder can be written by then.");
        return false;
    }
    if (std::exchange (toldWriteFailure, false))
        tell ("The settings are saved again.");
    lastOnDisk = merged;
    needsWriting = false;
    return true;
}

} // namespace mv::app
