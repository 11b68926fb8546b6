#include "HostedPlugin.h"

#include "Numbers.h"
#include "ParameterAssignment.h"
#include "StateReader.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

namespace host
{

namespace
{
const char* const kVst3PrivateDataTag = "JUCEPrivateData";

// The plug-in URI a bundle's manifest names: the subject of the first "a lv2:Plugin" statement.
juce::String lv2UriFromManifest (const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile ("manifest.ttl");
    if (! manifest.existsAsFile())
        throw Error (quoted (bundle.getFullPathName()) + " has no manifest.ttl: is it an LV2 bundle?");

    const auto text = manifest.loadFileAsString();
    const int statement = text.indexOf ("a lv2:Plugin");
    const int open = statement > 0 ? text.substring (0, statement).lastIndexOfChar ('<') : -1;
    const int close = open >= 0 ? text.indexOfChar (open, '>') : -1;
    if (close <= open)
        throw Error (quoted (manifest.getFullPathName()) + " names no plug-in");
    return text.substring (open + 1, close);
}

// A plain decimal number, the whole text ("12", "-0.5"); nothing for "12 ms" or "".
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE"))
        return std::nullopt;

    char* end = nullptr;
    const double value = std::strtod (trimmed.toRawUTF8(), &end);
    if (end == nullptr || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

int numberOfItems (const juce::AudioProcessorParameter& parameter) { return juce::jmax (2, parameter.getNumSteps()); }

float normalisedForIndex (const juce::AudioProcessorParameter& parameter, int index)
{
    return (float) index / (float) (numberOfItems (parameter) - 1);
}

// JUCE's VST3 wrapper numbers each parameter by the hash of its ID, with the top bit cleared
// (hosts such as Studio One reject negative numbers).
juce::String vst3NumberFor (const juce::String& parameterId)
{
    return juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu);
}

// The LV2 wrapper's state as Turtle holds the processor's block as base64 text under the property
// "<plug-in URI>:StateString"; this finds the text's bounds (start, end), or (-1, -1).
juce::Range<int> findLv2StateText (const juce::String& turtle)
{
    const int key = turtle.indexOf (":StateString>");
    if (key < 0)
        return { -1, -1 };
    const int open = turtle.indexOfChar (key, '"');
    const int close = open >= 0 ? turtle.indexOfChar (open + 1, '"') : -1;
    if (close < 0)
        return { -1, -1 };
    return { open + 1, close };
}
} // namespace

juce::MemoryBlock withoutVst3WrapperData (const juce::MemoryBlock& componentState)
{
    // Layout written by the wrapper: block, int64 0, private data, int64 size of private data, tag.
    const auto tagLength = std::strlen (kVst3PrivateDataTag);
    const auto size = componentState.getSize();
    const auto* bytes = static_cast<const char*> (componentState.getData());

    if (size < tagLength + 2 * sizeof (juce::int64)
        || std::memcmp (bytes + size - tagLength, kVst3PrivateDataTag, tagLength) != 0)
        return componentState;

    juce::uint64 privateSize = 0;
    std::memcpy (&privateSize, bytes + size - tagLength - sizeof (juce::uint64), sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    const auto trailer = privateSize + tagLength + 2 * sizeof (juce::int64);
    if (trailer > size)
        return componentState;
    return { bytes, (size_t) (size - trailer) };
}

HostedPlugin::HostedPlugin (const juce::String& path, double sampleRate, int blockSize)
    : preparedRate (sampleRate), preparedBlock (blockSize)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    juce::OwnedArray<juce::PluginDescription> found;
    juce::String identifier;

    if (file.hasFileExtension ("vst3"))
    {
        if (! file.exists())
            throw Error ("no such plug-in: " + quoted (file.getFullPathName()));

        pluginFormat = Format::vst3;
        hostingFormat = std::make_unique<juce::VST3PluginFormat>();
        identifier = file.getFullPathName();
        hostingFormat->findAllTypesForFile (found, identifier);
    }
    else if (file.hasFileExtension ("lv2") || path.contains ("://"))
    {
        pluginFormat = Format::lv2;
        hostingFormat = std::make_unique<juce::LV2PluginFormat>();

        // JUCE only looks in the standard folders by itself: hand it the bundle's own folder.
        juce::FileSearchPath searchPath;
        if (path.contains ("://"))
        {
            identifier = path;
            const auto lv2Path = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {});
            searchPath = lv2Path.isNotEmpty() ? juce::FileSearchPath (lv2Path.replaceCharacter (':', ';'))
                                              : hostingFormat->getDefaultLocationsToSearch();
        }
        else
        {
            if (! file.isDirectory())
                throw Error ("no such plug-in bundle: " + quoted (file.getFullPathName()));
            identifier = lv2UriFromManifest (file);
            searchPath.add (file.getParentDirectory());
        }

        hostingFormat->searchPathsForPlugins (searchPath, false, false);
        hostingFormat->findAllTypesForFile (found, identifier);
    }
    else
    {
        throw usageError ("can't tell the format of " + quoted (path) + ": give a .vst3 or .lv2 bundle, or an LV2 URI");
    }

