/*
 * Applies the start request in a fixed order: every parameter back to its default (only when a
 * state file or preset is given), then the state file, then the preset, then the sound file opened
 * and armed. A toolkit::Error thrown at any step ends the sequence and becomes a StartFailure
 * carrying its status; finishing every step gives nullopt.
 */
#include "AppStartup.h"

#include "Options.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "PresetLibrary.h"
#include "StateFile.h"
#include "ToolError.h"

namespace mv::app
{
namespace
{
// A name that is not a factory preset name and not all digits is looked up in the user library
// first, and a match is loaded whole; anything else is resolved against the factory names in their
// listed order.
void applyPreset (MistvaleProcessor& processor, const juce::String& nameOrNumber)
{
    juce::StringArray factory;
    for (const auto& preset : mv::presets())
        factory.add (preset.name);

    // A factory preset's name or number means the factory preset, as it does for mistvale-cli.
    const auto trimmed = nameOrNumber.trim();
    // The name test ignores case and uses the untrimmed text, while the digit test uses the
    // trimmed text, so " 3 " goes straight to the factory list without scanning the library.
    if (! factory.contains (nameOrNumber, true) && ! trimmed.containsOnly ("0123456789"))
    {
        const auto scan = PresetLibrary().scan();
        if (const auto* user = scan.find (nameOrNumber))
        {
            loadPreset (processor, user->preset);
            return;
        }
    }
    mv::applyPreset (processor.parameters, toolkit::findByNameOrNumber (nameOrNumber, factory, "preset"));
}
} // namespace

std::optional<StartFailure> applyAppStart (juce::AudioProcessor& processor, SoundFilePlayer& player,
                                           const AppStart& start, const std::function<void (const juce::String&)>& tell)
{
    try
    {
        // Without this reset, parameters that the state file or preset leaves untouched would keep
        // whatever values they held before.
        if (start.state != juce::File() || start.preset.isNotEmpty())
            for (auto* parameter : processor.getParameters())
                parameter->setValueNotifyingHost (parameter->getDefaultValue());

        // The state file is loaded before the preset, so the preset's values win wherever both set
        // a parameter.
        if (start.state != juce::File())
            if (const auto result = loadStateFile (processor, start.state); result.failed())
                return StartFailure { result.getErrorMessage(), 1 };

        if (start.preset.isNotEmpty())
        {
            // Presets are applied through MistvaleProcessor's own parameters, so any other
            // processor type ends the start with status 1.
            auto* mistvale = dynamic_cast<MistvaleProcessor*> (&processor);
            if (mistvale == nullptr)
                return StartFailure { "no effect to apply the preset to", 1 };
            applyPreset (*mistvale, start.preset);
        }

        if (start.play != juce::File())
        {
            // Each note from opening the file reaches tell before looping is set and the player is
            // armed.
            for (const auto& note : player.open (start.play))
                tell (note);
            player.setLooping (start.loop);
            player.playFromFirstReadyBlock();
        }
    }
    catch (const toolkit::Error& failure)
    {
        return StartFailure { juce::String::fromUTF8 (failure.what()), failure.status };
    }
    return std::nullopt;
}

} // namespace mv::app
