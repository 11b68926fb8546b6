// The user's presets in the editor: the selector's menu read from the library as it opens, loads as
// one undo step, saving, renaming, deleting, importing and exporting with the questions they ask
// answered by the test, and what a damaged file or a folder that can't be written does.

#include "EditorFixture.h"
#include "PresetActions.h"
#include "PresetLibrary.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

using mv::MistvaleProcessor;

namespace
{
using NameAndCategory = mv::PresetActions::NameAndCategory;

// Answers the editor's questions as the test sets them, and keeps what was asked and told.
struct ScriptedAnswers : mv::PresetActions::Prompter
{
    // Handed unchanged to every askName answer, so a test that leaves it empty gives the editor no
    // name at all.
    std::optional<NameAndCategory> name;
    // Handed to every confirm answer; tests set it per case to accept or decline an overwrite or a
    // delete.
    bool confirmation = false;
    // The one file given back to both the import and the export chooser; a test sets it before
    // each act.
    juce::File file;

    // Titles and questions in the order they were asked; the overwrite test counts them, two for a
    // save over an existing preset and one for a delete.
    juce::StringArray asked;
    // Messages the editor would show the player; most tests expect none, and the failure tests
    // expect exactly one.
    juce::StringArray failures;

    // Records the title and answers inside the call, before returning; the tests check results
    // right after act or pick returns and rely on the answer having arrived by then.
    void askName (const juce::String& title, const NameAndCategory&, bool,
                  std::function<void (std::optional<NameAndCategory>)> answer) override
    {
        asked.add (title);
        answer (name);
    }
    // The question is kept so a test can check that it names the preset concerned, for example
    // that it contains "Ember".
    void confirm (const juce::String& question, const juce::String&, std::function<void (bool)> answer) override
    {
        asked.add (question);
        answer (confirmation);
    }
    // Both choosers ignore what the editor suggests and answer with the same scripted file.
    void chooseFileToImport (std::function<void (juce::File)> answer) override { answer (file); }
    void chooseFileToExport (const juce::String&, std::function<void (juce::File)> answer) override { answer (file); }
    // Collected rather than shown, so a test can read the exact wording and compare it with the
    // library status line.
    void tellFailure (const juce::String& message) override { failures.add (message); }
};

// What the selector's menu shows, one line each: "# heading", "entry", "-" for a separator.
juce::StringArray menuLines (const juce::PopupMenu& menu)
{
    // Walks only the top level of the menu (the iterator is not recursive), in menu order; a
    // heading "My presets: Pads" becomes "# My presets: Pads" and a separator becomes "-".
    juce::StringArray lines;
    for (juce::PopupMenu::MenuItemIterator item (menu, false); item.next();)
    {
        const auto& i = item.getItem();
        lines.add (i.isSectionHeader ? "# " + i.text : i.isSeparator ? juce::String ("-") : i.text);
    }
    return lines;
}

// The menu's id of the entry of that text (the first of them, or a later one of the same text).
int menuIdOf (const juce::PopupMenu& menu, const juce::String& text, int occurrence = 0)
{
    // Headings are skipped before the text is compared, so a heading never counts as an
    // occurrence; the postfix decrement runs only on a match, so with occurrence 1 the first match
    // sees 1 and goes on, and the second sees 0 and returns its id.
    for (juce::PopupMenu::MenuItemIterator item (menu, false); item.next();)
        if (! item.getItem().isSectionHeader && item.getItem().text == text && occurrence-- == 0)
            return item.getItem().itemID;
    // Zero means no such entry; pick and the deletion check rely on it.
    return 0;
}

// Every parameter somewhere of its own, steps and choices on their grid, as a host would set them.
void setSound (MistvaleProcessor& processor, juce::int64 seed)
{
    // A fixed seed gives the same sequence, so two processors set from the same seed end up with
    // the same sound; each parameter receives a normalised value in [0, 1).
    juce::Random random (seed);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
}

// Plays the test signal through the processor at 48 kHz in blocks of 256 and returns every output
// sample, so two processors can be compared sample for sample.
std::vector<float> render (MistvaleProcessor& processor)
{
    // Sets two inputs and two outputs before prepareToPlay, so processing sees a stereo layout.
    processor.setPlayConfigDetails (2, 2, 48000.0, 256);
    processor.prepareToPlay (48000.0, 256);
    std::vector<float> out;
    mvtest::runFrames (
        processor, 48000, 256, 2,
        [] (int channel, long long frame) { return mvtest::testSignal (channel, frame, 48000.0); },
        [&out] (const juce::AudioBuffer<float>& block, long long) {
            // Each block's channels are appended one after the other (all of channel 0, then all
            // of channel 1), so the result is grouped by block, not interleaved by sample.
            for (int c = 0; c < block.getNumChannels(); ++c)
                out.insert (out.end(), block.getReadPointer (c), block.getReadPointer (c) + block.getNumSamples());
        });
    return out;
}

// Each test has a data folder of its own, read by the editors it opens.
class EditorPresetTest : public testing::Test
{
protected:
    // Its path serves as the test's data home; the preset folder is created beneath it and
    // TearDown removes it with its contents.
    juce::TemporaryFile dataHome;
    // The tests write user presets here and expect the editor's library to list them once
    // XDG_DATA_HOME points at dataHome.
    juce::File folder = dataHome.getFile().getChildFile ("Mistvale/Presets");
    // Empty when the variable was unset before the test, so TearDown unsets it instead of leaving
    // it set.
    std::optional<juce::String> savedDataHome;
    ScriptedAnswers answers;

