// Every stage of the engine: after reset() it renders exactly as one freshly prepared, with the
// block settings it had before the reset.

#include "Crusher.h"
#include "Delay.h"
#include "Engine.h"
#include "Granular.h"
#include "Reverb.h"
#include "SpectralFreeze.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Every stage is prepared at this rate. kFrames is 40 blocks of 500 frames, because renderStereo
// steps by 500 and 20000 / 500 = 40 with no partial block left.
constexpr double kRate = 48000.0;
constexpr int kFrames = 20000;

float input (int channel, int frame)
{
    // A fixed test signal: a sine that steps 0.031 rad per frame on the left and 0.047 on the
    // right, plus a 0.3 click on every 97th frame. For example, frame 0 gives 0 + 0.3 = 0.3 on
    // both channels, and frame 1 gives about 0.0155 on the left and 0.0235 on the right.
    return 0.5f * std::sin ((float) frame * (channel == 0 ? 0.031f : 0.047f)) + (frame % 97 == 0 ? 0.3f : 0.0f);
}

// Renders kFrames of the input through a stage's block path and returns both channels, one after the other.
using Render = std::function<std::vector<float>()>;

// Both inputs are filled with the whole signal first. The callback is then fed in 500-frame chunks
// by offsetting all four pointers by the same start.
std::vector<float> renderStereo (const std::function<void (const float*, const float*, float*, float*, int)>& process)
{
    std::vector<float> inLeft (kFrames), inRight (kFrames), outLeft (kFrames), outRight (kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        inLeft[(size_t) i] = input (0, i);
        inRight[(size_t) i] = input (1, i);
    }
    // This only stays within the vectors while kFrames is a multiple of 500; a remainder would
    // make the last call read and write past their ends.
    for (int start = 0; start < kFrames; start += 500)
        process (inLeft.data() + start, inRight.data() + start, outLeft.data() + start, outRight.data() + start, 500);
    // The returned vector holds 2 * kFrames floats. An index below kFrames is a left sample and
    // the rest are right samples, so the "sample" index in a failure message follows this layout.
    outLeft.insert (outLeft.end(), outRight.begin(), outRight.end());
    return outLeft;
}

struct Case
{
    const char* stage;
    Render fresh;
    Render afterReset;
};

template <typename Stage, typename Setup, typename Process>
Case makeCase (const char* name, Setup setup, Process process)
{
    // Each call builds its own Stage and runs setup on it, so the two renders share no state. With
    // resetAfterUse, the stage first plays the whole signal and that output is thrown away.
    // reset() is then called without a second setup, so the measured render also checks that the
    // settings survive the reset.
    auto render = [setup, process] (bool resetAfterUse) {
        Stage stage;
        setup (stage);
        if (resetAfterUse)
        {
            renderStereo ([&] (const float* l, const float* r, float* ol, float* oR, int n) {
                process (stage, l, r, ol, oR, n);
            });
            stage.reset();
        }
        return renderStereo (
            [&] (const float* l, const float* r, float* ol, float* oR, int n) { process (stage, l, r, ol, oR, n); });
    };
    // render is copied into both lambdas, and each copy carries its own copies of setup and
    // process.
    return { name, [render] { return render (false); }, [render] { return render (true); } };
}
} // namespace

