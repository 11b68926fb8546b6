// The granular engine as the block driver runs it inside the real processor: recording,
// freezing, tempo-synced scanning, the grain cloud on the wet path and the visualizer feed.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
// Sample rate used both to prepare every processor and to generate the test signal, so the
// recorded material matches what the engine expects.
constexpr double kRate = 48000.0;
// Block size for preparation and for most rendering; 512 frames at 48 kHz is about 10.7 ms per
// block.
constexpr int kBlock = 512;

// Fixes the rate so the function fits the per-sample generator callback that runs and renders
// frames, with frame counted from the start of the run.
float stereoInput (int channel, long long frame) { return mvtest::testSignal (channel, frame, kRate); }

// Only the grain cloud on the output: no dry signal, no echoes, no reverb.
void setPureGrainCloud (MistvaleProcessor& processor)
{
    mvtest::setParameter (processor, "mix", 1.0f);
    mvtest::setParameter (processor, "delayMix", 0.0f);
    mvtest::setParameter (processor, "revMix", 0.0f);
}

// Copies the atomic overview points into a plain vector so whole feeds can be compared with
// EXPECT_EQ.
std::vector<float> feedWaveform (const MistvaleProcessor& processor)
{
    std::vector<float> values;
    for (const auto& v : processor.waveform)
        values.push_back (v.load());
    return values;
}

// Same snapshot for the published grain start positions, taken after the last processed block.
std::vector<float> feedGrainPositions (const MistvaleProcessor& processor)
{
    std::vector<float> values;
    for (const auto& v : processor.grainPositions)
        values.push_back (v.load());
    return values;
}

// Renders numFrames of the stereo test signal and returns the output, interleaved.
std::vector<float> render (MistvaleProcessor& processor, long long numFrames)
{
    std::vector<float> out;
    mvtest::runFrames (processor, numFrames, kBlock, 2, stereoInput,
                       [&] (const juce::AudioBuffer<float>& buffer, long long) {
                           for (int i = 0; i < buffer.getNumSamples(); ++i)
                           {
                               out.push_back (buffer.getSample (0, i));
                               out.push_back (buffer.getSample (1, i));
                           }
                       });
    return out;
}
} // namespace

//==============================================================================
TEST (GranularProcessor, StereoInputBecomesAnAudibleGrainCloud)
{
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    setPureGrainCloud (*processor);

    const auto out = render (*processor, 72000); // 1.5 s; the first grain starts at frame 8401

    double sumL = 0.0, sumR = 0.0, difference = 0.0;
    // Starts at interleaved index 96000, i.e. frame 48000, so only the last half second is
    // measured, well after the first grain has begun.
    for (size_t i = 2 * 48000; i < out.size(); i += 2)
    {
        sumL += out[i] * out[i];
        sumR += out[i + 1] * out[i + 1];
        difference += std::fabs (out[i] - out[i + 1]);
    }
    // 72000 frames rendered minus the 48000 skipped gives 24000 measured frames, the divisor for
    // both RMS values and the mean difference.
    const double frames = (double) (out.size() / 2 - 48000);

    EXPECT_GT (std::sqrt (sumL / frames), 0.01);
    EXPECT_GT (std::sqrt (sumR / frames), 0.01);
    EXPECT_GT (difference / frames, 0.001); // the two sides carry different material
    // With freeze off every rendered frame is recorded, so the count equals the 72000 frames
    // rendered.
    EXPECT_EQ (processor->engine.granular.ring().recordedFrames(), 72000);
    EXPECT_GT (processor->activeGrains.load(), 0);
}

TEST (GranularProcessor, TwoProcessorsRenderIdentically)
{
    // Non-default random-driven settings (spray, pitch spray, reverse, shimmer, spread) so
    // equality below shows the grain randomness depends only on preparation, not on anything that
    // differs between instances.
    auto settle = [] (MistvaleProcessor& processor) {
        mvtest::setParameter (processor, "spray", 0.6f);
        mvtest::setParameter (processor, "pitchSpray", 7.0f);
        mvtest::setParameter (processor, "reverse", 0.5f);
        mvtest::setParameter (processor, "shimmer", 0.3f);
        mvtest::setParameter (processor, "spread", 1.0f);
        mvtest::setParameter (processor, "density", 90.0f);
        mvtest::setParameter (processor, "scan", 0.4f);
    };

    auto first = mvtest::makePreparedProcessor (kRate, kBlock);
    auto second = mvtest::makePreparedProcessor (kRate, kBlock);
    settle (*first);
    settle (*second);

    const auto a = render (*first, 60000);
    const auto b = render (*second, 60000);
    // Exact float comparison of every interleaved sample, not a tolerance.
    EXPECT_EQ (a, b);
    EXPECT_EQ (feedGrainPositions (*first), feedGrainPositions (*second));
}

