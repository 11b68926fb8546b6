// The granular engine on its own: capture ring, spawn timing, start points, rates, pans,
// windows and the grain sum, checked against numbers worked out by hand.

#include "GranularReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr float kCosQuarterPi = 0.70710678f;

// The engine frame by frame, as the block driver's chain describes it.
using Engine = mvtest::GranularReference;
using S = Engine::SchedulerSettings;

// An engine at 48 kHz with every random spread switched off, so start points are predictable.
Engine makeEngine (double sampleRate = kRate)
{
    Engine engine;
    engine.prepare ({ sampleRate });
    engine.set (&S::position, 0.5f);
    engine.set (&S::spray, 0.0f);
    engine.set (&S::grainSize, 80.0f);
    engine.set (&S::density, 40.0f);
    engine.set (&S::pitch, 0.0f);
    engine.set (&S::pitchSpray, 0.0f);
    engine.set (&S::reverse, 0.0f);
    engine.set (&S::spread, 0.0f);
    engine.set (&S::shimmer, 0.0f);
    engine.set (&S::scanIncrement, 0.0f);
    engine.grainVoices.setShape (0);
    engine.grainVoices.setGain (1.0f);
    return engine;
}

// Records frames whose left value is the frame number and whose right value is its negative,
// so every read position can be recognised in the output.
void recordRamp (Engine& engine, int frames)
{
    for (int i = 0; i < frames; ++i)
        engine.pushInput ((float) i, (float) -i);
}

void recordConstant (Engine& engine, int frames, float value)
{
    for (int i = 0; i < frames; ++i)
        engine.pushInput (value, value);
}

// Makes the countdown expire on the next call, i.e. forces one spawn attempt now.
void attemptSpawn (Engine& engine) { engine.attemptNow(); }

void freeAllVoices (Engine& engine)
{
    for (auto& voice : engine.grainVoices)
        voice.active = false;
}

int countActive (const Engine& engine)
{
    int n = 0;
    for (const auto& voice : engine.grainVoices)
        n += voice.active ? 1 : 0;
    return n;
}

// Independent 32-bit xorshift (13, 17, 5) reference state after n steps.
uint32_t xorshiftAfter (uint32_t state, int steps)
{
    for (int i = 0; i < steps; ++i)
    {
        state ^= (uint32_t) (state << 13);
        state ^= state >> 17;
        state ^= (uint32_t) (state << 5);
    }
    return state;
}
} // namespace

//==============================================================================
TEST (GranularEngine, PrepareSizesTheRingForFourSeconds)
{
    struct Case
    {
        double sampleRate;
        int captureLength;
        int guardFrames;
    };

    const Case cases[] = {
        { 48000.0, 192000, 4096 },
        { 44100.0, 176400, 4096 },
        { 22050.7, 88202, 4096 }, // truncated, not rounded
        { 0.5, 4, 4 },            // never below four frames; the guard repeats them all
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        Engine engine;
        engine.prepare ({ c.sampleRate });

        EXPECT_EQ (engine.sampleRate, c.sampleRate);
        EXPECT_EQ (mv::CaptureRing::numChannels, 2);
        EXPECT_EQ (engine.captureRing.captureLength(), c.captureLength);
        EXPECT_EQ (engine.captureRing.guardFrames(), c.guardFrames);
        ASSERT_EQ (engine.captureRing.frames().size(), (size_t) (2 * (c.captureLength + c.guardFrames)));
        ASSERT_EQ ((size_t) engine.grainVoices.size(), (size_t) mv::Granular::kNumGrains);
    }
}

TEST (GranularEngine, PrepareClearsEverythingAndReseedsTheGenerator)
{
    auto engine = makeEngine();
    recordConstant (engine, 20000, 0.25f);
    for (int i = 0; i < 5000; ++i)
        engine.processFrame (0.25f, 0.25f);
    engine.set (&S::scanIncrement, 0.001f);
    engine.grainScheduler.advanceScan();
    ASSERT_GT (engine.grainScheduler.nextRecent(), 0);
    ASSERT_GT (countActive (engine), 0);
    std::vector<float> in (256, 0.25f), out (256);
    engine.process (in.data(), in.data(), out.data(), out.data(), 256); // the block path's count too
    ASSERT_GT (engine.activeCount(), 0);

    engine.prepare ({ kRate });

    EXPECT_EQ (engine.captureRing.writePos(), 0);
    EXPECT_EQ (engine.captureRing.recordedFrames(), 0);
    EXPECT_EQ (engine.grainScheduler.scanPhase(), 0.0f);
    EXPECT_EQ (engine.grainVoices.gain(), 0.6f);
    EXPECT_EQ (engine.grainScheduler.countdown(), 0);
    EXPECT_EQ (engine.activeCount(), 0);
    EXPECT_EQ (engine.grainScheduler.nextRecent(), 0);
    EXPECT_EQ (engine.grainScheduler.randomState(), 0x51ed5u);
    EXPECT_EQ (countActive (engine), 0);
    for (float v : engine.captureRing.frames())
        ASSERT_EQ (v, 0.0f);
    for (float v : engine.grainScheduler.recentPositions())
        EXPECT_EQ (v, 0.0f);
}

