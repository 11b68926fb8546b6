#pragma once

// A built VST3 or LV2 loaded from its bundle through JUCE's hosting layer, with what a host needs
// around it: parameters found by ID and set by real values, and the plug-in's own state block.

#include "Options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace host
{

using toolkit::Error;
using toolkit::quoted;
using toolkit::usageError;

enum class Format
{
    vst3,
    lv2
};

enum class ParameterKind
{
    continuous, // a number the plug-in maps to its own range
    stepped,    // a number on a grid of fewer than a few hundred values
    choice,     // named items, set and shown by name or index
    toggle      // off or on
};

class HostedPlugin
{
public:
    // path: a .vst3 or .lv2 bundle (a folder) or, for LV2, the plug-in's URI on the LV2 search path.
    HostedPlugin (const juce::String& path, double sampleRate, int blockSize);
    ~HostedPlugin();

    Format format() const { return pluginFormat; }
    juce::String formatName() const { return pluginFormat == Format::vst3 ? "VST3" : "LV2"; }
    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return pluginDescription; }

    const juce::Array<juce::AudioProcessorParameter*>& parameters() const { return plugin->getParameters(); }

    // The parameter's ID as the plug-in declared it: the LV2 control port's symbol, or for VST3 (which
    // carries only a number) the number in decimal.
    juce::String idOf (const juce::AudioProcessorParameter& parameter) const;

    // Finds a parameter by its plug-in ID ("grainSize"), by name ("Grain Size") or, for VST3, by the
    // number JUCE's VST3 wrapper derives from the plug-in ID; null when none matches.
    juce::AudioProcessorParameter* find (const juce::String& key) const;

    static ParameterKind kindOf (const juce::AudioProcessorParameter& parameter);
    static juce::StringArray choicesOf (const juce::AudioProcessorParameter& parameter); // empty unless a choice

    // "ID=VALUE" as the value's text: a number in the parameter's own units, a choice's name or index,
    // on/off for a toggle. Returns the parameter and the normalised value to give it; throws usage errors.
    std::pair<juce::AudioProcessorParameter*, float> parseAssignment (const juce::String& assignment) const;

    // Every parameter but the wrapper's bypass switch: the plug-in's own.
    juce::Array<juce::AudioProcessorParameter*> pluginParameters() const;

    // Gives each of the plug-in's own parameters a random normalised value, as a host's automation
    // may: any number from 0 to 1, for a switch or a choice too. The same seed gives the same values.
    void setRandomValues (unsigned int seed);

    // The value in the parameter's own units (a choice's index, 0 or 1 for a toggle).
    static double realValue (const juce::AudioProcessorParameter& parameter, float normalised);

    // The plug-in's own saved-state block (what the app and mistvale-cli save), taken out of the
    // host's wrapping of it, and put back into one.
    juce::MemoryBlock saveState();
    void loadState (const juce::MemoryBlock& block);

    // An LV2 takes the values the host sets only while it runs: one silent block lets it catch up.
    // Nothing to do for a VST3.
    void settleParameters();

    // Prepares the plug-in to process. JUCE's LV2 host makes a new instance of the plug-in here and
    // hands it the old one's state, whose control-port values are those of the last block run: the
    // values set since are set again, so that they reach the new instance with its first block.
    void prepareToPlay (double sampleRate, int blockSize);

    // The presets the host lists for the plug-in: an LV2's own (the framework's host shows them as
    // programs). A VST3's presets are files, none of which its binary knows about.
    juce::StringArray presetNames();

    // Loads an LV2 preset by name, or a VST3 preset file (.vstpreset) as hosts load them.
    void loadPreset (const juce::String& nameOrFile);

private:
    // An LV2's parameters are control ports, whose values the host keeps: after loading a bare state
    // block they are set to the values the plug-in now saves, as a host restores them with a state.
    void followLv2State();

    // The plug-in's own block as it holds it now, without running it first.
    juce::MemoryBlock heldState();

    Format pluginFormat = Format::vst3;
    std::unique_ptr<juce::AudioPluginFormat> hostingFormat;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double preparedRate;
    int preparedBlock;
};

// The JUCE VST3 wrapper appends its own data (its bypass switch) to the processor's block; this
// removes it, as the wrapper itself does on loading.
juce::MemoryBlock withoutVst3WrapperData (const juce::MemoryBlock& componentState);

} // namespace host
