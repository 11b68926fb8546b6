#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "StateGuard.h"
#include "StateReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr double kDefaultTempo = 120.0;
constexpr double kMinimumTempo = 20.0;
constexpr float kPeakDecay = 0.9995f;

// A host can send NaN as a parameter value, and NaN passes every range check down to a grain's read
// position; as 0 it is clamped like any other value.
float load (const std::atomic<float>* value) noexcept
{
    const float v = value->load (std::memory_order_relaxed);
    return std::isnan (v) ? 0.0f : v;
}

// What the engine records and freezes, kept to audio: a NaN or an infinity in the capture buffer
// would silence every grain sum that reads it for four seconds (for good while a freeze holds it).
// Magnitudes are limited to 1e20: the engine's gains (64 grains, the crusher's grid, the delay's
// feedback build-up) stay far from the float limit, and the wet signal far below the spacing of
// floats near it, so that dry + m * (wet - dry) is finite for any finite dry input. The dry path
// keeps the input as it is.
constexpr float kLargestEngineInput = 1.0e20f;

float engineInput (float x) noexcept
{
    return std::clamp (mv::sanitize (x), -kLargestEngineInput, kLargestEngineInput);
}
} // namespace

MistvaleProcessor::MistvaleProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", mv::createLayout())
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

bool MistvaleProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void MistvaleProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = sampleRate;
    granular.prepare (sampleRate);
    crusher.prepare (sampleRate);
    delay.prepare (sampleRate);
    reverb.prepare (sampleRate);
    spectralLeft.prepare (sampleRate);
    spectralRight.prepare (sampleRate);
    wideVectors = mv::hasWideVectors();

    for (auto* smoothed : { &mixSmoothed, &outGainSmoothed, &delayMixSmoothed, &revMixSmoothed })
        smoothed->reset (sampleRate, kSmoothingSeconds);
}

void MistvaleProcessor::releaseResources() {}

double MistvaleProcessor::currentTempo()
{
    double bpm = kDefaultTempo;
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;

    // A NaN tempo fails the comparison and falls to the floor too.
    return bpm >= kMinimumTempo ? bpm : kMinimumTempo;
}

// The block runs in chunks, stage after stage: each stage's loop keeps its own state close at
// hand, and the grains are rendered voice by voice. Every stage still sees, sample by sample,
// exactly the signal it would see if the whole chain ran one sample at a time; the wet signal
// goes through grains, crusher and delay in place. right is null for a mono bus.
__attribute__ ((always_inline)) inline void MistvaleProcessor::render (float* left, float* right, int numSamples) noexcept
{
    constexpr int kChunk = 256;
    std::array<float, kChunk> dryRight, feedLeft, feedRight, wetLeft, wetRight, delayMix, reverbLeft, reverbRight,
        mixedLeft, mixedRight;

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float* outLeft = left + start;
        float* outRight = right != nullptr ? right + start : nullptr;

        for (int i = 0; i < n; ++i)
        {
            const float dryL = outLeft[i];
            const float dryR = outRight != nullptr ? outRight[i] : dryL;
            dryRight[(size_t) i] = dryR;
            feedLeft[(size_t) i] = engineInput (dryL);
            feedRight[(size_t) i] = engineInput (dryR);
        }
        spectralLeft.process (feedLeft.data(), n);
        spectralRight.process (feedRight.data(), n);

        granular.process (feedLeft.data(), feedRight.data(), wetLeft.data(), wetRight.data(), n);
        crusher.process (wetLeft.data(), wetRight.data(), n);

        for (int i = 0; i < n; ++i)
            delayMix[(size_t) i] = delayMixSmoothed.getNextValue();
        delay.process (wetLeft.data(), wetRight.data(), delayMix.data(), n);
        reverb.process (wetLeft.data(), wetRight.data(), reverbLeft.data(), reverbRight.data(), n);

        // The mix, then the soft clip four samples at a time (the lanes past n are zeros, never written).
        for (int i = 0; i < n; ++i)
        {
            const float r = revMixSmoothed.getNextValue();
            const float m = mixSmoothed.getNextValue();
            const float g = outGainSmoothed.getNextValue();

            const float wetL = wetLeft[(size_t) i] + r * (reverbLeft[(size_t) i] - wetLeft[(size_t) i]);
            const float wetR = wetRight[(size_t) i] + r * (reverbRight[(size_t) i] - wetRight[(size_t) i]);
            const float dryL = outLeft[i];
            const float dryR = dryRight[(size_t) i];
            mixedLeft[(size_t) i] = (dryL + m * (wetL - dryL)) * g;
            mixedRight[(size_t) i] = (dryR + m * (wetR - dryR)) * g;
        }
        for (int i = n; i % 4 != 0; ++i)
            mixedLeft[(size_t) i] = mixedRight[(size_t) i] = 0.0f;

        for (int i = 0; i < n; i += 4)
        {
            mv::Floats4 mixedL, mixedR;
            std::memcpy (&mixedL, mixedLeft.data() + i, sizeof (mixedL));
            std::memcpy (&mixedR, mixedRight.data() + i, sizeof (mixedR));
            const mv::Floats4 clippedL = mv::tanh4 (mixedL);
            const mv::Floats4 clippedR = mv::tanh4 (mixedR);

            for (int j = 0; j < std::min (4, n - i); ++j)
            {
                outLeft[i + j] = clippedL[j];
                if (outRight != nullptr)
                    outRight[i + j] = clippedR[j];
                peakFollower = std::max (peakFollower * kPeakDecay, std::fabs (clippedL[j]));
            }
        }
    }
}