TEST (GranularProcessor, PreparingAgainRestartsTheGrainSequence)
{
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    mvtest::setParameter (*processor, "spray", 0.8f);
    mvtest::setParameter (*processor, "pitchSpray", 5.0f);
    mvtest::setParameter (*processor, "reverse", 0.5f);
    mvtest::setParameter (*processor, "spread", 1.0f);

    // Rendering advances the scheduler's random state and fills the voices, giving a reference run
    // to repeat.
    render (*processor, 60000);
    const auto positions = feedGrainPositions (*processor);
    // Snapshot of the random state and of each voice's read position at the end of the reference
    // run.
    const auto rngState = processor->engine.granular.scheduler().randomState();
    const auto readPositions = [&] {
        std::vector<float> v;
        for (const auto& g : processor->engine.granular.voices())
            v.push_back (g.readPos);
        return v;
    }();

    // Preparing again must put the scheduler back to its starting random value, checked on the
    // next line before anything is rendered.
    processor->prepareToPlay (kRate, kBlock);
    EXPECT_EQ (processor->engine.granular.scheduler().randomState(), 0x51ed5u);
    render (*processor, 60000);

    // Guards against a trivial pass: the reference run must actually have moved the random state
    // away from its starting value.
    EXPECT_NE (rngState, 0x51ed5u);
    EXPECT_EQ (processor->engine.granular.scheduler().randomState(), rngState);
    EXPECT_EQ (feedGrainPositions (*processor), positions);
    // Every voice must end at the same read position as in the reference run; streaming i labels
    // the failing voice.
    for (size_t i = 0; i < readPositions.size(); ++i)
        EXPECT_EQ (processor->engine.granular.voices()[(int) i].readPos, readPositions[i]) << i;
}

//==============================================================================
TEST (GranularProcessor, TimeFreezeHoldsTheRecordingWhileGrainsGoOn)
{
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    render (*processor, 48000);
    ASSERT_EQ (processor->engine.granular.ring().recordedFrames(), 48000);
    ASSERT_FALSE (processor->frozen.load());

    mvtest::setParameter (*processor, "freezeMode", 1.0f); // "Time"
    // Write position and full ring contents captured at the moment freeze takes effect; neither
    // may change while frozen.
    const int writePos = processor->engine.granular.ring().writePos();
    const auto capture = processor->engine.granular.ring().frames();
    std::vector<float> firstWaveform;

    int spawned = 0;
    for (int block = 0; block < 100; ++block)
    {
        // The recent-grain index wraps at 32, so the difference is taken modulo 32; this counts
        // correctly only while fewer than 32 grains start per block, which holds at about 0.43 per
        // block here.
        const int recentBefore = processor->engine.granular.scheduler().nextRecent();
        mvtest::runFrames (*processor, kBlock, kBlock, 2,
                           [block] (int c, long long i) { return stereoInput (c, 48000 + block * kBlock + i); });
        spawned += (processor->engine.granular.scheduler().nextRecent() - recentBefore + 32) % 32;

        ASSERT_EQ (processor->engine.granular.ring().writePos(), writePos);
        ASSERT_EQ (processor->engine.granular.ring().recordedFrames(), 48000);
        ASSERT_TRUE (processor->frozen.load());
        // The first frozen block sets the reference overview; later blocks must publish an
        // identical one because the ring does not change.
        if (block == 0)
            firstWaveform = feedWaveform (*processor);
        else
            ASSERT_EQ (feedWaveform (*processor), firstWaveform) << "block " << block;
    }

    EXPECT_EQ (processor->engine.granular.ring().frames(), capture);
    EXPECT_GE (spawned, 40); // 40 grains a second over 51200 frames: 42 or 43 attempts

    // Back to "Off": recording resumes where it stopped.
    mvtest::setParameter (*processor, "freezeMode", 0.0f);
    mvtest::runFrames (*processor, 100, 100, 2, stereoInput);
    // The ring holds four seconds, so from frame 48000 another 100 frames cannot wrap and the
    // write position simply advances by 100.
    EXPECT_EQ (processor->engine.granular.ring().writePos(), writePos + 100);
    EXPECT_FALSE (processor->frozen.load());
}

