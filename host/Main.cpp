// mistvale-host: loads a built VST3 or LV2 from its bundle, as a DAW would, and lists its parameters,
// saves and loads its state and renders sound files through it. Its options follow mistvale-cli's, so
// the plug-ins' output can be compared with the processor's own.

#include "HostedPlugin.h"
#include "StateReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <map>
#include <optional>

namespace host
{
namespace
{
// Printed as it stands by run for help requests and for an empty command line.
const char* const kHelp = R"(Usage: mistvale-host <command> PLUGIN [arguments] [options]

Loads a plug-in through JUCE's hosting layer, from its bundle (PLUGIN is a .vst3 or .lv2
folder, or an LV2 URI found on LV2_PATH), and drives it without a window.

Commands:
  params PLUGIN [--json]
        the parameters as the host sees them: ID, name, range, default, steps, choices
  state save PLUGIN FILE [--state FILE] [--set ID=VALUE]... [-y]
        write the plug-in's saved-state block, after the given settings
  state show PLUGIN FILE [--json]
        load a state file into the plug-in and print every parameter's value
  render PLUGIN INPUT OUTPUT [options]
        run a sound file through the plug-in; OUTPUT's extension picks the format
        (.wav .aiff .flac .ogg) and it keeps INPUT's rate and channels

Render options:
  --state FILE          load a saved state first
  --set ID=VALUE        then set a parameter (repeatable, in order); VALUE in the parameter's
                        own units (grainSize=120), a choice's name or index (freezeMode=Spectral),
                        on/off for a switch; ID is the plug-in's ID or the parameter's name
  --bpm BPM             the tempo the host reports on every block (default: no tempo)
  --block N             samples per block (default 512)
  --tail SECONDS        silence fed after the input and kept in the output (default 6)
  --bits 16|24|32f      sample format (default 32f, or 24 where the format has no float)
  -y, --overwrite       replace OUTPUT if it exists

State files hold the plug-in's own block, the same bytes the app and mistvale-cli save:
the host takes it out of the format's wrapping (VST3 component state, LV2 state property).

Exit status: 0 on success, 1 when a file or plug-in can't be read or written, 2 for a
command line the tool can't follow.
)";

// What parseOptions returns: positional arguments in order, every value given for each valued
// option in order, and the flags that were present.
struct Options
{
    juce::StringArray positional;
    std::map<juce::String, juce::StringArray> values;
    juce::StringArray flags;

    // True for a flag, and for a valued option given at least once.
    bool has (const char* name) const { return flags.contains (name) || values.count (name) > 0; }

    // The last occurrence wins, so "--bpm 100 --bpm 120" yields 120; a map entry only exists after
    // a value was added, so the list is never empty here.
    std::optional<juce::String> value (const char* name) const
    {
        const auto found = values.find (name);
        if (found == values.end())
            return std::nullopt;
        return found->second[found->second.size() - 1];
    }

    // Every occurrence in command-line order, which is what lets --set be repeated and applied in
    // sequence.
    juce::StringArray all (const char* name) const
    {
        const auto found = values.find (name);
        return found == values.end() ? juce::StringArray() : found->second;
    }

    // The whole trimmed text must parse as a finite number: "12ms" stops strtod at 'm' and "inf"
    // parses but is not finite, so both throw a usage error, as does an empty value; an absent
    // option returns the fallback.
    double number (const char* name, double fallback) const
    {
        const auto text = value (name);
        if (! text)
            return fallback;
        const auto trimmed = text->trim();
        char* end = nullptr;
        const double result = std::strtod (trimmed.toRawUTF8(), &end);
        if (trimmed.isEmpty() || end == nullptr || *end != '\0' || ! std::isfinite (result))
            throw usageError (juce::String (name) + " takes a number, not '" + *text + "'");
        return result;
    }
};