TEST (GranularEngine, CaptureWritesBothChannelsAndWrapsAroundTheRing)
{
    Engine engine;
    engine.prepare ({ 2.0 }); // an eight-frame ring
    ASSERT_EQ (engine.captureRing.captureLength(), 8);

    for (int i = 0; i < 10; ++i)
        engine.pushInput ((float) (i + 1), (float) -(i + 1));

    // Frames 9 and 10 overwrote slots 0 and 1, in the ring and in the guard right after it (all
    // eight frames of so short a ring); each frame holds left, then right.
    const std::vector<float> expected = { 9, -9, 10, -10, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8,
                                          9, -9, 10, -10, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8 };
    EXPECT_EQ (engine.captureRing.frames(), expected);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (engine.captureRing.capturedFrame (0, i), expected[(size_t) (2 * i)]);
        EXPECT_EQ (engine.captureRing.capturedFrame (1, i), expected[(size_t) (2 * i + 1)]);
    }
    EXPECT_EQ (engine.captureRing.writePos(), 2);
    EXPECT_EQ (engine.captureRing.recordedFrames(), 8);
}

TEST (GranularEngine, GuardFramesRepeatTheFirstFramesOfTheRing)
{
    // One and a half passes over a 48 kHz ring: the first 96000 frames are from the second pass,
    // and the guard after the ring holds the first 4096 of them again.
    Engine engine;
    engine.prepare ({ kRate });
    const int length = engine.captureRing.captureLength();
    for (int i = 0; i < length + length / 2; ++i)
        engine.pushInput ((float) i, (float) -i);

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        const float sign = c == 0 ? 1.0f : -1.0f;
        EXPECT_EQ (engine.captureRing.capturedFrame (c, 0), sign * (float) length);
        EXPECT_EQ (engine.captureRing.capturedFrame (c, length - 1), sign * (float) (length - 1));
        for (int i = 0; i < engine.captureRing.guardFrames(); ++i)
            ASSERT_EQ (engine.captureRing.capturedFrame (c, length + i), sign * (float) (length + i)) << i;
    }
}

TEST (GranularEngine, TimeFreezeStopsRecordingButGrainsStillStart)
{
    auto engine = makeEngine();
    recordConstant (engine, 10000, 0.5f);
    const auto captured = engine.captureRing.frames();

    engine.freeze = true;
    engine.set (&S::density, 1.0e9f); // an attempt every sample
    int spawned = 0;
    for (int i = 0; i < 200; ++i)
    {
        const int before = engine.grainScheduler.nextRecent();
        engine.processFrame (0.9f, -0.9f);
        spawned += engine.grainScheduler.nextRecent() != before ? 1 : 0;
    }

    EXPECT_EQ (engine.captureRing.writePos(), 10000);
    EXPECT_EQ (engine.captureRing.recordedFrames(), 10000);
    EXPECT_EQ (engine.captureRing.frames(), captured);
    EXPECT_EQ (spawned, 64); // every voice started once; the rest of the attempts found none free
}

//==============================================================================
TEST (GranularEngine, FirstGrainNeedsTwoGrainLengthsPlusFourFramesOfHistory)
{
    // 80 ms at 48 kHz is L = 3840, so 2L + 4 = 7684 frames must be recorded first.
    auto engine = makeEngine();
    engine.set (&S::density, 1.0e9f); // the interval floors at one sample: an attempt every sample

    int firstGrainFrame = -1;
    for (int frame = 1; frame <= 8000 && firstGrainFrame < 0; ++frame)
    {
        engine.processFrame (0.5f, 0.5f);
        if (engine.activeVoices > 0)
            firstGrainFrame = frame;
        else
            ASSERT_EQ (engine.grainScheduler.randomState(), 0x51ed5u) << "a skipped attempt must not draw";
    }

    EXPECT_EQ (firstGrainFrame, 7684);
    EXPECT_EQ (engine.grainVoices[0].length, 3840);
    EXPECT_EQ (engine.activeVoices, 1); // renders in the sample it was started
}

TEST (GranularEngine, AttemptsComeOncePerCountdownPeriod)
{
    // At 40 grains per second the attempts fall on frames 1, 1201, 2401, ...; the first one
    // with 7684 frames recorded is frame 8401, and from then on one grain every 1200 frames.
    auto engine = makeEngine();
    std::vector<int> spawnFrames;
    for (int frame = 1; frame <= 48000; ++frame)
    {
        const int before = engine.grainScheduler.nextRecent();
        engine.processFrame (0.5f, 0.5f);
        if (engine.grainScheduler.nextRecent() != before)
            spawnFrames.push_back (frame);
    }

    ASSERT_FALSE (spawnFrames.empty());
    EXPECT_EQ (spawnFrames.front(), 8401);
    EXPECT_EQ (spawnFrames.size(), (size_t) 33); // 8401, 9601, ... 46801
    for (size_t i = 1; i < spawnFrames.size(); ++i)
        EXPECT_EQ (spawnFrames[i] - spawnFrames[i - 1], 1200);
}

