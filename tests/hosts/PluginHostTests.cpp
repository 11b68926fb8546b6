// The built VST3 and LV2, loaded from their bundles by mistvale-host: their parameters must be the
// layout's, their saved states must pass to and from mistvale-cli, and their renders must be the
// processor's own, sample for sample.

#include "ChildProcess.h"
#include "RealtimeScenarios.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>

using mv::MistvaleProcessor;

namespace
{
using RunResult = mvtest::ProgramRun;

struct Format
{
    const char* name;
    const char* bundle;
};

const Format kFormats[] { { "VST3", MISTVALE_VST3_PATH }, { "LV2", MISTVALE_LV2_PATH } };

// JUCE's VST3 wrapper numbers a parameter by its ID's hash with the top bit cleared; hosts store
// that number in their projects, so it must follow from the ID alone.
juce::String vst3Number (const char* id)
{
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

const juce::var* findBy (const juce::var& list, const char* property, const juce::var& value)
{
    if (const auto* array = list.getArray())
        for (const auto& entry : *array)
            if (entry[property] == value)
                return &entry;
    return nullptr;
}

class PluginFormats : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = juce::File (MISTVALE_TEST_OUTPUT_DIR).getChildFile ("plugins").getChildFile (info->name());
        dir.deleteRecursively();
        ASSERT_TRUE (dir.createDirectory().wasOk());
    }

    RunResult run (const char* program, const juce::StringArray& args) const
    {
        return mvtest::runProgram (program, args, dir);
    }

    RunResult cli (const juce::StringArray& args) const { return run (MISTVALE_CLI_PATH, args); }
    RunResult host (const juce::StringArray& args) const { return run (MISTVALE_HOST_PATH, args); }

    // Runs a command that must succeed and print JSON; returns the parsed value.
    juce::var json (const RunResult& result) const
    {
        EXPECT_EQ (result.status, 0) << result.err;
        return juce::JSON::parse (result.out);
    }

    // The demo phrase, dry: a four-second stereo input at 48 kHz.
    juce::String makeInput() const
    {
        const auto done = cli ({ "render", "--demo", "input.wav", "--set", "mix=0", "--tail", "0", "-q" });
        EXPECT_EQ (done.status, 0) << done.err;
        return "input.wav";
    }

    // Byte for byte; when the files differ, the message says where the sound does.
    void expectSameFile (const juce::String& expectedName, const juce::String& actualName, const juce::String& what) const
    {
        juce::MemoryBlock expected, actual;
        ASSERT_TRUE (dir.getChildFile (expectedName).loadFileAsData (expected)) << what;
        ASSERT_TRUE (dir.getChildFile (actualName).loadFileAsData (actual)) << what;
        if (expected == actual)
            return;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> a (formats.createReaderFor (dir.getChildFile (expectedName)));
        std::unique_ptr<juce::AudioFormatReader> b (formats.createReaderFor (dir.getChildFile (actualName)));
        ASSERT_TRUE (a != nullptr && b != nullptr) << what;
        ASSERT_EQ (a->lengthInSamples, b->lengthInSamples) << what;

        juce::AudioBuffer<float> left ((int) a->numChannels, (int) a->lengthInSamples), right (left);
        a->read (&left, 0, left.getNumSamples(), 0, true, true);
        b->read (&right, 0, right.getNumSamples(), 0, true, true);
        int differing = 0, first = -1;
        float largest = 0.0f;
        for (int channel = 0; channel < left.getNumChannels(); ++channel)
            for (int i = 0; i < left.getNumSamples(); ++i)
                if (const float d = std::abs (left.getSample (channel, i) - right.getSample (channel, i)); d != 0.0f)
                {
                    ++differing;
                    largest = std::max (largest, d);
                    first = first < 0 ? i : std::min (first, i);
                }
        ADD_FAILURE() << what << ": " << differing << " samples differ, the first at " << first << ", by up to "
                      << largest;
    }

    juce::File dir;
};