    if (found.isEmpty())
        throw Error ("found no " + formatName() + " plug-in in " + quoted (identifier));

    pluginDescription = *found.getFirst();
    juce::String message;
    plugin = hostingFormat->createInstanceFromDescription (pluginDescription, sampleRate, blockSize, message);
    if (plugin == nullptr)
        throw Error ("couldn't load " + quoted (identifier) + ": "
                     + (message.isNotEmpty() ? message : juce::String ("no reason given")));
}

HostedPlugin::~HostedPlugin() { plugin.reset(); }

juce::String HostedPlugin::idOf (const juce::AudioProcessorParameter& parameter) const
{
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&parameter);
    if (hosted == nullptr)
        return juce::String (parameter.getParameterIndex());

    const auto id = hosted->getParameterID();
    // LV2 names a property by URI ("des:https://…/mistvale:grainSize") and a port by symbol ("sym:…").
    if (pluginFormat == Format::lv2)
        return id.fromLastOccurrenceOf (":", false, false);
    return id;
}

juce::AudioProcessorParameter* HostedPlugin::find (const juce::String& key) const
{
    for (auto* parameter : parameters())
        if (idOf (*parameter) == key)
            return parameter;

    if (pluginFormat == Format::vst3)
        for (auto* parameter : parameters())
            if (idOf (*parameter) == vst3NumberFor (key))
                return parameter;

    for (auto* parameter : parameters())
        if (parameter->getName (1024).equalsIgnoreCase (key))
            return parameter;

    return nullptr;
}

ParameterKind HostedPlugin::kindOf (const juce::AudioProcessorParameter& parameter)
{
    if (parameter.isBoolean())
        return ParameterKind::toggle;

    // Only a modest grid is worth listing; a step count in the hundreds is a continuous control.
    const int steps = parameter.getNumSteps();
    if (! parameter.isDiscrete() || steps > 128)
        return ParameterKind::continuous;

    // VST3 has no flag for a switch: two steps that read "Off" and "On" are one.
    if (steps == 2 && parameter.getText (0.0f, 1024).equalsIgnoreCase ("off")
        && parameter.getText (1.0f, 1024).equalsIgnoreCase ("on"))
        return ParameterKind::toggle;

    // Items with names are a choice; items that read as numbers are just a coarse grid.
    for (int i = 0; i < steps; ++i)
        if (! parseNumber (parameter.getText (normalisedForIndex (parameter, i), 1024)))
            return ParameterKind::choice;
    return ParameterKind::stepped;
}

juce::StringArray HostedPlugin::choicesOf (const juce::AudioProcessorParameter& parameter)
{
    juce::StringArray items;
    if (kindOf (parameter) == ParameterKind::choice)
        for (int i = 0; i < numberOfItems (parameter); ++i)
            items.add (parameter.getText (normalisedForIndex (parameter, i), 1024));
    return items;
}

std::pair<juce::AudioProcessorParameter*, float> HostedPlugin::parseAssignment (const juce::String& assignment) const
{
    const auto [key, text] = toolkit::splitAssignment (assignment, "--set");
    auto* parameter = find (key);
    if (parameter == nullptr)
        throw usageError ("the plug-in has no parameter " + quoted (key) + "; 'mistvale-host params PLUGIN' lists them");

    // The plug-in's own conversion of a real value: through VST3 the wrapper hands the text to the
    // parameter itself; through LV2 the host maps it with the declared range and the plug-in maps the
    // real value it receives with its own (skewed) range. A host knows no range but a choice's.
    using Kind = toolkit::ParameterValues::Kind;
    toolkit::ParameterValues values;
    values.id = key;
    values.fromText = [parameter] (const juce::String& number) { return parameter->getValueForText (number); };
    values.fromIndex = [parameter] (int index) {
        return juce::jlimit (0.0f, 1.0f, normalisedForIndex (*parameter, index));
    };
    values.toText = [parameter] (float normalised) { return parameter->getText (normalised, 1024); };
    switch (kindOf (*parameter))
    {
        case ParameterKind::toggle: values.kind = Kind::toggle; break;
        case ParameterKind::choice:
            values.kind = Kind::choice;
            values.choices = choicesOf (*parameter);
            values.minimum = 0.0f;
            values.maximum = (float) (values.choices.size() - 1);
            break;
        case ParameterKind::stepped:
        case ParameterKind::continuous: break;
    }

    const auto warn = [] (const juce::String& message) {
        std::cerr << "mistvale-host: warning: " << message << std::endl;
    };
    return { parameter, toolkit::parseParameterValue (values, text, "--set", warn) };
}

