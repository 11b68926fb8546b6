// End-to-end tests of mistvale-cli: each runs the built program in a folder of its own and checks
// the exit status, what it printed and the files it wrote (or did not write).

#include "ChildProcess.h"
#include "StateReader.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>

using mv::MistvaleProcessor;

namespace
{
using RunResult = mvtest::ProgramRun;

// One manager with JUCE's basic formats registered, built on first use and shared by every test. A
// function-local static is initialised only once, even when first reached from several threads.
juce::AudioFormatManager& formats()
{
    struct BasicFormats : juce::AudioFormatManager
    {
        BasicFormats() { registerBasicFormats(); }
    };
    static BasicFormats manager;
    return manager;
}

// What readSound found in a file: the header's rate, channel count, depth and whether the samples
// are float, together with every sample decoded to float.
struct Sound
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::AudioBuffer<float> samples;
};

// Takes the first array by value, so the caller's array stays as it was and the joined copy is
// returned.
juce::StringArray joined (juce::StringArray first, const juce::StringArray& second)
{
    first.addArray (second);
    return first;
}

class Cli : public ::testing::Test
{
protected:
    // Each test gets its own folder, named after the test and emptied first, so files from an
    // earlier run can't satisfy a check. A failed assertion here makes GoogleTest skip the test
    // body.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = juce::File (MISTVALE_TEST_OUTPUT_DIR).getChildFile ("cli").getChildFile (info->name());
        dir.deleteRecursively();
        ASSERT_TRUE (dir.createDirectory().wasOk());
    }

    // No display is set, so the snapshot proves it needs none. The user's preset folder is one of
    // the test's own, so that no preset of whoever runs the tests is seen.
    RunResult run (const juce::StringArray& args, double timeLimit = mvtest::kProgramTimeLimit) const
    {
        // XDG_DATA_HOME points inside the test folder, so the only user presets the tool can find
        // are those the test writes under dataHome.
        return mvtest::runProgram (MISTVALE_CLI_PATH, args, dir, timeLimit,
                                   { { "XDG_DATA_HOME", dataHome().getFullPathName().toStdString() } });
    }

    juce::File dataHome() const { return dir.getChildFile ("data"); }
    // Where saved user presets are expected, under the test's private data folder; the user preset
    // test checks that a saved file appears here.
    juce::File presetFolder() const { return dataHome().getChildFile ("Mistvale/Presets"); }

    // Starts the program without waiting for it, its output thrown away; returns its process ID.
    pid_t start (const juce::StringArray& args) const { return mvtest::startProgram (MISTVALE_CLI_PATH, args, dir); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // Lists names directly in the test folder, not below it. Tests compare it before and after a
    // command to catch any file left behind, including hidden partial files.
    std::set<juce::String> listing() const
    {
        std::set<juce::String> names;
        for (const auto& entry : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.insert (entry.getFileName());
        return names;
    }

    // Writes a 32-bit float WAV. Without a signal, channel c takes the test signal of channel c %
    // 2, so a six-channel file repeats the stereo pair's two signals.
    void writeSound (const juce::String& name, int channels, double sampleRate, int length,
                     const std::function<float (int, long long)>& signal = nullptr) const
    {
        juce::AudioBuffer<float> buffer (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < length; ++n)
                buffer.setSample (c, n, signal ? signal (c, n) : mvtest::testSignal (c % 2, n, sampleRate));

        juce::WavAudioFormat wav;
        auto stream = file (name).createOutputStream();
        // An ASSERT in this void helper ends only the helper on failure; the test goes on with
        // whatever file exists.
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer took ownership of the stream when it was created, so the unique_ptr gives it
        // up to avoid a double delete. The writer flushes and closes the file when it leaves
        // scope.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
    }

    Sound readSound (const juce::String& name) const
    {
        Sound sound;
        // Uses JUCE's readers rather than the tool's, so a check on an output never rests on the
        // code under test.
        std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file (name)));
        // Uses ADD_FAILURE because ASSERT can't be used in a function that returns a value. The
        // caller then gets an empty Sound with 0 channels and 0 samples.
        if (reader == nullptr)
        {
            ADD_FAILURE() << name << " can't be read as sound";
            return sound;
        }
        sound.sampleRate = reader->sampleRate;
        sound.numChannels = (int) reader->numChannels;
        sound.bitsPerSample = (int) reader->bitsPerSample;
        sound.isFloat = reader->usesFloatingPointData;
        sound.samples.setSize (sound.numChannels, (int) reader->lengthInSamples);
        reader->read (&sound.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        return sound;
    }

    // Returns the whole file as bytes; a file that can't be read gives an empty block.
    juce::MemoryBlock bytes (const juce::String& name) const
    {
        juce::MemoryBlock block;
        file (name).loadFileAsData (block);
        return block;
    }

    // The parameters a state file holds, as "state show --json" reports them, by ID.
    std::map<juce::String, juce::var> showState (const juce::String& name) const
    {
        // Runs the tool's own JSON output and keys each entry by its id. A failed run is reported,
        // and the map is still returned, empty if the output did not parse.
        const auto result = run ({ "state", "show", name, "--json" });
        EXPECT_EQ (result.status, 0) << result.err;
        std::map<juce::String, juce::var> byId;
        const auto json = juce::JSON::parse (result.out);
        if (const auto* list = json["parameters"].getArray())
            for (const auto& entry : *list)
                byId[entry["id"].toString()] = entry;
        return byId;
    }

    juce::File dir;
};

// Gives the default in the parameter's own units: getDefaultValue is normalised to 0..1, so it is
// mapped back through the range.
float rawDefault (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

} // namespace

//==============================================================================
TEST_F (Cli, RenderKeepsRateChannelsAndAddsTheTail)
{
    struct Case
    {
        const char* extension;
        const char* bits; // nullptr: the default
        int channels;
        double sampleRate;
        int expectedBits;
        bool expectedFloat;
    };

    // A null bits entry checks the format's default depth: 32-bit float for WAV, and 24-bit
    // integer for AIFF and FLAC.
    const Case cases[] = {
        { "wav", "16", 1, 44100.0, 16, false },     { "wav", "24", 2, 44100.0, 24, false },
        { "wav", "32f", 1, 22050.0, 32, true },     { "wav", nullptr, 2, 48000.0, 32, true },
        { "aiff", "16", 2, 44100.0, 16, false },    { "aiff", "24", 1, 96000.0, 24, false },
        { "aiff", nullptr, 2, 22050.0, 24, false }, { "flac", "16", 1, 44100.0, 16, false },
        { "flac", "24", 2, 48000.0, 24, false },    { "flac", nullptr, 1, 22050.0, 24, false },
    };

    int number = 0;
    for (const auto& c : cases)
    {
        // Numbered names keep every case's input and output apart in the one folder, so no case
        // needs -y.
        const auto input = "in" + juce::String (number) + ".wav";
        const auto output = "out" + juce::String (number++) + "." + c.extension;
        // Half a second of input, e.g. 22050 samples at 44.1 kHz or 11025 at 22.05 kHz.
        const int inputLength = (int) (c.sampleRate * 0.5);
        writeSound (input, c.channels, c.sampleRate, inputLength);

        // Blocks of 300 samples divide none of these lengths, so the last block of input and the
        // tail are both partial.
        juce::StringArray args { "render", input, output, "--tail", "0.25", "--block", "300" };
        if (c.bits != nullptr)
            args.addArray (juce::StringArray { "--bits", c.bits });

        const auto result = run (args);
        SCOPED_TRACE (output + " " + (c.bits != nullptr ? c.bits : "default"));
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_TRUE (result.out.contains (output)) << result.out;
        EXPECT_TRUE (result.out.contains ("peak")) << result.out;
        EXPECT_TRUE (result.out.contains ("realtime")) << result.out;
        // The fixture's pipes are not a terminal, so any text on stderr here would be a stray
        // progress bar or warning.
        EXPECT_EQ (result.err, "") << "no progress bar when stderr is not a terminal";

        const auto sound = readSound (output);
        EXPECT_EQ (sound.sampleRate, c.sampleRate);
        EXPECT_EQ (sound.numChannels, c.channels);
        // The expected length rounds the tail to whole samples. At 22050 Hz that is 11025 +
        // llround (5512.5) = 11025 + 5513 = 16538, since llround rounds halves away from zero.
        EXPECT_EQ (sound.samples.getNumSamples(), inputLength + std::llround (0.25 * c.sampleRate));
        EXPECT_EQ (sound.bitsPerSample, c.expectedBits);
        EXPECT_EQ (sound.isFloat, c.expectedFloat);
    }
}

TEST_F (Cli, DemoPhraseIsFourSecondsOfStereoAt48k)
{
    struct Case
    {
        juce::StringArray extra;
        long long expectedLength;
    };

    // The demo phrase alone is 4 s at 48 kHz, 192000 samples. The tail adds 288000 samples by
    // default, 72000 for 1.5 s, or nothing.
    const Case cases[] = {
        { {}, 48000LL * 10 }, // the default tail is the processor's six seconds
        { { "--tail", "1.5" }, 48000LL * 4 + 72000 },
        { { "--tail", "0" }, 48000LL * 4 },
    };

    for (const auto& c : cases)
    {
        // -y because every case writes the same demo.wav.
        juce::StringArray args { "render", "--demo", "demo.wav", "-y" };
        args.addArray (c.extra);
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;

        const auto sound = readSound ("demo.wav");
        EXPECT_EQ (sound.sampleRate, 48000.0);
        EXPECT_EQ (sound.numChannels, 2);
        EXPECT_EQ (sound.samples.getNumSamples(), c.expectedLength) << c.extra.joinIntoString (" ");
        // Only the first second is checked, and it lies inside the phrase in every case.
        EXPECT_GT (sound.samples.getMagnitude (0, 48000), 0.01f) << "the phrase is not silence";
    }
}

TEST_F (Cli, RendersAreByteIdentical)
{
    // Each format is rendered twice with identical options. Any difference between two identical
    // runs shows up as differing bytes, the Ogg encoder's output included.
    for (const char* extension : { "wav", "flac", "aiff", "ogg" })
    {
        const juce::String first = juce::String ("a.") + extension;
        const juce::String second = juce::String ("b.") + extension;
        for (const auto& name : { first, second })
        {
            // A preset, a tempo, a 333-sample block and a change at 2 s, so one comparison covers
            // all of these together.
            const auto result = run ({ "render", "--demo", name, "--preset", "Glitch Stutter", "--bpm", "97", "--tail",
                                       "1", "--block", "333", "--at", "2:freezeMode=Time" });
            ASSERT_EQ (result.status, 0) << result.err;
        }

        const auto a = bytes (first);
        // Over 1000 bytes, so two empty or failed outputs can't pass the byte comparison.
        EXPECT_GT (a.getSize(), 1000u) << extension;
        EXPECT_TRUE (a == bytes (second)) << extension << " renders differ";
    }
}

//==============================================================================
TEST_F (Cli, SetReadsEachKindOfValueThroughTheParameter)
{
    struct Case
    {
        const char* assignment;
        const char* id;
        float value;
        const char* text;
    };

    // One case per kind of parsing: plain and negative numbers, a value snapped to its step,
    // choices by text or index, and switches given in several spellings.
    const Case cases[] = {
        { "grainSize=120", "grainSize", 120.0f, "120" },           // float
        { "outGain=-6.5", "outGain", -6.5f, "-6.5" },              // float, negative
        { "pitchSpray=3.14", "pitchSpray", 3.1f, "3.1" },          // float, snapped to its step
        { "crushRate=7", "crushRate", 7.0f, "7" },                 // int
        { "freezeMode=Spectral", "freezeMode", 2.0f, "Spectral" }, // choice by text
        { "freezeMode=1", "freezeMode", 1.0f, "Time" },            // choice by index
        { "scanRate=1 bar", "scanRate", 3.0f, "1 bar" },           // choice text with a space
        { "delayDiv=1/8T", "delayDiv", 5.0f, "1/8T" },
        { "delayPing=off", "delayPing", 0.0f, "Off" }, // bool, default on
        { "scanSync=yes", "scanSync", 1.0f, "On" },    // bool, default off
        { "delaySync=1", "delaySync", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.assignment);
        // state save writes the processor's state without rendering. -y is needed because each
        // case reuses s.state.
        const auto result = run ({ "state", "save", "s.state", "-y", "--set", c.assignment });
        ASSERT_EQ (result.status, 0) << result.err;
        EXPECT_EQ (result.err, "");

        auto values = showState ("s.state");
        // All 33 of the processor's parameters are listed, not only the one that was set.
        ASSERT_EQ (values.size(), 33u);
        EXPECT_NEAR ((double) values[c.id]["value"], c.value, 1.0e-5);
        // The text is the parameter's own rendering, so 3.14 shows as 3.1 once it is snapped.
        EXPECT_EQ (values[c.id]["text"].toString(), c.text);
    }
}

