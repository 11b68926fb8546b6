#include "LiveProcessor.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <array>

namespace mv::app
{

LiveProcessor::LiveProcessor (TempoState& tempoToFollow, TransportSource* transportToRead)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      tempo (tempoToFollow),
      transport (transportToRead),
      appPlayHead (tempoToFollow)
{
}

LiveProcessor::~LiveProcessor() { setInner (nullptr); }

void LiveProcessor::setInner (juce::AudioProcessor* processor)
{
    if (inner != nullptr)
        inner->setPlayHead (nullptr);
    inner = processor;
    mistvale = dynamic_cast<MistvaleProcessor*> (processor);
    if (inner != nullptr)
        inner->setPlayHead (&appPlayHead);
}

bool LiveProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return MistvaleProcessor::supportsLayout (layouts);
}

void LiveProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int channels = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    dry.setSize (std::max (1, channels), std::max (1, maximumExpectedSamplesPerBlock));
    fadeStep = (float) (1.0 / std::max (1.0, kFadeSeconds * sampleRate));
    bypassGain = bypassed.load() ? 1.0f : 0.0f;
    samplePosition = 0;
    rate.store (sampleRate);
    if (filePlayer != nullptr)
        filePlayer->prepare (sampleRate);

    if (inner != nullptr)
    {
        inner->setPlayHead (&appPlayHead);
        inner->setBusesLayout (getBusesLayout());
        inner->setRateAndBufferSizeDetails (sampleRate, maximumExpectedSamplesPerBlock);
        inner->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    }
}

void LiveProcessor::releaseResources()
{
    if (inner != nullptr)
        inner->releaseResources();
}

void LiveProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) MV_NONBLOCKING
{
    const auto started = LoadTap::Clock::now();
    const int numChannels = buffer.getNumChannels(), numSamples = buffer.getNumSamples();
    if (held.load (std::memory_order_acquire))
    {
        buffer.clear();
        return;
    }

    // A block held while a file waits to start is not recorded: a take begins with the file.
    if (processThrough (buffer) && recorder != nullptr)
        recorder->push (buffer.getArrayOfReadPointers(), numChannels, numSamples, rate.load (std::memory_order_relaxed));
    outputLevels.measure (buffer.getArrayOfReadPointers(), numChannels, numSamples);
    load.blockDone (started, numSamples, rate.load (std::memory_order_relaxed));
}

bool LiveProcessor::processThrough (juce::AudioBuffer<float>& buffer) noexcept MV_NONBLOCKING
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = std::min (buffer.getNumChannels(), dry.getNumChannels());

    // The file player's sound goes in as the input; while a file waits to start, the effect waits with it.
    if (filePlayer != nullptr && ! filePlayer->process (buffer.getArrayOfWritePointers(), numChannels, numSamples))
        return false;
    // What the effect takes in: the device's input (after the mute), or the file with it or in its place.
    inputLevels.measure (buffer.getArrayOfReadPointers(), numChannels, numSamples);

    TransportReading reading;
    const bool following = tempo.getSource() == TempoSource::jack && transport != nullptr
                           && transport->readTransport (reading);
    appPlayHead.update (samplePosition, following ? &reading : nullptr);
    samplePosition += numSamples;

    // Silence in every line, ring and voice; the parameters and the levels' ramps stay as they are.
    if (panicRequested.load (std::memory_order_relaxed) && panicRequested.exchange (false) && mistvale != nullptr)
        mistvale->engine.reset();

    if (inner == nullptr || numChannels < 1)
        return true; // the input passes

    // Blocks are never longer than prepared for; should one be, it goes through in parts.
    std::array<float*, 2> parts {};
    for (int start = 0; start < numSamples; start += dry.getNumSamples())
    {
        const int n = std::min (dry.getNumSamples(), numSamples - start);
        for (int c = 0; c < numChannels && c < (int) parts.size(); ++c)
            parts[(size_t) c] = buffer.getWritePointer (c) + start;
        processChunk (parts.data(), std::min (numChannels, (int) parts.size()), n);
    }
    return true;
}

void LiveProcessor::processChunk (float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING
{
    const float target = bypassed.load (std::memory_order_relaxed) ? 1.0f : 0.0f;
    const bool needsInput = target > 0.0f || bypassGain > 0.0f;
    if (needsInput)
        for (int c = 0; c < numChannels; ++c)
            std::copy (channels[c], channels[c] + numSamples, dry.getWritePointer (c));

    // Refers to the channels; takes no memory of its own for so few.
    juce::AudioBuffer<float> block (channels, numChannels, numSamples);
    noMidi.clear();
    inner->processBlock (block, noMidi);

    if (! needsInput)
        return;

    if (bypassGain == 1.0f && target == 1.0f)
    {
        for (int c = 0; c < numChannels; ++c)
            std::copy (dry.getReadPointer (c), dry.getReadPointer (c) + numSamples, channels[c]);
        return;
    }

    float gain = bypassGain;
    for (int i = 0; i < numSamples; ++i)
    {
        gain = target > gain ? std::min (target, gain + fadeStep) : std::max (target, gain - fadeStep);
        for (int c = 0; c < numChannels; ++c)
        {
            const float wet = channels[c][i];
            const float input = dry.getReadPointer (c)[i];
            channels[c][i] = gain >= 1.0f ? input : wet + gain * (input - wet);
        }
    }
    bypassGain = gain;
}

} // namespace mv::app