// Options with a value ("--set ID=VALUE" or "--set=ID=VALUE"), flags, and positional arguments.
Options parseOptions (const juce::StringArray& args, const juce::StringArray& valued, const juce::StringArray& flags)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        // Rewritten before the lookup, so flag lists only need to name "--overwrite".
        if (arg == "-y")
            arg = "--overwrite";

        // A lone "-" counts as positional, like any argument that does not start with a dash.
        if (! arg.startsWith ("-") || arg == "-")
        {
            options.positional.add (arg);
            continue;
        }

        // The name stops at the first '=', so "--set=grainSize=120" gives the name "--set" and the
        // value "grainSize=120".
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        if (valued.contains (name))
        {
            // An inline value comes first; otherwise the next argument is taken as the value even
            // if it starts with a dash, and a valued option at the very end is a usage error.
            if (arg.containsChar ('='))
                options.values[name].add (arg.fromFirstOccurrenceOf ("=", false, false));
            else if (i + 1 < args.size())
                options.values[name].add (args[++i]);
            else
                throw usageError (name + " needs a value");
        }
        else if (flags.contains (arg))
        {
            options.flags.add (arg);
        }
        else
        {
            // Any other dashed argument is rejected, including a flag written with "=", because
            // flags are matched against the whole argument.
            throw usageError ("unknown option '" + arg + "'");
        }
    }
    return options;
}