TEST (GranularProcessor, FrozenFlagFollowsTheFreezeMode)
{
    struct Case
    {
        float freezeMode;
        bool frozen;
        bool recording;
    };

    const Case cases[] = {
        { 0.0f, false, true },
        { 1.0f, true, false }, // "Time"
        { 2.0f, true, true },  // "Spectral" records its resynthesis
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.freezeMode);
        auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
        mvtest::setParameter (*processor, "freezeMode", c.freezeMode);
        mvtest::runFrames (*processor, kBlock, kBlock, 2, stereoInput);

        EXPECT_EQ (processor->frozen.load(), c.frozen);
        // The engine's own frozen state means "not recording", which differs from the published
        // flag: Spectral is shown as frozen yet still records.
        EXPECT_EQ (processor->engine.granular.frozen(), ! c.recording);
        // One block of 512 frames is recorded unless the mode stops recording, in which case
        // nothing is.
        EXPECT_EQ (processor->engine.granular.ring().recordedFrames(), c.recording ? kBlock : 0);
    }
}

//==============================================================================
TEST (GranularProcessor, SyncedScanFollowsTheDefaultTempo)
{
    // No play head: 120 BPM, so "1 bar" is 4 beats of 24000 samples at 48 kHz.
    struct Case
    {
        float scan;
        bool sync;
        float scanRate;
        double increment;
        float phaseAfterOneSecond;
    };

    // Increments are per sample: scanRate 3 synced is one 96000-sample bar, so one second (48000
    // samples) lands at phase 0.5; rate 5 is one 24000-sample beat, so 48000 samples make two full
    // cycles and end at 0.
    const Case cases[] = {
        { 0.0f, true, 3.0f, 1.0 / 96000.0, 0.5f },    // synced scan 0 still runs forward
        { -0.5f, true, 3.0f, -1.0 / 96000.0, 0.5f },  // and backward below 0
        { 1.0f, true, 5.0f, 1.0 / 24000.0, 0.0f },    // "1/4": two whole cycles
        { 1.0f, false, 3.0f, 1.0 / 192000.0, 0.25f }, // free: a cycle in four seconds
        { 0.0f, false, 3.0f, 0.0, 0.0f },             // free scan 0 holds still
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scan " << c.scan << ", sync " << c.sync << ", rate " << c.scanRate);
        auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
        mvtest::setParameter (*processor, "scan", c.scan);
        mvtest::setParameter (*processor, "scanSync", c.sync ? 1.0f : 0.0f);
        mvtest::setParameter (*processor, "scanRate", c.scanRate);

        render (*processor, 48000);

        // The settings read back after rendering must carry the expected per-sample scan
        // increment.
        EXPECT_FLOAT_EQ (processor->engine.granular.scheduler().currentSettings().scanIncrement, (float) c.increment);
        const float phase = processor->engine.granular.scheduler().scanPhase();
        // Phase is circular, so the error is the shorter way round: a phase of 0.999 against an
        // expected 0 counts as 0.001.
        const float distance = std::fabs (phase - c.phaseAfterOneSecond);
        EXPECT_LT (std::min (distance, 1.0f - distance), 2.0e-3f) << "phase " << phase;
    }
}

//==============================================================================
TEST (GranularProcessor, FeedCountsSixtyFourGrainsWhenEveryVoiceIsBusy)
{
    // 500 ms grains at 200 a second would need 100 voices; the pool of 64 stays full.
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    // Each grain lasts 24000 frames; at 200 starts a second about 100 would overlap, more than the
    // 64 voices.
    mvtest::setParameter (*processor, "grainSize", 500.0f);
    mvtest::setParameter (*processor, "density", 200.0f);

    int fullBlocks = 0;
    mvtest::runFrames (*processor, 96000, kBlock, 2, stereoInput, [&] (const juce::AudioBuffer<float>&, long long start) {
        const int active = processor->activeGrains.load();
        EXPECT_LE (active, 64);
        // The published count must match the engine's live count after every block.
        EXPECT_EQ (active, processor->engine.granular.activeCount());
        // Past frame 80000 the pool has long been saturated, so every such block must report all
        // 64 voices busy.
        if (start > 80000)
        {
            EXPECT_EQ (active, 64) << "block at " << start;
            ++fullBlocks;
        }
    });
    EXPECT_GT (fullBlocks, 0);
}

