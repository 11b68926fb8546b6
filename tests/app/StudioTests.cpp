// What the app shows and keeps of its audio, without a window or a device: the meters' peaks, peak
// hold and clip marks, the load, the recorder fed exactly what goes to the device (bypass and all),
// the panic, and the MIDI control's presses of the app's switches.

#include "AllocationCounter.h"
#include "LevelMeters.h"
#include "LiveProcessor.h"
#include "MidiControl.h"
#include "PluginProcessor.h"
#include "Recorder.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <thread>

using namespace mv::app;

namespace
{
struct Live
{
    static constexpr int block = 256;
    static constexpr double rate = 48000.0;
    mv::MistvaleProcessor processor;
    TempoState tempo;
    LiveProcessor live { tempo, nullptr };
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
    long long frame = 0;

    Live()
    {
        live.setInner (&processor);
        live.setPlayConfigDetails (2, 2, rate, block);
        live.prepareToPlay (rate, block);
    }
    ~Live() { live.setInner (nullptr); }

    // One block of the test signal times gain (or silence), through the app's live processor.
    void run (float gain = 1.0f)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, gain * mvtest::testSignal (c, frame + i, rate));
        live.processBlock (buffer, midi);
        frame += block;
    }

    // The last block's peak, on both sides or one.
    float outputPeak() const { return buffer.getMagnitude (0, block); }
    float outputPeak (int channel) const { return buffer.getMagnitude (channel, 0, block); }
};

juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("mistvale-studio-tests")
                      .getChildFile (name)
                      .getNonexistentSibling();
    folder.createDirectory();
    return folder;
}
} // namespace

//==============================================================================
// A block's peak per side, the highest since the reader last looked; a mono block shows on both
// sides; full scale or anything that is not a number marks a clip, until the reader takes it.
TEST (LevelTap, PeaksAndClipsSinceTheLastLook)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<float>> blocks; // each block: left samples (right = -left / 2), or mono
        bool mono;
        float left, right;
        bool clipLeft, clipRight;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases {
        { "silence", { { 0.0f, 0.0f } }, false, 0.0f, 0.0f, false, false },
        { "the highest of two blocks", { { 0.1f, -0.5f }, { 0.25f, 0.0f } }, false, 0.5f, 0.25f, false, false },
        { "just under full scale", { { 0.99999f } }, false, 0.99999f, 0.499995f, false, false },
        { "full scale clips", { { -1.0f } }, false, 1.0f, 0.5f, true, false },
        { "past full scale, both sides", { { 3.0f } }, false, 3.0f, 1.5f, true, true },
        { "not a number", { { 0.25f, nan } }, false, 0.25f, 0.125f, true, true },
        { "infinite", { { inf } }, false, 1.0f, 1.0f, true, true },
        { "mono on both sides", { { 0.3f, -1.2f } }, true, 1.2f, 1.2f, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LevelTap tap;
        for (const auto& samples : c.blocks)
        {
            std::vector<float> right;
            for (float x : samples)
                right.push_back (-x / 2.0f);
            const float* channels[] { samples.data(), right.data() };
            tap.measure (channels, c.mono ? 1 : 2, (int) samples.size());
        }
        EXPECT_FLOAT_EQ (tap.takePeak (0), c.left);
        EXPECT_FLOAT_EQ (tap.takePeak (1), c.right);
        EXPECT_EQ (tap.takeClip (0), c.clipLeft);
        EXPECT_EQ (tap.takeClip (1), c.clipRight);
        // Taken: nothing until the next block.
        EXPECT_EQ (tap.takePeak (0), 0.0f);
        EXPECT_FALSE (tap.takeClip (0));
    }
}

// The load is the time a block took over the time it lasts, the highest since the last look.
TEST (LoadTap, TheHighestShareOfABlocksTimeSinceTheLastLook)
{
    struct Case
    {
        std::vector<double> seconds; // per block of 256 frames at 48 kHz (5.333 ms)
        float load;
    };
    const std::vector<Case> cases {
        { { 0.0 }, 0.0f },
        { { 0.0026666667 }, 0.5f },
        { { 0.001, 0.004, 0.002 }, 0.75f },
        { { 0.0106666667 }, 2.0f }, // a block that took twice its time
    };
    for (const auto& c : cases)
    {
        LoadTap load;
        for (double s : c.seconds)
            load.blockDone (s, 256, 48000.0);
        EXPECT_NEAR (load.takeLoad(), c.load, 1e-5f);
        EXPECT_EQ (load.takeLoad(), 0.0f);
    }
    LoadTap load;
    load.blockDone (0.1, 0, 48000.0); // no frames, no rate: nothing to say
    load.blockDone (0.1, 256, 0.0);
    EXPECT_EQ (load.takeLoad(), 0.0f);
}

