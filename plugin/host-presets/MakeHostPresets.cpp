// Writes the factory presets where plug-in hosts look for them, from the same preset table the editor
// uses: each preset is applied to a fresh processor's defaults and its saved state is stored.
//
//   --lv2 BUNDLE   adds presets.ttl to the built LV2 bundle and lists the presets in its manifest.ttl,
//                  in place of the one nameless preset the framework writes for its single program;
//                  each preset holds the state and the same values for the plug-in's control ports
//   --vst3 FOLDER  writes one NAME.vstpreset per preset into FOLDER (created if missing)
//
// Running it again gives the same files.

#include "Parameters.h"
#include "PluginProcessor.h"

#include <cstdio>
#include <iostream>

namespace
{
struct Failure
{
    juce::String message;
};

const juce::String pluginUri { JucePlugin_LV2URI };

// The state block the plug-in saves once the preset is applied to its defaults.
juce::MemoryBlock presetState (int index)
{
    mv::MistvaleProcessor processor;
    mv::applyPreset (processor.parameters, index);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::String slug (const juce::String& name)
{
    return name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ").trim().replaceCharacter (' ', '-');
}

juce::String turtleString (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// A float in as many digits as give it back exactly.
juce::String exactNumber (float value)
{
    char text[32] {};
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    return text;
}

// The LV2 has a control port per parameter, named by its ID; hosts apply a preset's port values
// along with its state, so each preset carries the same values in both.
juce::String presetPortValues (int index)
{
    mv::MistvaleProcessor processor;
    mv::applyPreset (processor.parameters, index);
    juce::String text;
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr
            || ! juce::String (ranged->getParameterID())
                     .containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789"))
            throw Failure { "parameter " + juce::String (parameter->getParameterIndex())
                            + " has no ID that is an LV2 port symbol" };
        text << (text.isEmpty() ? "\tlv2:port [\n" : " , [\n") << "\t\tlv2:symbol "
             << turtleString (ranged->getParameterID()) << " ;\n"
             << "\t\tpset:value " << exactNumber (ranged->convertFrom0to1 (ranged->getValue())) << "\n"
             << "\t]";
    }
    return text + " ;\n";
}

void writeFile (const juce::File& file, const juce::String& text)
{
    if (! file.replaceWithText (text, false, false, "\n"))
        throw Failure { "can't write " + file.getFullPathName() };
}

//==============================================================================
// The framework's LV2 wrapper restores a state stored under this key (the state block in its Base64
// text) and writes one preset per program into the manifest, all alike.
juce::String withoutProgramPresets (const juce::String& manifest)
{
    const juce::String programKey = "state:state [ <" + pluginUri + ":Program> ";
    auto text = manifest;
    for (auto at = text.indexOf (programKey); at >= 0; at = text.indexOf (programKey))
    {
        const auto start = text.substring (0, at).lastIndexOf ("\n<") + 1;
        const auto end = text.indexOf (at, " .\n");
        if (start <= 0 || end < 0)
            throw Failure { "manifest.ttl: a program preset without its own statement" };
        text = text.substring (0, start) + text.substring (end + 3).trimCharactersAtStart ("\n");
    }
    return text;
}

void writeLv2Presets (const juce::File& bundle)
{
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    auto manifest = manifestFile.loadFileAsString();
    if (! manifest.contains ("<" + pluginUri + ">\n\ta lv2:Plugin"))
        throw Failure { "no plug-in statement for <" + pluginUri + "> in " + manifestFile.getFullPathName() };

    const juce::String ourHead = "# Factory presets\n";
    const auto ours = manifest.indexOf (ourHead);
    if (ours >= 0)
        manifest = manifest.substring (0, ours);
    else if (! manifest.contains (":Program> \"0\"^^xsd:int"))
        throw Failure {
            "manifest.ttl: the framework's program preset is not where it was expected; check the preset entries by hand"
        };

    manifest = withoutProgramPresets (manifest).trimEnd() + "\n\n" + ourHead;

    // clang-format off
    juce::String presets = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                           "\n<" + pluginUri + ":StateString>\n"
                           "\ta rdf:Property ;\n"
                           "\trdfs:label \"state\" ;\n"
                           "\trdfs:comment \"The plug-in's saved state block, as Base64 text\" .\n";

    const auto& list = mv::presets();
    for (int i = 0; i < (int) list.size(); ++i)
    {
        const juce::String name = list[(size_t) i].name;
        const auto uri = "<" + pluginUri + "/presets/" + slug (name) + ">";

        manifest << "\n" << uri << "\n"
                 << "\ta pset:Preset ;\n"
                 << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                 << "\trdfs:label " << turtleString (name) << " ;\n"
                 << "\trdfs:seeAlso <presets.ttl> .\n";

        presets << "\n" << uri << "\n"
                << "\ta pset:Preset ;\n"
                << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                << "\trdfs:label " << turtleString (name) << " ;\n"
                << presetPortValues (i)
                << "\tstate:state [\n"
                << "\t\t<" << pluginUri << ":StateString> " << turtleString (presetState (i).toBase64Encoding()) << "\n"
                << "\t] .\n";
        // clang-format on
    }

    writeFile (bundle.getChildFile ("presets.ttl"), presets);
    writeFile (manifestFile, manifest);
}

//==============================================================================
// A .vstpreset: a header naming the component class, the component's state as its getState writes it,
// and a list of the chunks. The class ID is the one the framework's VST3 wrapper declares.
juce::String componentClassId()
{
    return juce::String::toHexString ((juce::int64) 0xABCDEF019182FAEBLL).toUpperCase().paddedLeft ('0', 16)
           + juce::String::toHexString ((int) JucePlugin_ManufacturerCode).toUpperCase().paddedLeft ('0', 8)
           + juce::String::toHexString ((int) JucePlugin_PluginCode).toUpperCase().paddedLeft ('0', 8);
}

// The wrapper's getState: the plug-in's block, then its own data (the bypass switch, off) and a marker.
juce::MemoryBlock componentState (const juce::MemoryBlock& pluginState)
{
    static const char* const marker = "JUCEPrivateData";
    juce::MemoryOutputStream out;
    out.write (pluginState.getData(), pluginState.getSize());

    juce::MemoryOutputStream extra;
    extra.writeInt64 (0);
    juce::ValueTree privateData (marker);
    privateData.setProperty ("Bypass", juce::var (false), nullptr);
    privateData.writeToStream (extra);
    extra.writeInt64 ((juce::int64) (extra.getDataSize() - sizeof (juce::int64)));
    extra << marker;

    out.write (extra.getData(), extra.getDataSize());
    return out.getMemoryBlock();
}

juce::MemoryBlock vstPresetFile (const juce::MemoryBlock& pluginState)
{
    const auto classId = componentClassId();
    jassert (classId.length() == 32);
    const auto component = componentState (pluginState);

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId.toRawUTF8(), 32);
    const auto listOffsetAt = out.getPosition();
    out.writeInt64 (0);

    const auto componentAt = (juce::int64) out.getPosition();
    out.write (component.getData(), component.getSize());

    const auto listAt = (juce::int64) out.getPosition();
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (componentAt);
    out.writeInt64 ((juce::int64) component.getSize());

    auto block = out.getMemoryBlock();
    const auto offset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listAt);
    block.copyFrom (&offset, (size_t) listOffsetAt, sizeof (offset));
    return block;
}