TEST_F (Cli, StateThenPresetThenSetsInOrder)
{
    // The preset comes before the sets wherever it stands on the command line, and later sets win.
    auto result = run ({ "state", "save", "a.state", "--set", "pitch=-5", "--preset", "Octave Choir", "--set",
                         "mix=0.2", "--set", "mix=0.7" });
    // pitch=-5 survives although it comes before --preset on the line, and the second mix=0.7
    // overrides the first.
    ASSERT_EQ (result.status, 0) << result.err;
    auto values = showState ("a.state");
    EXPECT_EQ ((double) values["pitch"]["value"], -5.0);
    EXPECT_NEAR ((double) values["mix"]["value"], 0.7, 1.0e-6);
    // Only the preset sets revSize, so its 0.8 shows that the preset was applied.
    EXPECT_NEAR ((double) values["revSize"]["value"], 0.8, 1.0e-6) << "from the preset";

    // A saved state comes first: the preset overrides what it names and leaves the rest.
    result = run ({ "state", "save", "base.state", "--set", "revPredelay=150", "--set", "mix=0.1" });
    ASSERT_EQ (result.status, 0) << result.err;
    // --state comes after --preset on the line yet is loaded first. revPredelay keeps the state's
    // 150, while mix takes the preset's 0.75 over the state's 0.1.
    result = run ({ "state", "save", "b.state", "--preset", "Octave Choir", "--state", "base.state" });
    ASSERT_EQ (result.status, 0) << result.err;
    values = showState ("b.state");
    EXPECT_EQ ((double) values["revPredelay"]["value"], 150.0);
    EXPECT_NEAR ((double) values["mix"]["value"], 0.75, 1.0e-6);
}

TEST_F (Cli, StateSaveIsTheProcessorsOwnBlockAndShowReadsItBack)
{
    struct Setting
    {
        const char* id;
        float value;
        const char* text;
    };

    struct Case
    {
        const char* preset; // nullptr: none
        std::vector<Setting> sets;
    };

    // No preset and no sets, a preset alone, a preset with sets, and sets alone. delayPing is
    // given as the text off.
    const Case cases[] = {
        { nullptr, {} },
        { "Frozen Spectra", {} },
        { "Glitch Stutter", { { "delayDiv", 2.0f, "1/4" }, { "outGain", -3.0f, "-3" }, { "delayPing", 0.0f, "off" } } },
        { nullptr, { { "grainSize", 333.0f, "333" }, { "scanRate", 5.0f, "5" } } },
    };

    int number = 0;
    for (const auto& c : cases)
    {
        // Names the files s0.state, s1.state and so on, one per case.
        const auto name = "s" + juce::String (number++) + ".state";
        juce::StringArray args { "state", "save", name };
        if (c.preset != nullptr)
            args.addArray (juce::StringArray { "--preset", c.preset });
        for (const auto& s : c.sets)
            args.addArray (juce::StringArray { "--set", juce::String (s.id) + "=" + s.text });

        SCOPED_TRACE (args.joinIntoString (" "));
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;

        // The expected block is built in this process the same way, preset first and then sets,
        // and saved through getStateInformation.
        MistvaleProcessor processor;
        if (c.preset != nullptr)
            mv::applyPreset (processor.parameters, mv::findPreset (c.preset));
        for (const auto& s : c.sets)
            mvtest::setParameter (processor, s.id, s.value);
        juce::MemoryBlock expected;
        processor.getStateInformation (expected);

        // Byte equality with the in-process block shows the file is exactly the processor's own
        // state block, with nothing added around it.
        EXPECT_TRUE (bytes (name) == expected) << "the file differs from getStateInformation's block";

        auto shown = showState (name);
        // Still all 33 parameters, whether or not they were touched.
        ASSERT_EQ (shown.size(), 33u);
        for (auto* p : processor.getParameters())
        {
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
            ASSERT_NE (parameter, nullptr);
            const auto& entry = shown[parameter->paramID];
            const float raw = mvtest::getParameter (processor, parameter->paramID.toRawUTF8());
            // The tolerance scales with the value: 3.33e-4 for grainSize at 333, and 1e-6 for any
            // value whose size is 1 or less.
            EXPECT_NEAR ((double) entry["value"], raw, 1.0e-6 * std::max (1.0f, std::abs (raw))) << parameter->paramID;
            EXPECT_EQ (entry["text"].toString(), parameter->getCurrentValueAsText()) << parameter->paramID;
            // The index is the parameter's position in the processor's list.
            EXPECT_EQ ((int) entry["index"], parameter->getParameterIndex());
        }
    }
}

TEST_F (Cli, StateShowRejectsWhatIsNotASavedState)
{
    // The first int is the header value the tool accepts; the next block changes it by one and is
    // refused for its header. The declared length of 20 covers the 18 bytes of cut-off XML plus
    // two zero bytes.
    juce::MemoryOutputStream brokenXml;
    brokenXml.writeInt (0x21324356);
    brokenXml.writeInt (20);
    brokenXml.write ("<PARAMS><PARAM id=", 18);
    brokenXml.writeByte (0);
    brokenXml.writeByte (0);

    juce::MemoryOutputStream wrongMagic;
    wrongMagic.writeInt (0x21324357);
    // The declared length of 10 is the nine characters of <PARAMS/> plus the terminating zero.
    wrongMagic.writeInt (10);
    wrongMagic.write ("<PARAMS/>", 9);
    wrongMagic.writeByte (0);

    // Deep enough to overflow the framework's recursive parser if it ever saw it.
    juce::String deepText;
    // 100000 nested opening tags, 300000 bytes in all, declared in full behind the accepted
    // header.
    for (int i = 0; i < 100000; ++i)
        deepText << "<a>";
    juce::MemoryOutputStream deep;
    deep.writeInt (0x21324356);
    deep.writeInt ((int) deepText.getNumBytesAsUTF8());
    deep.write (deepText.toRawUTF8(), deepText.getNumBytesAsUTF8());
    deep.writeByte (0);

    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
        const char* message;
    };

    // Every case must exit 1 with its phrase. The empty, plain-text, too-short and deeply nested
    // files share the general message; only the wrong header and the broken XML get their own.
    const Case cases[] = {
        { "empty.state", {}, "not a valid Mistvale state" },
        { "text.state", juce::MemoryBlock ("just some text", 14), "not a valid Mistvale state" },
        { "short.state", juce::MemoryBlock ("VC2!\x01\0\0\0", 8), "not a valid Mistvale state" },
        { "magic.state", wrongMagic.getMemoryBlock(), "lacks the state block header" },
        { "xml.state", brokenXml.getMemoryBlock(), "XML text does not parse" },
        { "deep.state", deep.getMemoryBlock(), "not a valid Mistvale state" },
    };

    for (const auto& c : cases)
    {
        // (replaceWithData deletes the file when given no bytes, hence create() for the empty one)
        ASSERT_TRUE (file (c.name).create().wasOk()
                     && (c.content.isEmpty() || file (c.name).replaceWithData (c.content.getData(), c.content.getSize())));
        // Nothing may reach stdout, so no partial listing is printed before the error.
        const auto result = run ({ "state", "show", c.name });
        EXPECT_EQ (result.status, 1) << c.name;
        EXPECT_TRUE (result.err.contains (c.message)) << c.name << ": " << result.err;
        EXPECT_EQ (result.out, "") << c.name;
    }

    const auto missing = run ({ "state", "show", "missing.state" });
    EXPECT_EQ (missing.status, 1);
    EXPECT_TRUE (missing.err.contains ("no such state file")) << missing.err;
}

TEST_F (Cli, OutOfRangeValuesAreClampedWithAWarning)
{
    const auto result = run (
        { "state", "save", "s.state", "--set", "outGain=-100", "--set", "freezeMode=7", "--set", "crushRate=900" });
    ASSERT_EQ (result.status, 0) << result.err;
    // The warning names the value as given, the range, and the value stored: here the lower end of
    // -24 to 12, with one decimal.
    EXPECT_TRUE (result.err.contains ("warning: outGain=-100 is outside its range -24 to 12; clamped to -24.0"))
        << result.err;
    EXPECT_TRUE (result.err.contains ("freezeMode=7 is outside")) << result.err;
    EXPECT_TRUE (result.err.contains ("crushRate=900 is outside")) << result.err;

    auto values = showState ("s.state");
    EXPECT_EQ ((double) values["outGain"]["value"], -24.0);
    // freezeMode=7 is clamped to its last choice, Spectral, which is raw value 2.
    EXPECT_EQ (values["freezeMode"]["text"].toString(), "Spectral");
    // crushRate=900 is clamped to 50, the top of its range.
    EXPECT_EQ ((double) values["crushRate"]["value"], 50.0);

    // The ends of a range are inside it, also where the decimal text is not exactly the stored float.
    const auto atTheEnds = run ({ "state", "save", "ends.state", "--set", "delayFb=0.95", "--set", "outGain=12" });
    ASSERT_EQ (atTheEnds.status, 0) << atTheEnds.err;
    EXPECT_FALSE (atTheEnds.err.contains ("warning")) << atTheEnds.err;
}

//==============================================================================
TEST_F (Cli, SettingsReachTheRender)
{
    // With mix at 0 the output is the dry input through tanh once the output gain's 20 ms ramp
    // from silence (960 samples at 48 kHz) is over, whatever the wet path does.
    constexpr int length = 24000;
    constexpr int rampLength = 960;
    writeSound ("in.wav", 2, 48000.0, length);

    struct Case
    {
        juce::StringArray args;
        bool expectDry;
    };

    // The dry cases have mix at 0 however it is reached. The others take the preset's mix, or a
    // later set of 0.5.
    const Case cases[] = {
        { { "--set", "mix=0" }, true },
        { { "--preset", "Octave Choir", "--set", "mix=0" }, true }, // the set wins over the preset's 0.75
        { { "--preset", "Octave Choir" }, false },
        { { "--set", "mix=0", "--set", "mix=0.5" }, false },
    };

    const auto input = readSound ("in.wav");
    for (const auto& c : cases)
    {
        // --tail 0 keeps the output exactly as long as the input, so the samples line up one for
        // one.
        juce::StringArray args { "render", "in.wav", "out.wav", "-y", "--tail", "0" };
        args.addArray (c.args);
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;

        const auto output = readSound ("out.wav");
        ASSERT_EQ (output.samples.getNumSamples(), length);

        // The largest difference from tanh of the dry input, over both channels, counted from the
        // end of the ramp.
        float largestDifference = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int n = rampLength; n < length; ++n)
                largestDifference = std::max (largestDifference,
                                              std::abs (output.samples.getSample (ch, n)
                                                        - std::tanh (input.samples.getSample (ch, n))));

        // 1e-6 allows for float rounding only, while 0.01 shows that the wet path really reached
        // the output.
        if (c.expectDry)
            EXPECT_LT (largestDifference, 1.0e-6f) << c.args.joinIntoString (" ");
        else
            EXPECT_GT (largestDifference, 0.01f) << c.args.joinIntoString (" ");
    }
}

TEST_F (Cli, AtAppliesAChangeBeforeTheFirstBlockFromItsTime)
{
    constexpr int length = 96000; // two seconds at 48 kHz
    constexpr int rampLength = 960;
    writeSound ("in.wav", 2, 48000.0, length);
    const auto input = readSound ("in.wav");
    // -24 dB as a linear factor: 10^(-24/20) ≈ 0.0631.
    const float gain = std::pow (10.0f, -24.0f / 20.0f);

    struct Case
    {
        const char* block;
        const char* at;
        int changeAt; // the first block start at or after the time
    };

    // With 700-sample blocks, 48000 / 700 ≈ 68.6, so the change lands on block 69 at 48300. At 0.5
    // s with 512, 24000 / 512 = 46.875, so block 47 at 24064.
    const Case cases[] = {
        { "512", "1:outGain=-24", 48128 },  // 48000 / 512 = 93.75, so block 94
        { "1000", "1:outGain=-24", 48000 }, // a block starts right on time
        { "700", "1:outGain=-24", 48300 },
        { "512", "0.5:outGain=-24", 24064 },
        // The time is rounded to a sample first: 512.6 samples is sample 513, so the next block;
        // 512.4 is sample 512, where a block starts.
        { "512", "0.0106791666666667:outGain=-24", 1024 },
        { "512", "0.010675:outGain=-24", 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.at) + " with blocks of " + c.block);
        const auto result = run (
            { "render", "in.wav", "out.wav", "-y", "--tail", "0", "--set", "mix=0", "--block", c.block, "--at", c.at });
        ASSERT_EQ (result.status, 0) << result.err;
        const auto output = readSound ("out.wav");
        ASSERT_EQ (output.samples.getNumSamples(), length);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* in = input.samples.getReadPointer (ch);
            const float* out = output.samples.getReadPointer (ch);
            // Before the change, the output is the dry input through tanh at full gain.
            for (int n = 0; n < c.changeAt; ++n)
                ASSERT_NEAR (out[n], std::tanh (in[n]), 1.0e-6f) << "full gain until the change, sample " << n;
            // The ramp's own 960 samples are skipped; after them the gain is exactly -24 dB.
            for (int n = c.changeAt + rampLength; n < length; ++n)
                ASSERT_NEAR (out[n], std::tanh (in[n] * gain), 1.0e-6f) << "-24 dB after its ramp, sample " << n;
        }

        // The same bytes as the change given at the sample of the block it lands on.
        const auto onTheBlock = juce::String ((double) c.changeAt / 48000.0, 15) + ":outGain=-24";
        ASSERT_EQ (run ({ "render", "in.wav", "onblock.wav", "-y", "--tail", "0", "--set", "mix=0", "--block", c.block,
                          "--at", onTheBlock })
                       .status,
                   0);
        EXPECT_TRUE (bytes ("out.wav") == bytes ("onblock.wav")) << onTheBlock;
    }
}

