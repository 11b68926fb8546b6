// Presets as hosts find them: an LV2's listed presets, a VST3's .vstpreset files.

#include "HostedPlugin.h"

namespace host
{

// Only an LV2 lists presets here, one per program index; a VST3 gives an empty list because its
// presets are files.
juce::StringArray HostedPlugin::presetNames()
{
    juce::StringArray names;
    if (pluginFormat == Format::lv2)
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            names.add (plugin->getProgramName (i));
    return names;
}

void HostedPlugin::loadPreset (const juce::String& nameOrFile)
{
    if (pluginFormat == Format::lv2)
    {
        // A preset's position in the list is its program number, so an unknown name gives -1 and
        // throws.
        const auto index = presetNames().indexOf (nameOrFile);
        if (index < 0)
            throw Error ("the LV2 has no preset called " + quoted (nameOrFile));
        plugin->setCurrentProgram (index);
        return;
    }

    // A relative path is resolved against the working directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrFile);
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data))
        throw Error ("can't read the preset file " + quoted (file.getFullPathName()));
    // Only the VST3 visit sets loaded, so a plug-in offering no VST3 client leaves it false and
    // reaches the throw below.
    struct PresetLoader : juce::ExtensionsVisitor
    {
        explicit PresetLoader (const juce::MemoryBlock& presetData) : preset (presetData) {}
        void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (preset); }
        // A reference is enough: data lives in loadPreset for as long as the loader does.
        const juce::MemoryBlock& preset;
        bool loaded = false;
    };

    PresetLoader loader (data);
    plugin->getExtensions (loader);
    if (! loader.loaded)
        throw Error ("the VST3 did not take the preset file " + quoted (file.getFullPathName()));
}

} // namespace host
