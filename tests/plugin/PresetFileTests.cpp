/*
 * Tests the preset file format and the PresetLibrary built on it: readPresetFile, the one reader,
 * which accepts a file, possibly with notes, or refuses it with a reason and an outcome; save,
 * rename, remove and import, which keep every file inside the library folder; and a scan bounded
 * by folder depth, preset count and entry count. The PresetFolder fixture gives each test a fresh
 * empty folder with a library rooted there and deletes it afterwards. Round trips are checked bit
 * for bit through mvtest::savedState. FIFOs and environment variables are handled with POSIX
 * calls.
 */
#include "PresetLibrary.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

using mv::MistvaleProcessor;

namespace
{
// The fixture's members are initialised in declaration order: folder comes from folderName and
// library from folder, so reordering them would read a member before it is built.
class PresetFolder : public testing::Test
{
protected:
    // The temporary file is used only for its unique path, which SetUp turns into a folder.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    mv::PresetLibrary library { folder };

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override
    {
        // Clears read-only flags through the whole tree first, so that nothing left read-only
        // stops the delete.
        folder.setReadOnly (false, true);
        folder.deleteRecursively();
    }

    // Creates any missing parent folders, so nested paths such as "Pads/Dark/Deep.mvpreset" work.
    // It uses EXPECT because gtest's ASSERT can only be used in functions that return void.
    juce::File write (const juce::String& relativePath, const juce::String& text) const
    {
        const auto file = folder.getChildFile (relativePath);
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // Not Unicode-marked and with no header bytes, with "\n" line ends, so the file holds
        // exactly the given text.
        EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
        return file;
    }
};

// A preset text with the given PARAM lines, in the format this version writes unless told otherwise.
juce::String presetWith (const juce::String& params,
                         const juce::String& root = "<MistvalePreset format=\"1\" name=\"Test\">")
{
    // The default root has format 1 and the name "Test", which every accepted case in the reader
    // test compares against.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root + "\n" + params + "\n</MistvalePreset>\n";
}

// Every parameter somewhere other than its default, steps and choices on their grid.
void setOddValues (MistvaleProcessor& processor)
{
    // A fixed seed makes the odd values the same on every run, so a failure repeats.
    juce::Random random (1234);
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
}

float valueOf (const mv::PresetData& preset, const char* id) { return preset.values[(size_t) mv::findParameter (id)]; }
} // namespace