TEST_F (Cli, MonoInputGivesMonoOutput)
{
    // 0.1 s of mono at 44.1 kHz; the 0.1 s tail adds another 4410 samples.
    writeSound ("mono.wav", 1, 44100.0, 4410);
    const auto result = run ({ "render", "mono.wav", "out.wav", "--tail", "0.1", "--preset", "Reverse Swells" });
    ASSERT_EQ (result.status, 0) << result.err;
    // The summary the tool prints names the channel layout.
    EXPECT_TRUE (result.out.contains ("mono")) << result.out;

    const auto sound = readSound ("out.wav");
    EXPECT_EQ (sound.numChannels, 1);
    EXPECT_EQ (sound.samples.getNumSamples(), 4410 + 4410);
    EXPECT_GT (sound.samples.getMagnitude (0, 0, 4410), 0.01f);
}

//==============================================================================
TEST_F (Cli, BadInputExitsNonZeroWithOneLineAndWritesNothing)
{
    // One valid input, one with six channels, and two text files posing as a sound and a state, so
    // each case fails on exactly one thing.
    writeSound ("in.wav", 2, 44100.0, 4410);
    writeSound ("six.wav", 6, 44100.0, 441);
    ASSERT_TRUE (file ("notsound.wav").replaceWithText ("this is not a sound"));
    ASSERT_TRUE (file ("notastate.state").replaceWithText ("this is not a state"));

    struct Case
    {
        juce::StringArray args;
        int status;
        const char* message;
    };

    // In this table, status 2 marks errors in the command line itself. Status 1 marks errors about
    // files or their contents, e.g. a missing input or six channels.
    const Case cases[] = {
        { { "render", "missing.wav", "out.wav" }, 1, "no such input file" },
        { { "render", "notsound.wav", "out.wav" }, 1, "is not a sound file this tool can read" },
        { { "render", "six.wav", "out.wav" }, 1, "has 6 channels" },
        { { "render", "in.wav", "out.mp3" }, 2, "unsupported output format \".mp3\"" },
        { { "render", "in.wav", "out" }, 2, "without an extension" },
        { { "render", "in.wav", "missing-folder/out.wav" }, 1, "does not exist" },
        { { "render", "in.wav", "out.wav", "--set", "grainSise=100" },
          2,
          "unknown parameter ID \"grainSise\" (closest: grainSize)" },
        { { "render", "in.wav", "out.wav", "--set=mix=0.3e" }, 2, "mix takes a number, not \"0.3e\"" },
        { { "render", "in.wav", "out.wav", "--preset", "6" }, 2, "no preset number 6; the presets are numbered 0 to 5" },
        { { "render", "in.wav", "out.wav", "--fade-out", "-0.1" }, 2, "--fade-out can't be negative" },
        { { "render", "in.wav", "out.wav", "--jobs", "2" }, 2, "--jobs goes with --out-dir" },
        { { "render", "in.wav", "--out-dir", "o", "--format", "mp3" }, 2, "--format takes wav, aiff, flac or ogg" },
        { { "render", "in.wav", "--out-dir", "o", "--jobs", "0" }, 2, "--jobs takes a whole number" },
        { { "render", "--demo", "--out-dir", "o" }, 2, "--demo renders one OUTPUT file" },
        { { "render", "in.wav", "out.wav", "--set", "delyTime=100" }, 2, "(closest: delayTime)" },
        { { "render", "in.wav", "out.wav", "--set", "freezeMode=Frozen" }, 2, "no choice \"Frozen\" for freezeMode" },
        { { "render", "in.wav", "out.wav", "--set", "freezeMode=1.5" }, 2, "no choice \"1.5\" for freezeMode" },
        { { "render", "in.wav", "out.wav", "--set", "delayPing=maybe" }, 2, "delayPing is a switch" },
        { { "render", "in.wav", "out.wav", "--set", "mix=lots" }, 2, "mix takes a number, not \"lots\"" },
        { { "render", "in.wav", "out.wav", "--set", "mix=0x10" }, 2, "mix takes a number" },
        { { "render", "in.wav", "out.wav", "--set", "crushRate=2.5" }, 2, "crushRate takes a whole number" },
        { { "render", "in.wav", "out.wav", "--set", "mix" }, 2, "--set expects ID=VALUE" },
        { { "render", "in.wav", "out.wav", "--at", "soon:mix=0" }, 2, "--at expects SECONDS:ID=VALUE" },
        { { "render", "in.wav", "out.wav", "--at", "1:nope=1" }, 2, "unknown parameter ID \"nope\"" },
        { { "render", "in.wav", "out.wav", "--preset", "Shimmer" }, 2, "unknown preset \"Shimmer\"" },
        { { "render", "in.wav", "out.wav", "--preset", "Init pad" }, 2, "\"Endless Shimmer Pad\", \"Frozen Spectra\"" },
        { { "render", "in.wav", "out.wav", "--block", "0" }, 2, "--block must be at least 1" },
        { { "render", "in.wav", "out.wav", "--block", "-512" }, 2, "--block must be at least 1" },
        { { "render", "in.wav", "out.wav", "--block", "64.5" }, 2, "--block takes a whole number" },
        { { "render", "in.wav", "out.wav", "--tail", "-1" }, 2, "--tail can't be negative" },
        { { "render", "in.wav", "out.wav", "--tail", "3601" }, 2, "--tail takes at most 3600 seconds" },
        { { "render", "in.wav", "out.wav", "--warm-up", "-0.5" }, 2, "--warm-up can't be negative" },
        { { "render", "in.wav", "out.wav", "--warm-up", "1e300" }, 2, "--warm-up takes at most 3600 seconds" },
        { { "render", "in.wav", "out.wav", "--bpm", "0" }, 2, "--bpm must be above 0" },
        { { "render", "in.wav", "out.wav", "--bpm", "fast" }, 2, "--bpm expects a number" },
        { { "render", "in.wav", "out.wav", "--bits", "12" }, 2, "--bits takes 16, 24 or 32f" },
        { { "render", "in.wav", "out.flac", "--bits", "32f" }, 2, "can't hold 32-bit float samples" },
        { { "render", "in.wav", "out.aiff", "--bits", "32f" }, 2, "can't hold 32-bit float samples" },
        { { "render", "in.wav", "out.wav", "--loud" }, 2, "unknown option --loud" },
        { { "render", "in.wav", "out.wav", "--preset" }, 2, "--preset needs a value" },
        { { "render", "in.wav", "out.wav", "--tail", "1", "--tail", "2" }, 2, "--tail is given more than once" },
        { { "render", "in.wav" }, 2, "render needs an INPUT and an OUTPUT" },
        { { "render", "--demo" }, 2, "render needs one OUTPUT" },
        { { "render", "in.wav", "out.wav", "--state", "notastate.state" }, 1, "is not a valid Mistvale state" },
        { { "render", "in.wav", "out.wav", "--state", "missing.state" }, 1, "no such state file" },
        { { "rendr", "in.wav", "out.wav" }, 2, "unknown command \"rendr\" (closest: render)" },
        { { "--frobnicate" }, 2, "unknown option \"--frobnicate\"" },
        { { "params", "--yaml" }, 2, "unknown option --yaml" },
        { { "presets", "extra" }, 2, "unexpected \"extra\"" },
        { { "state" }, 2, "state needs an action" },
        { { "state", "load", "x.state" }, 2, "unknown state action \"load\"" },
        { { "state", "save", "out.state", "--set", "pitch=high" }, 2, "pitch takes a number" },
        { { "state", "save", "out.state", "--preset", "nope" }, 2, "unknown preset" },
        { { "snapshot", "out.jpg" }, 2, "name the file .png" },
        { { "snapshot", "out.png", "--input", "missing.wav" }, 1, "no such input file" },
        { { "snapshot", "out.png", "--set", "mix=2x" }, 2, "mix takes a number" },
    };

    // Taken once: no failing command may add or remove anything in the folder.
    const auto before = listing();
    for (const auto& c : cases)
    {
        const auto command = c.args.joinIntoString (" ");
        const auto result = run (c.args);
        EXPECT_EQ (result.status, c.status) << command;
        EXPECT_TRUE (result.err.contains (c.message)) << command << "\n" << result.err;
        EXPECT_TRUE (result.err.startsWith ("mistvale-cli: error: ")) << command << "\n" << result.err;
        // Exactly one line on stderr once trailing newlines are trimmed.
        EXPECT_EQ (juce::StringArray::fromLines (result.err.trimEnd()).size(), 1) << command << "\n" << result.err;
        EXPECT_EQ (result.out, "") << command;
        EXPECT_TRUE (listing() == before) << command << " left a file behind";
    }
}

TEST_F (Cli, ExistingFilesAreKeptUnlessOverwriteIsAsked)
{
    writeSound ("in.wav", 2, 44100.0, 4410);
    const auto inputBytes = bytes ("in.wav");
    ASSERT_TRUE (file ("out.wav").replaceWithText ("keep me"));
    ASSERT_TRUE (file ("out.state").replaceWithText ("keep me too"));
    ASSERT_TRUE (file ("out.png").replaceWithText ("and me"));
    // link.wav is a symbolic link to in.wav, so writing to it would write the input through the
    // link.
    ASSERT_TRUE (file ("in.wav").createSymbolicLink (file ("link.wav"), true));

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };

    // Every command fails: either an existing output without -y, or, with -y, another error found
    // before anything is written.
    const Case cases[] = {
        { { "render", "in.wav", "out.wav" }, "already exists; add -y (--overwrite)" },
        { { "render", "in.wav", "out.wav", "-y", "--set", "nothing=1" }, "unknown parameter ID" }, // fails before writing
        { { "render", "in.wav", "out.wav", "-y", "--bits", "8" }, "--bits takes" },
        { { "render", "in.wav", "in.wav", "-y" }, "refusing to write over the input file" },
        { { "render", "in.wav", "link.wav", "--overwrite" }, "refusing to write over the input file" },
        { { "state", "save", "out.state" }, "already exists" },
        { { "snapshot", "out.png" }, "already exists" },
        { { "snapshot", "out.png", "-y", "--state", "out.png" }, "refusing to write over the input file" },
    };

    const auto before = listing();
    for (const auto& c : cases)
    {
        const auto command = c.args.joinIntoString (" ");
        const auto result = run (c.args);
        EXPECT_NE (result.status, 0) << command;
        EXPECT_TRUE (result.err.contains (c.message)) << command << "\n" << result.err;
        // Every kept file's content is checked after every case, so a failing command that still
        // touched a file shows here.
        EXPECT_EQ (file ("out.wav").loadFileAsString(), "keep me") << command;
        EXPECT_EQ (file ("out.state").loadFileAsString(), "keep me too") << command;
        EXPECT_EQ (file ("out.png").loadFileAsString(), "and me") << command;
        EXPECT_TRUE (bytes ("in.wav") == inputBytes) << command;
        EXPECT_TRUE (listing() == before) << command << " left a file behind";
    }

    // The same three outputs, replaced with -y or --overwrite, must succeed.
    for (const auto& args : { juce::StringArray { "render", "in.wav", "out.wav", "-y", "--tail", "0" },
                              juce::StringArray { "state", "save", "out.state", "--overwrite" },
                              juce::StringArray { "snapshot", "out.png", "-y", "--input", "in.wav" } })
    {
        const auto result = run (args);
        EXPECT_EQ (result.status, 0) << args.joinIntoString (" ") << "\n" << result.err;
    }

    EXPECT_EQ (readSound ("out.wav").samples.getNumSamples(), 4410);
    // The replaced state now passes the tool's own state-block check.
    EXPECT_EQ (mv::checkStateBlock (bytes ("out.state").getData(), (int) bytes ("out.state").getSize()),
               mv::StateCheck::accepted);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (file ("out.png")).isValid());
    // Replacing changed the files' contents only, not the set of names in the folder.
    EXPECT_TRUE (listing() == before) << "only the three outputs were replaced";
}