    // The editor is declared after the processor, so if close is skipped, the editor is still
    // destroyed before the processor it was made from.
    struct Instance
    {
        MistvaleProcessor processor;
        std::unique_ptr<mv::MistvaleEditor> editor;
    };

    // The variable is changed before any editor is opened, so every editor a test opens reads the
    // test's own folder.
    void SetUp() override
    {
        // The pointer getenv returns may not survive the setenv below, so its text is copied now.
        if (const char* old = std::getenv ("XDG_DATA_HOME"))
            savedDataHome = juce::String (old);
        // Creates Mistvale and Presets with any missing parents; the test stops if it can't.
        ASSERT_TRUE (folder.createDirectory());
        ::setenv ("XDG_DATA_HOME", dataHome.getFile().getFullPathName().toRawUTF8(), 1);
    }

    // Restores the environment before deleting, so later tests see the data home they started
    // with.
    void TearDown() override
    {
        if (savedDataHome)
            ::setenv ("XDG_DATA_HOME", savedDataHome->toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_DATA_HOME");
        // Recursive, so a folder a test left read-only can still be deleted below.
        dataHome.getFile().setReadOnly (false, true);
        dataHome.getFile().deleteRecursively();
    }

    // Each call makes an independent processor and editor; every instance shares the fixture's one
    // ScriptedAnswers, so answers set by a test apply to whichever editor asks.
    std::unique_ptr<Instance> open()
    {
        auto instance = std::make_unique<Instance>();
        instance->editor.reset (dynamic_cast<mv::MistvaleEditor*> (instance->processor.createEditorIfNeeded()));
        // Throws rather than using ASSERT, since gtest's fatal assertions can only be used in
        // functions that return void.
        if (instance->editor == nullptr)
            throw std::runtime_error ("createEditor must make a MistvaleEditor");
        instance->editor->presetActions.setPrompter (answers);
        return instance;
    }

    // Tells the processor its editor is going before deleting it, in the order a host uses; the
    // processor stays usable afterwards, as the render comparison needs.
    static void close (Instance& instance)
    {
        instance.processor.editorBeingDeleted (instance.editor.get());
        instance.editor.reset();
    }

    // Opens the selector's menu and picks the entry of that text; false if the menu has none.
    static bool pick (Instance& instance, const juce::String& text, int occurrence = 0)
    {
        // The menu is built anew on each call, so files changed on disk since the last call show
        // up in it.
        const auto menu = instance.editor->presetBox.menuToShow();
        const int id = menuIdOf (menu, text, occurrence);
        if (id == 0)
            return false;
        // Acts as though the player had chosen that entry from the open menu.
        instance.editor->presetBox.pick (id);
        return true;
    }

    static void act (Instance& instance, mv::PresetSelector::Action action)
    {
        // Action entries take ids counted from kFirstActionId in the enum's order, so Action::save
        // picks kFirstActionId plus save's underlying value.
        instance.editor->presetBox.pick (mv::PresetSelector::kFirstActionId + (int) action);
    }

    // Writes a preset holding a seeded sound from a separate processor, leaving the editor under
    // test untouched; an empty relativeFolder puts the file at the top of the library.
    juce::File writePreset (const juce::String& relativeFolder, const juce::String& name, juce::int64 seed)
    {
        MistvaleProcessor source;
        setSound (source, seed);
        const auto file = folder.getChildFile (relativeFolder).getChildFile (name + mv::kPresetFileExtension);
        // EXPECT rather than ASSERT because the function returns a value; creating a folder that
        // already exists still counts as ok.
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        EXPECT_TRUE (mv::writePresetFile ({ name, mv::presetValues (source.parameters) }, file).wasOk());
        return file;
    }
};

// The factory presets in the order mv::presets() gives, which the tests expect at the start of
// every menu.
juce::StringArray factoryNames()
{
    juce::StringArray names;
    for (const auto& preset : mv::presets())
        names.add (preset.name);
    return names;
}

// A separator, then the five action entries; the texts are given as UTF-8 bytes so they match the
// menu's entries exactly.
juce::StringArray actionLines()
{
    return { "-",
             juce::String (juce::CharPointer_UTF8 ("Save preset\xe2\x80\xa6")),
             juce::String (juce::CharPointer_UTF8 ("Rename\xe2\x80\xa6")),
             juce::String (juce::CharPointer_UTF8 ("Delete\xe2\x80\xa6")),
             juce::String (juce::CharPointer_UTF8 ("Import\xe2\x80\xa6")),
             juce::String (juce::CharPointer_UTF8 ("Export\xe2\x80\xa6")) };
}
} // namespace

// Saves through the button, loads the file in a second instance, and checks that state, undo, and
// rendered audio all match the first.
TEST_F (EditorPresetTest, APresetSavedInTheEditorReloadsExactlyInAnotherInstance)
{
    auto first = open();
    setSound (first->processor, 77);
    answers.name = NameAndCategory { "Glass Drift", "Pads/Dark" };
    // click waits on the message loop until the button's click reaches its listeners, and the
    // save's questions are answered inside it.
    ASSERT_TRUE (mvtest::click (first->editor->savePresetButton));
    EXPECT_TRUE (answers.failures.isEmpty()) << answers.failures.joinIntoString ("\n");
    // The category "Pads/Dark" becomes nested folders under the library.
    EXPECT_TRUE (folder.getChildFile ("Pads/Dark/Glass Drift.mvpreset").existsAsFile());
    // The sound is the saved preset's: its name, without a mark.
    first->editor->refreshStatus();
    // refreshStatus is called before reading the box, which these tests do every time before
    // checking its text.
    EXPECT_EQ (first->editor->presetBox.getText(), "Glass Drift");

    auto second = open();
    // Kept to prove that undoing the load returns to this state exactly.
    const auto fresh = mvtest::savedState (second->processor);
    ASSERT_TRUE (pick (*second, "Glass Drift"));
    EXPECT_EQ (mvtest::savedState (second->processor), mvtest::savedState (first->processor));
    EXPECT_EQ (second->editor->presetBox.getText(), "Glass Drift");

    // One step, which undoes to the state before exactly.
    auto& session = second->processor.editSession;
    // After undo, nothing is left to undo, so the load was a single step; redo brings the loaded
    // sound back for the render comparison.
    ASSERT_TRUE (session.undo());
    EXPECT_FALSE (session.canUndo());
    EXPECT_EQ (mvtest::savedState (second->processor), fresh);
    ASSERT_TRUE (session.redo());

    close (*first);
    close (*second);
    // Both editors are closed first; the processors still exist and must sound the same given the
    // same input.
    EXPECT_EQ (render (second->processor), render (first->processor));
}

// Stages run in order on one open editor, each building on the files left by the one before, so
// the menu must follow the disk each time it opens.
TEST_F (EditorPresetTest, TheMenuListsFactoryThenUserPresetsByCategoryReadAsItOpens)
{
    auto instance = open();
    auto& box = instance->editor->presetBox;

    struct Stage
    {
        const char* what;
        std::function<void()> change;
        // Top-level presets come first under "My presets", sorted by name (Amber before Zephyr
        // though written after it), then one heading per category path.
        juce::StringArray user; // the menu's lines after the factory presets, before the actions
    };
    const Stage stages[] = {
        { "an empty library", [] {}, {} },
        { "files saved from outside while the editor is open",
          [this] {
              writePreset ("", "Zephyr", 1);
              writePreset ("Pads", "Aurora", 2);
              writePreset ("", "Amber", 3);
              writePreset ("Pads/Dark", "Basalt", 4);
          },
          { "# My presets", "Amber", "Zephyr", "# My presets: Pads", "Aurora", "# My presets: Pads/Dark", "Basalt" } },
        { "a file deleted from outside",
          [this] { folder.getChildFile ("Pads/Aurora.mvpreset").deleteFile(); },
          { "# My presets", "Amber", "Zephyr", "# My presets: Pads/Dark", "Basalt" } },
    };

    for (const auto& stage : stages)
    {
        // Labels any failure with the stage it came from.
        SCOPED_TRACE (stage.what);
        stage.change();
        auto expected = factoryNames();
        expected.addArray (stage.user);
        expected.addArray (actionLines());
        // Joined with "|" so a mismatch prints the whole menu on one line.
        EXPECT_EQ (menuLines (box.menuToShow()).joinIntoString ("|"), expected.joinIntoString ("|"));
    }

    // The user's entries load what their files hold, every value.
    ASSERT_TRUE (pick (*instance, "Basalt"));
    // Read straight from the file, so the comparison doesn't depend on how the editor parsed it.
    const auto read = mv::readPresetFile (folder.getChildFile ("Pads/Dark/Basalt.mvpreset"));
    ASSERT_TRUE (read.accepted());
    EXPECT_EQ (mv::presetValues (instance->processor.parameters), read.preset.values);
    close (*instance);
}

// Each case clears the undo history, sets a different sound, loads an entry, and undoes it once,
// so a single undo back to the prior state proves the load was one step.
TEST_F (EditorPresetTest, EachLoadIsOneStepAndAUserPresetSetsEveryValue)
{
    writePreset ("Keys", "Glass Pad", 5);
    // A factory preset named like one of the user's: each entry loads its own.
    writePreset ("", mv::presets()[1].name, 6);
    const auto factoryName = mv::presets()[2].name;

    struct Case
    {
        const char* what;
        juce::String entry;
        // The factory entries come first, so occurrence 1 of a factory name is the user's preset
        // of that name.
        int occurrence;     // of the entry's text in the menu
        // At the top of the library, a user preset named like a factory preset is stored under the
        // factory name, hence the same string here.
        juce::String file;  // the user preset's, empty for a factory preset
        juce::int64 before; // the sound before the load
    };
    const Case cases[] = {
        { "a user preset", "Glass Pad", 0, "Keys/Glass Pad", 11 },
        { "the same from another sound", "Glass Pad", 0, "Keys/Glass Pad", 12 },
        { "a factory preset", factoryName, 0, "", 13 },
        { "the user's preset named like a factory one", mv::presets()[1].name, 1, mv::presets()[1].name, 14 },
    };

    auto instance = open();
    auto& processor = instance->processor;
    auto& session = processor.editSession;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Empties the history so the single-undo check below counts only this case's load.
        while (session.canUndo())
            session.undo();
        setSound (processor, c.before);
        const auto before = mvtest::savedState (processor);

        ASSERT_TRUE (pick (*instance, c.entry, c.occurrence));
        // The sound set from seed 11 to 14 differs from the preset, so an unchanged state would
        // mean nothing was loaded.
        EXPECT_NE (mvtest::savedState (processor), before);
        if (c.file.isNotEmpty())
        {
            // Every value the file holds, whatever the sound was.
            const auto read = mv::readPresetFile (folder.getChildFile (c.file + mv::kPresetFileExtension));
            ASSERT_TRUE (read.accepted());
            EXPECT_EQ (mv::presetValues (processor.parameters), read.preset.values);
            // loadedEntry indexes presetEntries, telling a user preset apart from the factory one
            // of the same name.
            EXPECT_TRUE (session.presetEntries()[(size_t) session.loadedEntry()].isUserPreset());
            // The state mistvale-cli and the app's state load make of the same file.
            MistvaleProcessor loadedAsAState;
            // A fresh processor loaded directly from the file must reach the same state as the
            // editor's load, whatever sound the editor held before.
            mv::loadPreset (loadedAsAState, read.preset);
            EXPECT_EQ (mvtest::savedState (processor), mvtest::savedState (loadedAsAState));
        }
        else
            EXPECT_FALSE (session.presetEntries()[(size_t) session.loadedEntry()].isUserPreset());

        ASSERT_TRUE (session.canUndo());
        ASSERT_TRUE (session.undo());
        EXPECT_FALSE (session.canUndo()) << "one step";
        EXPECT_EQ (mvtest::savedState (processor), before);
    }