// Relative paths resolve against the working directory; an absolute path keeps its own location.
juce::File resolve (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void printJson (const juce::var& value)
{
    // Passing false to JUCE::toString spreads the JSON over indented lines instead of one line.
    std::cout << juce::JSON::toString (value, false) << std::endl;
}

// A float in as few digits as give it back exactly, so JSON shows 0.12 rather than 0.1199999973.
double tidy (double value)
{
    // The value is narrowed to float, then printed with 1 to 9 significant digits until the text
    // reads back as the same float. For 0.12 stored as 0.1199999973, "0.1" fails and "0.12"
    // matches, so 0.12 is returned; nine digits always round-trip a float, so the final return
    // only passes the value through unchanged.
    const auto single = (float) value;
    for (int digits = 1; digits <= 9; ++digits)
    {
        char text[32] {};
        std::snprintf (text, sizeof (text), "%.*g", digits, (double) single);
        if (std::strtof (text, nullptr) == single)
            return std::strtod (text, nullptr);
    }
    return value;
}

// Continuous parameters, and any value the switch does not name, are reported as "float".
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

// Used only where no sound is processed (params and state); render takes its rate from the input
// file and its block size from --block.
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

//==============================================================================
int runParams (const juce::StringArray& args)
{
    const auto options = parseOptions (args, {}, { "--json" });
    if (options.positional.size() != 1)
        throw usageError ("params takes one PLUGIN");

    HostedPlugin plugin (options.positional[0], kSampleRate, kBlockSize);
    juce::Array<juce::var> list;

    // The range is the real value at normalised 0 and 1; "steps" is reported only for discrete
    // parameters, and "choices" only when the plug-in gives a list.
    for (auto* parameter : plugin.parameters())
    {
        const auto kind = HostedPlugin::kindOf (*parameter);
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("index", parameter->getParameterIndex());
        entry->setProperty ("id", plugin.idOf (*parameter));
        entry->setProperty ("name", parameter->getName (1024));
        entry->setProperty ("kind", kindName (kind));
        entry->setProperty ("min", tidy (HostedPlugin::realValue (*parameter, 0.0f)));
        entry->setProperty ("max", tidy (HostedPlugin::realValue (*parameter, 1.0f)));
        entry->setProperty ("default", tidy (HostedPlugin::realValue (*parameter, parameter->getDefaultValue())));
        entry->setProperty ("defaultText", parameter->getText (parameter->getDefaultValue(), 1024));
        entry->setProperty ("normalisedDefault", tidy (parameter->getDefaultValue()));
        if (parameter->isDiscrete())
            entry->setProperty ("steps", parameter->getNumSteps());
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

    // paddedRight pads to a width but never truncates, so a long ID or name shifts the later
    // columns of that line.
    std::cout << plugin.description().name << " (" << plugin.formatName() << "), " << list.size() << " parameters" << std::endl;
    for (const auto& entry : list)
    {
        juce::String line = entry["index"].toString().paddedRight (' ', 4) + entry["id"].toString().paddedRight (' ', 13)
                            + entry["name"].toString().paddedRight (' ', 13) + entry["kind"].toString().paddedRight (' ', 8)
                            + (entry["min"].toString() + " to " + entry["max"].toString()).paddedRight (' ', 14)
                            + entry["defaultText"].toString().paddedRight (' ', 10);
        // Choices are numbered from 0, matching the index form that --set accepts.
        if (const auto* items = entry["choices"].getArray())
        {
            juce::StringArray numbered;
            for (int i = 0; i < items->size(); ++i)
                numbered.add (juce::String (i) + " " + (*items)[i].toString());
            line << numbered.joinIntoString (", ");
        }
        std::cout << line.trimEnd() << std::endl;
    }
    return 0;
}

//==============================================================================
juce::MemoryBlock readStateFile (const juce::String& path)
{
    // The file must pass readStateBlock before anything reaches the plug-in; the whole file's
    // bytes are then returned as they are.
    const auto file = resolve (path);
    juce::MemoryBlock block;
    if (! file.existsAsFile() || ! file.loadFileAsData (block))
        throw Error ("can't read the state file '" + file.getFullPathName() + "'");
    if (const auto read = mv::readStateBlock (block.getData(), (int) block.getSize()); read.check != mv::StateCheck::accepted)
        throw Error ("'" + file.getFullPathName() + "' holds no saved-state block (" + read.error + ")");
    return block;
}

// A saved state first, then single values over it, as mistvale-cli applies them. Before a render the
// plug-in must not run a block (its smoothing would start from the new values); before a save, the
// loaded values are let through first so an LV2 reports them before it gets the new ones.
void applySettings (HostedPlugin& plugin, const Options& options, bool forSaving)
{
    if (const auto stateFile = options.value ("--state"))
    {
        plugin.loadState (readStateFile (*stateFile));
        if (forSaving)
            plugin.settleParameters();
    }

    // Applied in the order given, so a later --set for the same parameter overrides an earlier
    // one.
    for (const auto& assignment : options.all ("--set"))
    {
        const auto [parameter, normalised] = plugin.parseAssignment (assignment);
        parameter->setValueNotifyingHost (normalised);
    }
}

// Checks where an output may go; it is written to a temporary file beside it and moved into place
// once complete, so a failed run leaves no file and never half of one.
juce::File outputFile (const juce::String& path, bool overwrite)
{
    // Only checks; it neither creates folders nor touches an existing file.
    const auto file = resolve (path);
    if (file.isDirectory())
        throw Error ("'" + file.getFullPathName() + "' is a folder");
    if (file.exists() && ! overwrite)
        throw Error ("'" + file.getFullPathName() + "' exists; add -y to replace it");
    if (! file.getParentDirectory().isDirectory())
        throw Error ("no folder for '" + file.getFullPathName() + "'");
    return file;
}

void commit (juce::TemporaryFile& temporary)
{
    if (! temporary.overwriteTargetFileWithTemporary())
        throw Error ("couldn't move the finished file into place at '" + temporary.getTargetFile().getFullPathName() + "'");
}

int saveState (const juce::StringArray& args)
{
    const auto options = parseOptions (args, { "--state", "--set" }, { "--overwrite" });
    if (options.positional.size() != 2)
        throw usageError ("state save takes a PLUGIN and a FILE");

    HostedPlugin plugin (options.positional[0], kSampleRate, kBlockSize);
    // The output path is checked before any state is loaded, so a refused overwrite stops the
    // command before the plug-in is changed.
    const auto file = outputFile (options.positional[1], options.has ("--overwrite"));
    applySettings (plugin, options, true);

    const auto block = plugin.saveState();
    // The temporary file sits beside the target; if writing throws, it is discarded and the target
    // is left untouched.
    juce::TemporaryFile temporary (file);
    if (! temporary.getFile().replaceWithData (block.getData(), block.getSize()))
        throw Error ("writing '" + file.getFullPathName() + "' failed");
    commit (temporary);

    std::cout << file.getFileName() << ": saved state through the " << plugin.formatName() << ", " << (int) block.getSize()
              << " bytes" << std::endl;
    return 0;
}

int showState (const juce::StringArray& args)
{
    const auto options = parseOptions (args, {}, { "--json" });
    if (options.positional.size() != 2)
        throw usageError ("state show takes a PLUGIN and a FILE");

    HostedPlugin plugin (options.positional[0], kSampleRate, kBlockSize);
    plugin.loadState (readStateFile (options.positional[1]));
    // The loaded values are let through before they are read back, so getValue below reports the
    // state rather than the defaults.
    plugin.settleParameters();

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

    if (options.has ("--json"))
    {
        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("format", plugin.formatName());
        result->setProperty ("file", resolve (options.positional[1]).getFullPathName());
        result->setProperty ("parameters", list);
        printJson (result.get());
        return 0;
    }

    for (const auto& entry : list)
        std::cout << entry["index"].toString().paddedRight (' ', 4) << entry["id"].toString().paddedRight (' ', 13)
                  << entry["text"].toString().paddedRight (' ', 12) << entry["value"].toString() << std::endl;
    return 0;
}

int runState (const juce::StringArray& args)
{
    // An empty argument list gives an empty action, and jmin and jmax keep the remainder's start
    // and size in range, so that case ends in the usage error below.
    const auto action = args[0];
    const juce::StringArray rest (args.begin() + juce::jmin (1, args.size()), juce::jmax (0, args.size() - 1));
    if (action == "save")
        return saveState (rest);
    if (action == "show")
        return showState (rest);
    throw usageError ("state needs an action: 'state save PLUGIN FILE' or 'state show PLUGIN FILE'");
}

//==============================================================================
// The host's play head, as mistvale-cli's: a fixed tempo and the position of each block.
class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    // Reports a fixed tempo in 4/4, always playing, at whatever sample position runRender stores
    // before each block. At 120 BPM and 48 kHz, position 48000 is 1 s, which is 2 quarter notes.
    FixedTempoPlayHead (double tempo, double rate) : bpm (tempo), sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setPpqPosition ((double) position / sampleRate * bpm / 60.0);
        info.setIsPlaying (true);
        return info;
    }

    // Public so the render loop can move it block by block.
    juce::int64 position = 0;

private:
    double bpm;
    double sampleRate;
};