//==============================================================================
TEST_F (Cli, ParamsListsTheProcessorsOwnParameters)
{
    const auto result = run ({ "params", "--json" });
    ASSERT_EQ (result.status, 0) << result.err;
    const auto json = juce::JSON::parse (result.out);
    const auto* list = json.getArray();
    ASSERT_NE (list, nullptr) << result.out;

    MistvaleProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (list->size(), parameters.size());
    // 33 both in the JSON and in the processor, so a parameter added to one and not the other
    // fails here.
    ASSERT_EQ (list->size(), 33);

    for (int i = 0; i < list->size(); ++i)
    {
        const auto& entry = (*list)[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        const auto& range = parameter->getNormalisableRange();
        SCOPED_TRACE (parameter->paramID);

        EXPECT_EQ ((int) entry["index"], i);
        EXPECT_EQ (entry["id"].toString(), parameter->paramID);
        EXPECT_EQ (entry["name"].toString(), parameter->getName (100));
        EXPECT_NEAR ((double) entry["min"], range.start, 1.0e-6);
        EXPECT_NEAR ((double) entry["max"], range.end, 1.0e-6);
        EXPECT_NEAR ((double) entry["step"], range.interval, 1.0e-6);
        EXPECT_NEAR ((double) entry["skew"], range.skew, 1.0e-6);
        // A looser tolerance for the default, which passes through a normalised value and back.
        EXPECT_NEAR ((double) entry["default"], rawDefault (*parameter), 1.0e-5);
        // A fresh processor sits at its defaults, so its current text is the default text.
        EXPECT_EQ (entry["defaultText"].toString(), parameter->getCurrentValueAsText());

        const auto kind = entry["kind"].toString();
        // Choice is tested before the other kinds. Only choices carry a choices array; for the
        // rest the field is void.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            EXPECT_EQ (kind, "choice");
            juce::StringArray items;
            for (const auto& item : *entry["choices"].getArray())
                items.add (item.toString());
            EXPECT_EQ (items, choice->choices);
        }
        else
        {
            EXPECT_TRUE (entry["choices"].isVoid());
            if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
                EXPECT_EQ (kind, "bool");
            else if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr)
                EXPECT_EQ (kind, "int");
            else
                EXPECT_EQ (kind, "float");
        }
    }

    // The table shows one line per parameter under a header, each starting with its index and ID.
    const auto table = run ({ "params" });
    ASSERT_EQ (table.status, 0) << table.err;
    const auto lines = juce::StringArray::fromLines (table.out.trimEnd());
    // A header line plus one line per parameter: 1 + 33 = 34.
    ASSERT_EQ (lines.size(), 34);
    for (int i = 0; i < parameters.size(); ++i)
    {
        // Split on whitespace with empty tokens removed, so the padding between columns doesn't
        // matter.
        auto tokens = juce::StringArray::fromTokens (lines[i + 1], false);
        tokens.removeEmptyStrings();
        EXPECT_EQ (tokens[0], juce::String (i));
        EXPECT_EQ (tokens[1], dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i])->paramID);
    }
}

TEST_F (Cli, PresetsListsTheFactoryPresets)
{
    const auto result = run ({ "presets", "--json" });
    ASSERT_EQ (result.status, 0) << result.err;
    const auto json = juce::JSON::parse (result.out);
    const auto* list = json.getArray();
    ASSERT_NE (list, nullptr) << result.out;

    const auto& presets = mv::presets();
    // Every factory preset appears once, in order, with its values in the same order as the preset
    // holds them.
    ASSERT_EQ ((size_t) list->size(), presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& entry = (*list)[(int) i];
        EXPECT_EQ (entry["name"].toString(), presets[i].name);
        const auto* values = entry["values"].getArray();
        ASSERT_NE (values, nullptr);
        ASSERT_EQ ((size_t) values->size(), presets[i].values.size()) << presets[i].name;
        for (size_t k = 0; k < presets[i].values.size(); ++k)
        {
            EXPECT_EQ ((*values)[(int) k]["id"].toString(), presets[i].values[k].first);
            EXPECT_NEAR ((double) (*values)[(int) k]["value"], presets[i].values[k].second, 1.0e-6);
        }
    }

    const auto text = run ({ "presets" });
    ASSERT_EQ (text.status, 0) << text.err;
    for (const auto& preset : presets)
        EXPECT_TRUE (text.out.contains (preset.name)) << preset.name;
    // The plain listing shows choice values by their text, not by their index.
    EXPECT_TRUE (text.out.contains ("freezeMode=Spectral")) << "choices are shown by their text";
}

TEST_F (Cli, UserPresetsAreSavedListedAndRenderedByName)
{
    // Saved from a factory preset with changes and from a state file; then listed after the factory
    // presets, and rendered by name exactly as the same settings given directly.
    const juce::StringArray settings { "--preset", "Frozen Spectra", "--set", "revMix=0.3",
                                       "--set",    "pitch=-5",       "--set", "grainShape=Tukey" };
    // The name holds a slash and ../. The saved file below replaces each / with _, so the name
    // can't reach outside the category folder, while listings keep the name as it was given.
    auto save = run (joined ({ "preset", "save", "Glass/Pad ../x", "--category", "Pads" }, settings));
    ASSERT_EQ (save.status, 0) << save.err;
    EXPECT_TRUE (save.out.contains ("saved the preset")) << save.out;
    const auto saved = presetFolder().getChildFile ("Pads/Glass_Pad .._x.mvpreset");
    // The category Pads becomes a subfolder of the preset folder.
    ASSERT_TRUE (saved.existsAsFile()) << save.out;

    ASSERT_EQ (run ({ "state", "save", "odd.mistvale", "--set", "mix=0.123", "--set", "delayDiv=1/8T" }).status, 0);
    // A second user preset, made from a state file with no factory preset.
    ASSERT_EQ (run ({ "preset", "save", "From state", "--state", "odd.mistvale" }).status, 0);

    // The same name again is refused without -y, and the file kept; with -y it is replaced.
    const auto before = saved.loadFileAsString();
    const auto again = run ({ "preset", "save", "Glass/Pad ../x", "--category", "Pads", "--set", "mix=0" });
    // Status 1, and the existing file's text is unchanged.
    EXPECT_EQ (again.status, 1);
    EXPECT_TRUE (again.err.contains ("add -y")) << again.err;
    EXPECT_EQ (saved.loadFileAsString(), before);

    // A damaged file in the folder is named with its reason, and the rest still listed.
    ASSERT_TRUE (presetFolder().getChildFile ("Pads/broken.mvpreset").replaceWithText ("<MistvalePreset format=\"9\"/>"));

    const auto listing = run ({ "presets", "--json" });
    ASSERT_EQ (listing.status, 0) << listing.err;
    EXPECT_TRUE (listing.err.contains ("broken.mvpreset")) << listing.err;
    EXPECT_TRUE (listing.err.contains ("newer")) << listing.err;
    const auto json = juce::JSON::parse (listing.out);
    const auto* list = json.getArray();
    ASSERT_NE (list, nullptr);
    const auto factoryCount = (int) mv::presets().size();
    // The two saved presets follow the factory ones; the broken file is not listed.
    ASSERT_EQ (list->size(), factoryCount + 2) << listing.out;
    for (int i = 0; i < factoryCount; ++i)
        EXPECT_EQ ((*list)[i]["kind"].toString(), "factory");
    // User presets come in path order: From state before Pads/Glass/Pad ../x.
    EXPECT_EQ ((*list)[factoryCount]["path"].toString(), "From state");
    EXPECT_EQ ((*list)[factoryCount + 1]["path"].toString(), "Pads/Glass/Pad ../x");
    EXPECT_EQ ((*list)[factoryCount + 1]["kind"].toString(), "user");
    // A user preset stores every parameter, not only the changed ones.
    EXPECT_EQ ((*list)[factoryCount + 1]["values"].getArray()->size(), mv::kNumParameters);

    const auto names = run ({ "presets", "--names" });
    // --names prints one path per line, with the user presets last.
    EXPECT_TRUE (names.out.endsWith ("From state\nPads/Glass/Pad ../x\n")) << names.out;

    // Rendered by path, by name alone (any case) and as the settings themselves: the same bytes.
    const juce::StringArray render { "render", "--demo", "--tail", "1", "--bpm", "97" };
    // direct.wav uses the settings themselves. The other two name the saved preset by its full
    // path, and by its name alone in another case.
    ASSERT_EQ (run (joined (joined (render, { "direct.wav" }), settings)).status, 0);
    const auto byPath = run (joined (render, { "by-path.wav", "--preset", "Pads/Glass/Pad ../x" }));
    ASSERT_EQ (byPath.status, 0) << byPath.err;
    ASSERT_EQ (run (joined (render, { "by-name.wav", "--preset", "glass/pad ../X" })).status, 0);
    EXPECT_TRUE (bytes ("direct.wav") == bytes ("by-path.wav"));
    EXPECT_TRUE (bytes ("direct.wav") == bytes ("by-name.wav"));

    // A user preset sets every parameter: a state loaded before it leaves no trace.
    ASSERT_EQ (run ({ "state", "save", "other.mistvale", "--set", "mix=0.9", "--set", "pitch=7" }).status, 0);
    // state.wav loads odd.mistvale. from-state.wav loads other.mistvale and then the preset made
    // from odd.mistvale, so equal bytes show the preset overwrote every value other.mistvale set.
    ASSERT_EQ (run (joined (render, { "state.wav", "--state", "odd.mistvale" })).status, 0);
    ASSERT_EQ (run (joined (render, { "from-state.wav", "--state", "other.mistvale", "--preset", "From state" })).status,
               0);
    EXPECT_TRUE (bytes ("state.wav") == bytes ("from-state.wav"));

    // A name that is neither a factory nor a user preset says where user presets are looked for.
    const auto unknown = run (joined (render, { "none.wav", "--preset", "Nothing Like It" }));
    // Status 2, and no output file is made.
    EXPECT_EQ (unknown.status, 2);
    EXPECT_TRUE (unknown.err.contains ("user preset")) << unknown.err;
    EXPECT_FALSE (file ("none.wav").exists());
}

TEST_F (Cli, HelpIsThereForEveryCommand)
{
    struct Case
    {
        juce::StringArray args;
        const char* usage;
    };

    // Each command's help, asked for by flag or through help. -h after an unknown option still
    // prints help rather than the error.
    const Case cases[] = {
        { { "--help" }, "Usage: mistvale-cli <command>" },
        { { "-h" }, "Usage: mistvale-cli <command>" },
        { { "help" }, "Usage: mistvale-cli <command>" },
        { { "help", "render" }, "Usage: mistvale-cli render" },
        { { "render", "--help" }, "Usage: mistvale-cli render" },
        { { "render", "in.wav", "out.wav", "--bogus", "-h" }, "Usage: mistvale-cli render" },
        { { "params", "-h" }, "Usage: mistvale-cli params" },
        { { "presets", "--help" }, "Usage: mistvale-cli presets" },
        { { "state", "--help" }, "Usage: mistvale-cli state" },
        { { "state", "show", "--help" }, "Usage: mistvale-cli state" },
        { { "preset", "--help" }, "Usage: mistvale-cli preset save" },
        { { "preset", "save", "-h" }, "Usage: mistvale-cli preset save" },
        { { "snapshot", "--help" }, "Usage: mistvale-cli snapshot" },
    };

    for (const auto& c : cases)
    {
        const auto result = run (c.args);
        EXPECT_EQ (result.status, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (result.out.startsWith (c.usage)) << c.args.joinIntoString (" ") << "\n" << result.out;
        // Help goes to stdout with status 0 and nothing on stderr.
        EXPECT_EQ (result.err, "");
    }

    // With no arguments, the general usage goes to stderr with status 2, as an error.
    const auto bare = run ({});
    EXPECT_EQ (bare.status, 2);
    EXPECT_TRUE (bare.err.startsWith ("Usage: mistvale-cli <command>"));
}

//==============================================================================
TEST_F (Cli, SnapshotDrawsTheEditorIntoAPng)
{
    writeSound ("mono.wav", 1, 44100.0, 22050);

    // The editor is created in this process only to learn its size, which the snapshot must match.
    MistvaleProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    const int width = editor->getWidth();
    const int height = editor->getHeight();
    // When JUCE's generic editor is returned, the fixed 900 x 800 size is not checked.
    const bool isOwnEditor = dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()) == nullptr;
    processor.editorBeingDeleted (editor.get());
    editor.reset();

    if (isOwnEditor)
    {
        EXPECT_EQ (width, 900);
        EXPECT_EQ (height, 800);
    }

    for (const auto& args :
         { juce::StringArray { "snapshot", "a.png", "--preset", "Frozen Spectra" },
           juce::StringArray { "snapshot", "b.png", "--input", "mono.wav", "--set", "freezeMode=Time" } })
    {
        const auto name = args[1];
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;
        // The tool reports the size it drew as W x H.
        EXPECT_TRUE (result.out.contains (juce::String (width) + " x " + juce::String (height))) << result.out;

        const auto data = bytes (name);
        ASSERT_GT (data.getSize(), 8u);
        // The eight-byte signature every PNG file starts with.
        EXPECT_EQ (std::memcmp (data.getData(), "\x89PNG\r\n\x1a\n", 8), 0) << name;

        const auto image = juce::ImageFileFormat::loadFrom (file (name));
        ASSERT_TRUE (image.isValid()) << name;
        EXPECT_EQ (image.getWidth(), width);
        EXPECT_EQ (image.getHeight(), height);

        // A drawn editor has more than a background: sample a grid and expect several colours.
        std::set<juce::uint32> colours;
        // Samples every 16th pixel in both directions. More than four distinct colours rules out a
        // blank or single-colour image.
        for (int y = 0; y < image.getHeight(); y += 16)
            for (int x = 0; x < image.getWidth(); x += 16)
                colours.insert (image.getPixelAt (x, y).getARGB());
        EXPECT_GT (colours.size(), 4u) << name;
    }
}