juce::Array<juce::AudioProcessorParameter*> HostedPlugin::pluginParameters() const
{
    juce::Array<juce::AudioProcessorParameter*> own;
    for (auto* parameter : parameters())
        if (parameter != plugin->getBypassParameter())
            own.add (parameter);
    return own;
}

void HostedPlugin::setRandomValues (unsigned int seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* parameter : pluginParameters())
        parameter->setValueNotifyingHost (unit (random));
}

double HostedPlugin::realValue (const juce::AudioProcessorParameter& parameter, float normalised)
{
    switch (kindOf (parameter))
    {
        case ParameterKind::toggle: return normalised >= 0.5f ? 1.0 : 0.0;
        case ParameterKind::choice: return std::round (normalised * (float) (numberOfItems (parameter) - 1));
        case ParameterKind::stepped:
        case ParameterKind::continuous: break;
    }

    // VST3 hands the host normalised values only; the real value is the plug-in's own text for it.
    const auto text = parameter.getText (normalised, 1024);
    if (const auto number = parseNumber (text))
        return *number;
    return text.getDoubleValue();
}

juce::MemoryBlock HostedPlugin::saveState()
{
    // An LV2 gets the values the host set with its next block.
    settleParameters();
    return heldState();
}

juce::MemoryBlock HostedPlugin::heldState()
{
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);

    if (pluginFormat == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        const auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        juce::MemoryBlock componentState;
        if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
            throw Error ("the VST3 gave no component state");
        return withoutVst3WrapperData (componentState);
    }

    const auto turtle = hostState.toString();
    const auto bounds = findLv2StateText (turtle);
    juce::MemoryBlock block;
    if (bounds.getStart() < 0 || ! block.fromBase64Encoding (turtle.substring (bounds.getStart(), bounds.getEnd())))
        throw Error ("the LV2's saved state holds no state block");
    return block;
}

void HostedPlugin::loadState (const juce::MemoryBlock& block)
{
    if (pluginFormat == Format::vst3)
    {
        // The component takes the block as it is; the wrapper's own data is optional.
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (block.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (state, hostState);
        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
        return;
    }

    // The plug-in's current state, as Turtle, with its block replaced.
    juce::MemoryBlock current;
    plugin->getStateInformation (current);
    auto turtle = current.toString();
    const auto bounds = findLv2StateText (turtle);
    if (bounds.getStart() < 0)
        throw Error ("the LV2's saved state holds no state block to replace");

    turtle = turtle.replaceSection (bounds.getStart(), bounds.getLength(), block.toBase64Encoding());
    plugin->setStateInformation (turtle.toRawUTF8(), (int) turtle.getNumBytesAsUTF8());
    followLv2State();
}

void HostedPlugin::followLv2State()
{
    // Before anything runs or prepares the plug-in, which would hand it the ports' old values. The
    // plug-in's block holds each parameter as <PARAM id="…" value="…"/>, in its own units.
    const auto saved = heldState();
    const auto read = mv::readStateBlock (saved.getData(), (int) saved.getSize());
    if (read.check != mv::StateCheck::accepted)
        throw Error ("the LV2 saved a state its own reader refuses (" + read.error + ")");

    for (const auto& child : read.tree)
    {
        if (! child.hasType ("PARAM"))
            continue;
        const auto id = child["id"].toString();
        if (find (id) == nullptr)
            continue;
        const auto [parameter, normalised] = parseAssignment (
            id + "=" + toolkit::formatNumber ((float) (double) child["value"], 9));
        if (parameter->getValue() != normalised)
            parameter->setValueNotifyingHost (normalised);
    }
}

void HostedPlugin::settleParameters()
{
    if (pluginFormat != Format::lv2)
        return;

    const int channels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> silence (channels, preparedBlock);
    silence.clear();
    juce::MidiBuffer midi;
    prepareToPlay (preparedRate, preparedBlock);
    plugin->processBlock (silence, midi);
    plugin->releaseResources();
}

void HostedPlugin::prepareToPlay (double sampleRate, int blockSize)
{
    std::vector<float> values;
    for (auto* parameter : parameters())
        values.push_back (parameter->getValue());

    plugin->prepareToPlay (sampleRate, blockSize);

    if (pluginFormat != Format::lv2)
        return;
    for (int i = 0; i < parameters().size() && i < (int) values.size(); ++i)
        if (parameters()[i]->getValue() != values[(size_t) i])
            parameters()[i]->setValueNotifyingHost (values[(size_t) i]);
}

} // namespace host
