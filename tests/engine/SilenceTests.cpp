// Silence costs little: once every stage is known to give silence, a block of silence only moves
// the stages' states on. Held here to the bits of the same engine running every sample: the
// output, sample for sample, through silences of every length, parameter moves and freezes during
// them and the signal's return, and each state that shapes later sound; and the running sums that
// move phases and read positions many steps ahead, against the steps taken one by one.

#include "Crusher.h"
#include "Engine.h"
#include "StepAhead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

float signal (int channel, long long frame)
{
    return (float) (0.5 * std::sin ((double) frame * (channel == 0 ? 0.013 : 0.021) + channel)
                    + 0.1 * std::sin ((double) frame * 0.29));
}

// A stretch of the input: signal or silence (as +0, -0 or values too small for the engine to record).
enum class Input
{
    signal,
    silence,
    negativeSilence,
    tinySilence
};

struct Stretch
{
    double seconds;
    Input input;
};

struct Move
{
    double at; // seconds into the render
    mv::ParameterIndex parameter;
    float value;
};

struct Case
{
    const char* name;
    double sampleRate;
    int blockSize;
    std::vector<Stretch> stretches;
    std::vector<Move> moves;
    bool mono = false;
    double bpm = 120.0;
};

// Tails that die away within a few seconds, so that the chain turns quiet soon after the input stops.
std::vector<Move> shortTails (std::vector<Move> more = {})
{
    using P = mv::ParameterIndex;
    std::vector<Move> moves { { 0.0, P::delayFb, 0.0f }, { 0.0, P::revDecay, 0.0f } };
    moves.insert (moves.end(), more.begin(), more.end());
    return moves;
}

// Everything of an engine that shapes later sound, for comparing two of them.
std::vector<float> stateOf (mv::Engine& engine)
{
    std::vector<float> state;
    const auto& scheduler = engine.granular.scheduler();
    state.push_back (scheduler.scanPhase());
    state.push_back ((float) scheduler.countdown());
    state.push_back ((float) (scheduler.randomState() & 0xffffu));
    state.push_back ((float) (scheduler.randomState() >> 16));
    state.push_back ((float) scheduler.nextRecent());
    for (const float p : scheduler.recentPositions())
        state.push_back (p);
    state.push_back ((float) engine.granular.ring().writePos());
    state.push_back ((float) engine.granular.ring().recordedFrames());
    for (const auto& voice : engine.granular.voices())
    {
        state.push_back (voice.active ? 1.0f : 0.0f);
        state.push_back (voice.readPos);
        state.push_back (voice.increment);
        state.push_back ((float) voice.age);
        state.push_back ((float) voice.length);
        state.push_back (voice.gainL);
        state.push_back (voice.gainR);
    }
    state.push_back ((float) engine.granular.activeCount());
    state.push_back (engine.crusher.heldL);
    state.push_back (engine.crusher.heldR);
    state.push_back ((float) engine.crusher.holdCountdown);
    state.push_back (engine.delay.lfoPhase);
    state.push_back ((float) engine.delay.writePos);
    state.push_back (engine.delay.toneL.state);
    state.push_back (engine.delay.toneR.state);
    for (size_t line = 0; line < 4; ++line)
    {
        state.push_back (engine.reverb.lfoPhases[line]);
        state.push_back ((float) engine.reverb.lineWritePos[line]);
        state.push_back (engine.reverb.damping[line].state);
    }
    state.push_back ((float) engine.reverb.predelayWritePos);
    state.push_back (engine.reverb.shifter.phase);
    state.push_back ((float) engine.reverb.shifter.writePos);
    state.push_back (engine.reverb.shimmerDc.state);
    state.push_back (engine.reverb.shimmerFeed);
    for (auto* spectral : { &engine.spectralLeft, &engine.spectralRight })
    {
        state.push_back ((float) spectral->inputPos);
        state.push_back ((float) (spectral->rngState & 0xffffu));
        state.push_back ((float) (spectral->rngState >> 16));
    }
    for (auto* ramp : { &engine.mixRamp, &engine.outGainRamp, &engine.delayMixRamp, &engine.revMixRamp })
        state.push_back (ramp->value());
    state.push_back (engine.peak());
    return state;
}
} // namespace