TEST (GranularEngine, CountdownPeriodFollowsDensity)
{
    struct Case
    {
        double sampleRate;
        float density;
        int interval;
    };

    // clang-format off
    const Case cases[] = {
        { 48000.0, 40.0f, 1200 },
        { 48000.0, 200.0f, 240 },
        { 48000.0, 1.0f, 48000 },
        { 44100.0, 40.0f, 1102 },      // 1102.5 truncated
        { 48000.0, 0.1f, 479999 },     // 0.1f is a hair above 0.1
        { 48000.0, 0.05f, 479999 },    // below 0.1 counts as 0.1
        { 48000.0, 0.0f, 479999 },
        { 48000.0, -3.0f, 479999 },
        { 48000.0, 96000.0f, 1 },      // 0.5 samples floors at one
        { 48000.0, 1.0e9f, 1 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, density " << c.density);
        auto engine = makeEngine (c.sampleRate);
        engine.set (&S::density, c.density);

        engine.scheduleGrain(); // the countdown starts at 0, so this is an attempt
        EXPECT_EQ (engine.grainScheduler.countdown(), c.interval);
        EXPECT_EQ (countActive (engine), 0); // nothing recorded yet
    }
}

TEST (GranularEngine, DensityChangeWaitsForTheRunningCountdown)
{
    auto engine = makeEngine();
    engine.scheduleGrain();
    ASSERT_EQ (engine.grainScheduler.countdown(), 1200);

    // The next attempt is the first call after which the countdown jumps up again.
    engine.set (&S::density, 200.0f);
    int calls = 0;
    int before = 0;
    do
    {
        before = engine.grainScheduler.countdown();
        engine.scheduleGrain();
        ++calls;
    } while (engine.grainScheduler.countdown() < before && calls < 100000);

    EXPECT_EQ (calls, 1200);
    EXPECT_EQ (engine.grainScheduler.countdown(), 240);
}

TEST (GranularEngine, GrainLengthHasAFloorAndACeiling)
{
    struct Case
    {
        double sampleRate;
        float grainSize;
        int length;
    };

    // clang-format off
    const Case cases[] = {
        { 48000.0, 80.0f, 3840 },
        { 44100.0, 80.0f, 3528 },
        { 48000.0, 5.0f, 240 },
        { 48000.0, 0.5f, 32 },     // 24 samples is too short
        { 8000.0, 1.0f, 32 },      // 8 samples is too short
        { 48000.0, 1000.0f, 48000 },
        { 48000.0, 1800.0f, 86400 }, // exactly 45 % of the four-second ring
        { 48000.0, 3000.0f, 86400 }, // capped at 45 %
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, " << c.grainSize << " ms");
        auto engine = makeEngine (c.sampleRate);
        engine.set (&S::grainSize, c.grainSize);
        recordConstant (engine, engine.captureRing.captureLength(), 0.1f);

        attemptSpawn (engine);
        ASSERT_TRUE (engine.grainVoices[0].active);
        EXPECT_EQ (engine.grainVoices[0].length, c.length);
        EXPECT_EQ (engine.grainVoices[0].age, 0);
    }
}

//==============================================================================
TEST (GranularEngine, StartPointFollowsPositionAndScanPhase)
{
    // 20000 frames recorded, L = 3840: maxBack = 20000 - 3840 - 4 = 16156 frames behind the
    // write point is the oldest usable start, 3840 the newest.
    struct Case
    {
        float position;
        float scanPhase;
        float readPos;
        float shown;
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 3844.0f, 0.0f },          // oldest
        { 1.0f, 0.0f, 3844.0f, 0.0f },          // wraps to the oldest too
        { 0.999f, 0.0f, 16160.0f, 0.7623174f }, // newest: one grain behind the write point, 1 - 3840 / 16156
        { 0.5f, 0.0f, 11922.0f, 0.5f },         // 20000 - 8078
        { 0.25f, 0.0f, 7883.0f, 0.25f },        // 20000 - 12117
        { 0.25f, 0.25f, 11922.0f, 0.5f },       // the scan phase adds to the position
        { 0.75f, 0.5f, 7883.0f, 0.25f },        // 1.25 wraps to 0.25
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "position " << c.position << ", scan phase " << c.scanPhase);
        auto engine = makeEngine();
        recordRamp (engine, 20000);
        engine.set (&S::position, c.position);
        engine.set (&S::scanIncrement, c.scanPhase); // one step from the phase 0 after preparing
        engine.grainScheduler.advanceScan();
        ASSERT_EQ (engine.grainScheduler.scanPhase(), c.scanPhase);

        attemptSpawn (engine);
        const auto& grain = engine.grainVoices[0];
        ASSERT_TRUE (grain.active);
        EXPECT_NEAR (grain.readPos, c.readPos, 0.01f);
        EXPECT_EQ (grain.increment, 1.0f);
        EXPECT_NEAR (engine.grainScheduler.recentPositions()[0], c.shown, 1.0e-4f);
        EXPECT_EQ (engine.grainScheduler.nextRecent(), 1);
    }
}

TEST (GranularEngine, EveryStartedGrainDrawsExactlyFiveRandomValues)
{
    auto engine = makeEngine();
    recordRamp (engine, 20000);

    attemptSpawn (engine);
    EXPECT_EQ (engine.grainScheduler.randomState(), xorshiftAfter (0x51ed5u, 5));
    EXPECT_EQ (engine.grainScheduler.randomState(), 0x2cad2627u);

    attemptSpawn (engine);
    EXPECT_EQ (engine.grainScheduler.randomState(), xorshiftAfter (0x51ed5u, 10));
}

