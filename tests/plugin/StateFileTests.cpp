/*
 * Tests for saving, loading and reading state files on disk. saveStateFile writes a processor's
 * saved state to a file. loadStateFile applies a file to a processor, or refuses it with a message
 * that names the file and leaves every parameter unchanged. readStateFile sorts a path into one of
 * its outcomes and gives a reason. The fixture gives each test its own new directory, and the
 * tests compare results against mvtest::savedState or the framework's own binary wrapping of XML
 * text.
 */
#include "StateFile.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using mv::MistvaleProcessor;

namespace
{
// A state block around any XML text, as the framework wraps one.
juce::MemoryBlock blockAround (const juce::String& xmlText)
{
    // copyXmlToBinary adds the same framing the processor's states use: a magic number, a length
    // field, the text and a terminating zero. Without a processor header, these blocks stand for
    // files written by another program.
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
    return block;
}

// TemporaryFile only picks a unique path that does not exist yet. SetUp turns that path into a
// directory, and TearDown removes it with everything the test wrote inside.
class StateFile : public testing::Test
{
protected:
    juce::TemporaryFile folderName;
    // This is initialised from folderName, so folderName must stay declared above it.
    juce::File folder = folderName.getFile();

    // A failed ASSERT here stops the test before any case writes to a directory that is not there.
    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }
};
} // namespace

