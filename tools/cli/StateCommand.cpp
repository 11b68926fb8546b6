// The state command: writes the block the processor saves, and reads one back to show what it holds.

#include "AudioFiles.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "Setup.h"

#include <iostream>

namespace cli
{

using namespace toolkit;

namespace
{
// One help text covers both actions and is printed for -h or --help.
const char* const kHelp =
    R"(Usage: mistvale-cli state save FILE.mistvale [--state FILE] [--preset NAME] [--set ID=VALUE]... [-y] [-q]
       mistvale-cli state show FILE.mistvale [--json]

save   writes the processor's saved-state block, byte for byte what the app saves and
       loads, for the given settings (a saved state, then a preset, then single values;
       without them, every parameter at its default).
show   loads a state file into a fresh processor and prints every parameter's value,
       as the parameter shows it and as the number it holds.

Options:
  --state FILE     (save) start from a saved state
  --preset NAME    (save) apply a factory or user preset
  --set ID=VALUE   (save) set a parameter (repeatable, applied in order)
  -y, --overwrite  (save) replace FILE if it exists
  -q, --quiet      (save) print nothing but errors
  --json           (show) print JSON instead of a table
  -h, --help       show this help

Example:
  mistvale-cli state save pad.mistvale --preset "Frozen Spectra" --set revMix=0.3
)";

// Nothing is rendered, so the freeze cause that applyTo returns has no use here and no freeze
// warning is given.
int saveState (const juce::StringArray& args)
{
    const Arguments arguments ("state save", args,
                               { stateOption, presetOption, setOption, overwriteOption, quietOption, { "--help", "-h" } });
    setQuiet (arguments.has ("--quiet"));
    arguments.expectPositional (1, 1, "one FILE to write");

    const auto setup = Setup::from (arguments);
    juce::Array<juce::File> inputs;
    // The state file read by this run goes to OutputFile together with the target.
    if (setup.stateFile)
        inputs.add (juce::File::getCurrentWorkingDirectory().getChildFile (*setup.stateFile));

    OutputFile output (arguments.positional()[0], arguments.has ("--overwrite"), inputs);

    mv::MistvaleProcessor processor;
    // With no options, every parameter stays at its default.
    setup.applyTo (processor);

    juce::MemoryBlock block;
    // The block is written byte for byte as the processor produced it.
    processor.getStateInformation (block);

    {
        auto stream = output.createStream();
        // A failed write or a failed flush both count as failure; the scope closes the stream
        // before commit.
        if (! stream->write (block.getData(), block.getSize()) || (stream->flush(), stream->getStatus().failed()))
            throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed");
    }
    output.commit();

    if (! isQuiet())
        std::cout << output.target().getFileName() << ": saved state, " << (int) block.getSize() << " bytes" << std::endl;
    return exitOk;
}

int showState (const juce::StringArray& args)
{
    const Arguments arguments ("state show", args, { { "--json" }, { "--help", "-h" } });
    arguments.expectPositional (1, 1, "one state FILE to read");

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arguments.positional()[0]);
    // A missing, unreadable or invalid file throws before a processor is built.
    const auto read = readStateFileOrThrow (file);

    mv::MistvaleProcessor processor;
    processor.setStateInformation (read.data.getData(), (int) read.data.getSize());

    // A parameter the file does not name keeps its default; worth a word, as the file may be from elsewhere.
    juce::StringArray named;
    // Collects each child's "id" property; a child without one adds an empty string, which matches
    // no parameter.
    for (const auto& child : read.tree)
        named.add (child.getProperty ("id").toString());

    juce::StringArray missing;
    juce::Array<juce::var> list;
    // Parameters that aren't RangedAudioParameter appear neither in the listing nor among the
    // missing.
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        // contains is case-sensitive here, so an ID saved in a different case counts as missing.
        if (! named.contains (parameter->paramID))
            missing.add (parameter->paramID);

        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("index", parameter->getParameterIndex());
        entry->setProperty ("id", parameter->paramID);
        entry->setProperty ("name", parameter->getName (1024));
        entry->setProperty ("text", parameter->getCurrentValueAsText());
        // The "value" is the parameter's raw value from the value tree state, while "text" is its
        // display text.
        entry->setProperty ("value", tidyNumber (processor.parameters.getRawParameterValue (parameter->paramID)->load()));
        list.add (entry.get());
    }

    if (! missing.isEmpty())
        printWarning (quoted (file.getFileName()) + " has no value for " + missing.joinIntoString (", ")
                      + "; shown at the default");

    if (arguments.has ("--json"))
    {
        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("file", file.getFullPathName());
        result->setProperty ("parameters", list);
        // Passing false gives JSON spread over several lines rather than a single line.
        std::cout << juce::JSON::toString (result.get(), false) << std::endl;
        return exitOk;
    }

    // Column widths are 4, 13 and 12 characters; paddedRight only pads, so a longer entry pushes
    // the later columns right.
    std::cout << juce::String ("#").paddedRight (' ', 4) << juce::String ("ID").paddedRight (' ', 13)
              << juce::String ("Value").paddedRight (' ', 12) << "Raw" << std::endl;
    for (const auto& entry : list)
        std::cout << entry["index"].toString().paddedRight (' ', 4) << entry["id"].toString().paddedRight (' ', 13)
                  << entry["text"].toString().paddedRight (' ', 12) << formatNumber ((float) (double) entry["value"])
                  << std::endl;
    return exitOk;
}
} // namespace

int runState (const juce::StringArray& args)
{
    // Two actions, each with its usage line and handler, share the one help text.
    return runAction ("state", kHelp, args,
                      { { "save", "state save FILE", saveState }, { "show", "state show FILE", showState } });
}

} // namespace cli
