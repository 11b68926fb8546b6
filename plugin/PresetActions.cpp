/*
 * Turns the editor's preset commands into calls on the PresetLibrary and the processor's
 * EditSession, with every question to the user routed through the Prompter and answered in its
 * callbacks. rescan() reads the library, converts each UserPreset into a PresetEntry and hands the
 * list to the session. Saves, renames, deletes and imports each end in a rescan, so the list
 * follows the folder. Saving and importing share saveAs(), which asks before replacing a preset,
 * then either marks the written file as loaded or loads it. Every outcome lands in the status
 * fields through report() or fail(), and each change is announced through onChange.
 */
#include "PresetActions.h"

#include "PluginProcessor.h"

namespace mv
{

namespace
{
// Wraps the text between an opening and a closing mark given as UTF-8 bytes; every preset and file
// name in the status line or a dialog goes through it.
juce::String quoted (const juce::String& text)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + text
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

// The done word of an import; saveAs() compares against it to load the written file instead of
// only marking it as loaded.
const juce::String kImported { "Imported" };

// An empty category adds nothing, so a message reads "Saved X." for the top folder and "Saved X in
// Pads/Dark." for a category.
juce::String where (const juce::String& category) { return category.isEmpty() ? juce::String() : " in " + category; }

// Builds a list entry with one (parameter ID, value) pair per parameter in table order, each value
// taken from the preset's array at the spec's index.
PresetEntry entryFor (const UserPreset& preset)
{
    PresetEntry entry { preset.preset.name, {}, preset.category, preset.file };
    entry.values.reserve ((size_t) kNumParameters);
    for (const auto& spec : parameterTable())
        entry.values.emplace_back (spec.id, preset.preset.values[(size_t) spec.index]);
    return entry;
}
} // namespace

PresetActions::PresetActions (MistvaleProcessor& processorToEdit, PresetLibrary library, Prompter& prompterToAsk)
    : processor (processorToEdit),
      session (processorToEdit.editSession),
      presetLibrary (std::move (library)),
      prompter (&prompterToAsk)
{
}

void PresetActions::changed()
{
    if (onChange)
        onChange();
}

// Clears the scan-report flag, so a later rescan that skips nothing leaves this message in place.
void PresetActions::report (const juce::String& text)
{
    statusText = text;
    statusIsFailure = false;
    statusIsScanReport = false;
    changed();
}

// Like report(), but marked as a failure, and the text also goes to the prompter for the user to
// acknowledge.
void PresetActions::fail (const juce::String& text)
{
    statusText = text;
    statusIsFailure = true;
    statusIsScanReport = false;
    changed();
    prompter->tellFailure (text);
}

//==============================================================================
void PresetActions::rescan()
{
    const auto scan = presetLibrary.scan();
    std::vector<PresetEntry> entries;
    entries.reserve (scan.presets.size());
    for (const auto& preset : scan.presets)
        entries.push_back (entryFor (preset));
    session.setLibraryPresets (entries);
    // The skipped list is replaced as a whole, so it describes only the latest scan.
    skipped = scan.skipped;

    // Which files were left out, and why, until a scan leaves none out or another action reports.
    if (! skipped.empty())
    {
        // With three files skipped, the line names the first file and its reason and ends with
        // "(and 2 more)"; the scan-report flag lets a later clean scan clear it.
        statusText = "Skipped " + quoted (skipped.front().file.getFileName()) + ": " + skipped.front().reason;
        if (skipped.size() > 1)
            statusText << " (and " << (int) skipped.size() - 1 << " more)";
        statusIsFailure = true;
        statusIsScanReport = true;
    }
    else if (statusIsScanReport)
    {
        // Only a message that a scan wrote is cleared here; a report or failure from another
        // action survives a clean rescan.
        statusText.clear();
        statusIsFailure = statusIsScanReport = false;
    }
    changed();
}

void PresetActions::load (int entry)
{
    session.loadPreset (entry);
    changed();
}

void PresetActions::step (int delta)
{
    const int count = (int) session.presetEntries().size();
    // With no entries there is nothing to step to, and the modulo below would have no count to
    // wrap by.
    if (count == 0)
        return;
    const int loaded = session.loadedEntry();
    // With 5 entries, loaded 0 and delta -1 give ((-1 % 5) + 5) % 5 = 4, and loaded 4 and delta 1
    // give (5 % 5 + 5) % 5 = 0; adding the count turns a negative C++ remainder into a valid
    // index.
    const int next = loaded < 0 ? (delta > 0 ? 0 : count - 1) : ((loaded + delta) % count + count) % count;
    load (next);
}

const PresetEntry* PresetActions::loadedUserPreset() const
{
    const int loaded = session.loadedEntry();
    // Null when nothing is loaded or the loaded entry is a factory preset, which rename and delete
    // refuse.
    if (loaded < 0 || ! session.presetEntries()[(size_t) loaded].isUserPreset())
        return nullptr;
    return &session.presetEntries()[(size_t) loaded];
}

void PresetActions::selectSaved (const juce::File& file)
{
    rescan();
    const auto& entries = session.presetEntries();
    // Marks the entry of the written file as loaded without applying its values, since the sound
    // already is that preset.
    for (int i = 0; i < (int) entries.size(); ++i)
        if (entries[(size_t) i].file == file)
            session.markLoaded (i);
}

void PresetActions::loadSaved (const juce::File& file)
{
    rescan();
    const auto& entries = session.presetEntries();
    // Applies the written preset's values through the session, so an import changes the sound as a
    // load would.
    for (int i = 0; i < (int) entries.size(); ++i)
        if (entries[(size_t) i].file == file)
            session.loadPreset (i);
}

//==============================================================================
void PresetActions::save()
{
    NameAndCategory suggestion;
    // Offers the loaded user preset's name and category, so saving again suggests replacing it;
    // otherwise the suggestion is empty.
    if (const auto* loaded = loadedUserPreset())
        suggestion = { loaded->name, loaded->category };

    prompter->askName ("Save preset", suggestion, true, [this] (std::optional<NameAndCategory> answer) {
        if (! answer)
            return;
        // The values are read when the name arrives and the writer keeps this copy, so a later
        // replace confirmation still writes the sound as it was then.
        const PresetData preset { storedPresetName (answer->name), presetValues (processor.parameters) };
        // Cleaning turns a name of only spaces or control characters into an empty one, which is
        // refused before the library is asked.
        if (preset.name.isEmpty())
        {
            fail ("A preset needs a name.");
            return;
        }
        const auto category = answer->category.trim();
        saveAs (
            preset.name, category,
            [this, preset, category] (bool overwrite, juce::File* written) {
                return presetLibrary.save (preset, category, overwrite, written);
            },
            "Saved");
    });
}

void PresetActions::saveAs (const juce::String& name, const juce::String& category, const Writer& write,
                            const juce::String& done)
{
    // Everything is captured by value because finish may run from the confirm callback after
    // saveAs() has returned.
    const auto finish = [this, name, category, write, done] (bool overwrite) {
        juce::File written;
        // The writer names the file it chose, possibly a numbered one, and that file is what the
        // list is searched for afterwards.
        if (const auto result = write (overwrite, &written); result.failed())
        {
            fail ("Could not save " + quoted (name) + ": " + result.getErrorMessage());
            return;
        }
        if (done == kImported)
            loadSaved (written);
        else
            selectSaved (written);
        report (done + " " + quoted (name) + where (category) + ".");
    };

    // Without a preset of that name in the category nothing is asked; a declined replace ends the
    // action with the file and status untouched.
    if (! presetLibrary.contains (name, category))
    {
        finish (false);
        return;
    }
    prompter->confirm ("A preset named " + quoted (name) + where (category) + " exists already. Replace it?", "Replace",
                       [finish] (bool replace) {
                           if (replace)
                               finish (true);
                       });
}

void PresetActions::rename()
{
    const auto* loaded = loadedUserPreset();
    if (loaded == nullptr)
    {
        fail ("Load one of your presets first, then rename it.");
        return;
    }
    // The file is copied because loaded points into the session's list, which a rescan replaces
    // before an answer may arrive.
    const auto file = loaded->file;
    prompter->askName ("Rename preset", { loaded->name, loaded->category }, false,
                       [this, file] (std::optional<NameAndCategory> answer) {
                           if (! answer)
                               return;
                           const auto name = storedPresetName (answer->name);
                           if (name.isEmpty())
                           {
                               fail ("A preset needs a name.");
                               return;
                           }
                           juce::File written;
                           if (const auto result = presetLibrary.rename (file, name, &written); result.failed())
                           {
                               fail ("Could not rename the preset: " + result.getErrorMessage());
                               return;
                           }
                           // The sound is the renamed preset's if it was the old one's.
                           const bool wasUnchanged = ! session.differsFromLoadedPreset();
                           rescan();
                           if (wasUnchanged)
                               selectSaved (written);
                           report ("Renamed to " + quoted (name) + ".");
                       });
}

void PresetActions::remove()
{
    const auto* loaded = loadedUserPreset();
    if (loaded == nullptr)
    {
        fail ("Load one of your presets first, then delete it.");
        return;
    }
    const auto file = loaded->file;
    const auto name = loaded->name;
    prompter->confirm ("Delete the preset " + quoted (name) + where (loaded->category) + "? This can't be undone.",
                       "Delete", [this, file, name] (bool confirmed) {
                           if (! confirmed)
                               return;
                           // A failed delete leaves the list and the loaded preset as they were;
                           // only a success rescans.
                           if (const auto result = presetLibrary.remove (file); result.failed())
                           {
                               fail ("Could not delete " + quoted (name) + ": " + result.getErrorMessage());
                               return;
                           }
                           rescan();
                           report ("Deleted " + quoted (name) + ".");
                       });
}

//==============================================================================
void PresetActions::importFile()
{
    prompter->chooseFileToImport ([this] (juce::File file) {
        // An empty juce::File means the chooser was cancelled.
        if (file != juce::File())
            importFile (file);
    });
}

void PresetActions::importFile (const juce::File& file)
{
    if (file.getFileName().endsWithIgnoreCase (kStateFileExtension))
    {
        // Checked before anything is asked; the library reads it again as the processor loads it.
        if (const auto read = readStateFile (file); ! read.accepted())
        {
            fail ("Could not import " + quoted (file.getFileName()) + ": " + read.reason);
            return;
        }
        // The preset is named after the file's stem, so a state file named Dusk becomes the preset
        // Dusk in the top folder.
        const auto name = storedPresetName (file.getFileNameWithoutExtension());
        saveAs (
            name, {},
            [this, file, name] (bool overwrite, juce::File* written) {
                return presetLibrary.importStateFile (file, name, {}, overwrite, written);
            },
            kImported);
        return;
    }

    // Any other extension is read as a preset file, and the preset keeps the name stored inside
    // it, not the file's.
    const auto read = readPresetFile (file);
    if (! read.accepted())
    {
        fail ("Could not import " + quoted (file.getFileName()) + ": " + read.reason);
        return;
    }
    const auto preset = read.preset;
    saveAs (
        preset.name, {},
        [this, preset] (bool overwrite, juce::File* written) {
            return presetLibrary.save (preset, {}, overwrite, written);
        },
        kImported);
}

void PresetActions::exportFile()
{
    const auto loadedName = session.loadedPresetName();
    const auto name = loadedName.isNotEmpty() ? loadedName : juce::String ("Mistvale");
    // The suggested file name goes through safeFileName(), so slashes and control characters in a
    // preset name can't form a path.
    prompter->chooseFileToExport (safeFileName (name) + kPresetFileExtension, [this] (juce::File file) {
        if (file != juce::File())
            exportFile (file);
    });
}

void PresetActions::exportFile (const juce::File& file)
{
    auto result = juce::Result::ok();
    auto target = file;
    // The chosen extension picks the format; anything else is written as a preset file, with a
    // foreign extension such as .txt replaced.
    if (file.getFileName().endsWithIgnoreCase (kStateFileExtension))
        result = saveStateFile (processor, file);
    else
    {
        if (! file.getFileName().endsWithIgnoreCase (kPresetFileExtension))
            target = file.withFileExtension (kPresetFileExtension);
        const auto loadedName = session.loadedPresetName();
        // The loaded preset's name is kept; with none loaded, the file's own stem names the
        // preset.
        const PresetData preset { storedPresetName (loadedName.isNotEmpty() ? loadedName
                                                                            : target.getFileNameWithoutExtension()),
                                  presetValues (processor.parameters) };
        result = writePresetFile (preset, target);
    }

    // A failure shows the full path, since the folder matters there; a success shows only the file
    // name.
    if (result.failed())
        fail ("Could not export to " + quoted (target.getFullPathName()) + ": " + result.getErrorMessage());
    else
        report ("Exported to " + quoted (target.getFileName()) + ".");
}

} // namespace mv