TEST (GranularEngine, FirstGrainUsesTheFirstFiveDrawsInOrder)
{
    // From the seed 0x51ed5 the generator gives 0.84427, 0.73654, 0.98297, 0.82039, 0.17452:
    // spray, pitch spray, shimmer, reverse and pan in that order. With 20000 frames recorded
    // (maxBack 16156) and spray 1 around the middle, the offset is 16156 * 0.84427 = 13640.01;
    // a pitch spray of 12 gives 2^(2 * 0.73654 - 1) = 1.38806; spread 1 puts the pan at
    // 2 * 0.17452 - 1 = -0.65097, an angle of 0.27413 rad. The shimmer and reverse settings sit
    // just either side of their draws.
    struct Case
    {
        float shimmer;
        float reverse;
        float increment;
        float readPos;
    };

    const Case cases[] = {
        { 0.98f, 0.82f, 1.3880612f, 6359.9856f },    // neither
        { 0.99f, 0.821f, -2.7761225f, 10199.9856f }, // an octave up, reversed from the newer end
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shimmer " << c.shimmer << ", reverse " << c.reverse);
        auto engine = makeEngine();
        recordRamp (engine, 20000);
        engine.set (&S::spray, 1.0f);
        engine.set (&S::pitchSpray, 12.0f);
        engine.set (&S::spread, 1.0f);
        engine.set (&S::shimmer, c.shimmer);
        engine.set (&S::reverse, c.reverse);

        attemptSpawn (engine);
        const auto& grain = engine.grainVoices[0];
        EXPECT_NEAR (grain.increment, c.increment, 1.0e-5f);
        EXPECT_NEAR (grain.readPos, c.readPos, 0.01f);
        EXPECT_NEAR (grain.gainL, 0.9626609f, 1.0e-5f);
        EXPECT_NEAR (grain.gainR, 0.2707102f, 1.0e-5f);
        EXPECT_NEAR (engine.grainScheduler.recentPositions()[0], 0.1557307f, 1.0e-5f);
    }
}

TEST (GranularEngine, SprayScattersStartsOverTheUsableHistoryOnly)
{
    auto engine = makeEngine();
    recordRamp (engine, 20000);
    engine.set (&S::spray, 1.0f);
    engine.set (&S::position, 0.5f);

    float lowest = 1.0e9f, highest = -1.0e9f;
    for (int i = 0; i < 400; ++i)
    {
        freeAllVoices (engine);
        attemptSpawn (engine);
        const float readPos = engine.grainVoices[0].readPos;
        lowest = std::min (lowest, readPos);
        highest = std::max (highest, readPos);
        ASSERT_GE (readPos, 3844.0f);
        ASSERT_LE (readPos, 16160.0f);
    }

    // Spray 1 around the middle reaches the oldest end and is clamped at the newest.
    EXPECT_LT (lowest, 3844.0f + 400.0f);
    EXPECT_EQ (highest, 16160.0f);
}

TEST (GranularEngine, PitchShimmerAndReverseSetRateAndDirection)
{
    // Start frame with position 0.5 and 20000 frames recorded: 11922; a reversed grain starts
    // one grain length (3840) later and reads backward.
    struct Case
    {
        float pitch;
        float shimmer;
        float reverse;
        float increment;
        float readPos;
    };

    // clang-format off
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 1.0f, 11922.0f },
        { 12.0f, 0.0f, 0.0f, 2.0f, 11922.0f },
        { -12.0f, 0.0f, 0.0f, 0.5f, 11922.0f },
        { 7.0f, 0.0f, 0.0f, 1.4983071f, 11922.0f }, // a fifth: 2^(7/12)
        { 0.0f, 1.0f, 0.0f, 2.0f, 11922.0f },       // shimmer adds an octave
        { 12.0f, 1.0f, 0.0f, 4.0f, 11922.0f },
        { 0.0f, 0.0f, 1.0f, -1.0f, 15762.0f },
        { 0.0f, 1.0f, 1.0f, -2.0f, 15762.0f },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "pitch " << c.pitch << ", shimmer " << c.shimmer << ", reverse "
                                         << c.reverse);
        auto engine = makeEngine();
        recordRamp (engine, 20000);
        engine.set (&S::pitch, c.pitch);
        engine.set (&S::shimmer, c.shimmer);
        engine.set (&S::reverse, c.reverse);

        for (int i = 0; i < 20; ++i) // the same for every grain, whatever the draws
        {
            freeAllVoices (engine);
            attemptSpawn (engine);
            ASSERT_NEAR (engine.grainVoices[0].increment, c.increment, 1.0e-5f);
            ASSERT_NEAR (engine.grainVoices[0].readPos, c.readPos, 0.01f);
        }
    }
}

TEST (GranularEngine, PitchSprayStaysWithinItsRange)
{
    auto engine = makeEngine();
    recordRamp (engine, 20000);
    engine.set (&S::pitchSpray, 12.0f);

    float lowest = 10.0f, highest = 0.0f;
    for (int i = 0; i < 400; ++i)
    {
        freeAllVoices (engine);
        attemptSpawn (engine);
        lowest = std::min (lowest, engine.grainVoices[0].increment);
        highest = std::max (highest, engine.grainVoices[0].increment);
    }

    EXPECT_GE (lowest, 0.5f);
    EXPECT_LT (lowest, 0.55f);
    EXPECT_LE (highest, 2.0f);
    EXPECT_GT (highest, 1.85f);
}