TEST (GranularProcessor, FeedPublishesNormalisedGrainStartPositions)
{
    // With spray and scan at 0 every grain starts at the same normalised place: "position" 0 is
    // the oldest usable material and is published as 0, the middle as 0.5.
    struct Case
    {
        float position;
        float shown;
    };

    // Position 1.0 is expected to publish as 0, like 0.0, while 0.5 and 0.25 publish unchanged.
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 1.0f, 0.0f },
        { 0.5f, 0.5f },
        { 0.25f, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
        mvtest::setParameter (*processor, "position", c.position);
        mvtest::setParameter (*processor, "spray", 0.0f);

        // Two seconds: the 32 slots then hold grains started long after the first, when half the
        // usable history is more than a grain long and no start is pushed to the newest end.
        render (*processor, 96000);
        // Confirms grains were actually scheduled, so the position checks below are not run on
        // untouched slots.
        ASSERT_NE (processor->engine.granular.scheduler().randomState(), 0x51ed5u);

        for (float shown : feedGrainPositions (*processor))
            EXPECT_NEAR (shown, c.shown, 1.0e-4f);
    }
}

TEST (GranularProcessor, EmptyBlocksPublishNothing)
{
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    render (*processor, 20000);

    // Sentinel values no real block would publish; any write by an empty block would overwrite
    // them.
    processor->activeGrains.store (-7);
    processor->peakLevel.store (123.0f);
    processor->waveform[3].store (42.0f);
    processor->grainPositions[5].store (0.125f);
    processor->frozen.store (true);
    const int writePos = processor->engine.granular.ring().writePos();
    const auto rngState = processor->engine.granular.scheduler().randomState();

    juce::MidiBuffer midi;
    // A block with zero samples and, below, one with zero channels must both leave feeds, ring and
    // random state untouched.
    juce::AudioBuffer<float> noSamples (2, 0);
    processor->processBlock (noSamples, midi);
    juce::AudioBuffer<float> noChannels (0, 64);
    processor->processBlock (noChannels, midi);

    EXPECT_EQ (processor->activeGrains.load(), -7);
    EXPECT_EQ (processor->peakLevel.load(), 123.0f);
    EXPECT_EQ (processor->waveform[3].load(), 42.0f);
    EXPECT_EQ (processor->grainPositions[5].load(), 0.125f);
    EXPECT_TRUE (processor->frozen.load());
    EXPECT_EQ (processor->engine.granular.ring().writePos(), writePos);
    EXPECT_EQ (processor->engine.granular.scheduler().randomState(), rngState);
}

TEST (GranularProcessor, WaveformIsAnOverviewOfTheLeftCaptureChannel)
{
    // At 48 kHz the overview takes every 750th frame of the four-second ring, from index 0.
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    render (*processor, 48000);

    const auto waveform = feedWaveform (*processor);
    for (int k = 0; k < MistvaleProcessor::kWaveformPoints; ++k)
    {
        // Overview point k reads frame k * 750; only k below 64 falls inside the 48000 recorded
        // frames, and the rest of the ring is still zero.
        const float expected = k * 750 < 48000 ? stereoInput (0, k * 750) : 0.0f; // not recorded yet
        EXPECT_FLOAT_EQ (waveform[(size_t) k], expected) << k;
    }
}

TEST (GranularProcessor, PeakLevelFallsByAFixedFactorPerSample)
{
    // With the mix at 0 the output is the dry input alone: one click, then silence, so the published
    // peak is the click's level after the decay of every later sample.
    auto processor = mvtest::makePreparedProcessor (kRate, kBlock);
    // Mix 0 passes only the dry input, so the output is the click and silence.
    mvtest::setParameter (*processor, "mix", 0.0f);

    float expected = 0.0f;
    float click = 0.0f;
    // One 6000-frame block with a 0.8 click at frame 2000.
    mvtest::runFrames (
        *processor, 6000, 6000, 2, [] (int, long long frame) { return frame == 2000 ? 0.8f : 0.0f; },
        [&] (const juce::AudioBuffer<float>& buffer, long long) {
            click = buffer.getSample (0, 2000);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                expected = std::max (expected * 0.9995f, std::fabs (buffer.getSample (0, i)));
        });

    // Confirms the click reached the output at a usable level before the decay is checked.
    ASSERT_GT (click, 0.5f);
    EXPECT_EQ (processor->peakLevel.load(), expected);
    // After frame 2000 come 3999 more samples (2001 to 5999), each applying one decay step to the
    // click's level.
    EXPECT_NEAR (expected, click * std::pow (0.9995f, 3999.0f), 1.0e-4f);
}