TEST (StageReset, EveryStageRendersAfterAResetAsWhenFreshlyPrepared)
{
    const Case cases[] = {
        makeCase<mv::Granular> (
            "granular",
            [] (mv::Granular& g) {
                g.prepare ({ kRate });
                mv::Granular::Settings s;
                s.cloud.density = 150.0f;
                s.cloud.grainSize = 40.0f;
                s.cloud.pitchSpray = 5.0f;
                s.scan = 0.4f;
                g.setParameters (s);
            },
            [] (mv::Granular& g, const float* l, const float* r, float* ol, float* oR, int n) {
                g.process (l, r, ol, oR, n);
            }),
        makeCase<mv::SpectralFreeze> (
            "spectral freeze",
            [] (mv::SpectralFreeze& f) {
                // The seed is set before prepare, and it is set again in each render because setup
                // runs for each one.
                f.seed = 0x7777u;
                f.prepare ({ kRate });
            },
            [] (mv::SpectralFreeze& f, const float* l, const float*, float* ol, float* oR, int n) {
                // Held from the second block on, so every run captures and resynthesizes.
                for (int i = 0; i < n; ++i)
                {
                    // The current value of active is fed back in. Samples before the last one keep
                    // the current state, the last sample turns it on, and after that it never
                    // turns off.
                    f.setActive (f.active || i == n - 1);
                    // Only the left input is used, and the one output sample goes to both
                    // channels.
                    ol[i] = oR[i] = f.processSample (l[i]);
                }
            }),
        makeCase<mv::Crusher> (
            "crusher",
            [] (mv::Crusher& c) {
                c.prepare ({ kRate });
                c.setParameters ({ 5.0f, 7.0f, 0.8f });
            },
            [] (mv::Crusher& c, const float* l, const float* r, float* ol, float* oR, int n) {
                // The crusher works in place, so the input is copied into the output buffers
                // first; the delay below does the same.
                std::copy (l, l + n, ol);
                std::copy (r, r + n, oR);
                c.process (ol, oR, n);
            }),
        makeCase<mv::Delay> (
            "delay",
            [] (mv::Delay& d) {
                d.prepare ({ kRate });
                d.setParameters ({ false, 0.5, 30.0f, 0.8f, 0.3f, true, 1.0f, 120.0 });
            },
            [] (mv::Delay& d, const float* l, const float* r, float* ol, float* oR, int n) {
                std::copy (l, l + n, ol);
                std::copy (r, r + n, oR);
                // A per-sample mix buffer, constant at 0.7, rebuilt for each 500-frame block.
                const std::vector<float> mix ((size_t) n, 0.7f);
                d.process (ol, oR, mix.data(), n);
            }),
        makeCase<mv::Reverb> (
            "reverb",
            [] (mv::Reverb& v) {
                v.prepare ({ kRate });
                v.setParameters ({ 0.7f, 0.9f, 0.3f, 30.0f, 1.0f });
            },
            [] (mv::Reverb& v, const float* l, const float* r, float* ol, float* oR, int n) {
                v.process (l, r, ol, oR, n);
            }),
    };

    for (const auto& c : cases)
    {
        // Each failure is labelled with the stage's name, because one test loops over all of them.
        SCOPED_TRACE (c.stage);
        const auto fresh = c.fresh();
        const auto afterReset = c.afterReset();
        ASSERT_EQ (fresh.size(), afterReset.size());
        float loudest = 0.0f;
        for (const float v : fresh)
            loudest = std::max (loudest, std::fabs (v));
        // The fresh output's peak must exceed 0.01. This stops a stage that outputs only silence
        // from passing the exact comparison with no effort.
        EXPECT_GT (loudest, 0.01f);
        // Floats are compared exactly, so reset must restore the state bit for bit. ASSERT stops
        // at the first differing sample instead of flooding the log.
        for (size_t i = 0; i < fresh.size(); ++i)
            ASSERT_EQ (fresh[i], afterReset[i]) << "sample " << i;
    }
}