// The meter's movement, step by step: the bar jumps up and falls 20 dB a second; the hold stays
// 1.5 s at the highest level, then falls as fast, never below the bar; the clip mark stays until
// cleared.
TEST (MeterBallistics, BarFallsHoldWaitsThenFallsClipStays)
{
    struct Step
    {
        float peak;
        bool clipped;
        double seconds; // since the last step
        float level, hold;
        bool clip;
    };
    const std::vector<Step> steps {
        { 1.0f, false, 0.1, 0.0f, 0.0f, false },        // 0 dBFS
        { 0.0f, false, 0.5, -10.0f, 0.0f, false },      // the bar falls 10 dB in half a second
        { 0.1f, false, 0.5, -20.0f, 0.0f, false },      // -20 dBFS: the bar has fallen to it
        { 0.0f, false, 0.5, -30.0f, 0.0f, false },      // 1.5 s since the peak: the hold still waits
        { 0.0f, false, 0.25, -35.0f, -5.0f, false },    // then falls 20 dB/s
        { 0.01f, true, 0.25, -40.0f, -10.0f, true },    // a clip, with a quiet peak
        { 0.0f, false, 2.0, -60.0f, -50.0f, true },     // the bar stops at the floor; the hold nears it
        { 0.0f, false, 1.0, -60.0f, -60.0f, true },     // and stops there too
        { 0.5f, false, 0.1, -6.0206f, -6.0206f, true }, // a new peak lifts both
    };
    MeterBallistics meter;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const auto& s = steps[i];
        meter.update (s.peak, s.clipped, s.seconds);
        EXPECT_NEAR (meter.levelDb(), s.level, 1e-3f) << "step " << i;
        EXPECT_NEAR (meter.holdDb(), s.hold, 1e-3f) << "step " << i;
        EXPECT_EQ (meter.clipMark(), s.clip) << "step " << i;
    }
    meter.clearClip();
    EXPECT_FALSE (meter.clipMark());
}

//==============================================================================
// The meters see the input before the effect and the output after the bypass; the load is
// published for every block.
TEST (LiveProcessor, MetersSeeTheInputAndWhatGoesToTheDevice)
{
    Live f;
    mvtest::setParameter (f.processor, "mix", 1.0f);
    mvtest::setParameter (f.processor, "outGain", -24.0f);
    for (int i = 0; i < 40; ++i)
        f.run();
    EXPECT_FLOAT_EQ (f.live.inputLevels.takePeak (0), 0.5f); // the test signal's amplitude
    EXPECT_NEAR (f.live.inputLevels.takePeak (1), 0.5f, 1e-3f);
    f.run();
    const float processed = f.live.outputLevels.takePeak (0);
    EXPECT_EQ (processed, f.outputPeak (0));
    EXPECT_LT (processed, 0.2f); // 24 dB down
    EXPECT_GT (f.live.load.takeLoad(), 0.0f);

    // Bypassed: after the fade, what goes out is the input.
    f.live.bypassed = true;
    for (int i = 0; i < 10; ++i)
        f.run();
    f.live.outputLevels.takePeak (0);
    f.run (2.5f);
    EXPECT_EQ (f.live.outputLevels.takePeak (0), f.outputPeak (0));
    EXPECT_GT (f.outputPeak (0), 1.0f);
    EXPECT_TRUE (f.live.outputLevels.takeClip (0));
    EXPECT_TRUE (f.live.inputLevels.takeClip (0));
}

// The recorder is given exactly the blocks that go to the device: processed, fading into the
// bypass, bypassed, and back.
TEST (LiveProcessor, TheRecorderGetsExactlyWhatGoesToTheDevice)
{
    const auto folder = freshFolder ("device");
    Live f;
    Recorder recorder;
    f.live.setRecorder (&recorder);
    mvtest::setParameter (f.processor, "mix", 1.0f);
    for (int i = 0; i < 20; ++i)
        f.run(); // before the take: not recorded

    const auto file = folder.getChildFile ("take.wav");
    ASSERT_TRUE (recorder.start (file, RecordFormat::wavFloat, Live::rate, 2).wasOk());
    std::vector<float> sent;
    for (int i = 0; i < 120; ++i)
    {
        if (i == 30 || i == 80)
            f.live.bypassed = ! f.live.bypassed.load();
        f.run();
        for (int n = 0; n < Live::block; ++n)
            for (int c = 0; c < 2; ++c)
                sent.push_back (f.buffer.getSample (c, n));
    }
    const auto report = recorder.stop();
    f.live.setRecorder (nullptr);
    EXPECT_EQ (report.framesWritten, 120 * Live::block);

    SF_INFO info {};
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (sound, nullptr);
    std::vector<float> read (sent.size() + 2);
    const auto frames = sf_readf_float (sound, read.data(), (sf_count_t) read.size() / 2);
    sf_close (sound);
    ASSERT_EQ (frames, 120 * Live::block);
    read.resize (sent.size());
    EXPECT_TRUE (read == sent);
    folder.deleteRecursively();
}

