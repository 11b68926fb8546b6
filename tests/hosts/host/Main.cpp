// mistvale-host: loads a built VST3 or LV2 from its bundle, as a DAW would, and lists its parameters,
// saves and loads its state and renders sound files through it. Its options follow mistvale-cli's, so
// the plug-ins' output can be compared with the processor's own.

#include "FixedTempoPlayHead.h"
#include "HostedPlugin.h"
#include "Numbers.h"
#include "OfflineRender.h"
#include "Options.h"
#include "Parameters.h"
#include "PartialFile.h"
#include "RealtimeCheck.h"
#include "RenderOptions.h"
#include "ProcessorSettings.h"
#include "SoundFileReader.h"
#include "StateFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <set>

namespace host
{
namespace
{
// Printed by run for help; with no arguments at all it is still printed, but the exit status is 2,
// since nothing was asked for.
const char* const kHelp = R"(Usage: mistvale-host <command> PLUGIN [arguments] [options]

Loads a plug-in through JUCE's hosting layer, from its bundle (PLUGIN is a .vst3 or .lv2
folder, or an LV2 URI found on LV2_PATH), and drives it without a window.

Commands:
  params PLUGIN [--json]
        the parameters as the host sees them: ID, name, range, default, steps, choices
  state save PLUGIN FILE.mistvale [--state FILE] [--preset NAME] [--random SEED] [--set ID=VALUE]...
             [-y] [-q]
        write the plug-in's saved-state block, after the given settings (--random: any
        normalised value on every parameter, as automation might leave them)
  state show PLUGIN FILE [--scramble SEED] [--json]
        load a state file into the plug-in and print every parameter's value
        (--scramble: random values on every parameter before loading)
  preset list PLUGIN [--json]
        the LV2's presets, as hosts list them
  preset show PLUGIN NAME|FILE [--json]
        load an LV2 preset by name or a VST3 .vstpreset file and print every parameter's value
  render PLUGIN INPUT OUTPUT [options]
        run a sound file through the plug-in, read as mistvale-cli reads it (libsndfile,
        8 to 768 kHz, mono or stereo, as long as the audio the file holds); OUTPUT's
        extension picks the format (.wav .aiff .flac .ogg) and it keeps INPUT's rate and
        channels
  edit PLUGIN FILE [-y]
        show the plug-in's editor in a window until it is closed, print "edited NAME" the first
        time the plug-in changes a parameter, then write its state (.mistvale) to FILE
  realtime PLUGIN [options]
        process a two-tone input as an audio thread would and count the allocations and
        frees on that thread inside each processing call (plug-in and wrapper); exit
        status 1 if there were any

Render options:
  --state FILE          load a saved state (.mistvale) first
  --preset NAME|NUMBER  then set the values of a factory preset, by name (any case) or by the
                        number 'mistvale-cli presets' shows
  --preset-file FILE    then set every value of a user preset file (.mvpreset), each in a gesture
                        of its own, as the plug-in's editor loads a user preset
  --set ID=VALUE        then set a parameter (repeatable, in order); VALUE in the parameter's
                        own units (grainSize=120), a choice's name or index (freezeMode=Spectral),
                        on/off for a switch; ID is the plug-in's ID or the parameter's name
  --at SECONDS:ID=VALUE set a parameter during the render, just before the first block
                        that starts at or after SECONDS (repeatable)
  --bpm BPM             the tempo the host reports on every block (default: no tempo)
  --block N             samples per block (default 512)
  --warm-up SECONDS     silence run through the plug-in before the input, its output
                        dropped (default 0.02; 0 for none)
  --tail SECONDS        silence fed after the input and kept in the output (default 6)
  --fade-out SECONDS    fade the end of the tail out over this long (default 0.05, 0 for none)
  --bits 16|24|32f      sample format (default 32f, or 24 where the format has no float)
  -y, --overwrite       replace OUTPUT if it exists
  -q, --quiet           print nothing but errors

Realtime options (besides --set, --bpm and --block):
  --channels 1|2        mono or stereo (default 2)
  --seconds S           how long to run (default 4.3)
  --at SECONDS:ID=VALUE set a parameter from the block that holds that time (repeatable)
  --automate SEED       random values on every parameter before every block
  --json                the counts as JSON
  --where               print the call stacks of the first counted calls to stderr

State files hold the plug-in's own block, the same bytes the app and mistvale-cli save:
the host takes it out of the format's wrapping (VST3 component state, LV2 state property).

Exit status: 0 on success, 1 when a file or plug-in can't be read or written, 2 for a
command line the tool can't follow, 130 or 143 when stopped by SIGINT or SIGTERM.
)";

using toolkit::Arguments;
using toolkit::OptionSpec;