    // The mark: a changed sound shows "*", picking the preset again reloads it.
    ASSERT_TRUE (pick (*instance, "Glass Pad"));
    const auto glassPad = mvtest::savedState (processor);
    instance->editor->refreshStatus();
    EXPECT_EQ (instance->editor->presetBox.getText(), "Glass Pad");
    mvtest::dragKnob (instance->editor->mixKnob->slider, 30.0f);
    instance->editor->refreshStatus();
    EXPECT_EQ (instance->editor->presetBox.getText(), "Glass Pad *");
    ASSERT_TRUE (pick (*instance, "Glass Pad"));
    instance->editor->refreshStatus();
    EXPECT_EQ (instance->editor->presetBox.getText(), "Glass Pad");
    EXPECT_EQ (mvtest::savedState (processor), glassPad);
    close (*instance);
}

// Each case loads Ember, moves to another sound, then saves over it or deletes it, with the
// confirmation declined or accepted; the delete-and-confirm case runs last because it removes the
// file the others need.
TEST_F (EditorPresetTest, OverwritingAndDeletingAskFirst)
{
    const auto file = writePreset ("Leads", "Ember", 21);

    struct Case
    {
        const char* what;
        mv::PresetSelector::Action action;
        bool confirmed;
        bool fileKept;
        bool fileChanged;
    };
    const Case cases[] = {
        { "save over, declined", mv::PresetSelector::Action::save, false, true, false },
        { "delete, declined", mv::PresetSelector::Action::remove, false, true, false },
        { "save over, confirmed", mv::PresetSelector::Action::save, true, true, true },
        { "delete, confirmed", mv::PresetSelector::Action::remove, true, false, false },
    };

    auto instance = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Loaded, then moved away from, so a save writes something else.
        ASSERT_TRUE (pick (*instance, "Ember"));
        // A sound different from Ember's, so an accepted overwrite visibly changes the file.
        setSound (instance->processor, 99);
        const auto sound = mvtest::savedState (instance->processor);
        const auto before = file.loadFileAsString();
        answers.asked.clear();
        answers.name = NameAndCategory { "Ember", "Leads" };
        answers.confirmation = c.confirmed;

        act (*instance, c.action);

        // A save asks for the name, then whether to overwrite, so two questions; a delete only
        // asks to confirm, so one.
        ASSERT_EQ (answers.asked.size(), c.action == mv::PresetSelector::Action::save ? 2 : 1);
        EXPECT_TRUE (answers.asked.strings.getLast().contains ("Ember")) << answers.asked.strings.getLast();
        EXPECT_EQ (file.existsAsFile(), c.fileKept);
        if (c.fileKept)
        {
            // Comparing the file's text before and after shows whether the save actually wrote.
            EXPECT_EQ (file.loadFileAsString() != before, c.fileChanged);
        }
        if (c.fileChanged)
        {
            EXPECT_EQ (mv::readPresetFile (file).preset.values, mv::presetValues (instance->processor.parameters));
        }
        // Neither saving nor deleting touches the current parameters.
        EXPECT_EQ (mvtest::savedState (instance->processor), sound) << "the sound stays";
        EXPECT_TRUE (answers.failures.isEmpty()) << answers.failures.joinIntoString ("\n");
    }
    // Only the last case deletes, so Ember is gone from disk and the rebuilt menu has no such
    // entry.
    EXPECT_EQ (menuIdOf (instance->editor->presetBox.menuToShow(), "Ember"), 0) << "deleted, and gone from the menu";
    close (*instance);
}