TEST (GranularEngine, GrainsReadForwardOrFromTheNewerEndBackward)
{
    // The capture holds the frame number on the left and its negative on the right. With the
    // Tukey window the middle half is played at full level, so the output is the frame read
    // times the pan gain.
    struct Case
    {
        float reverse;
        float firstFrame;
        float direction;
    };

    const Case cases[] = {
        { 0.0f, 11922.0f, 1.0f },
        { 1.0f, 15762.0f, -1.0f }, // from start + L down to start + 1
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "reverse " << c.reverse);
        auto engine = makeEngine();
        recordRamp (engine, 20000);
        engine.set (&S::reverse, c.reverse);
        engine.grainVoices.setShape (1);
        engine.freeze = true; // keep the ramp exactly as recorded

        attemptSpawn (engine);
        const int length = engine.grainVoices[0].length;
        ASSERT_EQ (length, 3840);

        for (int age = 0; age < length; ++age)
        {
            const auto out = engine.renderSample();
            if (age >= length / 4 && age <= 3 * length / 4)
            {
                const float frame = c.firstFrame + c.direction * (float) age;
                ASSERT_NEAR (out.left / kCosQuarterPi, frame, 0.01f) << "age " << age;
                ASSERT_NEAR (out.right / kCosQuarterPi, -frame, 0.01f) << "age " << age;
            }
        }

        EXPECT_FALSE (engine.grainVoices[0].active);
        EXPECT_NEAR (engine.grainVoices[0].readPos, c.firstFrame + c.direction * (float) length, 0.01f);
    }
}

TEST (GranularEngine, PanIsConstantPowerAndSpreadReachesBothSides)
{
    auto engine = makeEngine();
    recordRamp (engine, 20000);

    engine.set (&S::spread, 0.0f);
    for (int i = 0; i < 100; ++i)
    {
        freeAllVoices (engine);
        attemptSpawn (engine);
        ASSERT_NEAR (engine.grainVoices[0].gainL, kCosQuarterPi, 1.0e-6f);
        ASSERT_NEAR (engine.grainVoices[0].gainR, kCosQuarterPi, 1.0e-6f);
    }

    engine.set (&S::spread, 1.0f);
    float maxLeft = 0.0f, maxRight = 0.0f;
    int leftOfCentre = 0;
    const int grains = 2000;
    for (int i = 0; i < grains; ++i)
    {
        freeAllVoices (engine);
        attemptSpawn (engine);
        const auto& g = engine.grainVoices[0];
        ASSERT_NEAR (g.gainL * g.gainL + g.gainR * g.gainR, 1.0f, 1.0e-5f);
        ASSERT_GE (g.gainL, 0.0f);
        ASSERT_GE (g.gainR, 0.0f);
        maxLeft = std::max (maxLeft, g.gainL);
        maxRight = std::max (maxRight, g.gainR);
        leftOfCentre += g.gainL > g.gainR ? 1 : 0;
    }

    EXPECT_GT (maxLeft, 0.9999f);  // nearly hard left ...
    EXPECT_GT (maxRight, 0.9999f); // ... and hard right
    EXPECT_NEAR (leftOfCentre, grains / 2, grains / 10);
}

//==============================================================================
TEST (GranularEngine, WindowShapesHaveTheirDefiningValues)
{
    struct Case
    {
        int shape;
        float t;
        float value;
        float tolerance;
    };

    const Case cases[] = {
        { 0, 0.0f, 0.0f, 0.0f }, // Hann starts at exactly 0
        { 0, 0.25f, 0.5f, 1.0e-6f },
        { 0, 0.5f, 1.0f, 1.0e-6f },
        { 0, 0.75f, 0.5f, 1.0e-6f },
        { 1, 0.0f, 0.0f, 1.0e-6f }, // Tukey: raised-cosine flanks ...
        { 1, 0.125f, 0.5f, 1.0e-6f },
        { 1, 0.25f, 1.0f, 0.0f }, // ... and a flat middle half
        { 1, 0.5f, 1.0f, 0.0f },
        { 1, 0.75f, 1.0f, 0.0f },
        { 1, 0.875f, 0.5f, 1.0e-6f },
        { 2, 0.0f, 0.0211097f, 1.0e-6f }, // Gaussian: exp(-0.5 (0.5 / 0.18)^2), about 2 %
        { 2, 0.5f, 1.0f, 0.0f },
        { 2, 1.0f, 0.0211097f, 1.0e-6f },
        { 2, 0.68f, 0.6065307f, 1.0e-6f }, // one standard deviation out: exp(-0.5)
        { 3, 0.0f, 0.0f, 0.0f },           // Expo: linear attack over 2 % ...
        { 3, 0.01f, 0.5f, 1.0e-6f },
        { 3, 0.02f, 1.0f, 0.0f },
        { 3, 0.22f, 0.3678794f, 1.0e-6f }, // ... then exp(-5 (t - 0.02))
        { 3, 1.0f, 0.0074466f, 1.0e-6f },  // ends below 1 %
        { 4, 0.0f, 0.0f, 0.0f },           // Triangle
        { 4, 0.25f, 0.5f, 0.0f },
        { 4, 0.5f, 1.0f, 0.0f },
        { 4, 0.75f, 0.5f, 0.0f },
        { 5, 0.25f, 0.5f, 1.0e-6f }, // unknown shapes fall back to Hann
        { -1, 0.5f, 1.0f, 1.0e-6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shape " << c.shape << " at t = " << c.t);
        EXPECT_NEAR (mv::GrainWindows::window (c.shape, c.t), c.value, c.tolerance);
    }
}

TEST (GranularEngine, HannIsSymmetricAndTukeyIsFlatInTheMiddle)
{
    const int length = 3840;
    for (int k = 0; k <= length; ++k)
    {
        const float t = (float) k / (float) length;
        const float mirrored = (float) (length - k) / (float) length;
        ASSERT_NEAR (mv::GrainWindows::window (0, t), mv::GrainWindows::window (0, mirrored), 1.0e-6f) << k;
        if (k >= length / 4 && k <= 3 * length / 4)
            ASSERT_EQ (mv::GrainWindows::window (1, t), 1.0f) << k;
        else
            ASSERT_LT (mv::GrainWindows::window (1, t), 1.0f) << k;
    }
}

TEST (GranularEngine, OneGrainOnConstantMaterialTracesItsWindow)
{
    // Constant capture 0.5, gain 0.9, centre pan: every output is 0.5 * w * 0.9 * cos(pi/4).
    auto engine = makeEngine();
    engine.grainVoices.setGain (0.9f);
    recordConstant (engine, 8000, 0.5f);
    engine.freeze = true;

    attemptSpawn (engine);
    const int length = engine.grainVoices[0].length;
    ASSERT_EQ (length, 3840);

    for (int k = 0; k < length; ++k)
    {
        const auto out = engine.renderSample();
        const double hann = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979 * k / length);
        const double expected = 0.5 * hann * 0.9 * 0.70710678118654752;
        ASSERT_NEAR (out.left, expected, 2.0e-6) << k;
        ASSERT_NEAR (out.right, expected, 2.0e-6) << k;
        ASSERT_EQ (engine.activeVoices, 1) << k; // counted in its last sample too
        if (k == 0)
        {
            ASSERT_EQ (out.left, 0.0f);
        }
    }

    EXPECT_FALSE (engine.grainVoices[0].active);
    const auto after = engine.renderSample();
    EXPECT_EQ (after.left, 0.0f);
    EXPECT_EQ (after.right, 0.0f);
    EXPECT_EQ (engine.activeVoices, 0);
}