TEST_F (PresetFolder, PresetFilesGoodDamagedAndHostileThroughTheOneReader)
{
    // "café" in Latin-1: the byte 0xe9 begins no UTF-8 sequence here.
    const std::string latin1Text = "<MistvalePreset format=\"1\" name=\"caf\xe9\"/>";
    // Kept as raw bytes and written with replaceWithData, so the Latin-1 byte reaches the file
    // unchanged.
    const juce::MemoryBlock nonUtf8 (latin1Text.data(), latin1Text.size());
    // Each padding comment is 16 bytes, so 5000 of them add about 80000 bytes to a document that
    // otherwise parses; the refusal must come from its size.
    juce::String huge = presetWith ("<PARAM id=\"mix\" value=\"0.5\"/>"
                                    + juce::String::repeatedString ("<!-- padding -->", 5000));

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
        // For a refused file, a part of the reason text; for an accepted one, a part of a note, or
        // empty when no notes may appear.
        const char* reasonOrNote; // part of the reason for a refused file, of a note for an accepted one
        // id and value matter only for accepted cases; refused cases keep the defaults.
        const char* id = "mix";   // accepted: the value this parameter reads as
        float value = 0.0f;
    };
    // Worked values: mix written as 7 is clamped to its maximum of 1.0 with an "out of range"
    // note, and pitch written as -1e30 is clamped to its minimum. A format of 1e30 counts as
    // newer, but 1.5 is no format version at all. The "deep" case nests 100 elements inside the
    // root.
    const Case cases[] = {
        { "good", presetWith ("<PARAM id=\"mix\" value=\"0.25\"/>"), true, "", "mix", 0.25f },
        { "missing values are defaults", presetWith ("<PARAM id=\"mix\" value=\"0.25\"/>"), true, "", "delayTime",
          mv::parameterSpec (mv::ParameterIndex::delayTime).defaultValue },
        { "white space around a value", presetWith ("<PARAM id=\"pitch\" value=\" -7 \"/>"), true, "", "pitch", -7.0f },
        { "unknown parameter ignored",
          presetWith ("<PARAM id=\"laser\" value=\"9\"/><PARAM id=\"mix\" value=\"0.5\"/>"), true, "", "mix", 0.5f },
        { "out of range clamped high", presetWith ("<PARAM id=\"mix\" value=\"7\"/>"), true, "out of range", "mix", 1.0f },
        { "out of range clamped low", presetWith ("<PARAM id=\"pitch\" value=\"-1e30\"/>"), true, "out of range",
          "pitch", mv::parameterSpec (mv::ParameterIndex::pitch).min },
        { "older layout without the root's text",
          presetWith ("<PARAM id=\"mix\" value=\"0.125\"/>", "<MistvalePreset name=\"Test\" format=\"1\">"), true, "",
          "mix", 0.125f },
        { "empty", "", false, "does not parse" },
        { "truncated", presetWith ("<PARAM id=\"mix\" value=\"0.5\"/>").substring (0, 60), false, "does not parse" },
        { "plain text", "mix 0.5, freeze on\n", false, "does not parse" },
        { "huge", huge, false, "larger" },
        { "other root", "<PARAMS><PARAM id=\"mix\" value=\"0.5\"/></PARAMS>", false, "not a Mistvale preset" },
        { "newer format", presetWith ("", "<MistvalePreset format=\"2\" name=\"Test\">"), false, "newer" },
        { "huge format number", presetWith ("", "<MistvalePreset format=\"1e30\" name=\"Test\">"), false, "newer" },
        { "no format", presetWith ("", "<MistvalePreset name=\"Test\">"), false, "format version" },
        { "fractional format", presetWith ("", "<MistvalePreset format=\"1.5\" name=\"Test\">"), false, "format version" },
        { "no name", presetWith ("", "<MistvalePreset format=\"1\">"), false, "no name" },
        { "infinite", presetWith ("<PARAM id=\"mix\" value=\"inf\"/>"), false, "not finite" },
        { "overflowing", presetWith ("<PARAM id=\"mix\" value=\"1e999\"/>"), false, "not finite" },
        { "NaN", presetWith ("<PARAM id=\"mix\" value=\"nan\"/>"), false, "not finite" },
        { "not a number", presetWith ("<PARAM id=\"mix\" value=\"half\"/>"), false, "not a number" },
        { "trailing text", presetWith ("<PARAM id=\"mix\" value=\"0.5dB\"/>"), false, "not a number" },
        { "hexadecimal", presetWith ("<PARAM id=\"mix\" value=\"0x1\"/>"), false, "not a number" },
        { "twice", presetWith ("<PARAM id=\"mix\" value=\"0.5\"/><PARAM id=\"mix\" value=\"0.6\"/>"), false, "twice" },
        { "entity declaration",
          "<?xml version=\"1.0\"?><!DOCTYPE MistvalePreset [<!ENTITY a \"aaaa\">]>"
          "<MistvalePreset format=\"1\" name=\"&a;\"/>",
          false, "document type" },
        { "deep", presetWith (juce::String::repeatedString ("<a>", 100) + juce::String::repeatedString ("</a>", 100)),
          false, "nested too deeply" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = write (juce::String (c.name) + ".mvpreset", c.text);
        const auto read = mv::readPresetFile (file);
        // ASSERT, so that the accepted branch never reads a preset from a refused file; the reason
        // is printed on failure.
        ASSERT_EQ (read.accepted(), c.accepted) << read.reason;
        if (c.accepted)
        {
            EXPECT_EQ (read.preset.name, "Test");
            EXPECT_EQ (valueOf (read.preset, c.id), c.value);
            // An empty expected note means the read must produce no notes at all.
            EXPECT_TRUE (juce::String (c.reasonOrNote).isEmpty()
                             ? read.notes.isEmpty()
                             : read.notes.joinIntoString ("\n").contains (c.reasonOrNote))
                << read.notes.joinIntoString ("\n");
        }
        else
        {
            // Every refusal caused by content shares the notAState outcome; missing and unreadable
            // files get their own outcomes below.
            EXPECT_EQ (read.outcome, mv::PresetFileRead::Outcome::notAState);
            EXPECT_TRUE (read.reason.contains (c.reasonOrNote)) << read.reason;
        }
    }

    // Bytes that are not UTF-8, a FIFO (read without waiting for a writer), a folder and nothing.
    const auto latin1 = folder.getChildFile ("latin1.mvpreset");
    ASSERT_TRUE (latin1.replaceWithData (nonUtf8.getData(), nonUtf8.getSize()));
    const auto fifo = folder.getChildFile ("fifo.mvpreset");
    // mkfifo returns 0 on success; the mode 0600 makes the FIFO readable, so the reader has to
    // deal with what it is rather than with a permission error.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto sub = folder.getChildFile ("folder.mvpreset");
    ASSERT_TRUE (sub.createDirectory().wasOk());

    EXPECT_EQ (mv::readPresetFile (latin1).outcome, mv::PresetFileRead::Outcome::notAState);
    EXPECT_TRUE (mv::readPresetFile (latin1).reason.contains ("UTF-8")) << mv::readPresetFile (latin1).reason;
    EXPECT_EQ (mv::readPresetFile (fifo).outcome, mv::PresetFileRead::Outcome::unreadable);
    // A folder with a preset's extension is refused with this exact reason.
    EXPECT_EQ (mv::readPresetFile (sub).reason, "it is a folder");
    // A path with nothing at it gives the missing outcome, not a parse failure.
    EXPECT_EQ (mv::readPresetFile (folder.getChildFile ("none.mvpreset")).outcome, mv::PresetFileRead::Outcome::missing);
}

