/*
 * Tests the MistvaleProcessor shell and its block driver: which bus layouts it accepts, its fixed
 * identity, program and tail answers, and how processBlock behaves on empty buffers, on mono
 * against stereo input, on parameter ramps, gain and saturation, host tempo and freeze modes. Most
 * tests build a prepared processor through mvtest helpers, feed runFrames a per-channel signal
 * block by block and inspect either the output or the engine's exposed state afterwards. Several
 * checks read engine internals directly (mix ramp, granular ring and scheduler, spectral engines),
 * so they depend on those members staying reachable from the processor.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout with exactly one input bus and one output bus, the shape every case below uses.
Layout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// Reports a tempo and nothing else; an empty bpm leaves the tempo unset in PositionInfo, which
// mimics a host that supplies a play head but no tempo.
struct FixedTempoPlayHead : juce::AudioPlayHead
{
    juce::Optional<double> bpm;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        return info;
    }
};
} // namespace

// Only equal input and output sets that are mono or stereo are accepted; mismatched, disabled and
// 5.1 sets are refused.
TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        Layout layout;
        bool accepted;
    };
    const Case cases[] = {
        { "stereo in, stereo out", makeLayout (Set::stereo(), Set::stereo()), true },
        { "mono in, mono out", makeLayout (Set::mono(), Set::mono()), true },
        { "mono in, stereo out", makeLayout (Set::mono(), Set::stereo()), false },
        { "stereo in, mono out", makeLayout (Set::stereo(), Set::mono()), false },
        { "disabled in, stereo out", makeLayout (Set::disabled(), Set::stereo()), false },
        { "5.1 both sides", makeLayout (Set::create5point1(), Set::create5point1()), false },
        { "disabled both sides", makeLayout (Set::disabled(), Set::disabled()), false },
    };

    MistvaleProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (ProcessorShell, IdentityProgramsTailAndMidi)
{
    MistvaleProcessor processor;
    EXPECT_EQ (processor.getName(), "Mistvale");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Index 5 lies beyond the single program, yet it still yields an empty name.
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (5), "");

    const auto before = mvtest::getParameter (processor, "mix");
    // Selecting a program, even one that does not exist, must leave the parameters untouched.
    processor.setCurrentProgram (3);
    EXPECT_EQ (mvtest::getParameter (processor, "mix"), before);

    // With both effect mixes at zero the tail is still 6 s, so the reported tail does not depend
    // on these mixes.
    mvtest::setParameter (processor, "delayMix", 0.0f);
    mvtest::setParameter (processor, "revMix", 0.0f);
    EXPECT_EQ (processor.getTailLengthSeconds(), 6.0);
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    // A default-constructed processor has a stereo main input bus.
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
}

TEST (BlockDriver, EmptyBuffersChangeNothing)
{
    // freezeMode 2 is set first so that any parameter read on an empty block would request a
    // spectral capture, which the checks below would then see.
    auto processor = mvtest::makePreparedProcessor();
    mvtest::setParameter (*processor, "freezeMode", 2.0f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, 64);
    // Covers both ways a block can be empty: channels with zero samples, and samples with zero
    // channels.
    for (auto* buffer : { &noSamples, &noChannels })
    {
        processor->processBlock (*buffer, midi);
        EXPECT_FALSE (processor->engine.spectralLeft.captureRequested);
        EXPECT_FALSE (processor->engine.spectralLeft.active);
        EXPECT_FALSE (processor->frozen.load());
        // The mix ramp's target is still 0, so an empty block does not even pick up the mix
        // parameter.
        EXPECT_FLOAT_EQ (processor->engine.mixRamp.targetValue(), 0.0f);
        EXPECT_EQ (processor->engine.granular.ring().writePos(), 0);
    }
}

TEST (BlockDriver, MonoMatchesStereoWithEqualChannelsOnTheLeft)
{
    auto mono = mvtest::makePreparedProcessor();
    auto stereo = mvtest::makePreparedProcessor();
    // The input ignores its channel argument, so both stereo channels receive channel 0's signal,
    // the same one the mono processor gets.
    const auto input = [] (int, long long frame) { return mvtest::testSignal (0, frame, 48000.0); };

    std::vector<float> monoOut, stereoLeft;
    mvtest::runFrames (*mono, 48000, 512, 1, input, [&] (const juce::AudioBuffer<float>& b, long long) {
        monoOut.insert (monoOut.end(), b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    });
    mvtest::runFrames (*stereo, 48000, 512, 2, input, [&] (const juce::AudioBuffer<float>& b, long long) {
        stereoLeft.insert (stereoLeft.end(), b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
    });
    // Exact equality: mono output must match the stereo left channel sample for sample, not just
    // roughly.
    EXPECT_EQ (monoOut, stereoLeft);
}

TEST (BlockDriver, SmoothedValuesRampOverTwentyMilliseconds)
{
    auto processor = mvtest::makePreparedProcessor (48000.0);
    const auto silence = [] (int, long long) { return 0.0f; };

    // The first block after the first preparation ramps the mix up from 0.
    mvtest::runFrames (*processor, 480, 480, 2, silence);
    EXPECT_NEAR (processor->engine.mixRamp.value(), 0.25f, 1.0e-5f);
    mvtest::runFrames (*processor, 480, 480, 2, silence);
    // After 960 frames, the full 20 ms, the ramp has reached 0.5 exactly and stopped.
    EXPECT_FLOAT_EQ (processor->engine.mixRamp.value(), 0.5f);
    EXPECT_FALSE (processor->engine.mixRamp.isRamping());

    mvtest::setParameter (*processor, "mix", 1.0f);
    mvtest::runFrames (*processor, 480, 480, 2, silence);
    // Half of a new 20 ms ramp from 0.5 to 1.0 gives 0.75.
    EXPECT_NEAR (processor->engine.mixRamp.value(), 0.75f, 1.0e-5f);

    // Re-sending the same target must not restart the ramp.
    mvtest::setParameter (*processor, "mix", 1.0f);
    // 480 frames of the ramp remain; after 479 it is still running and the next frame ends it at
    // exactly 1.0, which a restarted 960-frame ramp would not do.
    mvtest::runFrames (*processor, 479, 479, 2, silence);
    EXPECT_TRUE (processor->engine.mixRamp.isRamping());
    mvtest::runFrames (*processor, 1, 1, 2, silence);
    EXPECT_FLOAT_EQ (processor->engine.mixRamp.value(), 1.0f);

    // A new preparation keeps the targets and jumps to them.
    mvtest::setParameter (*processor, "mix", 0.2f);
    mvtest::runFrames (*processor, 10, 10, 2, silence);
    // Preparation jumps the ramp to its pending target of 0.2 instead of continuing from where it
    // stood.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_FLOAT_EQ (processor->engine.mixRamp.value(), 0.2f);
}

TEST (BlockDriver, DryPathMixAndGain)
{
    auto processor = mvtest::makePreparedProcessor (48000.0);
    mvtest::setParameter (*processor, "mix", 0.0f);
    mvtest::setParameter (*processor, "outGain", 12.0f);
    // 12 dB is a factor of 10^0.6, about 3.98.
    const float gain = std::pow (10.0f, 12.0f * 0.05f);

    float worstError = 0.0f;
    mvtest::runFrames (
        *processor, 4800, 256, 2, [] (int c, long long f) { return mvtest::testSignal (c, f, 48000.0); },
        [&] (const juce::AudioBuffer<float>& b, long long start) {
            // Skips the first 20 ms, the length of the gain ramp from its starting value.
            if (start < 960)
                return; // let the gain ramp settle
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    // With mix at 0 the output is the input times the gain, passed through tanh,
                    // to within 1e-6.
                    const float expected = std::tanh (mvtest::testSignal (c, start + i, 48000.0) * gain);
                    worstError = std::max (worstError, std::fabs (b.getSample (c, i) - expected));
                }
        });
    EXPECT_LT (worstError, 1.0e-6f);
}

TEST (BlockDriver, OutputStaysWithinUnityWhateverTheGain)
{
    auto processor = mvtest::makePreparedProcessor();
    mvtest::setParameter (*processor, "outGain", 12.0f);
    mvtest::setParameter (*processor, "mix", 0.7f);
    float peak = 0.0f;
    // Input 50 times the test signal plus 12 dB of gain drives the saturation hard: the peak must
    // come close to 1 without exceeding it.
    mvtest::runFrames (
        *processor, 96000, 512, 2, [] (int c, long long f) { return 50.0f * mvtest::testSignal (c, f, 48000.0); },
        [&] (const juce::AudioBuffer<float>& b, long long) {
            peak = std::max ({ peak, b.getMagnitude (0, 0, b.getNumSamples()), b.getMagnitude (1, 0, b.getNumSamples()) });
        });
    EXPECT_LE (peak, 1.0f);
    EXPECT_GT (peak, 0.99f);
    // The processor's published peakLevel must agree: near full scale, never above 1.
    EXPECT_LE (processor->peakLevel.load(), 1.0f);
    EXPECT_GT (processor->peakLevel.load(), 0.9f);
}

TEST (BlockDriver, GainAtMinusOneHundredDecibelsIsExactSilence)
{
    // The parameter stops at -24 dB; the engine's own floor still maps -100 dB and below to nothing.
    auto processor = mvtest::makePreparedProcessor();
    // Storing the raw value directly bypasses the parameter's -24 dB lower limit, so the engine
    // sees -100 dB as written.
    processor->parameters.getRawParameterValue ("outGain")->store (-100.0f);
    bool silentAfterRamp = true;
    mvtest::runFrames (
        *processor, 4800, 480, 2, [] (int c, long long f) { return mvtest::testSignal (c, f, 48000.0); },
        [&] (const juce::AudioBuffer<float>& b, long long start) {
            // After the 20 ms ramp every output sample must be exactly 0.0f.
            if (start >= 960)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        silentAfterRamp = silentAfterRamp && b.getSample (c, i) == 0.0f;
        });
    EXPECT_TRUE (silentAfterRamp);
}

TEST (BlockDriver, TempoComesFromThePlayHeadWithFallbackAndFloor)
{
    struct Case
    {
        const char* what;
        bool hasPlayHead;
        juce::Optional<double> hostBpm;
        double effectiveBpm;
    };
    // A missing play head or a missing tempo falls back to 120 BPM; a host tempo below 20 and NaN
    // both give 20.
    const Case cases[] = {
        { "no play head", false, {}, 120.0 },
        { "play head without tempo", true, {}, 120.0 },
        { "host tempo", true, 90.0, 90.0 },
        { "slow host tempo", true, 10.0, 20.0 },
        { "NaN tempo", true, std::numeric_limits<double>::quiet_NaN(), 20.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = mvtest::makePreparedProcessor (48000.0);
        FixedTempoPlayHead playHead;
        playHead.bpm = c.hostBpm;
        if (c.hasPlayHead)
            processor->setPlayHead (&playHead);

        // "1 bar" synced scanning: one cycle lasts four beats at the effective tempo.
        mvtest::setParameter (*processor, "scanSync", 1.0f);
        mvtest::setParameter (*processor, "scanRate", 3.0f);
        mvtest::runFrames (*processor, 64, 64, 2, [] (int, long long) { return 0.0f; });
        // Samples per beat are 48000 × 60 / BPM, times four beats per cycle; at 90 BPM that is
        // 128000 samples, so the increment is 1/128000 per sample.
        const auto expected = (float) (1.0 / ((48000.0 * 60.0 / c.effectiveBpm) * 4.0));
        EXPECT_FLOAT_EQ (processor->engine.granular.scheduler().currentSettings().scanIncrement, expected);
        // playHead is destroyed before processor at the end of each iteration, so the pointer is
        // cleared first.
        processor->setPlayHead (nullptr);
    }
}

TEST (BlockDriver, FreezeModesDriveTheEngineFlags)
{
    struct Step
    {
        float freezeMode;
        bool frozen, timeFreeze, spectralActive;
    };
    // The sequence enters each mode from a different neighbour: off to time, time to spectral,
    // spectral back to time, then off.
    const Step steps[] = {
        { 0.0f, false, false, false }, { 1.0f, true, true, false },   { 2.0f, true, false, true },
        { 1.0f, true, true, false },   { 0.0f, false, false, false },
    };

    auto processor = mvtest::makePreparedProcessor();
    for (const auto& step : steps)
    {
        mvtest::setParameter (*processor, "freezeMode", step.freezeMode);
        // One 256-frame block per step lets processBlock read the new freezeMode before the flags
        // are checked.
        mvtest::runFrames (*processor, 256, 256, 2,
                           [] (int c, long long f) { return mvtest::testSignal (c, f, 48000.0); });
        SCOPED_TRACE (step.freezeMode);
        // frozen is set for both freeze modes; only mode 1 freezes the granular engine and only
        // mode 2 activates both spectral engines.
        EXPECT_EQ (processor->frozen.load(), step.frozen);
        EXPECT_EQ (processor->engine.granular.frozen(), step.timeFreeze);
        EXPECT_EQ (processor->engine.spectralLeft.active, step.spectralActive);
        EXPECT_EQ (processor->engine.spectralRight.active, step.spectralActive);
    }
}