//==============================================================================
TEST_F (Cli, NamesMatchWhateverTheirCaseAndPresetsByNumber)
{
    // Each pair must save the same state, byte for byte.
    struct Case
    {
        juce::StringArray given;
        juce::StringArray exact;
    };

    // Preset numbers count from 0 in the factory list: 0 is Init and 3 is Glitch Stutter.
    const Case cases[] = {
        { { "--preset", "glitch STUTTER" }, { "--preset", "Glitch Stutter" } },
        { { "--preset", "3" }, { "--preset", "Glitch Stutter" } },
        { { "--preset", "0" }, { "--preset", "Init" } },
        { { "--set", "FREEZEMODE=spectral" }, { "--set", "freezeMode=Spectral" } },
        { { "--set", "delayping=OFF", "--set", "scanSync=Yes" }, { "--set", "delayPing=off", "--set", "scanSync=on" } },
        { { "--set", "scanrate=1 BAR", "--set", "DelayDiv=1/8t" },
          { "--set", "scanRate=1 bar", "--set", "delayDiv=1/8T" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given.joinIntoString (" "));
        // -y because both files are rewritten in every case.
        juce::StringArray given { "state", "save", "given.mistvale", "-y" },
            exact { "state", "save", "exact.mistvale", "-y" };
        given.addArray (c.given);
        exact.addArray (c.exact);

        const auto first = run (given);
        ASSERT_EQ (first.status, 0) << first.err;
        ASSERT_EQ (run (exact).status, 0);
        EXPECT_TRUE (bytes ("given.mistvale") == bytes ("exact.mistvale"));
    }

    // Messages use the parameter's own spelling.
    const auto clamped = run ({ "state", "save", "c.mistvale", "--set", "OUTGAIN=-100" });
    ASSERT_EQ (clamped.status, 0) << clamped.err;
    EXPECT_TRUE (clamped.err.contains ("outGain=-100 is outside its range")) << clamped.err;
}

TEST_F (Cli, QuietPrintsNothingButErrors)
{
    writeSound ("in.wav", 2, 44100.0, 4410);

    struct Case
    {
        juce::StringArray args;
        int status;
        bool expectError;
    };

    // The freezing preset would also warn without -q.
    const Case cases[] = {
        { { "render", "in.wav", "out.wav", "-q", "--tail", "0.1", "--preset", "Frozen Spectra" }, 0, false },
        { { "render", "in.wav", "--out-dir", "batch", "--quiet", "--tail", "0.1", "--preset", "1" }, 0, false },
        { { "snapshot", "out.png", "-q", "--input", "in.wav", "--preset", "Frozen Spectra" }, 0, false },
        { { "state", "save", "out.mistvale", "-q" }, 0, false },
        { { "render", "in.wav", "out.wav", "-q" }, 1, true }, // exists now
    };

    for (const auto& c : cases)
    {
        const auto command = c.args.joinIntoString (" ");
        const auto result = run (c.args);
        EXPECT_EQ (result.status, c.status) << command << "\n" << result.err;
        EXPECT_EQ (result.out, "") << command;
        if (c.expectError)
            EXPECT_TRUE (result.err.startsWith ("mistvale-cli: error: ")) << command << "\n" << result.err;
        else
            EXPECT_EQ (result.err, "") << command;
    }
    // The quiet batch still wrote its output, in the batch folder.
    EXPECT_TRUE (file ("batch/in.wav").existsAsFile());
}

TEST_F (Cli, FreezeBeforeAudioIsWarnedAboutOnce)
{
    writeSound ("in.wav", 2, 48000.0, 4800);
    // A state holding Frozen Spectra's freeze, for the case that loads it.
    ASSERT_EQ (run ({ "state", "save", "frozen.mistvale", "--preset", "Frozen Spectra" }).status, 0);

    struct Case
    {
        juce::StringArray args;
        const char* warning; // nullptr: none
    };

    // Preset 1 is Endless Shimmer Pad, so the batch case names it in its warning.
    const Case cases[] = {
        { { "render", "in.wav", "out.wav", "--preset", "Endless Shimmer Pad" },
          "freezeMode=Time is engaged by the preset \"Endless Shimmer Pad\" before any audio is recorded" },
        { { "render", "in.wav", "out.wav", "--preset", "frozen spectra" },
          "freezeMode=Spectral is engaged by the preset \"Frozen Spectra\"" },
        { { "render", "in.wav", "out.wav", "--set", "freezemode=time" }, "engaged by --set freezemode=time" },
        { { "render", "in.wav", "out.wav", "--state", "frozen.mistvale" },
          "engaged by the state file \"frozen.mistvale\"" },
        { { "render", "in.wav", "out.wav", "--at", "0:freezeMode=2" }, "engaged by --at 0:freezeMode=2" },
        { { "render", "in.wav", "--out-dir", "o", "--preset", "1" }, "engaged by the preset \"Endless Shimmer Pad\"" },
        { { "snapshot", "out.png", "--input", "in.wav", "--preset", "Frozen Spectra" },
          "engaged by the preset \"Frozen Spectra\"" },
        // The remedy itself, and presets that leave the freeze off, say nothing.
        { { "render", "in.wav", "out.wav", "--preset", "Endless Shimmer Pad", "--set", "freezeMode=Off", "--at",
            "0.05:freezeMode=Time" },
          nullptr },
        { { "render", "in.wav", "out.wav", "--state", "frozen.mistvale", "--preset", "Glitch Stutter" }, nullptr },
        { { "render", "in.wav", "out.wav", "--preset", "Frozen Spectra", "--at", "0:freezeMode=Off" }, nullptr },
        // A freeze at the first sample after the start comes after one block of audio.
        { { "render", "in.wav", "out.wav", "--at", "0.0000208333333:freezeMode=Time" }, nullptr },
        { { "snapshot", "out.png", "--input", "in.wav", "--preset", "Octave Choir" }, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto command = c.args.joinIntoString (" ");
        auto args = c.args;
        // Every command gets -y and --tail 0; the snapshot drops the last two arguments, --tail 0,
        // and keeps -y.
        args.addArray ({ "-y", "--tail", "0" });
        if (args[0] == "snapshot")
            args.removeRange (args.size() - 2, 2);

        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << command << "\n" << result.err;
        if (c.warning == nullptr)
        {
            EXPECT_EQ (result.err, "") << command;
            continue;
        }

        const auto lines = juce::StringArray::fromLines (result.err.trimEnd());
        // One warning line only, even for a batch or for a freeze engaged from several sources.
        EXPECT_EQ (lines.size(), 1) << command << "\n" << result.err;
        EXPECT_TRUE (lines[0].startsWith ("mistvale-cli: warning: ")) << command << "\n" << result.err;
        EXPECT_TRUE (lines[0].contains (c.warning)) << command << "\n" << result.err;
        // Every warning names the remedy, a timed change of freezeMode.
        EXPECT_TRUE (lines[0].contains ("--at SECONDS:freezeMode=")) << "names the remedy: " << result.err;
    }
}

TEST_F (Cli, FadeOutTouchesOnlyTheTail)
{
    // A Time freeze engaged once the input has been recorded sustains through the whole tail.
    constexpr int inputLength = 24000;
    constexpr int tailLength = 24000;
    writeSound ("in.wav", 2, 48000.0, inputLength);
    // The freeze is off at the start and engaged at 0.3 s, so the tail sustains. Each render
    // inserts its output name after in.wav.
    const juce::StringArray sustaining {
        "render", "in.wav",         "-y",   "--preset",           "Endless Shimmer Pad",
        "--set",  "freezeMode=Off", "--at", "0.3:freezeMode=Time"
    };

    auto render = [&] (const juce::String& output, const juce::StringArray& extra) {
        auto args = sustaining;
        args.insert (2, output);
        args.addArray (extra);
        const auto result = run (args);
        EXPECT_EQ (result.status, 0) << result.err;
        // Returns the decoded samples. If the run failed, that is recorded, and readSound then
        // reports the file as unreadable.
        return readSound (output).samples;
    };

    // The reference with no fade, the same length as each faded render.
    const auto plain = render ("plain.wav", { "--tail", "0.5", "--fade-out", "0" });
    ASSERT_EQ (plain.getNumSamples(), inputLength + tailLength);
    // The last 2400 samples (50 ms) must be audible before any fade, or the fade checks would pass
    // on silence.
    ASSERT_GT (plain.getMagnitude (plain.getNumSamples() - 2400, 2400), 0.01f) << "the tail must not be silent already";

    struct Case
    {
        juce::StringArray extra;
        int fadeLength;
    };

    // 0.2 s is 9600 samples. 5 s is longer than the tail, so the fade covers the 24000 tail
    // samples and no more.
    const Case cases[] = {
        { {}, 2400 }, // the default 50 ms
        { { "--fade-out", "0.2" }, 9600 },
        { { "--fade-out", "5" }, tailLength }, // never into the input's own length
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.extra.joinIntoString (" "));
        auto extra = c.extra;
        extra.addArray ({ "--tail", "0.5" });
        const auto faded = render ("faded.wav", extra);
        ASSERT_EQ (faded.getNumSamples(), plain.getNumSamples());

        const int fadeStart = plain.getNumSamples() - c.fadeLength;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* a = plain.getReadPointer (ch);
            const float* b = faded.getReadPointer (ch);
            for (int n = 0; n < fadeStart; ++n)
                ASSERT_EQ (a[n], b[n]) << "before the fade, sample " << n;
            for (int n = fadeStart; n < plain.getNumSamples(); ++n)
                ASSERT_LE (std::abs (b[n]), std::abs (a[n])) << "in the fade, sample " << n;
            EXPECT_EQ (b[plain.getNumSamples() - 1], 0.0f) << "silent on the last sample";
            // A tenth of the fade before the end, e.g. 240 samples for the default 2400, the
            // output must be below 5% of the unfaded sample, plus a tiny floor for near-zero
            // samples.
            EXPECT_LT (std::abs (b[plain.getNumSamples() - c.fadeLength / 10]),
                       0.05f * std::abs (a[plain.getNumSamples() - c.fadeLength / 10]) + 1.0e-6f);
        }
    }

    // Without a tail there is nothing to fade: the output is the processor's own.
    render ("none.wav", { "--tail", "0", "--fade-out", "0" });
    render ("default.wav", { "--tail", "0" });
    EXPECT_TRUE (bytes ("none.wav") == bytes ("default.wav"));
}

TEST_F (Cli, BatchRendersEveryFileAsASingleRenderWould)
{
    writeSound ("mono44.wav", 1, 44100.0, 22050);
    writeSound ("stereo48.wav", 2, 48000.0, 24000);
    writeSound ("stereo44.wav", 2, 44100.0, 11025);
    writeSound ("mono48.wav", 1, 48000.0, 9600);
    ASSERT_TRUE (file ("broken.wav").replaceWithText ("not a sound at all"));
    // broken.wav sits between good files, so a failure in the middle must not stop the files after
    // it.
    const juce::StringArray inputs { "mono44.wav", "stereo48.wav", "broken.wav", "stereo44.wav", "mono48.wav" };
    const juce::StringArray settings { "--preset", "Glitch Stutter",     "--bpm", "100", "--tail", "0.5",
                                       "--at",     "0.1:freezeMode=Time" };

    // Runs once writing each input's own format, and once converting every input to Ogg.
    for (const juce::String format : { "", "ogg" })
    {
        SCOPED_TRACE ("format: " + format);
        auto args = juce::StringArray { "render" };
        args.addArray (inputs);
        args.addArray ({ "--out-dir", "out", "--jobs", "2" });
        if (format.isNotEmpty())
            args.addArray ({ "--format", format });
        args.addArray (settings);

        const auto batch = run (args);
        // Status 1 because one file failed, though four were rendered.
        EXPECT_EQ (batch.status, 1) << "a file failed";
        EXPECT_TRUE (batch.err.contains ("error: broken.wav: ")) << batch.err;
        EXPECT_TRUE (batch.err.contains ("is not a sound file")) << batch.err;
        EXPECT_TRUE (batch.out.contains ("rendered 4 of 5 files")) << batch.out;
        EXPECT_TRUE (batch.out.contains ("1 failed: broken.wav")) << batch.out;

        const auto extension = format.isEmpty() ? juce::String (".wav") : "." + format;
        for (const auto& input : inputs)
        {
            // The output name is the input's base name with the chosen extension, e.g. mono44.ogg.
            const auto name = juce::File::createFileWithoutCheckingPath (input).getFileNameWithoutExtension() + extension;
            if (input == "broken.wav")
            {
                EXPECT_FALSE (file ("out/" + name).exists());
                continue;
            }

            // Each good file is also rendered alone with the same settings, and the batch output
            // must match it byte for byte.
            auto single = juce::StringArray { "render", input, "single" + extension, "-y" };
            single.addArray (settings);
            const auto result = run (single);
            ASSERT_EQ (result.status, 0) << result.err;
            EXPECT_TRUE (bytes ("out/" + name) == bytes ("single" + extension))
                << name << " differs from its single render";
        }

        // The wildcard .* matches hidden names, such as a leftover .NAME.partial.
        const auto leftovers = dir.getChildFile ("out").findChildFiles (juce::File::findFiles, false, ".*");
        EXPECT_TRUE (leftovers.isEmpty()) << "no partial files";
        // Removed so the next format starts with no existing outputs.
        dir.getChildFile ("out").deleteRecursively();
    }

    // The format is named in any case; the extension written is lower case.
    const auto flac = run ({ "render", "mono48.wav", "--out-dir", "upper", "--format", "FLAC", "--tail", "0" });
    EXPECT_EQ (flac.status, 0) << flac.err;
    EXPECT_TRUE (file ("upper/mono48.flac").existsAsFile()) << flac.out;
    EXPECT_EQ (readSound ("upper/mono48.flac").numChannels, 1);

    // An existing output is a failure of that file only, unless -y.
    ASSERT_TRUE (dir.getChildFile ("out").createDirectory().wasOk());
    ASSERT_TRUE (file ("out/mono48.wav").replaceWithText ("keep"));
    // mono48's existing output makes that file alone fail; mono44 is still written.
    const auto again = run ({ "render", "mono44.wav", "mono48.wav", "--out-dir", "out", "--tail", "0" });
    EXPECT_EQ (again.status, 1);
    EXPECT_TRUE (again.err.contains ("mono48.wav: ") && again.err.contains ("already exists")) << again.err;
    EXPECT_EQ (file ("out/mono48.wav").loadFileAsString(), "keep");
    EXPECT_TRUE (file ("out/mono44.wav").existsAsFile());
}