// Four damaged files and a named pipe sit beside one good preset; opening the editor must list
// only the good one, keep a non-empty reason for each skipped file, and leave the sound alone.
TEST_F (EditorPresetTest, ADamagedOrHostileFileIsSkippedWithItsReason)
{
    writePreset ("", "Good", 31);
    struct Case
    {
        const char* file;
        juce::String text;
        const char* reason; // part of what the editor says
    };
    const Case cases[] = {
        { "Broken.mvpreset", "<MistvalePreset format=\"1\" name=\"x\"><PARAM", "" },
        { "Future.mvpreset", "<MistvalePreset format=\"99\" name=\"x\"/>", "newer" },
        { "Latin1.mvpreset", juce::String::fromUTF8 ("<MistvalePreset format=\"1\" name=\"caf\xe9\"/>", 43), "" },
        { "Huge.mvpreset", juce::String::repeatedString ("x", (int) mv::kMaxPresetFileBytes + 10), "" },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (folder.getChildFile (c.file).replaceWithText (c.text, false, false, "\n"));
    const auto fifo = folder.getChildFile ("Pipe.mvpreset");
    // Opening a FIFO for reading blocks until a writer appears, so open() returns only if the
    // library skips this file without waiting on it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    auto instance = open();
    setSound (instance->processor, 5);
    const auto sound = mvtest::savedState (instance->processor);
    const auto lines = menuLines (instance->editor->presetBox.menuToShow());

    EXPECT_TRUE (lines.contains ("Good"));
    const auto& skipped = instance->editor->presetActions.skippedFiles();
    // One entry per damaged file plus the pipe, five in all.
    EXPECT_EQ (skipped.size(), std::size (cases) + 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto found = std::find_if (skipped.begin(), skipped.end(),
                                         [&c] (const auto& s) { return s.file.getFileName() == c.file; });
        ASSERT_NE (found, skipped.end());
        EXPECT_TRUE (found->reason.contains (c.reason)) << found->reason;
        // Cases whose listed reason is empty are checked only by this line, for having some reason
        // at all.
        EXPECT_FALSE (found->reason.isEmpty());
    }
    instance->editor->refreshStatus();
    EXPECT_TRUE (instance->editor->libraryStatus.getText().startsWith ("Skipped"))
        << instance->editor->libraryStatus.getText();
    EXPECT_EQ (mvtest::savedState (instance->processor), sound);
    // Factory entries, the one "My presets" heading with Good under it, and the action lines.
    EXPECT_EQ (lines.size(), factoryNames().size() + 2 + actionLines().size()) << "one heading, one preset";
    close (*instance);
}

// A save over an existing preset into a folder that can't be written must report one failure, show
// it in the status line, and leave the old file, the folder's contents, and the sound as they
// were.
TEST_F (EditorPresetTest, AFolderThatCantBeWrittenTellsWhyAndLeavesTheOldFile)
{
    const auto file = writePreset ("", "Frost", 41);
    const auto before = file.loadFileAsString();
    auto instance = open();
    setSound (instance->processor, 42);
    const auto sound = mvtest::savedState (instance->processor);

    // Read-only, and (as read-only holds nothing back from root) no room for a single byte.
    ASSERT_TRUE (folder.setReadOnly (true, true));
    {
        // The block ends the no-room condition before the folder is made writable again below.
        const mvtest::NoRoomToWrite full;
        ASSERT_TRUE (full.holds());
        // An empty category saves at the top of the library, where Frost already is, so the
        // overwrite is confirmed.
        answers.name = NameAndCategory { "Frost", "" };
        answers.confirmation = true;
        act (*instance, mv::PresetSelector::Action::save);
    }
    folder.setReadOnly (false, true);

    ASSERT_EQ (answers.failures.size(), 1);
    EXPECT_TRUE (answers.failures[0].contains ("Could not save")) << answers.failures[0];
    instance->editor->refreshStatus();
    EXPECT_EQ (instance->editor->libraryStatus.getText(), answers.failures[0]);
    EXPECT_EQ (file.loadFileAsString(), before);
    // The folder still holds exactly one entry, so the failed save left no partial or extra file
    // beside Frost.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    EXPECT_EQ (mvtest::savedState (instance->processor), sound);
    close (*instance);
}

// Each extension is exported from one instance and imported into a fresh one, where the file must
// be listed by its base name and loaded as the same sound.
TEST_F (EditorPresetTest, ExportedFilesImportIntoAnotherInstanceAsTheSameSound)
{
    const juce::TemporaryFile outside;
    ASSERT_TRUE (outside.getFile().createDirectory());
    struct Case
    {
        const char* file;
        const char* listedAs;
    };
    const Case cases[] = { { "Night Swim.mvpreset", "Night Swim" }, { "Tape Loop.mistvale", "Tape Loop" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        auto from = open();
        setSound (from->processor, 51);
        const auto exported = outside.getFile().getChildFile (c.file);
        // Set before each act, since both choosers answer with this one file.
        answers.file = exported;
        act (*from, mv::PresetSelector::Action::exportFile);
        ASSERT_TRUE (exported.existsAsFile());

        auto into = open();
        answers.file = exported;
        act (*into, mv::PresetSelector::Action::import);
        EXPECT_TRUE (answers.failures.isEmpty()) << answers.failures.joinIntoString ("\n");
        EXPECT_TRUE (menuLines (into->editor->presetBox.menuToShow()).contains (c.listedAs));
        // The importing instance takes on the exporting one's sound, so the import also loads what
        // it adds.
        EXPECT_EQ (mvtest::savedState (into->processor), mvtest::savedState (from->processor));
        into->editor->refreshStatus();
        EXPECT_EQ (into->editor->presetBox.getText(), c.listedAs);
        close (*from);
        close (*into);
    }

    // A damaged file: refused with its reason, nothing saved, the sound as it was.
    const auto damaged = outside.getFile().getChildFile ("Damaged.mistvale");
    ASSERT_TRUE (damaged.replaceWithText ("VC2! not a state"));
    auto instance = open();
    const auto sound = mvtest::savedState (instance->processor);
    // Counted recursively, so a file added under any category would show.
    const auto listed = folder.findChildFiles (juce::File::findFiles, true).size();
    answers.file = damaged;
    act (*instance, mv::PresetSelector::Action::import);
    ASSERT_EQ (answers.failures.size(), 1);
    // The failure names the refused file.
    EXPECT_TRUE (answers.failures[0].contains ("Damaged.mistvale")) << answers.failures[0];
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, true).size(), listed);
    EXPECT_EQ (mvtest::savedState (instance->processor), sound);
    // The exported files and the damaged one are still in this folder, so it is removed with its
    // contents here.
    outside.getFile().deleteRecursively();
    close (*instance);
}