TEST (GranularEngine, VanishingAndNonFiniteSumsComeOutAsSilence)
{
    struct Case
    {
        const char* name;
        float content;
    };

    const Case cases[] = {
        { "vanishing", 1.0e-22f },
        { "nan", std::numeric_limits<float>::quiet_NaN() },
        { "infinite", std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto engine = makeEngine();
        recordConstant (engine, 8000, c.content);
        engine.freeze = true;
        engine.grainVoices.setShape (4);

        attemptSpawn (engine);
        for (int k = 0; k < 200; ++k)
        {
            const auto out = engine.renderSample();
            ASSERT_EQ (out.left, 0.0f);
            ASSERT_EQ (out.right, 0.0f);
            ASSERT_EQ (engine.activeVoices, 1);
        }
    }
}

TEST (GranularEngine, AttemptsWithEveryVoiceBusyAreSkippedWithoutDrawing)
{
    auto engine = makeEngine();
    engine.set (&S::density, 1.0e9f);
    recordConstant (engine, 20000, 0.5f);
    for (auto& voice : engine.grainVoices)
    {
        voice.active = true;
        voice.length = 1000000;
        voice.age = 0;
    }

    const uint32_t seed = engine.grainScheduler.randomState();
    for (int i = 0; i < 100; ++i)
    {
        engine.attemptNow();
        ASSERT_EQ (engine.grainScheduler.countdown(), 1); // the countdown restarts all the same
    }

    EXPECT_EQ (engine.grainScheduler.randomState(), seed);
    EXPECT_EQ (engine.grainScheduler.nextRecent(), 0);
    engine.renderSample();
    EXPECT_EQ (engine.activeVoices, 64);
}

TEST (GranularEngine, SameInputAndSettingsRenderTheSameAfterPreparing)
{
    auto render = [] (Engine& engine) {
        engine.prepare ({ kRate });
        engine.set (&S::spray, 0.5f);
        engine.set (&S::pitchSpray, 5.0f);
        engine.set (&S::reverse, 0.5f);
        engine.set (&S::shimmer, 0.3f);
        engine.set (&S::spread, 1.0f);
        engine.set (&S::density, 120.0f);
        engine.set (&S::scanIncrement, mv::GrainScheduler::scanIncrementFor (0.3f, false, 8.0, 120.0, kRate));
        std::vector<float> out;
        for (int i = 0; i < 30000; ++i)
        {
            const float in = std::sin ((float) i * 0.01f);
            const auto s = engine.processFrame (in, 0.5f * in);
            out.push_back (s.left);
            out.push_back (s.right);
        }
        return out;
    };

    Engine first, second;
    const auto a = render (first);
    const auto b = render (second);
    const auto again = render (first);

    ASSERT_GT (first.grainScheduler.nextRecent(), 0);
    EXPECT_EQ (a, b);
    EXPECT_EQ (a, again);
    EXPECT_TRUE (std::any_of (a.begin(), a.end(), [] (float v) { return std::fabs (v) > 0.01f; }));
}

//==============================================================================
TEST (GranularEngine, BlockSettingsReachEveryPart)
{
    // What the block driver sets arrives where it acts: the scheduler's settings and scan step, the
    // voices' window shape (read 10 samples into a 100-sample grain, t = 0.1) and their gain, which
    // keeps 0.9 below one grain's worth of overlap and falls as 0.9 / sqrt (density × size).
    struct Case
    {
        int shape;
        float density;
        float grainSize;
        float scan;
        bool scanSync;
        bool freeze;
        float window;
        float gain;
        float scanIncrement;
    };
    const Case cases[] = {
        { 0, 40.0f, 80.0f, 0.5f, false, false, 0.0954915f, 0.5031153f, 2.6041667e-6f }, // 0.25 / 48000 × 0.5
        { 1, 10.0f, 50.0f, 0.0f, false, true, 0.3454915f, 0.9f, 0.0f },
        { 2, 200.0f, 500.0f, 1.0f, true, false, 0.0846580f, 0.09f, 1.0416667e-5f },     // a bar of 2 s at 120 BPM
        { 3, 40.0f, 80.0f, -0.2f, true, true, 0.6703200f, 0.5031153f, -1.0416667e-5f }, // only the direction counts
        { 4, 25.0f, 100.0f, 0.0f, false, false, 0.2f, 0.5692100f, 0.0f },               // 0.9 / sqrt 2.5
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shape " << c.shape << ", density " << c.density);
        mv::Granular engine;
        engine.prepare ({ kRate });
        mv::Granular::Settings settings;
        settings.shape = c.shape;
        settings.cloud.density = c.density;
        settings.cloud.grainSize = c.grainSize;
        settings.scan = c.scan;
        settings.scanSync = c.scanSync;
        settings.scanBars = 1.0;
        settings.bpm = 120.0;
        settings.freeze = c.freeze;
        settings.cloud.position = 0.3f;
        settings.cloud.spray = 0.2f;
        settings.cloud.pitch = -5.0f;
        settings.cloud.pitchSpray = 2.0f;
        settings.cloud.reverse = 0.4f;
        settings.cloud.spread = 0.8f;
        settings.cloud.shimmer = 0.1f;
        engine.setParameters (settings);

        EXPECT_NEAR (engine.voices().windowAt (10, 100), c.window, 1.0e-6f);
        EXPECT_NEAR (engine.voices().gain(), c.gain, 1.0e-6f);
        EXPECT_EQ (engine.frozen(), c.freeze);
        const auto& scheduled = engine.scheduler().currentSettings();
        EXPECT_NEAR (scheduled.scanIncrement, c.scanIncrement, 1.0e-11f);
        EXPECT_EQ (scheduled.density, c.density);
        EXPECT_EQ (scheduled.grainSize, c.grainSize);
        EXPECT_EQ (scheduled.position, 0.3f);
        EXPECT_EQ (scheduled.spray, 0.2f);
        EXPECT_EQ (scheduled.pitch, -5.0f);
        EXPECT_EQ (scheduled.pitchSpray, 2.0f);
        EXPECT_EQ (scheduled.reverse, 0.4f);
        EXPECT_EQ (scheduled.spread, 0.8f);
        EXPECT_EQ (scheduled.shimmer, 0.1f);
    }
}

TEST (GranularEngine, ScanIncrementFollowsSyncDivisionAndDirection)
{
    struct Case
    {
        float scan;
        bool sync;
        double barsPerCycle;
        double bpm;
        double sampleRate;
        double expected;
    };

    // At 120 BPM and 48 kHz one beat is 24000 samples.
    const Case cases[] = {
        { 0.0f, true, 1.0, 120.0, 48000.0, 1.0 / 96000.0 }, // "1 bar": synced scan 0 still moves
        { 0.7f, true, 1.0, 120.0, 48000.0, 1.0 / 96000.0 }, // only the sign counts
        { -0.2f, true, 1.0, 120.0, 48000.0, -1.0 / 96000.0 },
        { 1.0f, true, 8.0, 120.0, 48000.0, 1.0 / 768000.0 },  // "8 bars"
        { 1.0f, true, 4.0, 120.0, 48000.0, 1.0 / 384000.0 },  // "4 bars"
        { 1.0f, true, 2.0, 120.0, 48000.0, 1.0 / 192000.0 },  // "2 bars"
        { 1.0f, true, 0.5, 120.0, 48000.0, 1.0 / 48000.0 },   // "1/2"
        { 1.0f, true, 0.25, 120.0, 48000.0, 1.0 / 24000.0 },  // "1/4"
        { 1.0f, true, 0.25, 90.0, 44100.0, 1.0 / 29400.0 },   // 60 / 90 s of 44.1 kHz
        { 1.0f, false, 1.0, 120.0, 48000.0, 1.0 / 192000.0 }, // free: one cycle in four seconds
        { -0.5f, false, 8.0, 120.0, 48000.0, -1.0 / 384000.0 },
        { 0.0f, false, 1.0, 120.0, 48000.0, 0.0 }, // free scan 0 stands still
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "scan " << c.scan << ", sync " << c.sync << ", " << c.barsPerCycle << " bars"
                                         << ", " << c.bpm << " BPM, " << c.sampleRate << " Hz");
        EXPECT_FLOAT_EQ (mv::GrainScheduler::scanIncrementFor (c.scan, c.sync, c.barsPerCycle, c.bpm, c.sampleRate),
                         (float) c.expected);
    }
}