//==============================================================================
TEST_F (PluginFormats, ParameterListsMatchTheLayout)
{
    const auto& table = mv::parameterTable();

    for (const auto& format : kFormats)
    {
        SCOPED_TRACE (format.name);
        const auto listing = json (host ({ "params", format.bundle, "--json" }));
        const auto& parameters = listing["parameters"];
        ASSERT_EQ (listing["format"].toString(), format.name);

        // The wrapper adds its own bypass switch (VST3 as a parameter, LV2 as the lv2:enabled port).
        ASSERT_EQ (parameters.size(), (int) table.size() + 1);
        const auto* bypass = findBy (parameters, "name", "Bypass");
        ASSERT_NE (bypass, nullptr);
        EXPECT_EQ ((*bypass)["kind"].toString(), "bool");

        for (size_t i = 0; i < table.size(); ++i)
        {
            const auto& spec = table[i];
            SCOPED_TRACE (spec.id);

            // VST3 keeps the layout's order and carries a number for an ID; LV2 names each parameter
            // by its ID (its control port's symbol).
            const bool isVst3 = juce::String (format.name) == "VST3";
            const auto* found = isVst3 ? findBy (parameters, "index", (int) i) : findBy (parameters, "id", spec.id);
            ASSERT_NE (found, nullptr);
            const auto& p = *found;

            EXPECT_EQ (p["id"].toString(), isVst3 ? vst3Number (spec.id) : juce::String (spec.id));
            EXPECT_EQ (p["name"].toString(), spec.name);
            EXPECT_EQ ((float) (double) p["min"], spec.min);
            EXPECT_EQ ((float) (double) p["max"], spec.max);
            EXPECT_EQ ((float) (double) p["default"], spec.defaultValue);

            switch (spec.kind)
            {
                case mv::ParameterKind::boolean:
                    EXPECT_EQ (p["kind"].toString(), "bool");
                    EXPECT_EQ (p["defaultText"].toString(), spec.defaultValue > 0.5f ? "On" : "Off");
                    break;
                case mv::ParameterKind::choice:
                {
                    EXPECT_EQ (p["kind"].toString(), "choice");
                    juce::StringArray items;
                    if (const auto* array = p["choices"].getArray())
                        for (const auto& item : *array)
                            items.add (item.toString());
                    EXPECT_EQ (items, mv::choiceLabels (spec));
                    EXPECT_EQ (p["defaultText"].toString(), (mv::choiceLabels (spec))[(int) spec.defaultValue]);
                    break;
                }
                case mv::ParameterKind::floating:
                case mv::ParameterKind::integer:
                    EXPECT_TRUE (p["kind"].toString() == "float" || p["kind"].toString() == "stepped")
                        << p["kind"].toString();
                    break;
            }
        }
    }
}