// The whole engine's reset clears what the visualizer draws, as a new preparation does: the level,
// the voices' count, the ring's overview and the grain starts; the freeze is a setting and stays.
TEST (StageReset, TheEnginesResetClearsWhatTheVisualizerShows)
{
    mv::Engine engine;
    engine.prepare ({ kRate });
    auto snapshot = mv::defaultSnapshot();
    std::vector<float> left (512), right (512);
    // 100 blocks of 512 frames. The input index block * 512 + i keeps the signal continuous across
    // blocks.
    for (int block = 0; block < 100; ++block)
    {
        // Time-frozen for the last block, so that a held ring is cleared too.
        snapshot[(size_t) mv::ParameterIndex::freezeMode] = block == 99 ? 1.0f : 0.0f;
        // The settings are rebuilt every block, so the change of freezeMode on block 99 reaches
        // the engine.
        engine.setSettings (mv::settingsFor (snapshot, 120.0));
        for (int i = 0; i < 512; ++i)
        {
            left[(size_t) i] = input (0, block * 512 + i);
            right[(size_t) i] = input (1, block * 512 + i);
        }
        engine.process (left.data(), right.data(), 512);
    }

    const auto anyNonZero = [] (const auto& values) {
        return std::any_of (values.begin(), values.end(), [] (float v) { return v != 0.0f; });
    };
    mv::VisualizerFeed before;
    engine.fillFeed (before);
    // These preconditions make sure the feed really held something. Without them, zeros after the
    // reset would not show that anything was cleared.
    ASSERT_GT (before.peak, 0.05f);
    ASSERT_GT (before.activeGrains, 0);
    ASSERT_TRUE (before.frozen);
    ASSERT_TRUE (anyNonZero (before.waveform));
    ASSERT_TRUE (anyNonZero (before.grainPositions));

    engine.reset();
    mv::VisualizerFeed after;
    after.peak = -1.0f; // so that every field must be written
    after.activeGrains = -1;
    after.waveform.fill (-1.0f);
    after.grainPositions.fill (-1.0f);
    engine.fillFeed (after);
    EXPECT_EQ (after.peak, 0.0f);
    EXPECT_EQ (after.activeGrains, 0);
    EXPECT_TRUE (after.frozen);
    for (size_t k = 0; k < after.waveform.size(); ++k)
        ASSERT_EQ (after.waveform[k], 0.0f) << "waveform point " << k;
    for (size_t i = 0; i < after.grainPositions.size(); ++i)
        ASSERT_EQ (after.grainPositions[i], 0.0f) << "grain start " << i;
}

// An engine that has played, with its levels restarted from silence and prepared again, renders from
// its first sample as a new engine does (the app starting a piece afresh relies on it); prepared
// again without the restart, its levels start where they were and the first 20 ms differ.
TEST (StageReset, AnEngineRestartedFromSilenceRendersAsANewOne)
{
    auto snapshot = mv::defaultSnapshot();
    snapshot[(size_t) mv::ParameterIndex::mix] = 0.8f;
    snapshot[(size_t) mv::ParameterIndex::delayMix] = 0.5f;
    snapshot[(size_t) mv::ParameterIndex::revMix] = 0.6f;
    snapshot[(size_t) mv::ParameterIndex::outGain] = -3.0f;
    // Non-default mixes and a -3 gain are used so the output depends on levels that ramp.
    const auto settings = mv::settingsFor (snapshot, 120.0);

    // The settings are applied again before each of the 40 blocks, the same way for every engine.
    // The result is the left channel followed by the right.
    const auto render = [&] (mv::Engine& engine) {
        std::vector<float> left (kFrames), right (kFrames);
        for (int i = 0; i < kFrames; ++i)
        {
            left[(size_t) i] = input (0, i);
            right[(size_t) i] = input (1, i);
        }
        for (int start = 0; start < kFrames; start += 500)
        {
            engine.setSettings (settings);
            engine.process (left.data() + start, right.data() + start, 500);
        }
        left.insert (left.end(), right.begin(), right.end());
        return left;
    };
    // The engine plays the whole signal once, optionally restarts its levels, is prepared again,
    // and then renders the measured pass.
    const auto used = [&] (bool restart) {
        auto engine = std::make_unique<mv::Engine>();
        engine->prepare ({ kRate });
        render (*engine);
        if (restart)
            engine->restartLevelsFromSilence();
        engine->prepare ({ kRate });
        return render (*engine);
    };

    auto fresh = std::make_unique<mv::Engine>();
    fresh->prepare ({ kRate });
    const auto expected = render (*fresh);
    EXPECT_EQ (used (true), expected);
    // The inequality shows that the restart, not the second prepare, is what makes the used engine
    // match a new one.
    EXPECT_NE (used (false), expected);
}