// The order is the factory presets, then Alpha at the top level, then Beta in B; from a fresh
// editor, previous goes to Beta, then Alpha, then the last factory preset, and next walks back
// through Alpha and Beta and wraps around to factory 0, then factory 1.
TEST_F (EditorPresetTest, PreviousAndNextGoThroughTheFactoryThenTheUserPresets)
{
    writePreset ("", "Alpha", 61);
    writePreset ("B", "Beta", 62);
    auto instance = open();
    auto& e = *instance->editor;
    const int factory = (int) mv::presets().size();

    struct Case
    {
        juce::TextButton* button;
        juce::String shown;
    };
    const Case cases[] = {
        { &e.previousPresetButton, "Beta" },
        { &e.previousPresetButton, "Alpha" },
        { &e.previousPresetButton, mv::presets()[(size_t) factory - 1].name },
        { &e.nextPresetButton, "Alpha" },
        { &e.nextPresetButton, "Beta" },
        { &e.nextPresetButton, mv::presets()[0].name },
        { &e.nextPresetButton, mv::presets()[1].name },
    };
    // Counts the clicks so that exactly that many undos can be checked below.
    int steps = 0;
    for (const auto& c : cases)
    {
        ASSERT_TRUE (mvtest::click (*c.button));
        e.refreshStatus();
        EXPECT_EQ (e.presetBox.getText(), c.shown) << "after " << steps << " steps";
        ++steps;
    }
    // Each a step of its own.
    for (int i = 0; i < steps; ++i)
        EXPECT_TRUE (instance->processor.editSession.undo());
    // Seven clicks, seven undos, then nothing left: each move was a step of its own.
    EXPECT_FALSE (instance->processor.editSession.canUndo());
    close (*instance);
}

