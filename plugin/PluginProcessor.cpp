#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "StateGuard.h"
#include "StateReader.h"
#include "Tempo.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mv
{

namespace
{
// A host can send NaN as a parameter value, and NaN passes every range check down to a grain's read
// position; as 0 it is clamped like any other value.
float load (const std::atomic<float>* value) noexcept
{
    const float v = value->load (std::memory_order_relaxed);
    return std::isnan (v) ? 0.0f : v;
}
} // namespace

MistvaleProcessor::MistvaleProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createLayout())
{
    for (const auto& spec : mv::parameterTable())
    {
        auto* value = parameters.getRawParameterValue (spec.id);
        jassert (value != nullptr);
        values[(size_t) spec.index] = value;
    }
}

MistvaleProcessor::~MistvaleProcessor() = default;

const juce::String MistvaleProcessor::getName() const { return "Mistvale"; }

bool MistvaleProcessor::acceptsMidi() const { return false; }
bool MistvaleProcessor::producesMidi() const { return false; }
bool MistvaleProcessor::isMidiEffect() const { return false; }
double MistvaleProcessor::getTailLengthSeconds() const { return kTailSeconds; }

int MistvaleProcessor::getNumPrograms() { return 1; }
int MistvaleProcessor::getCurrentProgram() { return 0; }
void MistvaleProcessor::setCurrentProgram (int) {}
const juce::String MistvaleProcessor::getProgramName (int) { return {}; }
void MistvaleProcessor::changeProgramName (int, const juce::String&) {}

bool MistvaleProcessor::hasEditor() const { return true; }
juce::AudioProcessorEditor* MistvaleProcessor::createEditor() { return new MistvaleEditor (*this); }

bool MistvaleProcessor::supportsLayout (const BusesLayout& layouts)
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

bool MistvaleProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const { return supportsLayout (layouts); }

//==============================================================================
void MistvaleProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    mv::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = maximumExpectedSamplesPerBlock;
    engine.prepare (spec);
}

void MistvaleProcessor::releaseResources() {}

double MistvaleProcessor::currentTempo()
{
    double bpm = kFallbackTempo;
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;

    // A NaN tempo fails the comparison and falls to the floor too.
    return bpm >= kMinTempo ? bpm : kMinTempo;
}

void MistvaleProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) MV_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels < 1 || numSamples < 1)
        return;

    // One read of every parameter for the whole block.
    mv::ParameterSnapshot snapshot;
    for (size_t i = 0; i < snapshot.size(); ++i)
        snapshot[i] = load (values[i]);

    engine.setSettings (mv::settingsFor (snapshot, currentTempo()));

    engine.process (buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr, numSamples);
    publishFeed();
}

void MistvaleProcessor::publishFeed() noexcept
{
    // Each value stands on its own and the editor only draws them, so no store needs to order
    // anything around it: relaxed stores are plain writes, where the default ones are each a
    // full barrier (about 300 per block).
    constexpr auto relaxed = std::memory_order_relaxed;
    VisualizerFeed feed;
    engine.fillFeed (feed);

    peakLevel.store (feed.peak, relaxed);
    activeGrains.store (feed.activeGrains, relaxed);
    frozen.store (feed.frozen, relaxed);
    for (size_t k = 0; k < waveform.size(); ++k)
        waveform[k].store (feed.waveform[k], relaxed);
    for (size_t i = 0; i < grainPositions.size(); ++i)
        grainPositions[i].store (feed.grainPositions[i], relaxed);
}

//==============================================================================
void MistvaleProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);

    // Foreign content that a loaded state brought along can grow when written again (characters
    // become references) past what a load accepts. Then the parameters are saved alone, so that
    // every block written here loads again.
    if (mv::checkStateBlock (destData.getData(), (int) destData.getSize()) == mv::StateCheck::accepted)
        return;

    juce::ValueTree plain (state.getType());
    for (const auto& spec : mv::parameterTable())
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", spec.id, nullptr);
        child.setProperty ("value", parameters.getRawParameterValue (spec.id)->load(), nullptr);
        plain.appendChild (child, nullptr);
    }

    if (const auto xml = plain.createXml())
        copyXmlToBinary (*xml, destData);
}

void MistvaleProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Read by expat, with limits; a block it refuses leaves every parameter as it was.
    auto state = mv::readStateBlock (data, sizeInBytes).tree;
    if (! state.isValid())
        return;

    // A value that reads as NaN would pass every range check and reach the engine.
    for (auto child : state)
    {
        if (parameters.getParameter (child.getProperty ("id").toString()) == nullptr)
            continue;

        if (const auto* value = child.getPropertyPointer ("value"); value != nullptr && value->isString())
        {
            const auto text = value->toString();
            if (const auto readable = mv::readableStateValue (text); readable != text)
                child.setProperty ("value", readable, nullptr);
        }
    }

    // A state that does not list a parameter must leave it where it is. The parameter state would
    // add the missing child without a value and so reset the parameter to its default; add it here
    // with the current value instead, where the parameter state would put it: at the end, in the
    // order it keeps its parameters (by ID, compared character by character).
    std::vector<const char*> ids;
    for (const auto& spec : mv::parameterTable())
        ids.push_back (spec.id);
    std::sort (ids.begin(), ids.end(), [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });

    for (const auto* id : ids)
    {
        if (state.getChildWithProperty ("id", id).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", parameters.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }

    parameters.replaceState (state);

    // The parameter state passes on only the values that changed, but a host may hold another number
    // for one that did not (the LV2 wrapper tells its host only what it is told): every parameter
    // reports its value once more. The engine's values stay as they are.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

} // namespace mv

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new mv::MistvaleProcessor(); }
