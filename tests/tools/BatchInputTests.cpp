// A batch's inputs checked in-process, before any file is rendered: where each output goes, and
// the inputs refused because their output can't be written as asked.

#include "Batch.h"
#include "SoundFiles.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Lists every file and folder below the folder, recursively, as paths relative to it. It is taken
// before and after each check to prove that checking creates nothing.
std::set<juce::String> namesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& file : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        names.insert (file.getRelativePathFrom (folder));
    return names;
}
} // namespace

TEST (BatchInputs, EachOutputIsWrittenByOneInputAndInAFormatThatHoldsIt)
{
    const auto folder = mvtest::testFolder();
    const auto out = folder.getChildFile ("out");
    // out is the output folder for every case. The inputs, and the full paths the in lambda
    // returns, live in the test folder beside it.
    ASSERT_TRUE (out.createDirectory().wasOk());
    const auto in = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    ASSERT_TRUE (mvtest::writeSoundFile (folder.getChildFile ("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 480));
    ASSERT_TRUE (
        mvtest::writeSoundFile (folder.getChildFile ("a.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1, 441));
    ASSERT_TRUE (
        mvtest::writeSoundFile (folder.getChildFile ("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 441));
    ASSERT_TRUE (
        mvtest::writeSoundFile (folder.getChildFile ("fast.ogg"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 384000, 1, 3840));
    // Text under a .wav name, for the case where an input that can't be read is refused.
    ASSERT_TRUE (folder.getChildFile ("noise.wav").replaceWithText ("not a sound"));
    // An output already in place: old.flac rendered as WAV would land on it, which is refused
    // unless overwrite is set.
    ASSERT_TRUE (out.getChildFile ("old.wav").replaceWithText ("kept"));
    ASSERT_TRUE (
        mvtest::writeSoundFile (folder.getChildFile ("old.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, 441));

    // What becomes of an input: the output it writes, or a part of why it is refused.
    struct Expected
    {
        // Only one of the two is set. output names the file expected in out; refusal is a
        // substring expected in the error.
        juce::String output, refusal;
    };
    const auto writes = [] (const char* name) { return Expected { name, {} }; };
    const auto refused = [] (const juce::String& why) { return Expected { {}, why }; };

    struct Case
    {
        const char* what;
        juce::StringArray names;
        // An empty format keeps each input's own extension, and an empty bits leaves the default
        // depth.
        std::optional<juce::String> format, bits;
        bool overwrite;
        std::vector<Expected> expected; // for each input
    };

    // Each case lists its inputs in order, and the expected outcomes follow that order one for
    // one.
    const Case cases[] = {
        { "each in its own format", { "a.wav", "a.aiff" }, {}, {}, false, { writes ("a.wav"), writes ("a.aiff") } },
        { "two inputs, one output",
          { "a.wav", "a.aiff" },
          "wav",
          {},
          false,
          { writes ("a.wav"), refused (in ("a.wav") + " is rendered to \""
                                       + out.getChildFile ("a.wav").getFullPathName() + "\" as well") } },
        { "the same input twice", { "b.flac", "b.flac" }, "ogg", {}, false, { writes ("b.ogg"), refused ("as well") } },
        // A refused input claims no output: the next one with the same base name takes it.
        { "a refused input claims nothing",
          { "noise.wav", "a.wav" },
          {},
          {},
          false,
          { refused ("is not a sound file"), writes ("a.wav") } },
        { "FLAC kept, float asked for",
          { "a.wav", "b.flac" },
          {},
          "32f",
          false,
          { writes ("a.wav"), refused ("FLAC file can't hold 32-bit float samples") } },
        { "float asked for, in WAV", { "a.wav", "b.flac" }, "wav", "32f", false, { writes ("a.wav"), writes ("b.wav") } },
        { "an existing output", { "old.flac" }, "wav", {}, false, { refused ("already exists") } },
        { "an existing output replaced", { "old.flac" }, "wav", {}, true, { writes ("old.wav") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray names;
        juce::Array<juce::File> inputs;
        for (const auto& name : c.names)
        {
            // names holds the full paths the tool would be given, and inputs holds the same files
            // as File objects. Both are passed, so each checked entry can be matched to its name.
            names.add (in (name.toRawUTF8()));
            inputs.add (folder.getChildFile (name));
        }
        cli::RenderSettings settings;
        settings.bits = c.bits;
        settings.overwrite = c.overwrite;

        const auto before = namesIn (folder);
        // Gives one entry per input, in input order, holding either the target file or the reason
        // the input is refused.
        const auto checked = cli::checkBatchInputs (names, out, c.format, settings, inputs);
        EXPECT_EQ (namesIn (folder), before) << "checking writes nothing";

        ASSERT_EQ (checked.size(), c.expected.size());
        for (size_t i = 0; i < checked.size(); ++i)
        {
            const auto& file = checked[i];
            const auto& expected = c.expected[i];
            EXPECT_EQ (file.name, names[(int) i]);
            // An input that writes must carry no error, must target exactly the expected file
            // under out, and must report a positive length, which shows it was opened and read.
            if (expected.output.isNotEmpty())
            {
                EXPECT_EQ (file.error, "") << c.names[(int) i];
                EXPECT_EQ (file.target, out.getChildFile (expected.output)) << c.names[(int) i];
                EXPECT_GT (file.length, 0) << c.names[(int) i];
            }
            else
            {
                // A refusal is matched by substring, e.g. "as well" for a duplicate, so only the
                // key phrase is pinned and not the full wording.
                EXPECT_TRUE (file.error.contains (expected.refusal)) << c.names[(int) i] << ": " << file.error;
            }
        }
    }
}