TEST (GranularEngine, SyncedOneBarScanCyclesInTwoSecondsAt120Bpm)
{
    auto engine = makeEngine();
    engine.set (&S::scanIncrement, mv::GrainScheduler::scanIncrementFor (0.0f, true, 1.0, 120.0, kRate));

    int wrapAt = -1;
    for (int n = 1; n <= 100000 && wrapAt < 0; ++n)
    {
        const float before = engine.grainScheduler.scanPhase();
        engine.grainScheduler.advanceScan();
        ASSERT_GE (engine.grainScheduler.scanPhase(), 0.0f);
        ASSERT_LT (engine.grainScheduler.scanPhase(), 1.0f);
        if (n == 48000)
        {
            EXPECT_NEAR (engine.grainScheduler.scanPhase(), 0.5f, 1.0e-3f);
        }
        if (engine.grainScheduler.scanPhase() < before)
            wrapAt = n;
    }

    // 96000 samples per cycle, give or take the rounding of 96000 single-precision steps.
    EXPECT_NEAR (wrapAt, 96000, 200);
}

TEST (GranularEngine, BackwardScanWrapsBelowZero)
{
    auto engine = makeEngine();
    engine.set (&S::scanIncrement, mv::GrainScheduler::scanIncrementFor (-1.0f, true, 1.0, 120.0, kRate));
    engine.grainScheduler.advanceScan();
    EXPECT_NEAR (engine.grainScheduler.scanPhase(), 1.0f - 1.0f / 96000.0f, 1.0e-6f);
    for (int n = 0; n < 47999; ++n)
        engine.grainScheduler.advanceScan();
    EXPECT_NEAR (engine.grainScheduler.scanPhase(), 0.5f, 1.0e-3f);

    engine.set (&S::scanIncrement, mv::GrainScheduler::scanIncrementFor (0.0f, false, 1.0, 120.0, kRate));
    const float held = engine.grainScheduler.scanPhase();
    for (int n = 0; n < 1000; ++n)
        engine.grainScheduler.advanceScan();
    EXPECT_EQ (engine.grainScheduler.scanPhase(), held);
}