// The cases share one editor and run in order: renaming with nothing loaded is refused, renaming
// Chime to Gong collides and is refused, and only the last case renames.
TEST_F (EditorPresetTest, RenameGivesTheLoadedPresetANewNameOrSaysWhyNot)
{
    writePreset ("Bells", "Chime", 71);
    writePreset ("Bells", "Gong", 72);
    const auto chime = folder.getChildFile ("Bells/Chime.mvpreset");

    struct Case
    {
        const char* what;
        const char* load; // nothing loaded when empty
        const char* newName;
        const char* listed;  // the names the menu lists under Bells afterwards
        const char* failure; // part of the message, empty when it works
    };
    const Case cases[] = {
        { "nothing loaded", "", "Anything", "Chime|Gong", "Load one of your presets first" },
        { "a name the category holds", "Chime", "Gong", "Chime|Gong", "Could not rename" },
        { "a new name", "Chime", "Church Bell", "Church Bell|Gong", "" },
    };

    auto instance = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The first case loads nothing, and nothing has been loaded yet in this fresh editor.
        if (juce::String (c.load).isNotEmpty())
        {
            ASSERT_TRUE (pick (*instance, c.load));
        }
        const auto sound = mvtest::savedState (instance->processor);
        answers.failures.clear();
        // The category is left empty, yet the test expects the renamed preset to stay listed under
        // Bells.
        answers.name = NameAndCategory { c.newName, {} };

        act (*instance, mv::PresetSelector::Action::rename);

        const auto lines = menuLines (instance->editor->presetBox.menuToShow());
        const auto heading = lines.indexOf ("# My presets: Bells");
        ASSERT_GE (heading, 0);
        // Takes exactly the two lines after the Bells heading, sorted by name, for example "Church
        // Bell|Gong" after the rename.
        EXPECT_EQ (juce::StringArray (lines.strings.getRawDataPointer() + heading + 1, 2).joinIntoString ("|"), c.listed);
        EXPECT_EQ (mvtest::savedState (instance->processor), sound) << "the sound stays";
        if (juce::String (c.failure).isEmpty())
        {
            EXPECT_TRUE (answers.failures.isEmpty()) << answers.failures.joinIntoString ("\n");
            // After a rename, the old file is gone rather than copied.
            EXPECT_FALSE (chime.exists());
            instance->editor->refreshStatus();
            EXPECT_EQ (instance->editor->presetBox.getText(), c.newName) << "still the loaded preset";
        }
        else
        {
            ASSERT_EQ (answers.failures.size(), 1);
            EXPECT_TRUE (answers.failures[0].contains (c.failure)) << answers.failures[0];
            // A refused rename leaves the old file where it was.
            EXPECT_TRUE (chime.existsAsFile());
        }
    }
    close (*instance);
}
