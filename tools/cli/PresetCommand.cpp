// The preset command: saves the settings it is given as a user preset, which the app, the plug-in's
// editor and 'render --preset' then find by name.

#include "Commands.h"
#include "Diagnostics.h"
#include "Setup.h"

#include <iostream>

namespace cli
{

using namespace toolkit;

namespace
{
// Shown for 'preset --help' and for --help placed after the action; runAction prints it.
const char* const kHelp =
    R"(Usage: mistvale-cli preset save NAME [--category NAME] [--state FILE] [--preset NAME] [--set ID=VALUE]... [-y] [-q]

save   saves a user preset: every parameter's value for the given settings (a saved
       state, then a preset, then single values; without them, every parameter at
       its default), under NAME as typed. It goes into the user's preset folder,
       $XDG_DATA_HOME/Mistvale/Presets (by default ~/.local/share/Mistvale/Presets),
       whose sub-folders are the categories. 'mistvale-cli presets' lists it, and
       'render --preset NAME' finds it.

Options:
  --category NAME  (save) the category (sub-folder) to save into; "A/B" nests
  --state FILE     (save) start from a saved state
  --preset NAME    (save) apply a factory or user preset
  --set ID=VALUE   (save) set a parameter (repeatable, applied in order)
  -y, --overwrite  (save) replace a preset of the same name in the category
  -q, --quiet      (save) print nothing but errors
  -h, --help       show this help

Example:
  mistvale-cli preset save "Glass Pad" --category Pads --preset "Frozen Spectra" --set revMix=0.3
)";

// Kept as one object so the same name is used both to accept the option and to read its value in
// savePreset.
const OptionSpec categoryOption { "--category", nullptr, "NAME" };

int savePreset (const juce::StringArray& args)
{
    const Arguments arguments (
        "preset save", args,
        { categoryOption, stateOption, presetOption, setOption, overwriteOption, quietOption, { "--help", "-h" } });
    // Quiet mode is switched on before any other check, so the messages that follow already
    // respect -q.
    setQuiet (arguments.has ("--quiet"));
    arguments.expectPositional (1, 1, "one preset NAME");

    const auto name = arguments.positional()[0];
    // A name that storedPresetName reduces to nothing is refused before any processor is built or
    // file touched.
    if (mv::storedPresetName (name).isEmpty())
        throw usageError ("a preset needs a name that is not only spaces or control characters");
    // Without --category the category is an empty string, and the messages below then leave out
    // the " in ..." part.
    const auto category = arguments.value (categoryOption.name).value_or (juce::String());

    mv::MistvaleProcessor processor;
    // The processor starts at every default, and Setup then applies the state, the preset and the
    // --set values in the order the help gives.
    Setup::from (arguments).applyTo (processor);

    const mv::PresetLibrary library;
    // The existence check happens here, before saving, and -y is what skips it; with -y a preset
    // of the same name in that category is replaced.
    if (! arguments.has ("--overwrite") && library.contains (name, category))
        throw Error ("a preset named " + quoted (mv::storedPresetName (name))
                     + (category.isEmpty() ? juce::String() : " in " + quoted (category))
                     + " exists; add -y to replace it");

    juce::File written;
    // The values are read back from the processor after setup, so the preset holds what the
    // parameters actually took, not the raw text given.
    const auto result = library.save ({ name, mv::presetValues (processor.parameters) }, category, true, &written);
    if (result.failed())
        throw Error (result.getErrorMessage());

    if (! isQuiet())
        std::cout << "saved the preset " << quoted (mv::storedPresetName (name)) << " as " << written.getFullPathName()
                  << std::endl;
    return exitOk;
}
} // namespace

// save is the only action, so anything else ends in the unknown-action error that lists just
// 'preset save'.
int runPreset (const juce::StringArray& args)
{
    return runAction ("preset", kHelp, args, { { "save", "preset save NAME", savePreset } });
}

} // namespace cli