int runRender (const juce::StringArray& args)
{
    const auto options = parseOptions (args, { "--state", "--set", "--bpm", "--block", "--tail", "--bits" }, { "--overwrite" });
    if (options.positional.size() != 3)
        throw usageError ("render takes a PLUGIN, an INPUT and an OUTPUT file");

    // Must be a whole number from 1 to 2^20: "256.5" and "0" are both refused.
    const double blockNumber = options.number ("--block", kBlockSize);
    if (blockNumber != std::floor (blockNumber) || blockNumber < 1.0 || blockNumber > (1 << 20))
        throw usageError ("--block takes a whole number of samples from 1 to 1048576");
    const int blockSize = (int) blockNumber;

    const double tailSeconds = options.number ("--tail", 6.0);
    if (tailSeconds < 0.0)
        throw usageError ("--tail can't be negative");

    // With no --bpm the 0 is never reported, because the play head is then never attached.
    const double bpm = options.number ("--bpm", 0.0);
    if (options.has ("--bpm") && ! (bpm > 0.0))
        throw usageError ("--bpm must be above 0");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto inputFile = resolve (options.positional[1]);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));
    if (reader == nullptr)
        throw Error ("can't read '" + inputFile.getFullPathName() + "' as sound");

    const double sampleRate = reader->sampleRate;
    const int channels = (int) reader->numChannels;
    if (channels < 1 || channels > 2)
        throw Error ("the input has " + juce::String (channels) + " channels; mono or stereo only");

    // The whole input is read into memory; the right channel is read only for stereo input.
    juce::AudioBuffer<float> input (channels, (int) reader->lengthInSamples);
    reader->read (&input, 0, input.getNumSamples(), 0, true, channels > 1);
    // Input length plus the tail, rounded: 1 s at 44.1 kHz with the default 6 s tail gives 44100 +
    // 264600 = 308700 samples.
    const juce::int64 total = input.getNumSamples() + std::llround (tailSeconds * sampleRate);

    const auto output = outputFile (options.positional[2], options.has ("--overwrite"));
    auto* format = formats.findFormatForFileExtension (output.getFileExtension());
    if (format == nullptr)
        throw usageError ("unsupported output format '" + output.getFileExtension() + "'");

    int bits = 0;
    if (const auto requested = options.value ("--bits"))
    {
        // "32f" passes getIntValue as 32, the same depth the default search tries first.
        if (*requested != "16" && *requested != "24" && *requested != "32f")
            throw usageError ("--bits takes 16, 24 or 32f");
        bits = requested->getIntValue();
    }
    else
    {
        // Takes the first of 32, 24, 16 that the format offers: a format offering only 16 and 24
        // gets 24.
        for (int depth : { 32, 24, 16 })
            if (bits == 0 && format->getPossibleBitDepths().contains (depth))
                bits = depth;
    }

    // Created at the input's rate and the chosen block size, so the output keeps the input's rate.
    HostedPlugin plugin (options.positional[0], sampleRate, blockSize);
    auto& instance = plugin.instance();

    // Mono in gives mono out where the plug-in takes it.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // The layout is set only when it differs from the current one; a plug-in that refuses it ends
    // the render.
    if (instance.getBusesLayout() != layout && ! instance.setBusesLayout (layout))
        throw Error ("the " + plugin.formatName() + " refused a layout of " + juce::String (channels) + " channel(s)");

    applySettings (plugin, options, false);

    FixedTempoPlayHead playHead (bpm, sampleRate);
    // Attached only with --bpm, so without it the plug-in sees no play head and no tempo.
    if (options.has ("--bpm"))
        instance.setPlayHead (&playHead);

    // Settings are already applied here, so the first processed block starts from them.
    instance.prepareToPlay (sampleRate, blockSize);

    juce::TemporaryFile temporary (output);
    std::unique_ptr<juce::FileOutputStream> stream (temporary.getFile().createOutputStream());
    if (stream == nullptr)
        throw Error ("can't write '" + output.getFullPathName() + "'");
    // No metadata, as mistvale-cli writes: nothing that varies between runs ends up in the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
    // On failure the stream is still owned by its unique_ptr and is freed; on success the writer
    // owns it, which is why ownership is released next.
    if (writer == nullptr)
        throw Error ("can't write a " + format->getFormatName() + " with " + juce::String (channels) + " channel(s)");
    stream.release();

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    // The last block may be shorter: a total of 1000 with blocks of 512 runs blocks of 512 and
    // 488.
    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int numSamples = (int) std::min<juce::int64> (blockSize, total - start);
        // Resizing while avoiding reallocation keeps the storage when only the final block
        // shrinks.
        buffer.setSize (channels, numSamples, false, false, true);
        buffer.clear();
        // The input samples left in this block, clamped to 0..numSamples; in the tail this is 0
        // and the block stays cleared silence.
        const int available = (int) juce::jlimit<juce::int64> (0, numSamples, input.getNumSamples() - start);
        for (int channel = 0; channel < channels; ++channel)
            if (available > 0)
                buffer.copyFrom (channel, 0, input, channel, (int) start, available);

        // Set before processBlock so the plug-in sees this block's start position.
        playHead.position = start;
        midi.clear();
        instance.processBlock (buffer, midi);

        // The largest magnitude over all channels of every output block, reported in dBFS at the
        // end.
        peak = std::max (peak, buffer.getMagnitude (0, numSamples));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
            throw Error ("writing '" + output.getFullPathName() + "' failed");
    }

    // The play head is detached before the local playHead goes out of scope.
    instance.releaseResources();
    instance.setPlayHead (nullptr);
    writer.reset(); // finishes the header and closes the file
    commit (temporary);

    std::cout << output.getFileName() << ": " << juce::String ((double) total / sampleRate, 3) << " s through the "
              << plugin.formatName() << ", " << (channels == 1 ? "mono" : "stereo") << ", " << juce::String (sampleRate, 0)
              << " Hz; peak " << juce::String (juce::Decibels::gainToDecibels (peak, -200.0f), 1) << " dBFS" << std::endl;
    return 0;
}

