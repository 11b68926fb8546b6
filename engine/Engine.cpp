#include "Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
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

void Engine::fillFeed (VisualizerFeed& feed) const noexcept
{
    feed.peak = peakFollower;
    feed.activeGrains = granular.activeCount();
    feed.frozen = freezeHolds;

    const auto& ring = granular.ring();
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

// The block runs in chunks, stage after stage: each stage's loop keeps its own state close at
// hand, and the grains are rendered voice by voice. Every stage still sees, sample by sample,
// exactly the signal it would see if the whole chain ran one sample at a time; the wet signal
// goes through grains, crusher and delay in place. Compiled into each instruction set's form.
MV_INLINE_BODY inline void Engine::render (float* left, float* right, int numSamples) noexcept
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
            delayMix[(size_t) i] = delayMixRamp.next();
        delay.process (wetLeft.data(), wetRight.data(), delayMix.data(), n);
        reverb.process (wetLeft.data(), wetRight.data(), reverbLeft.data(), reverbRight.data(), n);

        // The mix, then the soft clip four samples at a time (the lanes past n are zeros, never written).
        for (int i = 0; i < n; ++i)
        {
            const float r = revMixRamp.next();
            const float m = mixRamp.next();
            const float g = outGainRamp.next();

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
}

void Engine::process (float* left, float* right, int numSamples) noexcept
{
    const ScopedFlushToZero flushToZero;
    dispatch (processSpec.instructionSet, [&]() MV_INLINE_BODY { render (left, right, numSamples); });
}

} // namespace mv