//==============================================================================
TEST (Silence, SkippedSilenceSoundsAndLeavesEveryStateAsSilenceRun)
{
    using P = mv::ParameterIndex;
    const auto silence = Input::silence;
    const auto sound = Input::signal;

    const Case cases[] = {
        { "silence of every length between sounds",
          16000.0,
          512,
          { { 0.5, sound }, { 2.0, silence }, { 0.3, sound }, { 6.0, silence }, { 0.4, sound }, { 9.0, silence }, { 1.0, sound } },
          shortTails() },
        { "silence from the start", 16000.0, 256, { { 6.0, silence }, { 1.0, sound }, { 0.5, silence } }, {} },
        { "default tails die away over half a minute",
          8000.0,
          512,
          { { 1.0, sound }, { 34.0, silence }, { 1.0, sound } },
          {} },
        { "parameter moves while silent",
          16000.0,
          333,
          { { 1.0, sound }, { 14.0, silence }, { 1.0, sound } },
          shortTails ({ { 9.0, P::mix, 0.9f },
                        { 9.2, P::outGain, -12.0f },
                        { 9.4, P::density, 150.0f },
                        { 9.6, P::scan, -0.8f },
                        { 10.0, P::grainSize, 400.0f },
                        { 10.2, P::pitch, 12.0f },
                        { 10.3, P::reverse, 0.5f },
                        { 10.4, P::grainShape, 3.0f },
                        { 10.6, P::crushMix, 0.7f },
                        { 10.7, P::crushRate, 9.0f },
                        { 11.0, P::revShimmer, 0.8f },
                        { 11.2, P::delayMix, 0.9f },
                        { 11.4, P::revMix, 0.1f },
                        { 14.99, P::mix, 0.2f },
                        { 14.995, P::outGain, 6.0f } }) },
        { "a spectral freeze engaged and released while silent, then over the returning signal",
          16000.0,
          128,
          { { 1.0, sound }, { 12.0, silence }, { 2.0, sound }, { 7.0, silence } },
          shortTails ({ { 9.0, P::freezeMode, 2.0f },
                        { 11.0, P::freezeMode, 0.0f },
                        { 13.5, P::freezeMode, 2.0f },
                        { 14.5, P::freezeMode, 0.0f } }) },
        { "the capture buffer frozen while silent",
          16000.0,
          512,
          { { 1.0, sound }, { 12.0, silence }, { 1.0, sound }, { 2.0, silence } },
          shortTails ({ { 9.0, P::freezeMode, 1.0f }, { 13.5, P::freezeMode, 0.0f } }) },
        { "scan synced to the tempo, shimmer and the crusher's hold",
          22050.0,
          100,
          { { 1.0, sound }, { 9.0, silence }, { 1.0, sound }, { 1.0, silence } },
          shortTails ({ { 0.0, P::scanSync, 1.0f },
                        { 0.0, P::scan, 0.5f },
                        { 0.0, P::scanRate, 5.0f },
                        { 0.0, P::shimmer, 0.6f },
                        { 0.0, P::pitchSpray, 7.0f },
                        { 0.0, P::revShimmer, 1.0f },
                        { 0.0, P::crushMix, 1.0f },
                        { 0.0, P::crushRate, 13.0f },
                        { 0.0, P::delaySync, 1.0f } }),
          false,
          133.0 },
        { "silence as negative zeros, mono",
          16000.0,
          64,
          { { 1.0, sound }, { 8.0, Input::negativeSilence }, { 1.0, sound } },
          shortTails(),
          true },
        { "values too small to record are not silence for the dry signal",
          16000.0,
          512,
          { { 1.0, sound }, { 7.0, Input::tinySilence }, { 7.0, silence }, { 1.0, sound } },
          shortTails() },
        { "every voice busy, single frames",
          8000.0,
          1,
          { { 1.0, sound }, { 6.0, silence }, { 1.0, sound } },
          shortTails ({ { 0.0, P::density, 200.0f }, { 0.0, P::grainSize, 500.0f } }) },
        { "large blocks at 96 kHz", 96000.0, 4096, { { 0.5, sound }, { 6.0, silence }, { 0.5, sound } }, shortTails() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        mv::Engine skipping, running;
        running.setSkipsSilence (false);
        for (auto* engine : { &skipping, &running })
            engine->prepare ({ .sampleRate = c.sampleRate, .maximumBlockSize = c.blockSize });

        auto snapshot = mv::defaultSnapshot();
        std::vector<float> left ((size_t) c.blockSize), right ((size_t) c.blockSize);
        std::vector<float> runLeft ((size_t) c.blockSize), runRight ((size_t) c.blockSize);
        long long frame = 0, differences = 0, firstDifference = -1, stateDifferences = 0;
        int quietBlocks = 0;
        size_t nextMove = 0;
        double stretchEnd = 0.0;
        for (const auto& stretch : c.stretches)
        {
            stretchEnd += stretch.seconds;
            const auto end = (long long) (stretchEnd * c.sampleRate);
            while (frame < end)
            {
                const int n = (int) std::min<long long> (c.blockSize, end - frame);
                while (nextMove < c.moves.size() && (long long) (c.moves[nextMove].at * c.sampleRate) <= frame)
                {
                    snapshot[(size_t) c.moves[nextMove].parameter] = c.moves[nextMove].value;
                    ++nextMove;
                }
                for (auto* engine : { &skipping, &running })
                    engine->setSettings (mv::settingsFor (snapshot, c.bpm));

                for (int i = 0; i < n; ++i)
                {
                    const auto quiet = stretch.input == Input::negativeSilence ? -0.0f
                                       : stretch.input == Input::tinySilence   ? 1.0e-30f
                                                                               : 0.0f;
                    const bool on = stretch.input == Input::signal;
                    left[(size_t) i] = on ? signal (0, frame + i) : quiet;
                    right[(size_t) i] = on ? signal (1, frame + i) : quiet;
                }
                runLeft = left;
                runRight = right;
                quietBlocks += skipping.isQuiet() ? 1 : 0;
                skipping.process (left.data(), c.mono ? nullptr : right.data(), n);
                running.process (runLeft.data(), c.mono ? nullptr : runRight.data(), n);

                for (int i = 0; i < n; ++i)
                    if (! sameBits (left[(size_t) i], runLeft[(size_t) i])
                        || (! c.mono && ! sameBits (right[(size_t) i], runRight[(size_t) i])))
                    {
                        if (differences++ == 0)
                            firstDifference = frame + i;
                    }
                frame += n;

                const auto a = stateOf (skipping), b = stateOf (running);
                if (stateDifferences == 0 && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) != 0)
                    ADD_FAILURE() << "the states part at frame " << frame;
                stateDifferences += std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) != 0;
            }
        }

        EXPECT_EQ (differences, 0) << "first at frame " << firstDifference;
        EXPECT_EQ (stateDifferences, 0);
        // The silences are long enough for the chain to turn quiet, so the skipping was tested.
        EXPECT_GT (quietBlocks, 0);
    }
}