// Panic: at the next block the grains, the delay and the reverb are silent, and no parameter moved;
// without it the same tails ring on.
TEST (LiveProcessor, PanicSilencesTheTailsAtOnceAndMovesNoParameter)
{
    for (const bool panic : { false, true })
    {
        SCOPED_TRACE (panic ? "panic" : "no panic");
        Live f;
        // Long tails: feedback, a large reverb, grains that replay the last seconds.
        mvtest::setParameter (f.processor, "mix", 1.0f);
        mvtest::setParameter (f.processor, "delayFb", 0.9f);
        mvtest::setParameter (f.processor, "delayMix", 1.0f);
        mvtest::setParameter (f.processor, "revMix", 1.0f);
        mvtest::setParameter (f.processor, "revSize", 0.95f);
        for (int i = 0; i < 300; ++i)
            f.run();

        std::vector<float> before;
        for (auto* parameter : f.processor.getParameters())
            before.push_back (parameter->getValue());

        f.live.panicRequested = panic;
        float loudest = 0.0f;
        for (int i = 0; i < 50; ++i)
        {
            f.run (0.0f); // silence in
            loudest = std::max (loudest, f.outputPeak());
        }
        if (panic)
            EXPECT_EQ (loudest, 0.0f);
        else
            EXPECT_GT (loudest, 0.01f);
        EXPECT_FALSE (f.live.panicRequested.load());

        std::vector<float> after;
        for (auto* parameter : f.processor.getParameters())
            after.push_back (parameter->getValue());
        EXPECT_EQ (after, before);

        // The effect plays on as before, once the grains have material again.
        float playing = 0.0f;
        for (int i = 0; i < 800; ++i)
        {
            f.run();
            playing = std::max (playing, f.outputPeak());
        }
        EXPECT_GT (playing, 0.1f);
    }
}

// The audio thread's side of all this allocates and frees nothing: the meters, the load, a take
// being recorded, a panic (tests/sanitizers/realtime runs the same under the realtime sanitizer).
TEST (LiveProcessor, MetersLoadRecordingAndPanicAllocateNothing)
{
    if (! alloc::available())
        GTEST_SKIP() << "no allocation counters in this build";

    const auto folder = freshFolder ("allocations");
    Live f;
    Recorder recorder;
    f.live.setRecorder (&recorder);
    f.run();
    ASSERT_TRUE (recorder.start (folder.getChildFile ("take.flac"), RecordFormat::flac, Live::rate, 2).wasOk());
    const auto counts = alloc::countDuring ([&] {
        for (int i = 0; i < 200; ++i)
        {
            f.live.bypassed = (i / 50) % 2 == 1;
            if (i % 60 == 0)
                f.live.panicRequested = true;
            f.run();
        }
    });
    EXPECT_TRUE (counts.none()) << counts.allocations << " allocations, " << counts.releases << " releases";
    EXPECT_EQ (recorder.stop().framesWritten, 200 * Live::block);
    f.live.setRecorder (nullptr);
    folder.deleteRecursively();
}

//==============================================================================
// A learned switch pressed through the MIDI control thread's work reaches the app's handler.
TEST (MidiControl, LearnedSwitchesReachTheApp)
{
    TempoState tempo;
    MidiControl control (tempo, mv::parameterIds());
    std::vector<AppSwitch> pressed;
    control.onSwitch = [&pressed] (AppSwitch s) { pressed.push_back (s); };
    control.loadMappings ("note/1/40/switch:record cc/1/80/switch:bypass note/1/41/switch:panic");

    const uint8_t messages[][3] {
        { 0x90, 40, 100 }, { 0x80, 40, 0 }, { 0xB0, 80, 127 }, { 0x90, 41, 90 }, { 0x90, 40, 100 }
    };
    for (const auto& m : messages)
        control.receiveFromJack (m, 3, 0.0);
    control.processPending();
    EXPECT_EQ (pressed,
               (std::vector<AppSwitch> { AppSwitch::record, AppSwitch::bypass, AppSwitch::panic, AppSwitch::record }));
}