TEST (StateFileName, TheExtensionIsAddedOnlyWhenItIsMissing)
{
    // Only paths are built and compared here, so this folder never has to exist.
    const juce::File folder ("/tmp/states");
    struct Case
    {
        const char* name;
        const char* expected;
    };
    // The cases check three things: the extension is recognised whatever its case ("Pad.MISTVALE"
    // is kept), only the last extension counts ("pad.mistvale.bak" gets one added), and other dots
    // in the name are left alone.
    const Case cases[] = {
        { "pad", "pad.mistvale" },
        { "pad.mistvale", "pad.mistvale" },
        { "Pad.MISTVALE", "Pad.MISTVALE" },
        { "take 1.2", "take 1.2.mistvale" },
        { "pad.state", "pad.state.mistvale" },
        { "pad.mistvale.bak", "pad.mistvale.bak.mistvale" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mv::withStateFileExtension (folder.getChildFile (c.name)), folder.getChildFile (c.expected)) << c.name;
    // An empty File comes back empty, with no extension stuck onto nothing.
    EXPECT_EQ (mv::withStateFileExtension (juce::File()), juce::File());
}

TEST_F (StateFile, SavedFileLoadsBackIntoAnotherProcessor)
{
    MistvaleProcessor source;
    mvtest::setParameter (source, "mix", 0.25f);
    // A choice parameter is set by its index, 2, and must come back as 2 after the load.
    mvtest::setParameter (source, "freezeMode", 2.0f);
    mvtest::setParameter (source, "delayTime", 640.0f);

    const auto file = folder.getChildFile ("pad.mistvale");
    ASSERT_TRUE (mv::saveStateFile (source, file).wasOk());

    // The file holds the processor's saved state, byte for byte.
    juce::MemoryBlock written;
    ASSERT_TRUE (file.loadFileAsData (written));
    EXPECT_EQ (written, mvtest::savedState (source));
    EXPECT_TRUE (mv::isMistvaleState (written.getData(), written.getSize()));

    MistvaleProcessor target;
    const auto result = mv::loadStateFile (target, file);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (mvtest::savedState (target), mvtest::savedState (source));
    EXPECT_FLOAT_EQ (mvtest::getParameter (target, "freezeMode"), 2.0f);

    // Saving over an existing file replaces it whole.
    mvtest::setParameter (source, "mix", 0.75f);
    ASSERT_TRUE (mv::saveStateFile (source, file).wasOk());
    juce::MemoryBlock rewritten;
    ASSERT_TRUE (file.loadFileAsData (rewritten));
    EXPECT_EQ (rewritten, mvtest::savedState (source));
    // Every non-hidden child is counted, so a count of one means only pad.mistvale is there after
    // the replace.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
        << "no temporary file is left behind";
}

TEST_F (StateFile, AFileThatIsNoMistvaleStateIsRefusedAndChangesNothing)
{
    const auto good = [] {
        MistvaleProcessor p;
        return mvtest::savedState (p);
    }();

    struct Case
    {
        const char* name;
        juce::MemoryBlock contents;
        const char* message; // what the user is told
    };
    const auto text = [] (const char* s) { return juce::MemoryBlock (s, strlen (s)); };
    // This keeps the header, but the length field now promises more text than the block holds.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    juce::MemoryBlock damagedMagic (good);
    static_cast<char*> (damagedMagic.getData())[0] = 'X';
    juce::MemoryBlock large;
    // Two MiB of zero bytes, zeroed by the true argument.
    large.setSize (2 * 1024 * 1024, true);
    juce::MemoryBlock png;
    {
        juce::Image image (juce::Image::RGB, 4, 4, true);
        juce::MemoryOutputStream out (png, false);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    const Case cases[] = {
        { "empty.mistvale", {}, "is not a Mistvale state file" },
        { "notes.mistvale", text ("Mix at half, freeze on the second bar.\n"), "is not a Mistvale state file" },
        { "picture.mistvale", png, "is not a Mistvale state file" },
        { "half.mistvale", truncated, "is not a Mistvale state file" },
        { "magic.mistvale", damagedMagic, "is not a Mistvale state file" },
        { "other-plugin.mistvale",
          blockAround (R"(<GAIN><PARAM id="gain" value="0.5"/><PARAM id="pan" value="0"/></GAIN>)"),
          "is not a Mistvale state file" },
        { "no-parameters.mistvale", blockAround ("<PARAMS/>"), "is not a Mistvale state file" },
        { "large.mistvale", large, "is not a Mistvale state file" },
        { "missing.mistvale", {}, "does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        // The missing case is never created, so the load reports "does not exist" for it.
        if (juce::String (c.name) != "missing.mistvale")
        {
            // A file is created first and filled only when there are contents, so "empty.mistvale"
            // is a real zero-byte file.
            ASSERT_TRUE (file.create().wasOk());
            if (! c.contents.isEmpty())
            {
                ASSERT_TRUE (file.replaceWithData (c.contents.getData(), c.contents.getSize()));
            }
        }

        MistvaleProcessor processor;
        // Values other than the defaults, so a refused load that reset parameters would still show
        // up.
        mvtest::setParameter (processor, "mix", 0.3f);
        mvtest::setParameter (processor, "grainShape", 3.0f);
        const auto before = mvtest::savedState (processor);

        const auto result = mv::loadStateFile (processor, file);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.message)) << result.getErrorMessage();
        EXPECT_TRUE (result.getErrorMessage().contains (c.name))
            << "the message names the file: " << result.getErrorMessage();
        EXPECT_EQ (mvtest::savedState (processor), before) << "the parameters must stay as they were";
        // The raw contents are refused as well, not only the file.
        EXPECT_FALSE (mv::isMistvaleState (c.contents.getData(), c.contents.getSize()));
    }
}

TEST_F (StateFile, AStateWithAnotherRootOrOnlySomeParametersIsStillOurs)
{
    // The processor takes any root tag and a partial list; such files load as they always have.
    const auto file = folder.getChildFile ("partial.mistvale");
    const auto block = blockAround (R"(<SETTINGS><PARAM id="mix" value="0.125"/></SETTINGS>)");
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));

    MistvaleProcessor processor;
    // grainSize is not in the file, so it must keep 321. It is checked within a tolerance because
    // the value goes through the parameter's normalised form.
    mvtest::setParameter (processor, "grainSize", 321.0f);
    EXPECT_TRUE (mv::loadStateFile (processor, file).wasOk());
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 0.125f);
    EXPECT_NEAR (mvtest::getParameter (processor, "grainSize"), 321.0f, 1.0e-3f);
}