//==============================================================================
TEST (Silence, RunningSumsTakenAheadMatchTheStepsOneByOne)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const auto twoPi = (double) mv::kTwoPi;
    const auto wrapAtTwoPi = [] (float increment) {
        return [increment] (float phase) {
            phase += increment;
            return phase > mv::kTwoPi ? phase - mv::kTwoPi : phase;
        };
    };
    const auto scanStep = [] (float increment) {
        return [increment] (float from) {
            const float x = from + increment;
            return x >= 0.0f && x < 1.0f ? x : x - std::floor (x);
        };
    };
    const auto plain = [] (float increment) { return [increment] (float x) { return x + increment; }; };
    const double belowOne = (double) std::nextafter (1.0f, 0.0f);

    struct Case
    {
        const char* name;
        float x;
        float increment;
        int steps;
        double lowest, highest;
        std::function<float (float)> stepOnce;
    };
    const Case cases[] = {
        { "a slow oscillator across 1, 2 and 4, then its wrap", 0.9f, 0.00007f, 200000, -infinity, twoPi,
          wrapAtTwoPi (0.00007f) },
        { "the reverb's swing at 48 kHz", 5.1f, 5.6548667f / 48000.0f, 100000, -infinity, twoPi,
          wrapAtTwoPi (5.6548667f / 48000.0f) },
        { "a fast oscillator wrapping often", 0.001f, 0.37f, 5000, -infinity, twoPi, wrapAtTwoPi (0.37f) },
        { "a scan moving up through 0.5 and wrapping", 0.2f, 0.25f / 48000.0f * 0.7f, 300000, 0.0, belowOne,
          scanStep (0.25f / 48000.0f * 0.7f) },
        { "a scan moving down through 0", 0.3f, -0.25f / 44100.0f, 200000, 0.0, belowOne, scanStep (-0.25f / 44100.0f) },
        { "a scan standing still at 0", 0.0f, 0.0f, 1000, 0.0, belowOne, scanStep (0.0f) },
        { "a scan standing still at one half", 0.5f, 0.0f, 1000, 0.0, belowOne, scanStep (0.0f) },
        { "a grain read up across a power of two", 4090.25f, 1.4142135f, 256, -infinity, infinity, plain (1.4142135f) },
        { "a reversed grain read down across a power of two", 4100.5f, -2.3784142f, 256, -infinity, infinity,
          plain (-2.3784142f) },
        { "a reversed grain read down from a power of two", 8192.0f, -0.75f, 256, -infinity, infinity, plain (-0.75f) },
        // Its steps are 3 spacings but a third less than that; the exact sum that would land on
        // 4096 is below it by more than a quarter of a spacing, so on the finer grid below 4096 it
        // rounds to the value below.
        { "a reversed grain stepping onto a power of two", 4096.0f + 90.0f * 0x1p-11f, -3.3f * 0x1p-11f, 256, -infinity,
          infinity, plain (-3.3f * 0x1p-11f) },
        { "a grain read through zero", -3.0f, 0.059463f, 256, -infinity, infinity, plain (0.059463f) },
        { "an increment halfway between two multiples of the spacing", 16777216.0f * 0.75f, 1.5f, 64, -infinity,
          infinity, plain (1.5f) },
        { "an increment below half the spacing", 1.0e7f, 0.4f, 64, -infinity, infinity, plain (0.4f) },
        { "an increment wider than the binade", 3.0f, 1000.0f, 64, -infinity, infinity, plain (1000.0f) },
        { "tiny values", 1.0e-35f, 3.0e-36f, 300, -infinity, infinity, plain (3.0e-36f) },
        { "the shifter's taps stepping back through their window", 2399.0f, -1.0f, 10000, 0.0,
          (double) std::nextafter (2400.0f, 0.0f),
          [] (float p) {
              p += -1.0f;
              return p >= 2400.0f ? p - 2400.0f : (p < 0.0f ? p + 2400.0f : p);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every number of steps up to a few hundred, then a few far ones.
        std::vector<int> counts;
        for (int k = 0; k <= std::min (c.steps, 300); ++k)
            counts.push_back (k);
        counts.push_back (c.steps);
        counts.push_back (c.steps / 3 + 1);

        int differences = 0;
        for (const int count : counts)
        {
            float oneByOne = c.x;
            for (int k = 0; k < count; ++k)
                oneByOne = c.stepOnce (oneByOne);
            const float ahead = mv::stepAhead (c.x, c.increment, count, c.lowest, c.highest, c.stepOnce);
            if (! sameBits (ahead, oneByOne) && differences++ == 0)
                ADD_FAILURE() << count << " steps: " << ahead << " ahead, " << oneByOne << " one by one";
        }
        EXPECT_EQ (differences, 0);
    }

    // And positions and increments from all over the range, every one from a fixed generator.
    uint32_t state = 0x2545f491u;
    int differences = 0;
    for (int trial = 0; trial < 4000; ++trial)
    {
        const float scale = std::ldexp (1.0f, (int) (mv::nextRandom (state) * 30.0f) - 8);
        const float x = (mv::nextRandom (state) * 2.0f - 1.0f) * scale;
        const float increment = (mv::nextRandom (state) * 2.0f - 1.0f)
                                * std::ldexp (1.0f, (int) (mv::nextRandom (state) * 12.0f) - 8);
        const int count = 1 + (int) (mv::nextRandom (state) * 600.0f);
        float oneByOne = x;
        for (int k = 0; k < count; ++k)
            oneByOne += increment;
        const float ahead = mv::sumAhead (x, increment, count);
        if (! sameBits (ahead, oneByOne) && differences++ == 0)
            ADD_FAILURE() << x << " + " << count << " × " << increment << ": " << ahead << " ahead, " << oneByOne
                          << " one by one";
    }
    EXPECT_EQ (differences, 0);
}

//==============================================================================
TEST (Silence, CrusherSkippingSilenceHoldsAsFrameByFrame)
{
    struct Case
    {
        float holdSamples;
        int countdown; // where the hold under way stands
        float held;    // what it holds: a zero of either sign
    };
    const Case cases[] = { { 1.0f, 0, 0.0f },  { 1.0f, 1, -0.0f }, { 2.0f, 2, 0.0f }, { 3.0f, 1, 0.0f },
                           { 4.0f, 4, -0.0f }, { 7.0f, 3, 0.0f },  { 7.0f, 6, 0.0f }, { 64.0f, 40, 0.0f } };

    for (const auto& c : cases)
        for (int n = 1; n <= 150; ++n)
        {
            SCOPED_TRACE (testing::Message()
                          << "hold " << c.holdSamples << " from " << c.countdown << ", " << n << " frames");
            mv::Crusher skipped, run;
            for (auto* crusher : { &skipped, &run })
            {
                crusher->setParameters ({ 5.0f, c.holdSamples, 0.8f });
                crusher->holdCountdown = c.countdown;
                crusher->heldL = crusher->heldR = c.held;
            }
            ASSERT_TRUE (skipped.isQuiet());
            skipped.skipQuiet (n);
            for (int i = 0; i < n; ++i)
            {
                const auto out = run.process (0.0f, 0.0f);
                ASSERT_TRUE (sameBits (out.left, 0.0f) && sameBits (out.right, 0.0f));
            }
            ASSERT_EQ (skipped.holdCountdown, run.holdCountdown);
            ASSERT_TRUE (sameBits (skipped.heldL, run.heldL));
            ASSERT_TRUE (sameBits (skipped.heldR, run.heldR));
        }
}