// The folder holds this build's presets and nothing else, so a preset renamed or removed since an
// earlier build does not live on in it (and in every install made from it).
void writeVst3Presets (const juce::File& folder)
{
    if ((folder.exists() && ! folder.deleteRecursively()) || ! folder.createDirectory())
        throw Failure { "can't create a fresh " + folder.getFullPathName() };

    const auto& list = mv::presets();
    for (int i = 0; i < (int) list.size(); ++i)
    {
        const auto file = folder.getChildFile (juce::String (list[(size_t) i].name) + ".vstpreset");
        const auto data = vstPresetFile (presetState (i));
        if (! file.replaceWithData (data.getData(), data.getSize()))
            throw Failure { "can't write " + file.getFullPathName() };
    }
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc != 3 || (juce::String (argv[1]) != "--lv2" && juce::String (argv[1]) != "--vst3"))
    {
        std::cerr << "usage: make-host-presets --lv2 BUNDLE | --vst3 FOLDER" << std::endl;
        return 2;
    }

    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[2]));
    try
    {
        if (juce::String (argv[1]) == "--lv2")
            writeLv2Presets (target);
        else
            writeVst3Presets (target);
    }
    catch (const Failure& failure)
    {
        std::cerr << "make-host-presets: " << failure.message << std::endl;
        return 1;
    }
    return 0;
}