TEST_F (StateFile, AFileThatCannotBeWrittenIsReported)
{
    MistvaleProcessor processor;
    // The parent folder does not exist, so the write has to fail.
    const auto file = folder.getChildFile ("no such folder").getChildFile ("pad.mistvale");
    const auto result = mv::saveStateFile (processor, file);
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains ("pad.mistvale")) << result.getErrorMessage();
    // A failed save leaves no partial file behind.
    EXPECT_FALSE (file.exists());
}

// The one reader of state files (the app's, mistvale-cli's and the test host's): what it refuses
// without waiting or reading more than it must, and the size bound to the byte.
TEST_F (StateFile, TheReaderRefusesWhatIsNoFileAndHoldsTheSizeBoundToTheByte)
{
    const auto good = [] {
        MistvaleProcessor p;
        return mvtest::savedState (p);
    }();
    // The block's own length field bounds its text, so zeros after it are read past, up to the bound.
    const auto padded = [&good] (size_t size) {
        juce::MemoryBlock block (good);
        block.setSize (size, true);
        return block;
    };

    const auto fifo = folder.getChildFile ("pipe.mistvale");
    // mkfifo makes a named pipe with the state extension. It has no contents, so only the reader's
    // handling of non-regular files decides its outcome.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (folder.getChildFile ("folder.mistvale").createDirectory());

    using Outcome = mv::StateFileRead::Outcome;
    struct Case
    {
        const char* name;
        juce::MemoryBlock contents; // written unless the name is there already or missing
        Outcome outcome;
        const char* reason;
    };
    // The two bound cases differ by one byte: exactly kMaxStateFileBytes is accepted, and one more
    // is refused as not a state.
    const Case cases[] = {
        { "good.mistvale", good, Outcome::accepted, "" },
        { "at-the-bound.mistvale", padded ((size_t) mv::kMaxStateFileBytes), Outcome::accepted, "" },
        { "past-the-bound.mistvale", padded ((size_t) mv::kMaxStateFileBytes + 1), Outcome::notAState,
          "it is larger than any state" },
        { "pipe.mistvale", {}, Outcome::unreadable, "it is not a regular file" },
        { "folder.mistvale", {}, Outcome::unreadable, "it is a folder" },
        { "missing.mistvale", {}, Outcome::missing, "it does not exist" },
        { "no-parameters.mistvale", blockAround ("<PARAMS/>"), Outcome::notAState,
          "it sets none of Mistvale's parameters" },
        { "no-header.mistvale", juce::MemoryBlock ("<PARAMS/>", 9), Outcome::notAState,
          "it lacks the state block header" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        // The pipe, the folder and the missing file have no contents, so nothing is written over
        // the first two and the third stays absent.
        if (! c.contents.isEmpty())
        {
            ASSERT_TRUE (file.replaceWithData (c.contents.getData(), c.contents.getSize()));
        }

        // A FIFO would block a reader that opened it to wait for a writer: this one returns at once.
        const auto read = mv::readStateFile (file);
        EXPECT_EQ (read.outcome, c.outcome);
        // Accepted cases expect an empty reason, which any reason starts with, so only refusals
        // really check the text.
        EXPECT_TRUE (read.reason.startsWith (c.reason)) << read.reason;
        if (c.outcome == Outcome::accepted)
        {
            // For the padded case, this means the trailing zeros come back too, not just the
            // framed text.
            EXPECT_TRUE (read.data == c.contents) << "the bytes as they are in the file";
            EXPECT_TRUE (read.tree.isValid());
        }
        else
        {
            // A refused read carries no bytes, so a caller cannot go on to use them by mistake.
            EXPECT_EQ (read.data.getSize(), 0u);
        }
    }
}