TEST (GranularEngine, ScanPhaseIsTheFractionOfTheSumToTheBit)
{
    // The phase after a step is x - floor (x) of the sum x, whichever way it is computed: around
    // both edges of [0, 1), from either side, with steps from the smallest to whole cycles.
    const float below1 = std::nextafter (1.0f, 0.0f);
    const float above0 = std::nextafter (0.0f, 1.0f);
    const float phases[] = { 0.0f, above0, 1.0e-7f, 0.25f, 0.5f, 0.999f, below1, 1.0f };
    const float steps[] = { 0.0f, above0, -above0, 1.0e-7f, -1.0e-7f, 5.2e-6f, -5.2e-6f,
                            0.5f, -0.5f,  below1,  1.0f,    -1.0f,    2.75f,   -2.75f };

    for (const float phase : phases)
        for (const float step : steps)
        {
            const float after = mv::GrainScheduler::scanPhaseAfter (phase, step);

            const float x = phase + step;
            const float expected = x - std::floor (x);
            EXPECT_EQ (std::memcmp (&after, &expected, sizeof (float)), 0)
                << "phase " << phase << ", step " << step << ": " << after << " instead of " << expected;
        }
}

//==============================================================================
TEST (GranularSharedHelpers, ReadLinearWrapsAndInterpolates)
{
    const float ring[] = { 0.0f, 10.0f, 20.0f, 30.0f };
    struct Case
    {
        float pos;
        float value;
    };

    // clang-format off
    const Case cases[] = {
        { 0.0f, 0.0f },
        { 2.0f, 20.0f },
        { 1.5f, 15.0f },
        { 1.25f, 12.5f },
        { 3.5f, 15.0f },    // between the last frame and the first
        { 4.0f, 0.0f },
        { 5.5f, 15.0f },    // overlong
        { 9.0f, 10.0f },
        { -0.5f, 15.0f },   // negative: 3.5
        { -1.0f, 30.0f },
        { -6.75f, 12.5f },  // -6.75 wraps to 1.25
        { -4.0f, 0.0f },
        { -1.0e-9f, 0.0f }, // rounds up to the ring length, which reads as position 0
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pos);
        EXPECT_FLOAT_EQ (mv::readLinear (ring, 4, c.pos), c.value);
    }
}

TEST (GranularSharedHelpers, NextRandomIsTheXorshiftSequence)
{
    // From state 1 by hand: 1 ^ (1 << 13) = 0x2001; >> 17 leaves it; ^ (0x2001 << 5) = 0x42021.
    // The value is the top 24 bits over 2^24: 0x420 / 16777216.
    struct Case
    {
        uint32_t seed;
        uint32_t states[3];
        float values[3];
    };

    const Case cases[] = {
        { 1u,
          { 0x42021u, 0x4080601u, 0x9dcca8c5u },
          { 1056.0f / 16777216.0f, 264198.0f / 16777216.0f, 10341544.0f / 16777216.0f } },
        { 0x51ed5u,
          { 0xd822087au, 0xbc8d996cu, 0xfba3c93cu },
          { 14164488.0f / 16777216.0f, 12357017.0f / 16777216.0f, 16491465.0f / 16777216.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seed);
        uint32_t state = c.seed;
        for (int i = 0; i < 3; ++i)
        {
            const float u = mv::nextRandom (state);
            EXPECT_EQ (state, c.states[i]);
            EXPECT_EQ (u, c.values[i]);
            EXPECT_GE (u, 0.0f);
            EXPECT_LT (u, 1.0f);
        }
    }
}

TEST (GranularSharedHelpers, SanitizeCutsVanishingAndNonFiniteValues)
{
    struct Case
    {
        float in;
        float out;
    };

    const Case cases[] = {
        { 0.5f, 0.5f },
        { -0.25f, -0.25f },
        { 1.0e-19f, 1.0e-19f },
        { 1.0e-20f, 1.0e-20f }, // the limit itself passes
        { 9.0e-21f, 0.0f },
        { -9.0e-21f, 0.0f },
        { 1.0e-30f, 0.0f },
        { std::numeric_limits<float>::infinity(), 0.0f },
        { -std::numeric_limits<float>::infinity(), 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in);
        EXPECT_EQ (mv::sanitize (c.in), c.out);
    }
}