// The LV2 description: a choice's default is its index, and its scale points carry the index too, so
// a host shows "4 bars" as the default of Scan Rate and sends 1 when it is picked.
TEST_F (PluginFormats, Lv2DescriptionGivesChoicesAndSwitchesTheirIndex)
{
    const auto ttl = juce::File (MISTVALE_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (ttl.isNotEmpty());

    struct Case
    {
        const char* id;
        int defaultIndex;
        const char* defaultLabel;
        int items;
    };
    const Case cases[] { { "scanRate", 1, "4 bars", 6 }, { "delayDiv", 4, "1/8", 9 }, { "freezeMode", 0, "Off", 3 },
                         { "grainShape", 0, "Hann", 5 }, { "delayPing", 1, "On", 2 }, { "scanSync", 0, "Off", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const int start = ttl.indexOf ("plug:" + juce::String (c.id) + "\n");
        ASSERT_GE (start, 0);
        const auto block = ttl.substring (start, ttl.indexOf (start, " .\n"));

        EXPECT_EQ (block.fromFirstOccurrenceOf ("lv2:default ", false, false).getIntValue(), c.defaultIndex);
        EXPECT_EQ (block.fromFirstOccurrenceOf ("lv2:minimum ", false, false).getIntValue(), 0);
        EXPECT_EQ (block.fromFirstOccurrenceOf ("lv2:maximum ", false, false).getIntValue(), c.items - 1);

        // Scale point k (in the order written) is item k, with rdf:value k.
        auto rest = block.fromFirstOccurrenceOf ("lv2:scalePoint", false, false);
        for (int k = 0; k < c.items; ++k)
        {
            rest = rest.fromFirstOccurrenceOf ("rdfs:label \"", false, false);
            const auto label = rest.upToFirstOccurrenceOf ("\"", false, false);
            const auto value =
                rest.fromFirstOccurrenceOf ("rdf:value ", false, false).upToFirstOccurrenceOf (" ", false, false);
            EXPECT_EQ (value, juce::String (k)) << label;
            if (k == c.defaultIndex)
            {
                EXPECT_EQ (label, c.defaultLabel);
            }
        }
        int scalePoints = 0;
        for (int at = block.indexOf ("rdf:value"); at >= 0; at = block.indexOf (at + 1, "rdf:value"))
            ++scalePoints;
        EXPECT_EQ (scalePoints, c.items);
    }

    EXPECT_TRUE (ttl.contains ("<https://mistvale.audio/plugins/mistvale>"));
    EXPECT_TRUE (ttl.contains ("foaf:mbox <mailto:hello@mistvale.audio>"));
}

// Every parameter is an LV2 control input port, as lilv (and so most LV2 hosts) reads the bundle: its
// ID as the symbol, its name, range and default in its own units, a switch toggled, a choice an
// integer enumeration of its items, a whole number an integer. The parameters are not also offered
// as writable properties, so a host shows each once and JUCE's host, which the other tests drive,
// can only reach them through their ports.
TEST_F (PluginFormats, Lv2ParametersAreControlPorts)
{
    const auto lv2Folder = juce::File (MISTVALE_LV2_PATH).getParentDirectory().getFullPathName();
    const auto info = run ("/usr/bin/env", { "LV2_PATH=" + lv2Folder, "lv2info", MISTVALE_LV2_URI });
    ASSERT_EQ (info.status, 0) << info.err;

    // One "Port N:" section per port.
    juce::StringArray controlInputs;
    std::map<juce::String, juce::String> bySymbol;
    for (auto rest = info.out.fromFirstOccurrenceOf ("\tPort ", false, false); rest.isNotEmpty();
         rest = rest.fromFirstOccurrenceOf ("\tPort ", false, false))
    {
        const auto section = rest.upToFirstOccurrenceOf ("\tPort ", false, false);
        const auto symbol =
            section.fromFirstOccurrenceOf ("Symbol:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        if (section.contains ("lv2core#ControlPort") && section.contains ("lv2core#InputPort"))
            controlInputs.add (symbol);
        bySymbol[symbol] = section;
    }

    const auto& table = mv::parameterTable();
    // The wrapper's own free-wheeling and enable ports, and one per parameter.
    EXPECT_EQ (controlInputs.size(), (int) table.size() + 2) << controlInputs.joinIntoString (" ");

    const auto field = [] (const juce::String& section, const char* name) {
        return section.fromFirstOccurrenceOf (juce::String (name) + ":", false, false)
            .upToFirstOccurrenceOf ("\n", false, false)
            .trim();
    };

    for (const auto& spec : table)
    {
        SCOPED_TRACE (spec.id);
        ASSERT_TRUE (controlInputs.contains (spec.id));
        const auto& section = bySymbol[spec.id];
        EXPECT_EQ (field (section, "Name"), spec.name);
        EXPECT_NEAR (field (section, "Minimum").getDoubleValue(), spec.min, 1.0e-6);
        EXPECT_NEAR (field (section, "Maximum").getDoubleValue(), spec.max, 1.0e-6);
        EXPECT_NEAR (field (section, "Default").getDoubleValue(), spec.defaultValue, 1.0e-6);

        const bool toggled = section.contains ("lv2core#toggled"),
                   enumeration = section.contains ("lv2core#enumeration"),
                   integer = section.contains ("lv2core#integer");
        int scalePoints = 0;
        for (int at = section.indexOf (" = \""); at >= 0; at = section.indexOf (at + 1, " = \""))
            ++scalePoints;

        switch (spec.kind)
        {
            case mv::ParameterKind::boolean:
                EXPECT_TRUE (toggled && ! enumeration && ! integer && scalePoints == 2) << section;
                break;
            case mv::ParameterKind::choice:
                EXPECT_TRUE (! toggled && enumeration && integer) << section;
                EXPECT_EQ (scalePoints, (int) spec.items.size()) << section;
                for (int k = 0; k < (int) spec.items.size(); ++k)
                    EXPECT_TRUE (section.contains (juce::String (k) + " = \"" + (mv::choiceLabels (spec))[k] + "\""))
                        << section;
                break;
            case mv::ParameterKind::integer:
                EXPECT_TRUE (! toggled && ! enumeration && integer && scalePoints == 0) << section;
                break;
            case mv::ParameterKind::floating:
                EXPECT_TRUE (! toggled && ! enumeration && ! integer && scalePoints == 0) << section;
                break;
        }
    }

    const auto ttl = juce::File (MISTVALE_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_FALSE (ttl.contains ("patch:writable"));
    EXPECT_FALSE (ttl.contains ("patch:readable"));
}

//==============================================================================
TEST_F (PluginFormats, RendersAreBitIdenticalToTheCli)
{
    const auto input = makeInput();

    // A factory preset reaches the plug-ins as a state file, as a DAW would load one.
    const auto preset = juce::String (mv::presets()[2].name);
    const auto saved = cli ({ "state", "save", "preset.state", "--preset", preset });
    ASSERT_EQ (saved.status, 0) << saved.err;

    struct Case
    {
        const char* name;
        juce::StringArray options;
    };
    const Case cases[] {
        { "defaults", {} },
        { "grains and a synced delay",
          { "--bpm", "93", "--set", "grainSize=120", "--set", "pitch=7", "--set", "pitchSpray=3.1", "--set",
            "reverse=0.3", "--set", "delaySync=on", "--set", "delayDiv=1/16T", "--set", "outGain=-4.5" } },
        { "time freeze with a synced scan",
          { "--bpm", "140", "--set", "freezeMode=Time", "--set", "scanSync=on", "--set", "scanRate=1/2", "--set",
            "scan=-0.5" } },
        { "spectral freeze and shimmer",
          { "--set", "freezeMode=Spectral", "--set", "revShimmer=0.6", "--set", "shimmer=0.5", "--set",
            "grainShape=Expo" } },
        { "crusher in odd blocks",
          { "--block", "100", "--set", "crushBits=5.3", "--set", "crushRate=9", "--set", "crushMix=0.7", "--set",
            "density=170" } },
        { "a saved preset, then a value", { "--state", "preset.state", "--set", "mix=0.8" } },
        // One step of the mix's 0.001 grid from its default: the LV2's control port moves by less
        // than a host's rounding of a port value could ever hide, and it must still count.
        { "the smallest move of a control", { "--set", "mix=0.501" } },
        { "a preset by number, changes during the render and a long fade",
          { "--preset", "1", "--set", "FreezeMode=off", "--at", "0.5:freezeMode=Time", "--at", "0.7:grainSize=300",
            "--fade-out", "1" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray cliArgs { "render", input, "cli.wav", "--tail", "1.5", "-y", "-q" };
        cliArgs.addArray (c.options);
        const auto reference = cli (cliArgs);
        ASSERT_EQ (reference.status, 0) << reference.err;

        for (const auto& format : kFormats)
        {
            juce::StringArray hostArgs { "render", format.bundle, input, "hosted.wav", "--tail", "1.5", "-y" };
            hostArgs.addArray (c.options);
            const auto hosted = host (hostArgs);
            ASSERT_EQ (hosted.status, 0) << format.name << ": " << hosted.err;
            expectSameFile ("cli.wav", "hosted.wav", juce::String (c.name) + " through the " + format.name);
        }
    }
}

// A user preset saved with mistvale-cli into a data folder of its own: its values set in the
// plug-ins' parameters one gesture each, as the editor loads a user preset, sound as mistvale-cli
// renders the preset by name.
TEST_F (PluginFormats, UserPresetsRenderAsTheCliRendersThemByName)
{
    const auto input = makeInput();
    const auto dataHome = dir.getChildFile ("data");
    ASSERT_TRUE (dataHome.createDirectory().wasOk());
    const mvtest::Environment environment { { "XDG_DATA_HOME", dataHome.getFullPathName().toStdString() } };
    const auto withData = [&] (const char* program, const juce::StringArray& args) {
        return mvtest::runProgram (program, args, dir, mvtest::kProgramTimeLimit, environment);
    };

    struct Case
    {
        const char* name;
        const char* category;
        juce::StringArray settings;
    };
    const Case cases[] {
        { "Slow Glass",
          "Pads/Dark",
          { "--preset", "2", "--set", "freezeMode=Off", "--set", "grainSize=140", "--set", "pitch=-5", "--set",
            "mix=0.731", "--set", "revMix=0.45" } },
        { "Cold Stutter",
          "",
          { "--set", "freezeMode=Time", "--set", "grainSize=35", "--set", "delaySync=on", "--set", "delayDiv=1/16T",
            "--set", "crushBits=6.5", "--set", "outGain=-3.25" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray save { "preset", "save", c.name, "-q" };
        if (juce::String (c.category).isNotEmpty())
            save.addArray ({ "--category", c.category });
        save.addArray (c.settings);
        const auto saved = withData (MISTVALE_CLI_PATH, save);
        ASSERT_EQ (saved.status, 0) << saved.err;
        const auto file = dataHome.getChildFile ("Mistvale/Presets")
                              .getChildFile (c.category)
                              .getChildFile (juce::String (c.name) + ".mvpreset");
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        const auto reference = withData (MISTVALE_CLI_PATH, { "render", input, "cli.wav", "--preset", c.name, "--tail",
                                                              "1.5", "-y", "-q" });
        ASSERT_EQ (reference.status, 0) << reference.err;

        for (const auto& format : kFormats)
        {
            const auto hosted = withData (MISTVALE_HOST_PATH,
                                          { "render", format.bundle, input, "hosted.wav", "--preset-file",
                                            file.getFullPathName(), "--tail", "1.5", "-y", "-q" });
            ASSERT_EQ (hosted.status, 0) << format.name << ": " << hosted.err;
            expectSameFile ("cli.wav", "hosted.wav", juce::String (c.name) + " through the " + format.name);
        }
    }
}

// Mono in, mono out, as the processor takes it: the VST3 sets its buses to mono; the LV2 declares two
// fixed audio ports, so the host refuses rather than quietly making it stereo.
TEST_F (PluginFormats, MonoInputStaysMonoWhereTheFormatAllows)
{
    const auto stereo = makeInput();
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (dir.getChildFile (stereo)));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> left (1, (int) reader->lengthInSamples);
        reader->read (&left, 0, left.getNumSamples(), 0, true, false);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (dir.getChildFile ("mono.wav").createOutputStream().release(), reader->sampleRate, 1,
                                 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (left, 0, left.getNumSamples()));
    }

    const juce::StringArray options { "--tail", "1", "--set", "spread=1", "--set", "freezeMode=Time", "-y" };
    juce::StringArray cliArgs { "render", "mono.wav", "cli.wav", "-q" };
    cliArgs.addArray (options);
    ASSERT_EQ (cli (cliArgs).status, 0);

    juce::StringArray vst3Args { "render", MISTVALE_VST3_PATH, "mono.wav", "vst3.wav" };
    vst3Args.addArray (options);
    const auto vst3 = host (vst3Args);
    ASSERT_EQ (vst3.status, 0) << vst3.err;
    EXPECT_TRUE (vst3.out.contains ("mono"));
    expectSameFile ("cli.wav", "vst3.wav", "mono through the VST3");

    juce::StringArray lv2Args { "render", MISTVALE_LV2_PATH, "mono.wav", "lv2.wav" };
    lv2Args.addArray (options);
    const auto lv2 = host (lv2Args);
    EXPECT_EQ (lv2.status, 1);
    EXPECT_TRUE (lv2.err.contains ("refused a layout of 1 channel")) << lv2.err;
    EXPECT_FALSE (dir.getChildFile ("lv2.wav").exists());
}

// The plug-ins as a host's audio thread runs them: neither the processor nor the format's wrapper
// around it allocates or frees inside a processing call, in every real-time scenario of the processor's
// own tests (mono where the format takes it), at block sizes from 32 to 4096.
TEST_F (PluginFormats, AudioThreadNeverAllocatesThroughTheWrappers)
{
    const int blockSizes[] { 32, 64, 128, 256, 512, 1024, 2048, 4096 };
    constexpr int scenarioBlock = 256; // the block size the scenarios count their blocks in
    constexpr double sampleRate = 48000.0;

    const auto scenarios = mvtest::realtimeScenarios();
    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        const auto& s = scenarios[i];
        const int blockSize = blockSizes[i % std::size (blockSizes)];

        juce::StringArray args { "realtime",
                                 "",
                                 "--json",
                                 "--block",
                                 juce::String (blockSize),
                                 "--channels",
                                 juce::String (s.numChannels),
                                 "--seconds",
                                 "4.3" };
        for (const auto& [id, value] : s.settings)
            args.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
        if (s.playHead)
            args.addArray ({ "--bpm", "97" });
        if (s.randomAutomation)
            args.addArray ({ "--automate", "1234" });
        if (s.freezeFromBlock >= 0)
            args.addArray ({ "--at", juce::String (s.freezeFromBlock * scenarioBlock / sampleRate, 6)
                                         + ":freezeMode=" + juce::String (s.freezeMode) });

        for (const auto& format : kFormats)
        {
            // The LV2 declares two fixed audio ports.
            if (s.numChannels == 1 && juce::String (format.name) == "LV2")
                continue;

            SCOPED_TRACE (s.name + " through the " + format.name + " in blocks of " + std::to_string (blockSize));
            args.set (1, format.bundle);
            const auto result = host (args);
            const auto report = juce::JSON::parse (result.out);
            // Nothing through the plug-in's binary; on the host's side of the call, JUCE's hosting
            // layer sizes its VST3 channel lists on the first call after preparing, and never again.
            EXPECT_EQ ((int) report["pluginAllocations"], 0) << result.out;
            EXPECT_EQ ((int) report["pluginReleases"], 0) << result.out;
            EXPECT_EQ ((int) report["allocations"], (int) report["firstBlockAllocations"]) << result.out;
            EXPECT_EQ ((int) report["releases"], (int) report["firstBlockReleases"]) << result.out;
            EXPECT_LE ((int) report["firstBlockAllocations"], 4) << result.out;
            EXPECT_EQ (result.status, 0) << result.err;
            EXPECT_GE ((int) report["blocks"], (int) (4.3 * sampleRate) / blockSize);
            EXPECT_GT ((double) report["peak"], 0.001) << "the run made no sound";
        }
    }
}

//==============================================================================
TEST_F (PluginFormats, StatesPassBetweenTheHostAndTheCli)
{
    const juce::StringArray sets { "--set", "spray=0.33",    "--set", "freezeMode=Spectral", "--set", "delayPing=off",
                                   "--set", "grainSize=104", "--set", "scanRate=1/4",        "--set", "outGain=-7.5",
                                   "--set", "crushRate=12" };

    // What each of those reads back as, in the parameter's own units.
    struct Expected
    {
        const char* id;
        double value;
    };
    const Expected expected[] { { "spray", 0.33 }, { "freezeMode", 2 }, { "delayPing", 0 },  { "grainSize", 104 },
                                { "scanRate", 5 }, { "outGain", -7.5 }, { "crushRate", 12 }, { "mix", 0.5 } };

    juce::StringArray cliSave { "state", "save", "cli.state", "-y" };
    cliSave.addArray (sets);
    ASSERT_EQ (cli (cliSave).status, 0);

    for (const auto& format : kFormats)
    {
        SCOPED_TRACE (format.name);

        // Saved through the plug-in: the very bytes the processor saves for the same settings.
        juce::StringArray hostSave { "state", "save", format.bundle, "hosted.state", "-y" };
        hostSave.addArray (sets);
        const auto savedResult = host (hostSave);
        ASSERT_EQ (savedResult.status, 0) << savedResult.err;
        juce::MemoryBlock ours, theirs;
        ASSERT_TRUE (dir.getChildFile ("cli.state").loadFileAsData (ours));
        ASSERT_TRUE (dir.getChildFile ("hosted.state").loadFileAsData (theirs));
        EXPECT_TRUE (ours == theirs) << "state blocks differ: " << ours.getSize() << " and " << theirs.getSize()
                                     << " bytes";

        // ... which the CLI reads as the values set.
        const auto shown = json (cli ({ "state", "show", "hosted.state", "--json" }));
        for (const auto& e : expected)
        {
            const auto* entry = findBy (shown["parameters"], "id", e.id);
            ASSERT_NE (entry, nullptr) << e.id;
            EXPECT_FLOAT_EQ ((float) (double) (*entry)["value"], (float) e.value) << e.id;
        }

        // A state the CLI saved, loaded into the plug-in, shows every value the CLI shows.
        const auto cliView = json (cli ({ "state", "show", "cli.state", "--json" }));
        const auto hostView = json (host ({ "state", "show", format.bundle, "cli.state", "--json" }));
        for (const auto& entry : *cliView["parameters"].getArray())
        {
            const auto* hosted = findBy (hostView["parameters"], "name", entry["name"]);
            ASSERT_NE (hosted, nullptr) << entry["name"].toString();
            EXPECT_FLOAT_EQ ((float) (double) (*hosted)["value"], (float) (double) entry["value"])
                << entry["id"].toString();
        }
    }
}

// The same real value travels differently: VST3 passes the plug-in's own normalised value (square-law
// for Grain Size), LV2 the real value, which JUCE's host maps linearly onto the declared range.
TEST_F (PluginFormats, RealValuesAgreeWhereNormalisedValuesDiffer)
{
    ASSERT_EQ (cli ({ "state", "save", "grain.state", "--set", "grainSize=104", "--set", "mix=0.25" }).status, 0);

    struct Case
    {
        const char* format;
        const char* bundle;
        float grainSizeNormalised; // (104 - 5) / 495 = 0.2
    };
    const Case cases[] { { "VST3", MISTVALE_VST3_PATH, std::sqrt (0.2f) }, { "LV2", MISTVALE_LV2_PATH, 0.2f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        const auto view = json (host ({ "state", "show", c.bundle, "grain.state", "--json" }));
        const auto* grainSize = findBy (view["parameters"], "name", "Grain Size");
        const auto* mix = findBy (view["parameters"], "name", "Mix");
        ASSERT_TRUE (grainSize != nullptr && mix != nullptr);
        EXPECT_EQ ((double) (*grainSize)["value"], 104.0);
        EXPECT_NEAR ((double) (*grainSize)["normalised"], c.grainSizeNormalised, 1.0e-6);
        EXPECT_EQ ((double) (*mix)["value"], 0.25);
        EXPECT_NEAR ((double) (*mix)["normalised"], 0.25, 1.0e-7);
    }
}

// The factory presets as hosts find them: the LV2 lists the six by name (to JUCE's host and to lilv)
// and no nameless one; the VST3's are .vstpreset files beside its bundle. Each gives the values the
// preset table gives a fresh processor.
TEST_F (PluginFormats, FactoryPresetsReachHosts)
{
    const auto lv2Folder = juce::File (MISTVALE_LV2_PATH).getParentDirectory().getFullPathName();
    const juce::File vst3Presets (MISTVALE_VST3_PRESETS);

    juce::StringArray tableNames;
    for (const auto& preset : mv::presets())
        tableNames.add (preset.name);

    const auto listed = json (host ({ "preset", "list", MISTVALE_LV2_PATH, "--json" }));
    juce::StringArray lv2Names;
    for (const auto& name : *listed.getArray())
        lv2Names.add (name.toString());
    lv2Names.sort (false);
    auto sortedTable = tableNames;
    sortedTable.sort (false);
    EXPECT_EQ (lv2Names.joinIntoString ("|"), sortedTable.joinIntoString ("|"));

    // lilv reads the bundle as every other LV2 host does.
    const auto info = run ("/usr/bin/env", { "LV2_PATH=" + lv2Folder, "lv2info", MISTVALE_LV2_URI });
    ASSERT_EQ (info.status, 0) << info.err;
    const auto presetSection =
        info.out.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("\n\n", false, false);
    juce::StringArray lilvNames;
    lilvNames.addLines (presetSection);
    lilvNames.trim();
    lilvNames.removeEmptyStrings();
    lilvNames.sort (false);
    EXPECT_EQ (lilvNames.joinIntoString ("|"), sortedTable.joinIntoString ("|")) << info.out;

    for (int i = 0; i < tableNames.size(); ++i)
    {
        SCOPED_TRACE (tableNames[i]);
        MistvaleProcessor expected;
        mv::applyPreset (expected.parameters, i);

        const auto vst3File = vst3Presets.getChildFile (tableNames[i] + ".vstpreset");
        ASSERT_TRUE (vst3File.existsAsFile()) << vst3File.getFullPathName();

        const std::pair<const char*, juce::String> loads[] { { "LV2", MISTVALE_LV2_PATH },
                                                             { "VST3", MISTVALE_VST3_PATH } };
        for (const auto& [format, bundle] : loads)
        {
            SCOPED_TRACE (format);
            const auto preset = juce::String (format) == "LV2" ? tableNames[i] : vst3File.getFullPathName();
            const auto view = json (host ({ "preset", "show", bundle, preset, "--json" }));
            for (const auto& spec : mv::parameterTable())
            {
                const auto* parameter = expected.parameters.getParameter (spec.id);
                const auto* entry = findBy (view["parameters"], "name", spec.name);
                ASSERT_TRUE (parameter != nullptr && entry != nullptr) << spec.id;
                const double want = parameter->convertFrom0to1 (parameter->getValue());
                EXPECT_NEAR ((double) (*entry)["value"], want, 1.0e-5 * std::max (1.0, std::abs (want))) << spec.id;
            }
        }
    }
}

// Whatever numbers a host wrote before (any value from 0 to 1, on switches and choices too), loading a
// saved state reads back exactly what the state holds, through both formats.
TEST_F (PluginFormats, StateLoadReadsBackTheSavedValuesWhateverTheHostWrote)
{
    for (const auto& format : kFormats)
    {
        for (int seed = 1; seed <= 3; ++seed)
        {
            SCOPED_TRACE (juce::String (format.name) + ", seed " + juce::String (seed));
            const auto saved = host (
                { "state", "save", format.bundle, "random.state", "--random", juce::String (seed), "-y" });
            ASSERT_EQ (saved.status, 0) << saved.err;

            const auto stored = json (cli ({ "state", "show", "random.state", "--json" }));
            const auto fresh = json (host ({ "state", "show", format.bundle, "random.state", "--json" }));
            const auto loaded = json (host (
                { "state", "show", format.bundle, "random.state", "--scramble", juce::String (seed + 100), "--json" }));

            int differentFromDefault = 0;
            for (const auto& spec : mv::parameterTable())
            {
                SCOPED_TRACE (spec.id);
                const auto* inState = findBy (stored["parameters"], "id", spec.id);
                const auto* expected = findBy (fresh["parameters"], "name", spec.name);
                const auto* actual = findBy (loaded["parameters"], "name", spec.name);
                ASSERT_TRUE (inState != nullptr && expected != nullptr && actual != nullptr);

                EXPECT_NEAR ((double) (*actual)["normalised"], (double) (*expected)["normalised"], 1.0e-6);
                if ((double) (*inState)["value"] != spec.defaultValue)
                    ++differentFromDefault;

                // A switch or a choice reads as exactly its item, the one the state holds.
                if (spec.kind == mv::ParameterKind::boolean || spec.kind == mv::ParameterKind::choice)
                {
                    const double item = (double) (*inState)["value"];
                    EXPECT_EQ ((double) (*actual)["value"], item);
                    EXPECT_NEAR ((double) (*actual)["normalised"], item / (spec.max - spec.min), 1.0e-7);
                }
            }
            EXPECT_GT (differentFromDefault, 25) << "the random values did not reach the state";
        }
    }
}

TEST_F (PluginFormats, HostRefusesWhatItCannotDo)
{
    const auto input = makeInput();

    // Inputs are read as mistvale-cli reads them, within the same bounds: a mono 16-bit WAV whose
    // header says 100 MHz, one with a header and no audio, and a FIFO.
    const auto writeWav = [this] (const char* name, juce::uint32 rate, juce::uint32 frames) {
        juce::MemoryOutputStream b;
        b.write ("RIFF", 4);
        b.writeInt ((int) (36 + frames * 2));
        b.write ("WAVEfmt ", 8);
        b.writeInt (16);
        b.writeShort (1);
        b.writeShort (1);
        b.writeInt ((int) rate);
        b.writeInt ((int) (rate * 2));
        b.writeShort (2);
        b.writeShort (16);
        b.write ("data", 4);
        b.writeInt ((int) (frames * 2));
        for (juce::uint32 n = 0; n < frames; ++n)
            b.writeShort ((short) (n * 331 % 20000 - 10000));
        ASSERT_TRUE (dir.getChildFile (name).replaceWithData (b.getData(), b.getDataSize()));
    };
    writeWav ("fast.wav", 100000000, 441);
    writeWav ("empty.wav", 44100, 0);
    ASSERT_EQ (::mkfifo (dir.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);

    struct Case
    {
        const char* what;
        juce::StringArray args;
        int status;
        const char* message;
    };
    const Case cases[] {
        { "unknown parameter",
          { "render", MISTVALE_VST3_PATH, input, "out.wav", "--set", "grainSise=5" },
          2,
          "no parameter \"grainSise\"" },
        { "unknown choice",
          { "render", MISTVALE_LV2_PATH, input, "out.wav", "--set", "freezeMode=Cold" },
          2,
          "no choice \"Cold\"" },
        { "not a switch value",
          { "state", "save", MISTVALE_VST3_PATH, "s.state", "--set", "delayPing=maybe" },
          2,
          "is a switch" },
        { "missing bundle", { "params", "nowhere/Missing.vst3" }, 1, "no such plug-in" },
        { "not a plug-in", { "params", input }, 2, "can't tell the format" },
        { "not a state file", { "state", "show", MISTVALE_LV2_PATH, input }, 1, "holds no saved-state block" },
        { "unknown preset",
          { "render", MISTVALE_VST3_PATH, input, "out.wav", "--preset", "Nope" },
          2,
          "unknown preset \"Nope\"" },
        { "preset number", { "state", "save", MISTVALE_LV2_PATH, "s.mistvale", "--preset", "6" }, 2, "no preset number 6" },
        { "change before the start",
          { "render", MISTVALE_LV2_PATH, input, "out.wav", "--at", "-1:mix=0" },
          2,
          "--at expects" },
        { "a sample rate beyond the bounds",
          { "render", MISTVALE_LV2_PATH, "fast.wav", "out.wav" },
          1,
          "has a sample rate of 100000000 Hz" },
        { "no audio", { "render", MISTVALE_VST3_PATH, "empty.wav", "out.wav" }, 1, "holds no audio" },
        { "a FIFO", { "render", MISTVALE_VST3_PATH, "pipe.wav", "out.wav" }, 1, "is a FIFO" },
    };

    for (const auto& c : cases)
    {
        const auto result = host (c.args);
        EXPECT_EQ (result.status, c.status) << c.what << ": " << result.err;
        EXPECT_TRUE (result.err.contains (c.message)) << c.what << ": " << result.err;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << c.what;
    }

    // -q prints nothing when nothing goes wrong.
    const auto quiet = host (
        { "render", MISTVALE_VST3_PATH, input, "out.wav", "-q", "--tail", "0.1", "--preset", "glitch stutter" });
    EXPECT_EQ (quiet.status, 0) << quiet.err;
    EXPECT_EQ (quiet.out, "");
    EXPECT_EQ (quiet.err, "");
    EXPECT_TRUE (dir.getChildFile ("out.wav").existsAsFile());
}
} // namespace