TEST_F (PresetFolder, ASavedPresetReloadsBitExactly)
{
    MistvaleProcessor source;
    setOddValues (source);
    // presetValues takes the processor's current parameter values into the preset.
    const mv::PresetData preset { "Odd", mv::presetValues (source.parameters) };

    juce::File file;
    // The third argument is the overwrite flag (see the overwrite test below); the fourth receives
    // the file that was written.
    ASSERT_TRUE (library.save (preset, "Pads", false, &file).wasOk());
    const auto read = mv::readPresetFile (file);
    ASSERT_TRUE (read.accepted()) << read.reason;
    EXPECT_TRUE (read.notes.isEmpty());
    EXPECT_EQ (read.preset.name, "Odd");
    // Vector equality compares every float exactly, so the text written must keep every bit of
    // each value.
    EXPECT_EQ (read.preset.values, preset.values);

    // Into a processor with other values: every value is set, the state saved again is the same.
    MistvaleProcessor target;
    // The target starts away from the source's values, so a load that skipped any parameter would
    // show in the saved state.
    mvtest::setParameter (target, "freezeMode", 1.0f);
    mvtest::setParameter (target, "mix", 0.01f);
    mv::loadPreset (target, read.preset);
    EXPECT_EQ (mvtest::savedState (target), mvtest::savedState (source));

    // The file is readable text: one line a parameter, every one by its ID.
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n")) << text;
    // Line feeds only: no carriage return anywhere in the file.
    EXPECT_FALSE (text.containsChar ('\r'));
    for (const auto& spec : mv::parameterTable())
        EXPECT_TRUE (text.contains ("<PARAM id=\"" + juce::String (spec.id) + "\" value=\"")) << spec.id;
}