using toolkit::overwriteOption;
using toolkit::presetOption;
using toolkit::quietOption;
using toolkit::setOption;
using toolkit::stateOption;
// A flag that takes no value; params, state show, preset and realtime accept it.
const OptionSpec jsonOption { "--json" };
// Only state save declares --random; state show has --scramble, which is read the same way before
// a state is loaded over it.
const OptionSpec randomOption { "--random", nullptr, "SEED" };
const OptionSpec scrambleOption { "--scramble", nullptr, "SEED" };
const OptionSpec presetFileOption { "--preset-file", nullptr, "FILE" };

// Relative paths are taken from the working directory; getChildFile returns an absolute path
// unchanged.
juce::File resolve (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// The false argument asks JUCE for indented, multi-line JSON rather than a single line; endl
// flushes so a caller reading the pipe gets it at once.
void printJson (const juce::var& value) { std::cout << juce::JSON::toString (value, false) << std::endl; }

// A float in as few digits as give it back exactly, so JSON shows 0.12 rather than 0.1199999973.
double tidy (double value) { return toolkit::tidyNumber ((float) value, 9); }

// The switch returns for three kinds; continuous, and any value outside the enum, falls out of it
// to "float".
juce::String kindName (ParameterKind kind)
{
    switch (kind)
    {
        case ParameterKind::toggle: return "bool";
        case ParameterKind::choice: return "choice";
        case ParameterKind::stepped: return "stepped";
        case ParameterKind::continuous: break;
    }
    return "float";
}

// Used only where nothing is rendered (params, state, preset, edit); render loads the plug-in at
// the input file's rate and the --block size instead.
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

//==============================================================================
int runParams (const juce::StringArray& args)
{
    // Parsed before anything loads, so a bad command line fails with a usage error without loading
    // the plug-in.
    const Arguments options ("params", args, { jsonOption });
    options.expectPositional (1, 1, "one PLUGIN");

    HostedPlugin plugin (options.positional()[0], kSampleRate, kBlockSize);
    juce::Array<juce::var> list;

    // parameters() includes the wrapper's bypass switch, unlike pluginParameters(), so the list
    // shows it too.
    for (auto* parameter : plugin.parameters())
    {
        const auto kind = HostedPlugin::kindOf (*parameter);
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("index", parameter->getParameterIndex());
        entry->setProperty ("id", plugin.idOf (*parameter));
        entry->setProperty ("name", parameter->getName (1024));
        entry->setProperty ("kind", kindName (kind));
        // realValue at normalised 0 and 1 gives the range in the parameter's own units; a choice
        // of three items reads "0 to 2", its first and last index.
        entry->setProperty ("min", tidy (HostedPlugin::realValue (*parameter, 0.0f)));
        entry->setProperty ("max", tidy (HostedPlugin::realValue (*parameter, 1.0f)));
        // The default is shown three ways: in real units, as the plug-in's own text and as the
        // normalised number hosts store.
        entry->setProperty ("default", tidy (HostedPlugin::realValue (*parameter, parameter->getDefaultValue())));
        entry->setProperty ("defaultText", parameter->getText (parameter->getDefaultValue(), 1024));
        entry->setProperty ("normalisedDefault", tidy (parameter->getDefaultValue()));
        // Only discrete parameters carry a step count; continuous ones leave the key out rather
        // than writing a placeholder.
        if (parameter->isDiscrete())
            entry->setProperty ("steps", parameter->getNumSteps());
        // choicesOf is empty for anything but a choice, so only choices get a "choices" array.
        if (const auto items = HostedPlugin::choicesOf (*parameter); ! items.isEmpty())
        {
            juce::Array<juce::var> choices;
            for (const auto& item : items)
                choices.add (item);
            entry->setProperty ("choices", choices);
        }
        entry->setProperty ("automatable", parameter->isAutomatable());
        list.add (entry.get());
    }

    // JSON holds the same entries as the table, plus the format, name and identifier the host
    // found.
    if (options.has ("--json"))
    {
        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("format", plugin.formatName());
        result->setProperty ("plugin", plugin.description().name);
        result->setProperty ("identifier", plugin.description().fileOrIdentifier);
        result->setProperty ("parameters", list);
        printJson (result.get());
        return 0;
    }

    std::cout << plugin.description().name << " (" << plugin.formatName() << "), " << list.size() << " parameters"
              << std::endl;
    for (const auto& entry : list)
    {
        // paddedRight only pads, never cuts, so a longer ID or name pushes the later columns right
        // rather than being truncated.
        juce::String line = entry["index"].toString().paddedRight (' ', 4) + entry["id"].toString().paddedRight (' ', 13)
                            + entry["name"].toString().paddedRight (' ', 13)
                            + entry["kind"].toString().paddedRight (' ', 8)
                            + (entry["min"].toString() + " to " + entry["max"].toString()).paddedRight (' ', 14)
                            + entry["defaultText"].toString().paddedRight (' ', 10);
        // Each choice is printed with its index, e.g. "0 Off, 1 On", since --set accepts either
        // the name or the number.
        if (const auto* items = entry["choices"].getArray())
        {
            juce::StringArray numbered;
            for (int i = 0; i < items->size(); ++i)
                numbered.add (juce::String (i) + " " + (*items)[i].toString());
            line << numbered.joinIntoString (", ");
        }
        // trimEnd drops the last column's padding when there are no choices to follow it.
        std::cout << line.trimEnd() << std::endl;
    }
    return 0;
}

//==============================================================================
// A state file, read and checked by the app's own reader before the plug-in gets its bytes.
juce::MemoryBlock readStateFile (const juce::String& path)
{
    // The app's reader decides whether the bytes are a state at all, so the plug-in is never
    // handed a file the app itself would reject.
    const auto file = resolve (path);
    auto read = mv::readStateFile (file);
    // A file that isn't a saved state at all gets its own message, apart from a state the reader
    // found but would not accept.
    if (read.outcome == mv::StateFileRead::Outcome::notAState)
        throw Error (quoted (file.getFullPathName()) + " holds no saved-state block (" + read.reason + ")");
    if (! read.accepted())
        throw Error ("can't read the state file " + quoted (file.getFullPathName()) + ": " + read.reason);
    // The block is moved out of the result, so its bytes are not copied again.
    return std::move (read.data);
}

// IDs in any case, as mistvale-cli takes them: the plug-in gets the layout's own spelling.
juce::String withExactId (const juce::String& assignment)
{
    // Only the text before the first '=' is the ID: "GRAINSIZE = 120" becomes "grainSize= 120"
    // when the table spells it grainSize, the value kept as typed.
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    for (const auto& spec : mv::parameterTable())
        if (id.equalsIgnoreCase (spec.id))
            return juce::String (spec.id) + assignment.fromFirstOccurrenceOf ("=", true, false);
    // With no match in the table the text is passed on unchanged, so parseAssignment can still
    // find the parameter by name or by a VST3 number.
    return assignment;
}

// Sets every value of a user preset file, read with the program's one preset reader, each parameter
// in a gesture of its own as the editor does when it loads one.
void applyPresetFile (HostedPlugin& plugin, const juce::String& path)
{
    // The preset is read and checked by mv::readPresetFile before any value reaches the plug-in,
    // so a bad file changes nothing.
    const auto file = resolve (path);
    const auto read = mv::readPresetFile (file);
    if (! read.accepted())
        throw Error ("can't read the preset file " + quoted (file.getFullPathName()) + ": " + read.reason);
    // Every parameter in the table is set, in table order, taking its value from the preset by the
    // spec's index.
    for (const auto& spec : mv::parameterTable())
    {
        // Each value goes out as text with 9 significant digits and back through parseAssignment,
        // so it is mapped to a normalised value by the plug-in's own range, as a typed value would
        // be.
        const auto [parameter, normalised] = plugin.parseAssignment (
            juce::String (spec.id) + "=" + toolkit::formatNumber (read.preset.values[(size_t) spec.index], 9));
        // Each value is wrapped in its own begin/end gesture, as the editor does when it loads a
        // user preset.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

// A saved state first, then a factory preset's values (or a user preset's), then single values over both, as mistvale-cli
// applies them. The preset's values go in as a user would type them, through the plug-in's own
// parameters. Before a render the plug-in must not run a block before they are set (its smoothing
// would start from the old values: the render's warm-up runs it with them); before a save, the loaded
// values are let through first, one block before the new ones.
void applySettings (HostedPlugin& plugin, const Arguments& options, bool forSaving)
{
    // A state goes in first, so everything below overrides it.
    if (const auto stateFile = options.value ("--state"))
    {
        plugin.loadState (readStateFile (*stateFile));
        // When saving, one silent block lets an LV2 take the loaded values before later settings
        // change them; for a render this would start the plug-in's smoothing from them.
        if (forSaving)
            plugin.settleParameters();
    }

    // Random values come after the state and before preset and --set values, so those can still
    // pin single parameters.
    if (const auto seed = options.value ("--random"))
        plugin.setRandomValues ((unsigned int) seed->getLargeIntValue());

    // Plain --set and factory preset values use no gesture, unlike a preset file's values.
    const auto assign = [&plugin] (const juce::StringArray& assignments) {
        for (const auto& assignment : assignments)
        {
            const auto [parameter, normalised] = plugin.parseAssignment (withExactId (assignment));
            parameter->setValueNotifyingHost (normalised);
        }
    };

    // findPreset turns a name (any case) or the number mistvale-cli lists into an index into
    // mv::presets(); each of its values becomes an "id=value" assignment.
    if (const auto preset = options.value ("--preset"))
    {
        juce::StringArray assignments;
        for (const auto& [id, value] : mv::presets()[(size_t) toolkit::findPreset (*preset)].values)
            assignments.add (juce::String (id) + "=" + toolkit::formatNumber (value, 9));
        assign (assignments);
    }
    // A user preset file goes after a factory preset, so its values win where both set the same
    // parameter.
    if (const auto presetFile = options.value ("--preset-file"))
        applyPresetFile (plugin, *presetFile);
    // --set comes last and in command-line order, so a later --set of the same ID overrides an
    // earlier one.
    assign (options.values ("--set"));
}

// Checks where an output may go; it is written to a hidden partial file beside it and moved into
// place once complete, so a failed or interrupted run leaves no file and never half of one.
juce::File outputFile (const juce::String& path, bool overwrite)
{
    // Only checks here; nothing is created until a PartialFile is committed.
    const auto file = resolve (path);
    if (file.isDirectory())
        throw Error (quoted (file.getFullPathName()) + " is a folder");
    // An existing file is refused unless -y was given; a folder is refused even with -y.
    if (file.exists() && ! overwrite)
        throw Error (quoted (file.getFullPathName()) + " exists; add -y to replace it");
    // The parent folder must already exist: none is created.
    if (! file.getParentDirectory().isDirectory())
        throw Error ("no folder for " + quoted (file.getFullPathName()));
    return file;
}

int saveState (const juce::StringArray& args)
{
    // The output is checked before any settings are applied, so an existing file without -y fails
    // before the plug-in changes state.
    const Arguments options ("state save", args,
                             { stateOption, presetOption, randomOption, setOption, overwriteOption, quietOption });
    options.expectPositional (2, 2, "a PLUGIN and a FILE");

    HostedPlugin plugin (options.positional()[0], kSampleRate, kBlockSize);
    const auto file = outputFile (options.positional()[1], options.has ("--overwrite"));
    // true: loaded state values are let through with one silent block before the later settings.
    applySettings (plugin, options, true);

    // saveState returns the plug-in's own block, without the format's wrapping, the same bytes the
    // app reads.
    const auto block = plugin.saveState();
    toolkit::PartialFile partial (file);
    {
        // The stream is scoped so it is closed before commit moves the partial file into place.
        juce::FileOutputStream stream (partial.file());
        // The comma operator flushes first and then checks the status, so an error surfacing only
        // on flush still throws and the partial is never committed.
        if (stream.failedToOpen() || ! stream.write (block.getData(), block.getSize())
            || (stream.flush(), stream.getStatus().failed()))
            throw Error ("writing " + quoted (file.getFullPathName()) + " failed");
    }
    partial.commit();

    if (! options.has ("--quiet"))
        std::cout << file.getFileName() << ": saved state through the " << plugin.formatName() << ", "
                  << (int) block.getSize() << " bytes" << std::endl;
    return 0;
}

// Prints every parameter's value as the plug-in now holds it; `source` says where they came from.
int printValues (HostedPlugin& plugin, const char* sourceKey, const juce::String& source, bool json)
{
    // getValue is read before formatting, so the text, real value and normalised number all
    // describe the same value.
    juce::Array<juce::var> list;
    for (auto* parameter : plugin.parameters())
    {
        const float normalised = parameter->getValue();
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("index", parameter->getParameterIndex());
        entry->setProperty ("id", plugin.idOf (*parameter));
        entry->setProperty ("name", parameter->getName (1024));
        entry->setProperty ("text", parameter->getText (normalised, 1024));
        entry->setProperty ("value", tidy (HostedPlugin::realValue (*parameter, normalised)));
        entry->setProperty ("normalised", tidy (normalised));
        list.add (entry.get());
    }

    // sourceKey names the JSON field for where the values came from: "file" for a state, "preset"
    // for a preset.
    if (json)
    {
        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("format", plugin.formatName());
        result->setProperty (sourceKey, source);
        result->setProperty ("parameters", list);
        printJson (result.get());
        return 0;
    }

    // The table leaves out the name and normalised value that JSON carries.
    for (const auto& entry : list)
        std::cout << entry["index"].toString().paddedRight (' ', 4) << entry["id"].toString().paddedRight (' ', 13)
                  << entry["text"].toString().paddedRight (' ', 12) << entry["value"].toString() << std::endl;
    return 0;
}

int showState (const juce::StringArray& args)
{
    const Arguments options ("state show", args, { scrambleOption, jsonOption });
    options.expectPositional (2, 2, "a PLUGIN and a FILE");

    HostedPlugin plugin (options.positional()[0], kSampleRate, kBlockSize);
    // Scrambling first means a value the state fails to set shows up as a random one rather than
    // as a default.
    if (const auto seed = options.value ("--scramble"))
    {
        plugin.setRandomValues ((unsigned int) seed->getLargeIntValue());
        // One block lets an LV2 take the random values before the state is loaded over them.
        plugin.settleParameters();
    }
    plugin.loadState (readStateFile (options.positional()[1]));
    // Settled after loading so the printed values are those the LV2 holds after a block, as a host
    // would see them.
    plugin.settleParameters();
    return printValues (plugin, "file", resolve (options.positional()[1]).getFullPathName(), options.has ("--json"));
}

int runState (const juce::StringArray& args)
{
    // An empty list gives an empty action, which falls through to the usage error below.
    const auto action = args[0];
    // jmin and jmax keep this valid for an empty list: it becomes an empty rest instead of reading
    // past the end.
    const juce::StringArray rest (args.begin() + juce::jmin (1, args.size()), juce::jmax (0, args.size() - 1));
    if (action == "save")
        return saveState (rest);
    if (action == "show")
        return showState (rest);
    throw usageError ("state needs an action: 'state save PLUGIN FILE' or 'state show PLUGIN FILE'");
}

// The presets a host lists, and the values one of them gives a freshly loaded plug-in.
int runPreset (const juce::StringArray& args)
{
    const Arguments options ("preset", args, { jsonOption });
    // The action counts as a positional, so list takes 2 and show takes 3.
    options.expectPositional (2, 3, "an action ('list' or 'show') and a PLUGIN");
    const auto action = options.positional()[0];
    // list with an extra argument falls through to the usage error rather than ignoring it.
    if (action == "list" && options.positional().size() == 2)
    {
        HostedPlugin plugin (options.positional()[1], kSampleRate, kBlockSize);
        // A VST3 is refused before presetNames is called, since its presets are files its binary
        // doesn't know about.
        if (plugin.format() == Format::vst3)
            throw Error ("a VST3 lists no presets of its own: its presets are .vstpreset files");
        const auto names = plugin.presetNames();
        if (options.has ("--json"))
        {
            juce::Array<juce::var> list;
            for (const auto& name : names)
                list.add (name);
            printJson (list);
            return 0;
        }
        for (const auto& name : names)
            std::cout << name << std::endl;
        return 0;
    }

    if (action == "show" && options.positional().size() == 3)
    {
        HostedPlugin plugin (options.positional()[1], kSampleRate, kBlockSize);
        // The preset is loaded into a freshly loaded plug-in, so values it doesn't set keep their
        // defaults.
        plugin.loadPreset (options.positional()[2]);
        plugin.settleParameters();
        return printValues (plugin, "preset", options.positional()[2], options.has ("--json"));
    }

    // Any other action, or the wrong number of arguments for one, ends here.
    throw usageError ("preset needs 'preset list PLUGIN' or 'preset show PLUGIN NAME|FILE'");
}

//==============================================================================
// "--at SECONDS:ID=VALUE", read through the plug-in's own parameters.
std::vector<toolkit::TimedChange> parseTimedChanges (const HostedPlugin& plugin, const juce::StringArray& texts,
                                                     double sampleRate)
{
    // The seconds are turned into a sample position at sampleRate; the ID goes through withExactId
    // and the plug-in's own parameters, so errors match --set's.
    return toolkit::parseTimedChanges (texts, sampleRate, [&plugin] (const juce::String& assignment) {
        const auto [parameter, normalised] = plugin.parseAssignment (withExactId (assignment));
        return toolkit::ParameterChange { parameter, normalised };
    });
}

// The format OUTPUT's extension names, and its sample depth: --bits, else the deepest it holds.
struct OutputFormat
{
    OutputFormat (const juce::File& output, const std::optional<juce::String>& requestedBits)
    {
        // Only JUCE's basic formats are registered, which limits the extensions accepted.
        formats.registerBasicFormats();
        format = formats.findFormatForFileExtension (output.getFileExtension());
        if (format == nullptr)
            throw usageError ("unsupported output format " + quoted (output.getFileExtension()));

        if (requestedBits)
        {
            // Checked as text, so "32" or "8" are refused even though getIntValue could read them.
            if (*requestedBits != "16" && *requestedBits != "24" && *requestedBits != "32f")
                throw usageError ("--bits takes 16, 24 or 32f");
            // getIntValue reads the leading digits: "32f" gives 32.
            bits = requestedBits->getIntValue();
        }
        else
        {
            // The bits == 0 guard keeps the first depth found: a format that lists 16 and 24 gets
            // 24.
            for (int depth : { 32, 24, 16 })
                if (bits == 0 && format->getPossibleBitDepths().contains (depth))
                    bits = depth;
        }
    }

    // No metadata, as mistvale-cli writes: nothing that varies between runs ends up in the file.
    std::unique_ptr<juce::AudioFormatWriter> createWriter (const toolkit::PartialFile& partial, double sampleRate,
                                                           int channels)
    {
        // The stream is held by a unique_ptr until a writer exists, so it is deleted if no writer
        // can be made.
        std::unique_ptr<juce::FileOutputStream> stream (partial.file().createOutputStream());
        if (stream == nullptr)
            throw Error ("can't write " + quoted (partial.target().getFullPathName()));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
        if (writer == nullptr)
            throw Error ("can't write a " + format->getFormatName() + " with " + juce::String (channels) + " channel(s)");
        // Only released once the writer exists, which then owns and closes the stream.
        stream.release();
        return writer;
    }

    juce::AudioFormatManager formats;
    juce::AudioFormat* format = nullptr;
    int bits = 0;
};

// Mono in gives mono out where the plug-in takes it.
void useChannels (HostedPlugin& plugin, int channels)
{
    // Any count but 1 asks for stereo; the input and output bus get the same set.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    auto& instance = plugin.instance();
    // setBusesLayout is called only when the layout differs; a plug-in that refuses it stops the
    // render before anything is written.
    if (instance.getBusesLayout() != layout && ! instance.setBusesLayout (layout))
        throw Error ("the " + plugin.formatName() + " refused a layout of " + juce::String (channels) + " channel(s)");
}

// length is in samples (divided by the rate for the printed seconds); peak is a linear level,
// printed in dBFS.
struct Rendered
{
    juce::int64 length = 0;
    float peak = 0.0f;
};

// The input through the plug-in, block by block as a host's transport plays it, into a partial file
// that becomes the output once complete.
Rendered renderThrough (HostedPlugin& plugin, toolkit::SoundFileReader& input, const toolkit::RenderTiming& timing,
                        const std::vector<toolkit::TimedChange>& changes, OutputFormat& format, const juce::File& output)
{
    auto& instance = plugin.instance();
    const double sampleRate = input.sampleRate();
    // The play head is always built and its position always updated, but it is attached only when
    // a tempo was given, so without --bpm the plug-in sees no play head.
    toolkit::FixedTempoPlayHead playHead (timing.bpm, sampleRate);
    if (timing.hasBpm)
        instance.setPlayHead (&playHead);

    // Prepared after the settings are applied, so an LV2's new instance receives them with its
    // first block.
    plugin.prepareToPlay (sampleRate, timing.blockSize);

    toolkit::PartialFile partial (output);
    // The writer is created before processing, so an unwritable output or an unsupported channel
    // count fails before any audio is run.
    auto writer = format.createWriter (partial, sampleRate, input.numChannels());

    juce::MidiBuffer midi;
    size_t nextChange = 0;
    // run is given two callbacks: one processes a block in place, given the sample it starts at;
    // the other receives blocks to write to the output.
    toolkit::OfflineRender render (input, input.numChannels(), sampleRate, timing);
    render.run (
        [&] (juce::AudioBuffer<float>& block, juce::int64 start) {
            // Every pending change at or before the block's start is applied, walking the list in
            // order: with 512-sample blocks starting at 0, 512 and 1024, a change at sample 960
            // goes in just before the block at 1024.
            while (nextChange < changes.size() && changes[nextChange].sample <= start)
                changes[nextChange++].change.apply();
            playHead.position = start;
            // The plug-in may leave events in the buffer, so it is emptied before each block.
            midi.clear();
            instance.processBlock (block, midi);
        },
        [&] (const juce::AudioBuffer<float>& block) {
            if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
                throw Error ("writing " + quoted (output.getFullPathName()) + " failed");
        });

    instance.releaseResources();
    // Detached before the local play head goes out of scope, so the plug-in keeps no pointer to
    // it.
    instance.setPlayHead (nullptr);
    writer.reset(); // finishes the header and closes the file
    // Committed only after the writer has closed the file, so the output never appears half
    // written.
    partial.commit();
    return { render.length(), render.peak() };
}

int runRender (const juce::StringArray& args)
{
    const Arguments options ("render", args,
                             toolkit::withRenderOptions ({ stateOption, presetOption, presetFileOption, setOption,
                                                           overwriteOption, quietOption }));
    options.expectPositional (3, 3, "a PLUGIN, an INPUT and an OUTPUT file");
    const auto& positional = options.positional();
    const auto timing = toolkit::RenderTiming::from (options, 6.0);

    // The input is opened first because its rate and channel count decide how the plug-in is
    // loaded and laid out.
    toolkit::SoundFileReader input (resolve (positional[1]));
    // Output path and format are checked before the plug-in loads, so a bad OUTPUT fails fast.
    const auto output = outputFile (positional[2], options.has ("--overwrite"));
    OutputFormat format (output, timing.bits);

    HostedPlugin plugin (positional[0], input.sampleRate(), timing.blockSize);
    // The layout is set before any setting, so the values go to the plug-in in the layout it will
    // run with.
    useChannels (plugin, input.numChannels());
    // false: no block runs before the settings, so the warm-up starts the plug-in's smoothing from
    // the new values.
    applySettings (plugin, options, false);
    // Timed changes are parsed once the plug-in is loaded, since they are read through its
    // parameters.
    const auto changes = parseTimedChanges (plugin, options.values ("--at"), input.sampleRate());

    const auto rendered = renderThrough (plugin, input, timing, changes, format, output);

    if (! options.has ("--quiet"))
    {
        // Reader warnings are printed only when not quiet, after the render has succeeded.
        for (const auto& warning : input.warnings())
            std::cerr << "mistvale-host: warning: " << warning << std::endl;
        std::cout << output.getFileName() << ": " << juce::String ((double) rendered.length / input.sampleRate(), 3)
                  << " s through the " << plugin.formatName() << ", " << (input.numChannels() == 1 ? "mono" : "stereo")
                  << ", " << juce::String (input.sampleRate(), 0) << " Hz; peak "
                  << toolkit::decibelsText (rendered.peak) << " dBFS" << std::endl;
    }
    return 0;
}

//==============================================================================
// Shows the plug-in's editor in a window of its own, as a host does, until the window is closed;
// prints "edited NAME" once for each parameter the plug-in changes from inside (its editor), then
// writes the plug-in's state to FILE.
int runEdit (const juce::StringArray& args)
{
    const Arguments options ("edit", args, { overwriteOption });
    options.expectPositional (2, 2, "a PLUGIN and a FILE for its state");
    // The state file is checked before the plug-in and its window open, so an existing FILE
    // without -y stops at once.
    const auto file = outputFile (options.positional()[1], options.has ("--overwrite"));
    HostedPlugin plugin (options.positional()[0], kSampleRate, kBlockSize);

    // The set of edited indices makes each parameter print only once, however often it changes.
    struct Watch : juce::AudioProcessorParameter::Listener
    {
        explicit Watch (HostedPlugin& watched) : hosted (watched) {}
        void parameterValueChanged (int index, float) override
        {
            // The index is looked up in parameters(); an index outside it gives null and is
            // skipped.
            if (auto* parameter = hosted.parameters()[index]; parameter != nullptr && edited.insert (index).second)
                std::cout << "edited " << parameter->getName (100) << std::endl;
        }
        // Gestures are ignored: only value changes count as edits.
        void parameterGestureChanged (int, bool) override {}
        HostedPlugin& hosted;
        std::set<int> edited;
    } watch (plugin);
    // Every parameter is watched, the bypass switch included.
    for (auto* parameter : plugin.parameters())
        parameter->addListener (&watch);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.instance().createEditorIfNeeded());
    // A plug-in without an editor stops the command before any window is shown, and no state is
    // written.
    if (editor == nullptr)
        throw Error ("the " + plugin.formatName() + " shows no editor");

    struct Window : juce::DocumentWindow
    {
        Window() : juce::DocumentWindow ("mistvale-host editor", juce::Colours::black, closeButton) {}
        // Stopping the dispatch loop is what makes runDispatchLoop below return.
        void closeButtonPressed() override { juce::MessageManager::getInstance()->stopDispatchLoop(); }
    } window;
    window.setUsingNativeTitleBar (true);
    // Non-owned, so the unique_ptr keeps ownership; true sizes the window to the editor.
    window.setContentNonOwned (editor.get(), true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    std::cout << "editor open" << std::endl;
    // Blocks on the message thread until the window's close button is pressed.
    juce::MessageManager::getInstance()->runDispatchLoop();

    // The editor is detached from the window before it is deleted, and the plug-in is told before
    // the deletion.
    window.setVisible (false);
    window.clearContentComponent();
    plugin.instance().editorBeingDeleted (editor.get());
    editor.reset();
    // Listeners come off before the watch, a local, goes out of scope.
    for (auto* parameter : plugin.parameters())
        parameter->removeListener (&watch);

    const auto block = plugin.saveState();
    // Written with mv::replaceFile rather than a PartialFile; its failure message becomes the
    // error.
    if (const auto written = mv::replaceFile (file, block.getData(), block.getSize()); written.failed())
        throw Error (written.getErrorMessage());
    return 0;
}

//==============================================================================
int runRealtimeCheck (const juce::StringArray& args)
{
    const Arguments options ("realtime", args,
                             { setOption,
                               { "--bpm", nullptr, "BPM" },
                               { "--block", nullptr, "N" },
                               { "--channels", nullptr, "1|2" },
                               { "--seconds", nullptr, "S" },
                               toolkit::atOption,
                               { "--automate", nullptr, "SEED" },
                               jsonOption,
                               { "--where" } });
    options.expectPositional (1, 1, "one PLUGIN");

    RealtimeRun run;
    // Reads a number option or its fallback and accepts only a whole number within range: "--block
    // 0" and "--channels 1.5" are both usage errors.
    auto whole = [&] (const char* name, double fallback, double lowest, double highest) {
        const double value = toolkit::numberOption (options, name, fallback);
        if (value != std::floor (value) || value < lowest || value > highest)
            throw usageError (juce::String (name) + " takes a whole number from " + juce::String (lowest) + " to "
                              + juce::String (highest));
        return (int) value;
    };
    // Block sizes from 1 to 65536 samples.
    run.blockSize = whole ("--block", kBlockSize, 1, 1 << 16);
    run.channels = whole ("--channels", 2, 1, 2);
    // The default is whatever RealtimeRun starts with.
    run.seconds = toolkit::numberOption (options, "--seconds", run.seconds);
    // Written as a negated comparison so NaN is refused too.
    if (! (run.seconds > 0.0))
        throw usageError ("--seconds must be above 0");
    // Without --bpm the run keeps no tempo.
    if (options.has ("--bpm"))
        run.bpm = toolkit::numberOption (options, "--bpm", 0.0);
    if (run.bpm && ! (*run.bpm > 0.0))
        throw usageError ("--bpm must be above 0");
    // A seed from 0 to 2^30, so it fits the unsigned int.
    if (options.has ("--automate"))
        run.automationSeed = (unsigned int) whole ("--automate", 0, 0, 1 << 30);
    // --set values are only resolved to exact IDs here and kept as text; the plug-in isn't loaded
    // in this function.
    for (const auto& assignment : options.values ("--set"))
        run.settings.add (withExactId (assignment));
    for (const auto& change : options.values ("--at"))
    {
        // Split into seconds and an assignment here; the assignment stays text for checkRealtime.
        const auto timed = toolkit::parseTimedAssignment (change);
        run.changes.emplace_back (timed.seconds, withExactId (timed.assignment));
    }
    // --where only switches on recording of call sites; the JSON choice is passed separately.
    run.recordCallSites = options.has ("--where");

    return checkRealtime (options.positional()[0], run, options.has ("--json"));
}

int run (const juce::StringArray& args)
{
    // --help or -h anywhere on the line wins over the command.
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help" || args.contains ("--help")
        || args.contains ("-h"))
    {
        std::cout << kHelp;
        return args.isEmpty() ? 2 : 0;
    }

    // Each command gets the arguments after its own name.
    const std::map<juce::String, int (*) (const juce::StringArray&)> commands {
        { "params", runParams }, { "state", runState }, { "preset", runPreset },
        { "render", runRender }, { "edit", runEdit },   { "realtime", runRealtimeCheck }
    };

    const auto found = commands.find (args[0]);
    // An unknown command is a usage error that lists the ones there are.
    if (found == commands.end())
        throw usageError ("unknown command " + quoted (args[0])
                          + "; commands: params, state, preset, render, edit, realtime");
    // The command name is dropped, so each handler sees only its own arguments.
    return found->second (juce::StringArray (args.begin() + 1, args.size() - 1));
}
} // namespace
} // namespace host

int main (int argc, char* argv[])
{
    // The hosting layer and the plug-ins it loads expect a message thread: this one.
    juce::ScopedJuceInitialiser_GUI juce;

    // Installed before any work, so a SIGINT or SIGTERM during loading or rendering is reported
    // with the tool's prefix.
    toolkit::catchInterrupts ("mistvale-host: ");

    try
    {
        try
        {
            return host::run (toolkit::commandLineArguments (argc, argv));
        }
        catch (...)
        {
            // Whatever broke off the work once a signal asked it to stop, the signal is the reason.
            toolkit::checkForInterrupt();
            // If checkForInterrupt returns, no signal came, and the original exception goes on to
            // the handlers below.
            throw;
        }
    }
    catch (const toolkit::Error& error)
    {
        std::cerr << "mistvale-host: " << error.what() << std::endl;
        // The error carries its own exit status, as the help's exit codes describe.
        return error.status;
    }
    catch (const std::exception& error)
    {
        std::cerr << "mistvale-host: " << error.what() << std::endl;
        // Any other standard exception counts as a failure to read or write: exit 1.
        return 1;
    }
}
