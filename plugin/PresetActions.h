#pragma once

// What the editor does with the user's preset library: lists it in the preset selector (read again
// each time the selector opens, so a preset saved by mistvale-cli or another instance shows up),
// loads a preset as one undo step, saves the sound as a preset, renames, deletes, imports and
// exports presets, and steps to the previous or next preset.
//
// Message thread only. The questions it asks (a name and category, "overwrite?", "delete?", a file)
// go through a Prompter, which the editor answers with the framework's asynchronous dialogs and a
// test answers itself, so the whole logic runs without a display. A failure (a folder that can't be
// written, a damaged file) is told to the user and leaves the old file and the sound as they were.

#include "EditSession.h"
#include "PresetLibrary.h"

#include <functional>
#include <optional>

namespace mv
{

class MistvaleProcessor;

class PresetActions
{
public:
    struct NameAndCategory
    {
        juce::String name;
        juce::String category;
    };

    // Asks the user; each answer arrives later (or at once) through its callback, and an answer
    // that never arrives (a dialog closed with its editor) simply ends the action.
    class Prompter
    {
    public:
        virtual ~Prompter() = default;
        // The answer is empty when the user cancels.
        virtual void askName (const juce::String& title, const NameAndCategory& suggestion, bool withCategory,
                              std::function<void (std::optional<NameAndCategory>)> answer) = 0;
        virtual void confirm (const juce::String& question, const juce::String& yesButton,
                              std::function<void (bool)> answer) = 0;
        // An invalid file when the user cancels.
        virtual void chooseFileToImport (std::function<void (juce::File)> answer) = 0;
        virtual void chooseFileToExport (const juce::String& suggestedName, std::function<void (juce::File)> answer) = 0;
        // A failure, for the user to read and acknowledge.
        virtual void tellFailure (const juce::String& message) = 0;
    };

    PresetActions (MistvaleProcessor& processor, PresetLibrary library, Prompter& prompter);

    const PresetLibrary& library() const noexcept { return presetLibrary; }
    void setPrompter (Prompter& newPrompter) noexcept { prompter = &newPrompter; }

    // Reads the library again and puts its presets after the factory ones in the edit session's list.
    // What it could not read is kept, with the reason, in skippedFiles().
    void rescan();
    const std::vector<SkippedPreset>& skippedFiles() const noexcept { return skipped; }

    // The line the editor shows under its preset tools: what the last action did, or why it failed,
    // or which files the last scan skipped. failed() tells a failure from a report.
    const juce::String& status() const noexcept { return statusText; }
    bool failed() const noexcept { return statusIsFailure; }
    // Called after anything that changes the list, the loaded preset or the status.
    std::function<void()> onChange;

    void load (int entry);
    // Loads the entry that follows (delta 1) or precedes (-1) the loaded one, through the factory
    // presets then the user's, round from the end to the start. With none loaded, next is the first
    // entry and previous the last.
    void step (int delta);

    void save();
    // Rename and delete act on the loaded user preset.
    void rename();
    void remove();
    // A preset file (.mvpreset) or a state file (.mistvale) into the library, then loaded.
    void importFile();
    void importFile (const juce::File& file);
    // The sound as it is now, as a preset file or (by the extension chosen) a state file.
    void exportFile();
    void exportFile (const juce::File& file);

private:
    MistvaleProcessor& processor;
    EditSession& session;
    PresetLibrary presetLibrary;
    Prompter* prompter;
    std::vector<SkippedPreset> skipped;
    juce::String statusText;
    bool statusIsFailure = false;
    bool statusIsScanReport = false;

    const PresetEntry* loadedUserPreset() const;
    void report (const juce::String& text);
    void fail (const juce::String& text);
    void changed();
    // Writes a preset of this name into the category, asking first when it holds one of that name
    // already; the writer saves it (replacing the old one when told to) and names the file written.
    using Writer = std::function<juce::Result (bool overwrite, juce::File* written)>;
    void saveAs (const juce::String& name, const juce::String& category, const Writer& write, const juce::String& done);
    // After a write: the list read again, and the preset written marked as loaded (its sound is the
    // one now) or loaded (an imported one).
    void selectSaved (const juce::File& file);
    void loadSaved (const juce::File& file);
};

} // namespace mv