TEST_F (PresetFolder, HostileNamesStayInsideTheFolderAndAreKeptAsTyped)
{
    // An unnamed preset at the engine defaults; each case sets only the name.
    const mv::PresetData base { "", mv::defaultSnapshot() };
    struct Case
    {
        juce::String name;
        juce::String category;
        juce::String stored; // the name as the file keeps it
    };
    // The categories "..", "x/../y", "/" and ".git" try to place the file outside the folder or in
    // a hidden one. The control-character name comes back with its tab turned into a space and its
    // \x01 gone.
    const Case cases[] = {
        { "../../escape", "", "../../escape" },
        { "..", "..", ".." },
        { "a/b/c", "x/../y", "a/b/c" },
        { "/etc/passwd", "/", "/etc/passwd" },
        { "tab\there\x01", "", "tab here" },
        { juce::String::repeatedString ("n", 300), "", juce::String::repeatedString ("n", 300) },
        { juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x9c\xa8")), "",
          juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xe2\x9c\xa8")) },
        // 300 characters of three and four bytes each: the file name is cut by bytes, the name kept whole.
        { juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe9\x9b\xa8")), 300), "",
          juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe9\x9b\xa8")), 300) },
        { juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8c\xa7")), 300),
          juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8c\xa7")), 300),
          juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8c\xa7")), 300) },
        { ".hidden", ".git", ".hidden" },
        { "a_b", "", "a_b" }, // the same file name as "a/b/c"'s start, another preset
        { "a/b", "", "a/b" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.substring (0, 40));
        auto preset = base;
        preset.name = c.name;
        juce::File file;
        const auto saved = library.save (preset, c.category, false, &file);
        ASSERT_TRUE (saved.wasOk()) << saved.getErrorMessage();
        // Whatever the name and category, the file lands under the folder, is not hidden, and its
        // name fits in 255 UTF-8 bytes.
        EXPECT_TRUE (file.isAChildOf (folder)) << file.getFullPathName();
        EXPECT_FALSE (file.getFileName().startsWithChar ('.'));
        EXPECT_LE (file.getFileName().getNumBytesAsUTF8(), 255u);
        // The name is read back from the file's content, not from its file name, so it can be kept
        // whole even when the file name is cut.
        EXPECT_EQ (mv::readPresetFile (file).preset.name, c.stored);
    }

    // Every one is found again, nothing was lost to a shared file name, nothing left the folder.
    const auto scan = library.scan();
    EXPECT_TRUE (scan.skipped.empty());
    // One preset found for each case, so no two names were mapped onto one file.
    EXPECT_EQ (scan.presets.size(), std::size (cases));
    // "../../escape" must not have been written next to the library folder.
    EXPECT_FALSE (folder.getSiblingFile ("escape.mvpreset").exists());

    // A category deeper than a scan goes is refused rather than saved where no scan finds it.
    auto deep = base;
    deep.name = "deep";
    // "a/b/c/d" is four folders deep, one more than a scan accepts.
    const auto refused = library.save (deep, "a/b/c/d", false);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("at most 3")) << refused.getErrorMessage();
}

TEST_F (PresetFolder, SavingOverwritesOnlyWhenAskedAndAFailedSaveKeepsTheOldFile)
{
    mv::PresetData preset { "Pad", mv::defaultSnapshot() };
    juce::File file;
    ASSERT_TRUE (library.save (preset, "", false, &file).wasOk());
    // contains matches the name only within the category it was saved in.
    EXPECT_TRUE (library.contains ("Pad", ""));
    EXPECT_FALSE (library.contains ("Pad", "Other"));

    preset.values[0] = 0.75f;
    // Without the overwrite flag a save onto an existing name is refused, and the file keeps the
    // default first value.
    const auto refused = library.save (preset, "", false);
    EXPECT_TRUE (refused.failed());
    EXPECT_TRUE (refused.getErrorMessage().contains ("already exists"));
    EXPECT_EQ (valueOf (mv::readPresetFile (file).preset, mv::parameterTable()[0].id),
               mv::parameterTable()[0].defaultValue);

    juce::File again;
    ASSERT_TRUE (library.save (preset, "", true, &again).wasOk());
    // An overwrite goes to the same file, not to a new one beside it.
    EXPECT_EQ (again, file);
    EXPECT_EQ (mv::readPresetFile (file).preset.values[0], 0.75f);

    // A save that can't be written (a full disk, as a file-size limit of nothing makes it for every
    // user, root too): a message, the old file as it was, no temporary file.
    const auto before = file.loadFileAsString();
    preset.values[0] = 0.5f;
    juce::Result failed = juce::Result::ok();
    {
        // The limit holds only inside this block; save is called while it is in force, and the
        // limit is lifted before the file checks below.
        const mvtest::NoRoomToWrite full;
        // Checks that the limit really took effect, so that the failure below comes from it.
        ASSERT_TRUE (full.holds());
        failed = library.save (preset, "", true);
    }
    EXPECT_TRUE (failed.failed());
    EXPECT_TRUE (failed.getErrorMessage().contains ("could not be written")) << failed.getErrorMessage();
    EXPECT_EQ (file.loadFileAsString(), before);
    // Still one file in the folder: no temporary file was left behind.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}

TEST_F (PresetFolder, TheScanListsCategoriesAndSaysWhatItSkipsAndWhy)
{
    const mv::PresetData preset { "x", mv::defaultSnapshot() };
    const auto text = [&] (const char* name) {
        auto p = preset;
        p.name = name;
        // presetText gives the file text for a preset, so these files match what a save would
        // write.
        return mv::presetText (p);
    };
    write ("Top.mvpreset", text ("Top"));
    write ("Pads/Glass.mvpreset", text ("Glass"));
    write ("Pads/Dark/Deep.mvpreset", text ("Deep"));
    write ("Pads/broken.mvpreset", "<MistvalePreset");
    // A file without the preset extension is neither listed nor reported as skipped.
    write ("Pads/notes.txt", "not a preset, not looked at");
    // A hidden folder is not scanned and not reported.
    write (".hidden/Secret.mvpreset", text ("Secret"));
    write ("a/b/c/d/too-deep.mvpreset", text ("Too deep"));
    ASSERT_EQ (::mkfifo (folder.getChildFile ("Pads/pipe.mvpreset").getFullPathName().toRawUTF8(), 0600), 0);
    // A link back up would loop for ever without the depth bound; it is not followed.
    ASSERT_TRUE (folder.createSymbolicLink (folder.getChildFile ("Pads/loop"), true));

    const auto scan = library.scan();
    juce::StringArray found, skipped;
    for (const auto& entry : scan.presets)
        found.add (entry.path());
    for (const auto& skip : scan.skipped)
        skipped.add (skip.file.getRelativePathFrom (folder) + ": " + skip.reason);

    // In this layout the files at the top come first, then Pads' own file, then its subfolder's.
    EXPECT_EQ (found.joinIntoString (", "), "Top, Pads/Glass, Pads/Dark/Deep");
    // Exactly three reports: the link, the hidden folder and the text file add none.
    EXPECT_EQ (skipped.size(), 3) << skipped.joinIntoString ("\n");
    EXPECT_TRUE (skipped.joinIntoString ("\n").contains ("Pads/broken.mvpreset: its XML text does not parse"));
    EXPECT_TRUE (skipped.joinIntoString ("\n").contains ("Pads/pipe.mvpreset: it is not a regular file"));
    EXPECT_TRUE (skipped.joinIntoString ("\n").contains ("a/b/c/d: categories go at most 3 folders deep"));

    ASSERT_NE (scan.find ("Pads/Dark/Deep"), nullptr);
    // A bare name finds the preset regardless of letter case and gives its category.
    EXPECT_EQ (scan.find ("glass")->category, "Pads");
    EXPECT_EQ (scan.find ("nothing"), nullptr);

    // No more files are read than the bound, however many there are; the rest is reported once.
    for (int i = 0; i < mv::kMaxPresetFiles + 5; ++i)
        write ("Many/" + juce::String (i) + ".mvpreset", text ("many"));
    const auto many = mv::PresetLibrary (folder.getChildFile ("Many")).scan();
    // The first kMaxPresetFiles are read; the five beyond the bound give a single report.
    EXPECT_EQ ((int) many.presets.size(), mv::kMaxPresetFiles);
    ASSERT_EQ (many.skipped.size(), 1u);
    EXPECT_TRUE (many.skipped[0].reason.contains ("more than 1000 presets")) << many.skipped[0].reason;

    // The bounds hold for the whole library, not a folder at a time: files spread over sibling
    // folders count together, and entries that are no presets count too; each is reported once.
    for (int i = 0; i < mv::kMaxPresetFiles + 5; ++i)
        write ("Spread/" + juce::String (i % 3) + "/" + juce::String (i) + ".mvpreset", text ("spread"));
    // i % 3 spreads the files over folders 0, 1 and 2, so no one folder alone goes past the bound.
    const auto spread = mv::PresetLibrary (folder.getChildFile ("Spread")).scan();
    EXPECT_EQ ((int) spread.presets.size(), mv::kMaxPresetFiles);
    ASSERT_EQ (spread.skipped.size(), 1u);
    EXPECT_TRUE (spread.skipped[0].reason.contains ("more than 1000 presets")) << spread.skipped[0].reason;

    // kMaxScanEntries / 2 files in each of A and B make kMaxScanEntries non-preset entries in
    // total.
    for (int i = 0; i < mv::kMaxScanEntries / 2; ++i)
        for (const auto* side : { "A/", "B/" })
            write ("Crowded/" + juce::String (side) + juce::String (i) + ".txt", "");
    write ("Crowded/C/late.mvpreset", text ("late"));
    const auto crowded = mv::PresetLibrary (folder.getChildFile ("Crowded")).scan();
    // The scan stops at the entry bound before it reaches C, so even the one real preset is not
    // found.
    EXPECT_TRUE (crowded.presets.empty());
    ASSERT_EQ (crowded.skipped.size(), 1u);
    EXPECT_TRUE (crowded.skipped[0].reason.contains ("more than 4000 entries")) << crowded.skipped[0].reason;
}

TEST_F (PresetFolder, RenameDeleteAndImport)
{
    MistvaleProcessor source;
    setOddValues (source);
    juce::File file;
    ASSERT_TRUE (library.save ({ "Old", mv::presetValues (source.parameters) }, "Keys", false, &file).wasOk());

    juce::File renamed;
    // A slash in the new name does not create a folder: the file stays in Keys and the name is
    // kept as typed.
    ASSERT_TRUE (library.rename (file, "New/er", &renamed).wasOk());
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (renamed.getParentDirectory(), folder.getChildFile ("Keys"));
    const auto read = mv::readPresetFile (renamed);
    EXPECT_EQ (read.preset.name, "New/er");
    EXPECT_EQ (read.preset.values, mv::presetValues (source.parameters));

    // Renaming onto another preset's name is refused and changes nothing.
    juce::File other;
    ASSERT_TRUE (library.save ({ "Taken", mv::defaultSnapshot() }, "Keys", false, &other).wasOk());
    // The rename is refused and the renamed file is still there under its current name.
    EXPECT_TRUE (library.rename (renamed, "Taken").failed());
    EXPECT_TRUE (renamed.existsAsFile());

    // Only the library's own preset files are deleted.
    const auto outside = folder.getSiblingFile (folder.getFileName() + "-outside.mvpreset");
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    // A file next to the library folder, though it has a preset's extension, is refused.
    EXPECT_TRUE (library.remove (outside).failed());
    EXPECT_TRUE (outside.existsAsFile());
    outside.deleteFile();
    // A path that climbs out of the folder through ".." is refused as well.
    EXPECT_TRUE (library.remove (folder.getChildFile ("Keys/../../etc.mvpreset")).failed());
    EXPECT_TRUE (library.remove (other).wasOk());
    EXPECT_FALSE (other.exists());

    // A state file becomes a preset that loads the same values.
    const auto state = folder.getSiblingFile (folder.getFileName() + "-state.mistvale");
    ASSERT_TRUE (mv::saveStateFile (source, state).wasOk());
    juce::File imported;
    // The arguments are the state file, the preset name, the category and the overwrite flag; the
    // last receives the new preset's file.
    const auto result = library.importStateFile (state, "From state", "", false, &imported);
    // Deleted before the result is checked, so the file beside the folder is removed even when the
    // import fails.
    state.deleteFile();
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    MistvaleProcessor target;
    mv::loadPreset (target, mv::readPresetFile (imported).preset);
    EXPECT_EQ (mvtest::savedState (target), mvtest::savedState (source));

    // Importing a state file that does not exist fails.
    EXPECT_TRUE (library.importStateFile (folder.getChildFile ("none.mistvale"), "x", "", false).failed());
}

TEST (PresetFolderLocation, FollowsXdgDataHomeWhenItIsAbsolute)
{
    const auto* saved = std::getenv ("XDG_DATA_HOME");
    // The value is copied into a String, because a later setenv may invalidate the pointer that
    // getenv returned.
    const juce::String restore = saved != nullptr ? saved : "";

    ::setenv ("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ (mv::defaultPresetFolder().getFullPathName(), "/srv/data/Mistvale/Presets");
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // A relative XDG_DATA_HOME is ignored, and the folder falls back to ~/.local/share, as it does
    // when the variable is unset.
    EXPECT_EQ (mv::defaultPresetFolder(), home.getChildFile (".local/share/Mistvale/Presets"));
    ::unsetenv ("XDG_DATA_HOME");
    EXPECT_EQ (mv::defaultPresetFolder(), home.getChildFile (".local/share/Mistvale/Presets"));

    // If the variable was unset before the test, it stays unset, since the unsetenv above already
    // restored that state.
    if (saved != nullptr)
        ::setenv ("XDG_DATA_HOME", restore.toRawUTF8(), 1);
}