int run (const juce::StringArray& args)
{
    // A help option anywhere prints the help and exits 0, but an empty command line prints it and
    // exits 2.
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help" || args.contains ("--help")
        || args.contains ("-h"))
    {
        std::cout << kHelp;
        return args.isEmpty() ? 2 : 0;
    }

    const std::map<juce::String, int (*) (const juce::StringArray&)> commands {
        { "params", runParams }, { "state", runState }, { "render", runRender }
    };

    const auto found = commands.find (args[0]);
    if (found == commands.end())
        throw usageError ("unknown command '" + args[0] + "'; commands: params, state, render");
    // The command gets its arguments without its own name.
    return found->second (juce::StringArray (args.begin() + 1, args.size() - 1));
}
} // namespace
} // namespace host

// Each argument is read as UTF-8.
int main (int argc, char* argv[])
{
    // The hosting layer and the plug-ins it loads expect a message thread: this one.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    try
    {
        // host::Error is caught first so its own status becomes the exit code; any other standard
        // exception exits with 1.
        return host::run (args);
    }
    catch (const host::Error& error)
    {
        std::cerr << "mistvale-host: " << error.what() << std::endl;
        return error.status;
    }
    catch (const std::exception& error)
    {
        std::cerr << "mistvale-host: " << error.what() << std::endl;
        return 1;
    }
}
