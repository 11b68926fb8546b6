#include "Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mv
{

namespace
{
constexpr float kPeakDecay = 0.9995f;
constexpr float kSilentDecibels = -100.0f;

// What the engine records and freezes, kept to audio: a NaN or an infinity in the capture buffer
// would silence every grain sum that reads it for four seconds (for good while a freeze holds it).
// Magnitudes are limited to 1e20: the engine's gains (64 grains, the crusher's grid, the delay's
// feedback build-up) stay far from the float limit, and the wet signal far below the spacing of
// floats near it, so that dry + m * (wet - dry) is finite for any finite dry input. The dry path
// keeps the input as it is.
constexpr float kLargestEngineInput = 1.0e20f;

float engineInput (float x) noexcept { return std::clamp (sanitize (x), -kLargestEngineInput, kLargestEngineInput); }

float gainForDecibels (float decibels) noexcept
{
    return decibels > kSilentDecibels ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

} // namespace

EngineSettings settingsFor (const ParameterSnapshot& snapshot, double bpm) noexcept
{
    using P = ParameterIndex;
    const auto value = [&snapshot] (P p) { return snapshot[(size_t) p]; };
    const auto on = [&snapshot] (P p) { return snapshot[(size_t) p] > 0.5f; };
    const auto choice = [&snapshot] (const auto& list, P p) { return choiceValue (list, p, (int) snapshot[(size_t) p]); };
    const auto freezeMode = choice (choices::freezeModes, P::freezeMode);

    return {
        .spectral = { .active = freezeMode == FreezeMode::spectral },
        .granular = { .cloud = { .position = value (P::position),
                                 .spray = value (P::spray),
                                 .grainSize = value (P::grainSize),
                                 .density = value (P::density),
                                 .pitch = value (P::pitch),
                                 .pitchSpray = value (P::pitchSpray),
                                 .reverse = value (P::reverse),
                                 .spread = value (P::spread),
                                 .shimmer = value (P::shimmer) },
                      .shape = choice (choices::grainShapes, P::grainShape),
                      .freeze = freezeMode == FreezeMode::time,
                      .scan = value (P::scan),
                      .scanSync = on (P::scanSync),
                      .scanBars = choice (choices::scanRates, P::scanRate),
                      .bpm = bpm },
        .crusher = { .bits = value (P::crushBits), .holdSamples = value (P::crushRate), .mix = value (P::crushMix) },
        .delay = { .sync = on (P::delaySync),
                   .noteBeats = choice (choices::delayDivisions, P::delayDiv),
                   .timeMs = value (P::delayTime),
                   .feedback = value (P::delayFb),
                   .tone = value (P::delayTone),
                   .pingPong = on (P::delayPing),
                   .modulation = value (P::delayMod),
                   .bpm = bpm },
        .reverb = { .size = value (P::revSize),
                    .decay = value (P::revDecay),
                    .damp = value (P::revDamp),
                    .predelayMs = value (P::revPredelay),
                    .shimmer = value (P::revShimmer) },
        .mix = value (P::mix),
        .delayMix = value (P::delayMix),
        .revMix = value (P::revMix),
        .outGain = gainForDecibels (value (P::outGain)),
    };
}

void Engine::prepare (const ProcessSpec& spec)
{
    processSpec = spec;
    forEachStage ([&spec] (auto& stage, const char*) { stage.prepare (spec); });
    for (auto* ramp : { &mixRamp, &outGainRamp, &delayMixRamp, &revMixRamp })
        ramp->prepare (spec.sampleRate, kRampSeconds);
}

void Engine::reset() noexcept
{
    forEachStage ([] (auto& stage, const char*) { stage.reset(); });
    peakFollower = 0.0f;
}

void Engine::restartLevelsFromSilence() noexcept
{
    for (auto* ramp : { &mixRamp, &outGainRamp, &delayMixRamp, &revMixRamp })
        ramp->restartFromSilence();
}

void Engine::fillFeed (VisualizerFeed& feed) const noexcept
{
    feed.peak = peakFollower;
    feed.activeGrains = granular.activeCount();
    feed.frozen = freezeHolds;

    const auto& ring = granular.ring();
    if (ring.holdsOnlyZeros())
    {
        feed.waveform.fill (0.0f);
        feed.grainPositions = granular.scheduler().recentPositions();
        return;
    }
    for (int k = 0; k < VisualizerFeed::kWaveformPoints; ++k)
        feed.waveform[(size_t) k] = ring.frames().empty() ? 0.0f : ring.overviewPoint (k);
    feed.grainPositions = granular.scheduler().recentPositions();
}

void Engine::setSettings (const EngineSettings& settings) noexcept
{
    spectralLeft.setParameters (settings.spectral);
    spectralRight.setParameters (settings.spectral);
    granular.setParameters (settings.granular);
    crusher.setParameters (settings.crusher);
    delay.setParameters (settings.delay);
    reverb.setParameters (settings.reverb);
    freezeHolds = settings.spectral.active || settings.granular.freeze;

    mixRamp.setTarget (settings.mix);
    delayMixRamp.setTarget (settings.delayMix);
    revMixRamp.setTarget (settings.revMix);
    outGainRamp.setTarget (settings.outGain);
}

bool Engine::isQuiet() const noexcept
{
    // A spectral freeze that neither holds nor is about to capture only records and passes its
    // input on; the delay's mix must keep its +0 a zero.
    const auto passesThrough = [] (const SpectralFreeze& s) { return ! s.active && ! s.captureRequested; };
    return passesThrough (spectralLeft) && passesThrough (spectralRight) && granular.isQuiet() && crusher.isQuiet()
           && delay.isQuiet() && reverb.isQuiet() && std::isfinite (delayMixRamp.value())
           && std::isfinite (delayMixRamp.targetValue());
}

namespace
{
// Whether each of n samples is a zero, +0 or -0.
bool allZero (const float* samples, int n) noexcept
{
    uint32_t any = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        any |= bits & 0x7fffffffu;
    }
    return any == 0;
}
} // namespace

// The mix of the dry signal (in left and right, or dryRight) with the wet one and the reverb,
// then the soft clip four samples at a time (the lanes past n are zeros, never written).
MV_INLINE_BODY inline void Engine::mixAndClip (float* outLeft, float* outRight, const float* dryRight,
                                               const float* wetLeft, const float* wetRight, const float* reverbLeft,
                                               const float* reverbRight, int n) noexcept
{
    constexpr int kChunk = 256;
    std::array<float, kChunk> mixedLeft, mixedRight;
    for (int i = 0; i < n; ++i)
    {
        const float r = revMixRamp.next();
        const float m = mixRamp.next();
        const float g = outGainRamp.next();

        const float wetL = wetLeft[i] + r * (reverbLeft[i] - wetLeft[i]);
        const float wetR = wetRight[i] + r * (reverbRight[i] - wetRight[i]);
        const float dryL = outLeft[i];
        const float dryR = dryRight[i];
        mixedLeft[(size_t) i] = (dryL + m * (wetL - dryL)) * g;
        mixedRight[(size_t) i] = (dryR + m * (wetR - dryR)) * g;
    }
    for (int i = n; i % 4 != 0; ++i)
        mixedLeft[(size_t) i] = mixedRight[(size_t) i] = 0.0f;

    for (int i = 0; i < n; i += 4)
    {
        Floats4 mixedL, mixedR;
        std::memcpy (&mixedL, mixedLeft.data() + i, sizeof (mixedL));
        std::memcpy (&mixedR, mixedRight.data() + i, sizeof (mixedR));
        const Floats4 clippedL = tanh4 (mixedL);
        const Floats4 clippedR = tanh4 (mixedR);

        for (int j = 0; j < std::min (4, n - i); ++j)
        {
            outLeft[i + j] = clippedL[j];
            if (outRight != nullptr)
                outRight[i + j] = clippedR[j];
            peakFollower = std::max (peakFollower * kPeakDecay, std::fabs (clippedL[j]));
        }
    }
}

// A chunk of silence (n samples, each +0 or -0) through a quiet chain: every stage gives +0, so
// each stage only moves its state on, and the output is the mix of the dry zeros with +0.
MV_INLINE_BODY inline void Engine::renderQuiet (float* outLeft, float* outRight, int n) noexcept
{
    constexpr int kChunk = 256;
    std::array<float, kChunk> zeros {};
    spectralLeft.process (zeros.data(), n);
    spectralRight.process (zeros.data(), n);
    granular.processQuiet (n);
    crusher.skipQuiet (n);
    delayMixRamp.skip (n);
    delay.skipQuiet (n);
    reverb.skipQuiet (n);

    if (revMixRamp.isRamping() || mixRamp.isRamping() || outGainRamp.isRamping())
    {
        std::array<float, kChunk> dryRight;
        std::memcpy (dryRight.data(), outRight != nullptr ? outRight : outLeft, sizeof (float) * (size_t) n);
        mixAndClip (outLeft, outRight, dryRight.data(), zeros.data(), zeros.data(), zeros.data(), zeros.data(), n);
        return;
    }

    // With the levels steady, a dry +0 and a dry -0 each give one output, the same on every sample.
    const float r = revMixRamp.next();
    const float m = mixRamp.next();
    const float g = outGainRamp.next();
    const float wet = 0.0f + r * (0.0f - 0.0f);
    const Floats4 dry = { 0.0f, -0.0f, 0.0f, 0.0f };
    const Floats4 clipped = tanh4 ((dry + m * (wet - dry)) * g);
    const float fromPositive = clipped[0];
    const float fromNegative = clipped[1];

    for (int i = 0; i < n; ++i)
        outLeft[i] = std::signbit (outLeft[i]) ? fromNegative : fromPositive;
    if (outRight != nullptr)
        for (int i = 0; i < n; ++i)
            outRight[i] = std::signbit (outRight[i]) ? fromNegative : fromPositive;

    if (peakFollower == 0.0f && fromPositive == 0.0f && fromNegative == 0.0f)
        return;
    for (int i = 0; i < n; ++i)
        peakFollower = std::max (peakFollower * kPeakDecay, std::fabs (outLeft[i]));
}

// The block runs in chunks, stage after stage: each stage's loop keeps its own state close at
// hand, and the grains are rendered voice by voice. Every stage still sees, sample by sample,
// exactly the signal it would see if the whole chain ran one sample at a time; the wet signal
// goes through grains, crusher and delay in place. A chunk of silence through a quiet chain only
// moves the stages' states on (renderQuiet). Compiled into each instruction set's form.
MV_INLINE_BODY inline void Engine::render (float* left, float* right, int numSamples) noexcept
{
    constexpr int kChunk = 256;
    std::array<float, kChunk> dryRight, feedLeft, feedRight, wetLeft, wetRight, delayMix, reverbLeft, reverbRight;

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float* outLeft = left + start;
        float* outRight = right != nullptr ? right + start : nullptr;

        if (skipsSilence && allZero (outLeft, n) && (outRight == nullptr || allZero (outRight, n)) && isQuiet())
        {
            renderQuiet (outLeft, outRight, n);
            continue;
        }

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
            delayMix[(size_t) i] = delayMixRamp.next();
        delay.process (wetLeft.data(), wetRight.data(), delayMix.data(), n);
        reverb.process (wetLeft.data(), wetRight.data(), reverbLeft.data(), reverbRight.data(), n);

        mixAndClip (outLeft, outRight, dryRight.data(), wetLeft.data(), wetRight.data(), reverbLeft.data(),
                    reverbRight.data(), n);
    }
}

void Engine::process (float* left, float* right, int numSamples) noexcept
{
    const ScopedFlushToZero flushToZero;
    dispatch (processSpec.instructionSet, [&]() MV_INLINE_BODY { render (left, right, numSamples); });
}

} // namespace mv