// The tempo --bpm gives reaches the effect: a synced delay of a quarter note puts its echo one beat
// after the sound. Without --bpm the render runs as under a host that reports no tempo, where the
// effect takes 120 BPM: bit for bit the render at --bpm 120.
TEST_F (Cli, BpmSetsTheTempoOfTheSyncedDelayAndWithoutItTheEffectTakes120)
{
    constexpr double rate = 48000.0;
    // A 10 ms burst 0.3 s in, once the grains have enough recorded to start.
    writeSound ("hit.wav", 1, rate, 24000, [] (int, long long n) {
        // 480 samples of sine, 10 ms at 48 kHz, starting at sample 14400 (0.3 s).
        return n >= 14400 && n < 14880 ? 0.5f * (float) std::sin (0.13 * (double) n) : 0.0f;
    });

    struct Case
    {
        const char* bpm; // nullptr: no --bpm
        double beatSeconds;
    };
    // 60 BPM is the reference: a 1 s beat, against which the other echoes are measured.
    const Case cases[] = { { "60", 1.0 }, { nullptr, 0.5 }, { "120", 0.5 }, { "100", 0.6 }, { "97", 60.0 / 97.0 } };

    // Only the delay's echo comes out: the wet path alone (grains read from just behind the
    // recording), through a quarter-note echo without feedback.
    juce::StringArray settings { "--tail", "1.5" };
    for (const auto* set : { "mix=1", "position=0.99", "spray=0", "delaySync=on", "delayDiv=1/4", "delayMix=1",
                             "delayFb=0", "delayMod=0", "revMix=0", "delayPing=off" })
        settings.addArray ({ "--set", set });

    // The first sample of the echo in each render.
    std::vector<int> onsets;
    for (const auto& c : cases)
    {
        const juce::String name = juce::String ("echo-") + (c.bpm != nullptr ? c.bpm : "none") + ".wav";
        auto args = juce::StringArray { "render", "hit.wav", name };
        args.addArray (settings);
        if (c.bpm != nullptr)
            args.addArray ({ "--bpm", c.bpm });
        const auto result = run (args);
        ASSERT_EQ (result.status, 0) << result.err;

        const auto out = readSound (name);
        // The first sample above 1e-4 in channel 0 marks the echo, since only the wet path comes
        // out.
        int onset = -1;
        for (int n = 0; n < out.samples.getNumSamples() && onset < 0; ++n)
            if (std::abs (out.samples.getSample (0, n)) > 1.0e-4f)
                onset = n;
        ASSERT_GE (onset, 0) << name << " holds no echo";
        onsets.push_back (onset);
    }

    // The grains before the delay are the same at every tempo: each echo lies its beat after them.
    for (size_t i = 1; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        // E.g. at 100 BPM: (0.6 - 1.0) × 48000 = -19200 samples, so the echo comes that much
        // earlier than at 60 BPM, within 2 samples.
        const double expected = (c.beatSeconds - cases[0].beatSeconds) * rate;
        EXPECT_NEAR (onsets[i] - onsets[0], expected, 2.0) << (c.bpm != nullptr ? c.bpm : "no --bpm");
    }
    EXPECT_TRUE (bytes ("echo-none.wav") == bytes ("echo-120.wav")) << "without --bpm the effect plays at 120 BPM";
}

TEST_F (Cli, InterruptedRenderLeavesNoFileBehind)
{
    writeSound ("in.wav", 2, 48000.0, 4800);
    writeSound ("in2.wav", 1, 44100.0, 4410);
    // A file that was already there must be left untouched by the interrupted run.
    ASSERT_TRUE (file ("earlier.wav").replaceWithText ("was here before"));

    struct Case
    {
        juce::StringArray args;
        juce::StringArray partials; // appear while the render runs
        int signalNumber;
        int status;
    };

    // Ten minutes of tail: far longer than the test waits.
    const Case cases[] = {
        { { "render", "in.wav", "out.wav", "--tail", "600" }, { ".out.wav.partial" }, SIGINT, 130 },
        { { "render", "--demo", "out.flac", "--tail", "600" }, { ".out.flac.partial" }, SIGTERM, 143 },
        { { "render", "in.wav", "in2.wav", "--out-dir", ".", "--format", "ogg", "--jobs", "2", "--tail", "600" },
          { ".in.ogg.partial", ".in2.ogg.partial" },
          SIGINT,
          130 },
    };

    for (const auto& c : cases)
    {
        const auto command = c.args.joinIntoString (" ");
        const auto before = listing();
        const pid_t pid = start (c.args);
        ASSERT_GT (pid, 0);

        // Waits up to 60 s for every partial file to appear, so the signal lands during rendering
        // rather than at start-up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        auto allThere = [&] {
            for (const auto& partial : c.partials)
                if (! file (partial).existsAsFile())
                    return false;
            return true;
        };
        while (! allThere() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        EXPECT_TRUE (allThere()) << command << ": the partial files never appeared";

        ::kill (pid, c.signalNumber);
        mvtest::ProgramRun ended;
        // Allows up to 10 s for the program to exit after the signal.
        mvtest::waitForProgram (pid, 10.0, ended);
        EXPECT_EQ (ended.status, c.status) << command;
        // The partial files are gone and nothing new is left.
        EXPECT_TRUE (listing() == before) << command << " left a file behind";
        EXPECT_EQ (file ("earlier.wav").loadFileAsString(), "was here before");
    }
}

//==============================================================================
// Sound files from anywhere. Each hostile file is made here, a few lines of bytes: headers that
// claim gigabytes, lengths that run past the end, sample rates no engine should be prepared for,
// things that are not files at all. None may crash, hang, grow without bound or fill the disk.
namespace
{
// A file built byte by byte, little- or big-endian as the format has it.
struct Bytes
{
    // MemoryOutputStream's plain writes are little-endian; the be helpers call its big-endian
    // variants.
    juce::MemoryOutputStream out;

    Bytes& tag (const char* fourCC) { return raw (fourCC, 4); }
    Bytes& le16 (int v) { return out.writeShort ((short) v), *this; }
    Bytes& le32 (juce::uint32 v) { return out.writeInt ((int) v), *this; }
    Bytes& le64 (juce::uint64 v) { return out.writeInt64 ((juce::int64) v), *this; }
    Bytes& be16 (int v) { return out.writeShortBigEndian ((short) v), *this; }
    Bytes& be32 (juce::uint32 v) { return out.writeIntBigEndian ((int) v), *this; }
    Bytes& raw (const void* data, size_t size) { return out.write (data, size), *this; }
    Bytes& raw (const juce::MemoryBlock& block) { return raw (block.getData(), block.getSize()); }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }
};

// A deterministic 16-bit mono signal: the same audio in every format below.
juce::int16 sampleAt (int n) { return (juce::int16) ((n * 2749 % 16001) - 8000); }

// frames samples of sampleAt, in the byte order asked for.
juce::MemoryBlock pcm16 (int frames, bool bigEndian = false)
{
    Bytes b;
    for (int n = 0; n < frames; ++n)
        bigEndian ? b.be16 (sampleAt (n)) : b.le16 (sampleAt (n));
    return b.block();
}

// Mono 16-bit WAV; dataSize as the header claims it, the samples as many as given.
juce::MemoryBlock wav (int rate, int frames, juce::uint32 dataSize, int channels = 1,
                       const juce::MemoryBlock& extraChunk = {})
{
    // samples holds frames × channels values. The RIFF size of 36 counts WAVE (4), the fmt chunk
    // (8 + 16) and the data header (8).
    const auto samples = pcm16 (frames * channels);
    Bytes b;
    b.tag ("RIFF").le32 ((juce::uint32) (36 + samples.getSize() + extraChunk.getSize())).tag ("WAVE");
    b.tag ("fmt ").le32 (16).le16 (1).le16 (channels).le32 ((juce::uint32) rate);
    // The byte rate is multiplied in 64 bits, so a rate of 2147483647 Hz can't overflow int before
    // the cast to 32 bits.
    b.le32 ((juce::uint32) ((juce::int64) rate * 2 * channels)).le16 (2 * channels).le16 (16);
    // The data size field is written as given, so it can claim more or fewer bytes than follow.
    // Any extra chunk comes after the samples.
    b.tag ("data").le32 (dataSize).raw (samples).raw (extraChunk);
    return b.block();
}

// A file whose data size matches its samples: two bytes per frame.
juce::MemoryBlock wav (int rate, int frames) { return wav (rate, frames, (juce::uint32) frames * 2); }

// A chunk whose size field claims 4 GiB, with a few real bytes.
juce::MemoryBlock hugeChunk (const char* fourCC)
{
    // Four bytes of tag, the size field, then eight zero bytes of content.
    return Bytes().tag (fourCC).le32 (0xFFFFFFFF).le32 (0).le32 (0).block();
}

// The 80-bit extended float AIFF keeps its sample rate in (whole numbers only).
Bytes& extended (Bytes& b, juce::uint32 rate)
{
    // Shifts rate left until its top bit is set, lowering the exponent from 31 each time. 44100
    // needs 16 shifts, so exponent 15 is written as 16383 + 15 = 16398, then the shifted 32 bits
    // and 32 zero bits. rate must be non-zero for the loop to end.
    int exponent = 31;
    while ((rate & 0x80000000u) == 0)
    {
        rate <<= 1;
        --exponent;
    }
    return b.be16 (16383 + exponent).be32 (rate).be32 (0);
}

// Mono 16-bit AIFF (or AIFF-C without compression); COMM claims `declared` frames.
juce::MemoryBlock aiff (int rate, int frames, juce::uint32 declared, bool aifc = false,
                        const juce::MemoryBlock& extraChunk = {})
{
    Bytes comm;
    // COMM: one channel, the declared frame count, 16 bits, then the rate as an 80-bit float.
    comm.be16 (1).be32 (declared).be16 (16);
    extended (comm, (juce::uint32) rate);
    // AIFF-C adds the compression type NONE and its name as a Pascal string: a length byte of 14,
    // the 14 characters and a pad byte, 16 bytes in all.
    if (aifc)
        comm.tag ("NONE").raw ("\x0e"
                               "not compressed\0",
                               16);
    const auto commBytes = comm.block();

    Bytes body;
    body.tag (aifc ? "AIFC" : "AIFF");
    if (aifc)
        body.tag ("FVER").be32 (4).be32 (0xA2805140);
    body.tag ("COMM").be32 ((juce::uint32) commBytes.getSize()).raw (commBytes);
    // The SSND size counts its offset and block-size fields (8 bytes) plus two bytes per frame;
    // the samples are big-endian.
    body.tag ("SSND").be32 ((juce::uint32) (8 + frames * 2)).be32 (0).be32 (0).raw (pcm16 (frames, true));
    body.raw (extraChunk);
    const auto bodyBytes = body.block();
    // FORM's size covers the whole body after FORM's own header.
    return Bytes().tag ("FORM").be32 ((juce::uint32) bodyBytes.getSize()).raw (bodyBytes).block();
}

// Mono RF64 whose ds64 chunk claims 2^63 - 1 bytes of data.
juce::MemoryBlock rf64WithEndlessData (int frames)
{
    Bytes b;
    b.tag ("RF64").le32 (0xFFFFFFFF).tag ("WAVE");
    // ds64 holds the RIFF size, a data size of 2^63 - 1 and a sample count, then an empty table.
    // The 0xFFFFFFFF size fields defer to these 64-bit values.
    b.tag ("ds64").le32 (28).le64 (0xFFFFFFFFFFFFull).le64 (0x7FFFFFFFFFFFFFFFull).le64 (0x3FFFFFFFFFFFFFFFull).le32 (0);
    b.tag ("fmt ").le32 (16).le16 (1).le16 (1).le32 (44100).le32 (88200).le16 (2).le16 (16);
    b.tag ("data").le32 (0xFFFFFFFF).raw (pcm16 (frames));
    return b.block();
}