#if MV_WIDE_VECTORS
// render for processors with AVX2: the same arithmetic, so the same bits.
__attribute__ ((target ("avx2"))) void MistvaleProcessor::renderWide (float* left, float* right, int numSamples) noexcept
{
    render (left, right, numSamples);
}
#endif

void MistvaleProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) MV_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    if (numChannels < 1 || numSamples < 1)
        return;

    // One read of every parameter for the whole block.
    std::array<float, mv::kNumParameters> snapshot;
    for (size_t i = 0; i < snapshot.size(); ++i)
        snapshot[i] = load (values[i]);

    using P = mv::ParameterIndex;
    const auto value = [&snapshot] (P p) { return snapshot[(size_t) p]; };
    const auto on = [&snapshot] (P p) { return snapshot[(size_t) p] > 0.5f; };
    const auto choice = [&snapshot] (const auto& list, P p) {
        return mv::choiceValue (list, p, (int) snapshot[(size_t) p]);
    };
    const double bpm = currentTempo();
    const auto freezeMode = choice (mv::choices::freezeModes, P::freezeMode);

    // Each stage's settings for the block.
    spectralLeft.setActive (freezeMode == mv::FreezeMode::spectral);
    spectralRight.setActive (freezeMode == mv::FreezeMode::spectral);
    frozen.store (freezeMode != mv::FreezeMode::off);

    granular.setParameters ({ value (P::position), value (P::spray), value (P::grainSize), value (P::density),
                              value (P::pitch), value (P::pitchSpray), value (P::reverse), value (P::spread),
                              value (P::shimmer), choice (mv::choices::grainShapes, P::grainShape),
                              freezeMode == mv::FreezeMode::time, value (P::scan), on (P::scanSync),
                              choice (mv::choices::scanRates, P::scanRate), bpm });
    crusher.setParameters ({ value (P::crushBits), value (P::crushRate), value (P::crushMix) });
    delay.setParameters ({ on (P::delaySync), choice (mv::choices::delayDivisions, P::delayDiv), value (P::delayTime),
                           value (P::delayFb), value (P::delayTone), on (P::delayPing), value (P::delayMod), bpm });
    reverb.setParameters (
        { value (P::revSize), value (P::revDecay), value (P::revDamp), value (P::revPredelay), value (P::revShimmer) });

    mixSmoothed.setTargetValue (value (P::mix));
    delayMixSmoothed.setTargetValue (value (P::delayMix));
    revMixSmoothed.setTargetValue (value (P::revMix));
    outGainSmoothed.setTargetValue (juce::Decibels::decibelsToGain (value (P::outGain), -100.0f));

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
#if MV_WIDE_VECTORS
    if (wideVectors)
        renderWide (left, right, numSamples);
    else
        render (left, right, numSamples);
#else
    render (left, right, numSamples);
#endif

    publishFeed();
}

void MistvaleProcessor::publishFeed() noexcept
{
    // Each value stands on its own and the editor only draws them, so no store needs to order
    // anything around it: relaxed stores are plain writes, where the default ones are each a
    // full barrier (about 300 per block).
    constexpr auto relaxed = std::memory_order_relaxed;
    peakLevel.store (peakFollower, relaxed);

    if (! granular.capture.empty())
        for (int k = 0; k < kWaveformPoints; ++k)
            waveform[(size_t) k].store (granular.overviewPoint (k), relaxed);

    activeGrains.store (granular.activeCount, relaxed);

    for (size_t i = 0; i < grainPositions.size(); ++i)
        grainPositions[i].store (granular.recentPositions[i], relaxed);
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

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new MistvaleProcessor(); }