// Mono float WAV of the same signal, some samples replaced; `extensible` writes it as
// WAVE_FORMAT_EXTENSIBLE with a bits-per-sample field of 16, which float samples cannot have.
juce::MemoryBlock floatWav (int frames, const std::map<int, float>& replaced, bool extensible = false)
{
    Bytes data;
    for (int n = 0; n < frames; ++n)
    {
        const auto it = replaced.find (n);
        // Samples that are not replaced are the 16-bit signal scaled by 1/32768, so the float file
        // holds the same audio as the PCM one.
        const float x = it != replaced.end() ? it->second : (float) sampleAt (n) / 32768.0f;
        juce::uint32 bits;
        // memcpy copies the float's bit pattern into an integer without breaking aliasing rules.
        std::memcpy (&bits, &x, 4);
        data.le32 (bits);
    }
    const auto samples = data.block();

    Bytes fmt;
    if (extensible)
    {
        static const juce::uint8 floatGuid[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71 };
        fmt.le16 (0xFFFE).le16 (1).le32 (44100).le32 (176400).le16 (4).le16 (16);
        fmt.le16 (22).le16 (16).le32 (4).raw (floatGuid, 16);
    }
    else
    {
        // Format tag 3, IEEE float, mono at 44100 Hz, 4 bytes per frame, 32 bits per sample.
        fmt.le16 (3).le16 (1).le32 (44100).le32 (176400).le16 (4).le16 (32);
    }
    const auto fmtBytes = fmt.block();

    Bytes b;
    // The RIFF size of 20 counts WAVE (4) and the fmt and data chunk headers (8 each), plus both
    // chunk bodies.
    b.tag ("RIFF").le32 ((juce::uint32) (20 + fmtBytes.getSize() + samples.getSize())).tag ("WAVE");
    b.tag ("fmt ").le32 ((juce::uint32) fmtBytes.getSize()).raw (fmtBytes);
    b.tag ("data").le32 ((juce::uint32) samples.getSize()).raw (samples);
    return b.block();
}

juce::MemoryBlock doubleWav (int frames)
{
    Bytes b;
    // 36 as in wav(), plus 8 bytes per 64-bit sample.
    b.tag ("RIFF").le32 ((juce::uint32) (36 + frames * 8)).tag ("WAVE");
    // Format tag 3 with 64 bits per sample and 8-byte frames.
    b.tag ("fmt ").le32 (16).le16 (3).le16 (1).le32 (44100).le32 (352800).le16 (8).le16 (64);
    b.tag ("data").le32 ((juce::uint32) frames * 8);
    for (int n = 0; n < frames; ++n)
    {
        const double x = sampleAt (n) / 32768.0;
        juce::uint64 bits;
        std::memcpy (&bits, &x, 8);
        b.le64 (bits);
    }
    return b.block();
}

// The page checksum of the Ogg container (CRC-32, polynomial 0x04C11DB7, most significant bit first).
juce::uint32 oggChecksum (const juce::uint8* data, size_t size)
{
    // Starts from 0, shifts each bit out at the top and applies no final inversion, which is the
    // form the Ogg page checksum takes.
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}
} // namespace

TEST_F (Cli, HostileSoundFilesAreRefusedOrRenderedAsTheyAre)
{
    constexpr int frames = 441;            // 10 ms at 44.1 kHz: 882 bytes of 16-bit samples
    constexpr int truncatedFrames = 14994; // 0.34 s
    constexpr juce::uint32 fourGiB = 0xFFFFFFFF;

    // References: the same audio in a plain WAV, rendered as the rows below are.
    const juce::StringArray renderOptions { "--tail", "0", "-y" };
    // Reference renders: every case that renders must give the same bytes as the clean WAV of its
    // length.
    for (int length : { frames, truncatedFrames })
    {
        const auto name = "clean" + juce::String (length);
        // wav() builds the same block on both calls, so the data and the size agree.
        ASSERT_TRUE (file (name + ".wav").replaceWithData (wav (44100, length).getData(), wav (44100, length).getSize()));
        auto args = juce::StringArray { "render", name + ".wav", name + "-out.wav" };
        args.addArray (renderOptions);
        ASSERT_EQ (run (args).status, 0);
    }
    {
        // Zeros at the samples the NaN case spoils, so this reference holds what silencing those
        // samples gives.
        std::map<int, float> zeros { { 5, 0.0f }, { 17, 0.0f }, { 300, 0.0f } };
        const auto cleanFloat = floatWav (frames, zeros);
        ASSERT_TRUE (file ("cleanfloat.wav").replaceWithData (cleanFloat.getData(), cleanFloat.getSize()));
        ASSERT_EQ (run ({ "render", "cleanfloat.wav", "cleanfloat-out.wav", "--tail", "0" }).status, 0);
    }

    // An Ogg Vorbis file whose identification header says 100 MHz (its page checksum mended).
    juce::MemoryBlock fastOgg;
    {
        const auto path = file ("ogg-source.ogg");
        juce::OggVorbisAudioFormat ogg;
        auto stream = path.createOutputStream();
        ASSERT_NE (stream, nullptr);
        // 0.1 s of the signal is encoded as Ogg Vorbis by JUCE, then read back as bytes, and the
        // temporary file is deleted.
        std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 4));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> tone (1, 4410);
        for (int n = 0; n < 4410; ++n)
            tone.setSample (0, n, (float) sampleAt (n) / 32768.0f);
        writer->writeFromAudioSampleBuffer (tone, 0, 4410);
        writer.reset();
        path.loadFileAsData (fastOgg);
        path.deleteFile();

        auto* page = static_cast<juce::uint8*> (fastOgg.getData());
        ASSERT_EQ (std::memcmp (page, "OggS", 4), 0);
        // The page header is 27 bytes plus a segment table of page[26] entries, and the first
        // packet follows it.
        const size_t header = 27 + page[26];
        ASSERT_EQ (std::memcmp (page + header + 1, "vorbis", 6), 0);
        const juce::uint32 rate = 100000000;
        // The rate is at offset 12 of the identification packet, after the type byte, "vorbis", a
        // 4-byte version and a channel byte.
        std::memcpy (page + header + 12, &rate, 4); // the machine is little-endian, as the field is
        size_t body = 0;
        // The page body's length is the sum of its segment sizes.
        for (size_t i = 0; i < page[26]; ++i)
            body += page[27 + i];
        // The checksum field, bytes 22 to 25, must be zero while the checksum is computed; it then
        // holds the result.
        std::memset (page + 22, 0, 4);
        const auto crc = oggChecksum (page, header + body);
        std::memcpy (page + 22, &crc, 4);
    }

    // A FLAC whose STREAMINFO claims 2^36 - 1 samples.
    juce::MemoryBlock endlessFlac;
    {
        const auto path = file ("flac-source.flac");
        juce::FlacAudioFormat flac;
        auto stream = path.createOutputStream();
        ASSERT_NE (stream, nullptr);
        // A real FLAC of the signal, to be patched below.
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> tone (1, frames);
        for (int n = 0; n < frames; ++n)
            tone.setSample (0, n, (float) sampleAt (n) / 32768.0f);
        writer->writeFromAudioSampleBuffer (tone, 0, frames);
        writer.reset();
        path.loadFileAsData (endlessFlac);
        path.deleteFile();

        auto* bytes = static_cast<juce::uint8*> (endlessFlac.getData());
        ASSERT_EQ (std::memcmp (bytes, "fLaC", 4), 0);
        const size_t totalSamples = 8 + 13; // after the marker, the block header and 13 bytes of STREAMINFO
        // Sets all 36 bits of the sample count: the low four bits of this byte and the four bytes
        // after it.
        bytes[totalSamples] |= 0x0F;
        std::memset (bytes + totalSamples + 1, 0xFF, 4);
    }

    struct Case
    {
        const char* what;
        const char* name;
        juce::MemoryBlock bytes;
        int status;
        const char* message;   // in stderr; nullptr: nothing at all
        const char* reference; // the render it must equal; nullptr: no output
    };

    // Each case gives its bytes, the expected status, a phrase for stderr and the clean render its
    // output must equal. The declared times follow from the headers: 0xFFFFFFFF bytes is
    // 2147483647 frames, and 2147483647 / 44100 = 48695.77 s; (2^36 - 1) / 44100 = 1558264.78 s.
    const Case cases[] = {
        // Metadata chunks that claim 4 GiB: the audio before them is all there is.
        { "bext of 4 GiB", "bext.wav", wav (44100, frames, frames * 2, 1, hugeChunk ("bext")), 0, nullptr, "clean441" },
        { "smpl of 4 GiB", "smpl.wav", wav (44100, frames, frames * 2, 1, hugeChunk ("smpl")), 0, nullptr, "clean441" },
        { "cue of 4 GiB", "cue.wav", wav (44100, frames, frames * 2, 1, hugeChunk ("cue ")), 0, nullptr, "clean441" },
        { "inst of 4 GiB", "inst.wav", wav (44100, frames, frames * 2, 1, hugeChunk ("inst")), 0, nullptr, "clean441" },
        { "AIFF INST of 4 GiB", "inst.aiff",
          aiff (44100, frames, frames, false, Bytes().tag ("INST").be32 (fourGiB).be32 (0).block()), 0, nullptr,
          "clean441" },
        // A list of labels with no end, and cue points or loops by the billion, before any audio.
        { "endless adtl list", "adtl.wav",
          Bytes().tag ("RIFF").le32 (fourGiB).tag ("WAVE").tag ("LIST").le32 (8).tag ("adtl").block(), 1,
          "is not a sound file this tool can read", nullptr },
        { "2^31 cue points", "cues.wav",
          Bytes()
              .tag ("RIFF")
              .le32 (fourGiB)
              .tag ("WAVE")
              .tag ("cue ")
              .le32 (28)
              .le32 (0x7FFFFFFF)
              .raw (juce::MemoryBlock (16, true))
              .block(),
          1, "is not a sound file this tool can read", nullptr },
        // Sample rates past any engine's: refused before a processor is made.
        { "WAV at 40 MHz", "fast.wav", wav (40000000, frames), 1,
          "has a sample rate of 40000000 Hz; this tool takes 8000 to 768000 Hz", nullptr },
        { "WAV at 2^31 Hz", "fastest.wav", wav (2147483647, frames), 1, "has a sample rate of 2147483647 Hz", nullptr },
        { "AIFF at 100 MHz", "fast.aiff", aiff (100000000, frames, frames), 1, "has a sample rate of 100000000 Hz",
          nullptr },
        { "Ogg at 100 MHz", "fast.ogg", fastOgg, 1, "has a sample rate of 100000000 Hz", nullptr },
        { "WAV at 768001 Hz", "edge.wav", wav (768001, frames), 1, "has a sample rate of 768001 Hz", nullptr },
        { "WAV at 4 kHz", "slow.wav", wav (4000, frames), 1, "has a sample rate of 4000 Hz; this tool takes 8000",
          nullptr },
        // Lengths that run far past the end of the file: what is there is rendered, and said so.
        { "WAV data of 4 GiB", "endless.wav", wav (44100, frames, fourGiB), 0,
          "ends after 0.01 s of the 48695.77 s its header declares", "clean441" },
        { "RF64 data of 2^63 bytes", "endless.rf64", rf64WithEndlessData (frames), 0, "ends after 0.01 s of the ",
          "clean441" },
        { "FLAC of 2^36 samples", "endless.flac", endlessFlac, 0, "ends after 0.01 s of the 1558264.78 s", "clean441" },
        { "AIFF of 2^31 frames", "endless.aiff", aiff (44100, frames, 0x7FFFFFFF), 0,
          "ends after 0.01 s of the 48695.77 s its header declares", "clean441" },
        { "truncated WAV", "truncated.wav", wav (44100, truncatedFrames, 4 * 44100 * 2), 0,
          "ends after 0.34 s of the 4.00 s its header declares", "clean14994" },
        { "header only", "empty.wav", wav (44100, 0, 4 * 44100 * 2), 1, "holds no audio", nullptr },
        // Samples that are not numbers become silence; a float format that cannot be is refused.
        { "NaN and infinities", "nan.wav",
          floatWav (frames, { { 5, std::numeric_limits<float>::quiet_NaN() },
                              { 17, std::numeric_limits<float>::infinity() },
                              { 300, -std::numeric_limits<float>::infinity() } }),
          0, "3 samples were not a number (NaN or infinite) and became silence", "cleanfloat" },
        { "16-bit float", "float16.wav", floatWav (frames, {}, true), 1, "is not a sound file this tool can read",
          nullptr },
        { "65535 channels", "wide.wav", wav (44100, 1, 2, 65535), 1, "channels", nullptr },
        // What the framework's readers refused, read by content.
        { "AIFF-C", "plain.aifc", aiff (44100, frames, frames, true), 0, nullptr, "clean441" },
        { "64-bit float WAV", "double.wav", doubleWav (frames), 0, nullptr, "clean441" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each hostile file is written before the folder is listed, so only the render's own
        // output can differ.
        ASSERT_TRUE (file (c.name).replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto before = listing();

        auto args = juce::StringArray { "render", c.name, "out.wav" };
        args.addArray (renderOptions);
        // A 20 s limit, which a reader following a claimed length would run past.
        const auto result = run (args, 20.0);
        EXPECT_EQ (result.status, c.status) << result.err;
        // Peak memory must stay under 200 MB, however large the header's claims.
        EXPECT_LT (result.peakMemoryKb, 200 * 1024) << "kB at the peak";
        EXPECT_TRUE (c.message != nullptr ? result.err.contains (c.message) : result.err.isEmpty()) << result.err;
        if (c.message != nullptr)
        {
            // Every message names the file by its full path.
            EXPECT_TRUE (result.err.contains (file (c.name).getFullPathName())) << "names the file: " << result.err;
        }

        if (c.reference == nullptr)
        {
            EXPECT_TRUE (listing() == before) << "no output and nothing else left behind";
            continue;
        }
        // The render must equal the clean reference byte for byte.
        EXPECT_TRUE (bytes ("out.wav") == bytes (juce::String (c.reference) + "-out.wav"))
            << "the render holds exactly the audio the file holds";
        // Removed so the next case starts without out.wav.
        file ("out.wav").deleteFile();
    }

    // Things that are not files at all are refused without being opened for reading: a FIFO would
    // wait for a writer for ever.
    ASSERT_EQ (::mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
    const struct
    {
        const char* path;
        const char* message;
    } notFiles[] = { { "pipe.wav", "is a FIFO (named pipe), not a regular file" },
                     { "/dev/zero", "is a device, not a regular file" },
                     { ".", "is a folder, not a regular file" } };
    for (const auto& notFile : notFiles)
    {
        // A 1 s limit, so the tool must refuse each path by its type without waiting on it.
        const auto result = run ({ "render", notFile.path, "out.wav", "-y" }, 1.0);
        EXPECT_EQ (result.status, 1) << notFile.path;
        EXPECT_TRUE (result.err.contains (notFile.message)) << result.err;
        // No output is made for any of them.
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

TEST_F (Cli, ABatchSurvivesAnyOneFile)
{
    writeSound ("good1.wav", 2, 48000.0, 4800);
    writeSound ("good2.wav", 1, 44100.0, 2205);
    // A sample rate of 2147483647 Hz, above the range the tool takes.
    const auto fastest = wav (2147483647, 441);
    ASSERT_TRUE (file ("fastest.wav").replaceWithData (fastest.getData(), fastest.getSize()));
    // A data size of 4 GiB over 441 real frames, which is rendered with a warning.
    const auto endless = wav (44100, 441, 0xFFFFFFFF);
    ASSERT_TRUE (file ("endless.wav").replaceWithData (endless.getData(), endless.getSize()));
    // A header that declares 4 s but holds no samples.
    const auto empty = wav (44100, 0, 4 * 44100 * 2);
    ASSERT_TRUE (file ("empty.wav").replaceWithData (empty.getData(), empty.getSize()));
    ASSERT_EQ (::mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);

    // Good and bad inputs alternate, so the two jobs meet failures at different points.
    const juce::StringArray inputs { "good1.wav", "fastest.wav", "pipe.wav", "endless.wav", "empty.wav", "good2.wav" };
    auto args = juce::StringArray { "render" };
    args.addArray (inputs);
    args.addArray ({ "--out-dir", "out", "--jobs", "2", "--tail", "0.2" });
    // Allows 30 s for the whole batch.
    const auto batch = run (args, 30.0);

    EXPECT_EQ (batch.status, 1) << batch.err;
    EXPECT_LT (batch.peakMemoryKb, 300 * 1024);
    for (const char* failed : { "fastest.wav", "pipe.wav", "empty.wav" })
        EXPECT_TRUE (batch.err.contains ("error: " + juce::String (failed) + ": ")) << failed << "\n" << batch.err;
    EXPECT_TRUE (batch.err.contains ("warning: \"" + file ("endless.wav").getFullPathName() + "\" ends after"))
        << batch.err;
    EXPECT_TRUE (batch.out.contains ("rendered 3 of 6 files")) << batch.out;
    // The failures are listed in input order.
    EXPECT_TRUE (batch.out.contains ("3 failed: fastest.wav, pipe.wav, empty.wav")) << batch.out;

    for (const char* good : { "good1.wav", "good2.wav", "endless.wav" })
    {
        const auto single = run ({ "render", good, "single.wav", "-y", "--tail", "0.2" });
        ASSERT_EQ (single.status, 0) << single.err;
        // Each batch output must equal a single render of the same input.
        EXPECT_TRUE (bytes ("out/" + juce::String (good)) == bytes ("single.wav")) << good;
    }
    const auto written = dir.getChildFile ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    // Exactly three entries, one per rendered file, with no folder or partial file among them.
    EXPECT_EQ (written.size(), 3) << "only the good files' outputs, no partial file";
}

// SIGTERM ends the tool within a second whatever it is doing, with the clean-up and status of an
// interrupt between blocks, even when it waits in a call that does not return: a read from a hung
// network file system, stood in for by a preloaded library that stalls libsndfile's calls.
TEST_F (Cli, SignalsEndTheToolInEveryPhase)
{
    // One second each: in.wav in stereo at 48 kHz, in2.wav in mono at 44.1 kHz.
    writeSound ("in.wav", 2, 48000.0, 48000);
    writeSound ("in2.wav", 1, 44100.0, 44100);
    ASSERT_TRUE (file ("earlier.wav").replaceWithText ("was here before"));

    struct Case
    {
        // Names where the preloaded library stalls the tool: open, read or commit.
        const char* stall;
        juce::StringArray args;
        const char* partial; // seen once the render is under way; nullptr: wait a moment instead
        int status;
        int signalNumber = SIGTERM;
        int signals = 1; // two: an impatient Ctrl-C, Ctrl-C while the first has not yet ended it
    };

    // Each stall point is tried with single files, batches and the snapshot. The second case sends
    // SIGINT twice and expects 130.
    const Case cases[] = {
        { "open", { "render", "in.wav", "out.wav" }, nullptr, 143 },
        { "read", { "render", "in.wav", "out.wav" }, ".out.wav.partial", 130, SIGINT, 2 },
        { "open", { "render", "in.wav", "in2.wav", "--out-dir", "o", "--jobs", "2" }, nullptr, 143 },
        { "read", { "render", "in.wav", "out.wav" }, ".out.wav.partial", 143 },
        { "read",
          { "render", "in.wav", "in2.wav", "--out-dir", ".", "--format", "flac", "--jobs", "2" },
          ".in.flac.partial",
          143 },
        { "read", { "snapshot", "out.png", "--input", "in.wav" }, nullptr, 143 },
        // The signal comes after the last block, as the finished file is closed: the output must not
        // then be moved into place.
        { "commit", { "render", "in.wav", "out.wav" }, nullptr, 143 },
    };

    for (const auto& c : cases)
    {
        const auto command = juce::String (c.stall) + ": " + c.args.joinIntoString (" ");
        const auto before = listing();
        // stdout and stderr go to /dev/null, and the preload path and the stall name are passed in
        // the environment.
        const pid_t pid = mvtest::startProgram (MISTVALE_CLI_PATH, c.args, dir, "/dev/null", "/dev/null",
                                                { { "LD_PRELOAD", MISTVALE_INTERPOSE_PATH },
                                                  { "MISTVALE_TEST_STALL", c.stall } });
        ASSERT_GT (pid, 0);

        mvtest::ProgramRun ended;
        // For open and read, the test sends the signal itself. For commit it sends none and only
        // waits, for up to 30 s.
        if (juce::String (c.stall) != "commit")
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            if (c.partial != nullptr)
                while (! file (c.partial).existsAsFile() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            // 300 ms more after the partial file appears, or as the only wait, so the tool is
            // inside the stalled call when the signal comes.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            // WNOHANG returns 0 while the child is still running, which shows it had not ended on
            // its own.
            ASSERT_EQ (::waitpid (pid, nullptr, WNOHANG), 0) << command << ": ended before the signal";
            for (int i = 0; i < c.signals; ++i)
            {
                ::kill (pid, c.signalNumber);
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
            // Allows 1 s after a single signal, and 0.2 s after the second of two.
            mvtest::waitForProgram (pid, c.signals == 1 ? 1.0 : 0.2, ended);
        }
        else
        {
            mvtest::waitForProgram (pid, 30.0, ended);
        }

        EXPECT_FALSE (ended.timedOut) << command << ": still running after the signal";
        EXPECT_EQ (ended.status, c.status) << command;
        // The batch's output folder o is removed before the listing is compared.
        dir.getChildFile ("o").deleteRecursively();
        EXPECT_TRUE (listing() == before) << command << " left a file behind";
        EXPECT_EQ (file ("earlier.wav").loadFileAsString(), "was here before");
    }
}

// A render starts from a processor that has already run, as a host's has: the first samples of the
// input come out at their full level. Without the warm-up, the processor's ramp from silence shows.
TEST_F (Cli, WarmUpLetsTheFirstSampleThroughAtFullLevel)
{
    // 100 samples at 0.5, then silence.
    writeSound ("hit.wav", 1, 48000.0, 4800, [] (int, long long n) { return n < 100 ? 0.5f : 0.0f; });

    struct Case
    {
        juce::StringArray options;
        bool fullLevel;
    };
    // The default warm-up and a 0.3 s warm-up give a full first sample; 0 leaves the ramp in.
    const Case cases[] = { { {}, true }, { { "--warm-up", "0.3" }, true }, { { "--warm-up", "0" }, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        auto args = juce::StringArray { "render", "hit.wav", "out.wav", "-y", "--tail", "0.1", "--set", "mix=0" };
        args.addArray (c.options);
        ASSERT_EQ (run (args).status, 0);

        const auto out = readSound ("out.wav");
        // The output is only the input plus the tail: 4800 + 4800.
        ASSERT_EQ (out.samples.getNumSamples(), 4800 + 4800) << "the warm-up is not part of the output";
        const float first = out.samples.getSample (0, 0);
        if (c.fullLevel)
            EXPECT_NEAR (first, std::tanh (0.5f), 1.0e-6f);
        else
            EXPECT_LT (std::abs (first), 0.01f) << "the gain ramps up from silence";
    }
}

// The reader changed to libsndfile; the audio did not: every format the tool wrote and read before
// decodes to the very samples the framework's reader gave, so renders keep their bytes.
TEST_F (Cli, EveryFormatReadsAsTheFrameworkDecodedIt)
{
    struct Case
    {
        const char* extension;
        int bits;
        int channels;
    };
    // Each depth and channel count in the table is written with JUCE's writers and then read back
    // by both readers.
    const Case cases[] = { { "wav", 16, 2 },  { "wav", 24, 1 },  { "wav", 32, 2 },  { "aiff", 16, 1 },
                           { "aiff", 24, 2 }, { "flac", 16, 2 }, { "flac", 24, 1 }, { "ogg", 16, 2 } };

    for (const auto& c : cases)
    {
        const auto name = "in" + juce::String (c.bits) + "." + c.extension;
        SCOPED_TRACE (name);
        {
            auto* format = formats().findFormatForFileExtension (c.extension);
            ASSERT_NE (format, nullptr);
            auto stream = file (name).createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format->createWriterFor (stream.get(), 44100.0, (unsigned int) c.channels, c.bits, {}, 5));
            ASSERT_NE (writer, nullptr);
            stream.release();
            juce::AudioBuffer<float> signal (c.channels, 22050);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int n = 0; n < signal.getNumSamples(); ++n)
                    signal.setSample (ch, n, mvtest::testSignal (ch, n, 44100.0) * 0.9f);
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples()));
        }

        // What the framework's reader made of it, stored exactly as floats.
        const auto decoded = readSound (name);
        {
            juce::WavAudioFormat wavFormat;
            // Deleted first, because a FileOutputStream on an existing file appends to it.
            file ("decoded.wav").deleteFile();
            auto stream = file ("decoded.wav").createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wavFormat.createWriterFor (stream.get(), 44100.0, (unsigned int) decoded.numChannels, 32, {}, 0));
            ASSERT_NE (writer, nullptr);
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (decoded.samples, 0, decoded.samples.getNumSamples()));
        }

        for (const auto& input : juce::StringArray { name, "decoded.wav" })
        {
            // Both inputs are rendered alike with no warm-up. Identical bytes show the tool
            // decodes each format to the same samples JUCE's reader gives.
            const auto result = run ({ "render", input, input + "-out.wav", "--warm-up", "0", "--tail", "0.1",
                                       "--preset", "Octave Choir", "-y" });
            ASSERT_EQ (result.status, 0) << result.err;
        }
        EXPECT_TRUE (bytes (name + "-out.wav") == bytes ("decoded.wav-out.wav"));
    }
}

// File names are bytes. One in another encoding than UTF-8 is refused with a message (the
// framework's strings would read past the end of such bytes); names in UTF-8 pass through, into
// messages too.
TEST_F (Cli, FileNamesThatAreNotUtf8AreRefusedAndOthersShownAsTheyAre)
{
    // A UTF-8 name with an accented letter, a space and a music symbol.
    writeSound (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xab.wav"), 1, 44100.0, 4410);

    // std::string arguments pass the raw byte 0xE9 unconverted, which is not valid UTF-8 on its
    // own. render is argument 1, so the name is argument 2.
    const auto latin1 = mvtest::runProgram (MISTVALE_CLI_PATH,
                                            std::vector<std::string> { "render", "caf\xe9.wav", "out.wav" }, dir);
    EXPECT_EQ (latin1.status, 2);
    EXPECT_TRUE (latin1.err.contains ("argument 2 is not UTF-8 text")) << latin1.err;

    const juce::String accented (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x99\xab.wav"));
    // The same name in UTF-8 renders normally.
    const auto rendered = run ({ "render", accented, "out.wav" });
    EXPECT_EQ (rendered.status, 0) << rendered.err;

    const juce::String missingName (juce::CharPointer_UTF8 ("na\xc3\xafve.wav"));
    const auto missing = run ({ "render", missingName, "out2.wav" });
    EXPECT_EQ (missing.status, 1);
    // The error quotes the UTF-8 name unchanged.
    EXPECT_TRUE (missing.err.contains (missingName)) << missing.err;
}
