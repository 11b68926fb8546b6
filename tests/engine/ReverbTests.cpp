/*
 * Tests the four-line reverb stage and its octave pitch shifter by reading their members directly,
 * after prepare and setParameters or after feeding samples through process. The helpers build a
 * stage from baseSettings at a chosen rate, find the first nonzero output, measure one frequency
 * component with a single-bin correlation, and find the largest magnitude held in any delay line.
 * The cases cover buffer sizing, clearing on a second prepare, and how the size, decay, damp,
 * shimmer and predelay knobs map to stage values. They also cover the loop's settled gain for
 * constant input, the soft limiter's ceiling, and the shifter's idling, resuming, octave and
 * crossfade.
 */
#include "Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The tests' starting point: a shorter decay than the stage's default and no predelay.
mv::Reverb::Settings baseSettings()
{
    mv::Reverb::Settings s;
    s.size = 0.6f;
    s.decay = 0.5f;
    s.damp = 0.5f;
    s.predelayMs = 0.0f;
    s.shimmer = 0.0f;
    return s;
}

// prepare comes before setParameters because the expectations below convert milliseconds and
// seconds to samples at the prepared rate.
mv::Reverb makeReverb (const mv::Reverb::Settings& s, double sampleRate = 48000.0)
{
    mv::Reverb reverb;
    reverb.prepare ({ sampleRate });
    reverb.setParameters (s);
    return reverb;
}

// Returns -1 when every sample is exactly zero; the impulse test uses the index as the arrival
// time of the first echo.
int firstNonZero (const std::vector<float>& x)
{
    for (size_t n = 0; n < x.size(); ++n)
        if (x[n] != 0.0f)
            return (int) n;
    return -1;
}

// Amplitude of the component at `cycles` whole cycles over the window.
double amplitudeAt (const std::vector<float>& x, int from, int length, int cycles)
{
    // Correlates the window with a cosine and a sine at that bin and scales the magnitude by 2 /
    // length, so a sine of amplitude A with exactly `cycles` cycles in the window returns A, e.g.
    // a unit sine making 96 cycles in 4800 samples returns about 1.
    double re = 0.0, im = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = 2.0 * 3.14159265358979323846 * cycles * n / length;
        re += x[(size_t) (from + n)] * std::cos (w);
        im += x[(size_t) (from + n)] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / length;
}

float largestLineValue (const mv::Reverb& reverb)
{
    // Largest absolute value in any slot of the four lines, used to see whether prepare emptied
    // them and whether the limiter's ceiling was reached.
    float largest = 0.0f;
    for (const auto& line : reverb.lines)
        for (const float v : line)
            largest = std::max (largest, std::fabs (v));
    return largest;
}

} // namespace

TEST (Reverb, PrepareSizesEveryLine)
{
    struct Case
    {
        double sampleRate;
        int lineLength;
        float baseLengths[4];
        int predelayLength;
        int shifterLength;
    };
    // Every row fits lines of 0.12 s plus 8 samples (48000: 5760 + 8 = 5768), a predelay buffer of
    // 0.25 s plus 8 (12000 + 8 = 12008), base delays of 0.037, 0.029, 0.047 and 0.053 s (0.037 x
    // 48000 = 1776), and a shifter buffer of 0.1 s.
    const Case cases[] = {
        { 48000.0, 5768, { 1776.0f, 1392.0f, 2256.0f, 2544.0f }, 12008, 4800 },
        { 44100.0, 5300, { 1631.7f, 1278.9f, 2072.7f, 2337.3f }, 11033, 4410 },
        { 96000.0, 11528, { 3552.0f, 2784.0f, 4512.0f, 5088.0f }, 24008, 9600 },
        { 16000.0, 1928, { 592.0f, 464.0f, 752.0f, 848.0f }, 4008, 2048 }, // the shifter never goes below 2048
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        const auto reverb = makeReverb (baseSettings(), c.sampleRate);
        EXPECT_EQ (reverb.lineLength, c.lineLength);
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ ((int) reverb.lines[i].size(), c.lineLength);
            EXPECT_NEAR (reverb.baseLengths[i], c.baseLengths[i], 0.01f) << "line " << i + 1;
        }
        EXPECT_EQ ((int) reverb.predelayBuffer.size(), c.predelayLength);
        EXPECT_EQ (reverb.shifter.length, c.shifterLength);
        EXPECT_EQ ((int) reverb.shifter.buffer.size(), c.shifterLength);
        // The shifter's window is half its buffer, and a ratio of 2 reads twice as fast as it
        // writes, one octave up.
        EXPECT_EQ (reverb.shifter.windowLength, (float) c.shifterLength * 0.5f);
        EXPECT_EQ (reverb.shifter.ratio, 2.0f);
        // lfoIncrement is radians per sample, so multiplied by the rate it must give 2 pi x 0.9,
        // an LFO of 0.9 Hz at every rate.
        EXPECT_NEAR (reverb.lfoIncrement * (float) c.sampleRate, 2.0f * mv::kPi * 0.9f, 1.0e-5f);
    }
}

// Shimmer and predelay are on so that every buffer, filter, phase and position has moved before
// the second prepare is expected to put them all back.
TEST (Reverb, PrepareClearsTheNetwork)
{
    auto s = baseSettings();
    s.shimmer = 0.7f;
    s.predelayMs = 30.0f;
    auto reverb = makeReverb (s);
    for (int n = 0; n < 6000; ++n)
        reverb.process (std::sin ((float) n * 0.02f), 0.5f);

    reverb.prepare ({ 48000.0 });
    // The four LFOs start 1.7 radians apart.
    const float expectedPhases[4] = { 0.0f, 1.7f, 3.4f, 5.1f };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (reverb.lineWritePos[i], 0);
        EXPECT_EQ (reverb.lfoPhases[i], expectedPhases[i]);
        EXPECT_EQ (reverb.damping[i].state, 0.0f);
        // The lengths drop back to the base lengths although size was 0.6, so after prepare the
        // size scaling only returns with the next setParameters.
        EXPECT_EQ (reverb.lengths[i], reverb.baseLengths[i]);
    }
    EXPECT_EQ (largestLineValue (reverb), 0.0f);
    EXPECT_EQ (reverb.predelayWritePos, 0);
    // The 30 ms predelay is gone too, and the predelay buffer is zeroed along with the position.
    EXPECT_EQ (reverb.predelaySamples, 0);
    EXPECT_EQ (reverb.shifter.writePos, 0);
    EXPECT_EQ (reverb.shifter.phase, 0.0f);
    EXPECT_EQ (reverb.shimmerFeed, 0.0f);
    for (const float v : reverb.predelayBuffer)
        ASSERT_EQ (v, 0.0f);
    for (const float v : reverb.shifter.buffer)
        ASSERT_EQ (v, 0.0f);
}

TEST (Reverb, SizeScalesTheLineDelays)
{
    struct Case
    {
        float revSize;
        double sampleRate;
        float expected[4];
    };
    const Case cases[] = {
        { 0.0f, 48000.0, { 888.0f, 696.0f, 1128.0f, 1272.0f } },
        { 1.0f, 48000.0, { 3196.8f, 2505.6f, 4060.8f, 4579.2f } }, // 1.8 x the base
        { 0.5f, 48000.0, { 2042.4f, 1600.8f, 2594.4f, 2925.6f } }, // 1.15 x
        { -2.0f, 48000.0, { 888.0f, 696.0f, 1128.0f, 1272.0f } },
        { 4.0f, 48000.0, { 3196.8f, 2505.6f, 4060.8f, 4579.2f } },
        // At a very low rate the shortest delays stop at 8 samples.
        { 0.0f, 400.0, { 8.0f, 8.0f, 9.4f, 10.6f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "size " << c.revSize << " at " << c.sampleRate);
        auto s = baseSettings();
        s.size = c.revSize;
        const auto reverb = makeReverb (s, c.sampleRate);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR (reverb.lengths[i], c.expected[i], 0.01f) << "line " << i + 1;
    }
}

TEST (Reverb, BlockSettingsFromTheKnobs)
{
    // Decay maps as 0.55 + 0.43 x revDecay with the knob clamped to 0..1 (0.5 gives 0.765).
    // Shimmer is clamped to 0..1. Predelay is ms x rate / 1000, so 120 ms at 44100 is 5292.
    struct Case
    {
        float revDecay;
        float revShimmer;
        float revPredelay;
        double sampleRate;
        float expectedDecay;
        float expectedShimmer;
        int expectedPredelay;
    };
    // clang-format off
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 48000.0, 0.55f, 0.0f, 0 },
        { 1.0f, 1.0f, 200.0f, 48000.0, 0.98f, 1.0f, 9600 },
        { 0.5f, 0.25f, 120.0f, 44100.0, 0.765f, 0.25f, 5292 },
        { -1.0f, -1.0f, -5.0f, 48000.0, 0.55f, 0.0f, 0 },
        { 2.0f, 3.0f, 1000.0f, 48000.0, 0.98f, 1.0f, 12004 }, // predelay stops 4 short of the line
        { 0.5f, 0.5f, 10.7f, 1000.0, 0.765f, 0.5f, 10 },       // 10.7 samples truncate to 10
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "decay " << c.revDecay << " shimmer " << c.revShimmer << " predelay "
                                         << c.revPredelay);
        auto s = baseSettings();
        s.decay = c.revDecay;
        s.shimmer = c.revShimmer;
        s.predelayMs = c.revPredelay;
        const auto reverb = makeReverb (s, c.sampleRate);
        EXPECT_FLOAT_EQ (reverb.decay, c.expectedDecay);
        EXPECT_FLOAT_EQ (reverb.shimmerAmount, c.expectedShimmer);
        EXPECT_EQ (reverb.predelaySamples, c.expectedPredelay);
    }
}

TEST (Reverb, DampingCutoffFollowsTheDampKnob)
{
    struct Case
    {
        float revDamp;
        float expectedCoeff; // exp (-2 pi fc / 48000)
    };
    // The cutoff follows 11600 - 11000 x damp with damp clamped to 0..1, so 0.5 gives 6100 Hz, and
    // all four filters share it.
    const Case cases[] = {
        { 0.0f, 0.219054f }, // 11600 Hz
        { 1.0f, 0.924465f }, // 600 Hz
        { 0.5f, 0.450009f }, // 6100 Hz
        { 2.0f, 0.924465f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.revDamp);
        auto s = baseSettings();
        s.damp = c.revDamp;
        const auto reverb = makeReverb (s);
        for (const auto& filter : reverb.damping)
            EXPECT_NEAR (filter.coeff, c.expectedCoeff, 2.0e-6f);
    }
}

// A unit impulse on both inputs must appear in each line's just-written slot exactly at the
// predelay sample, with every written slot zero before it and after it.
TEST (Reverb, InputEntersEveryLineAfterThePredelay)
{
    struct Case
    {
        float predelayMs;
        int expectedSample;
    };
    const Case cases[] = { { 0.0f, 0 }, { 10.0f, 480 }, { 200.0f, 9600 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.predelayMs);
        auto s = baseSettings();
        s.predelayMs = c.predelayMs;
        auto reverb = makeReverb (s);
        // The loop runs 20 samples past the arrival. At size 0.6 the shortest line is about 1782
        // samples, so nothing recirculated can reach a written slot that soon.
        for (int n = 0; n <= c.expectedSample + 20; ++n)
        {
            reverb.process (n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f);

            // What this sample wrote: every line wraps after lineLength samples.
            const auto written = (size_t) (n % reverb.lineLength);
            for (size_t i = 0; i < 4; ++i)
            {
                const float value = reverb.lines[i][written];
                if (n == c.expectedSample)
                {
                    EXPECT_NEAR (value, 0.895101f, 1.0e-5f) << "line " << i + 1; // 1.6667 x tanh (0.6)
                }
                else
                {
                    ASSERT_EQ (value, 0.0f) << "line " << i + 1 << ", sample " << n;
                }
            }
        }
    }
}

TEST (Reverb, ImpulseReachesTheRightSideFirst)
{
    struct Case
    {
        float revSize;
        float line1Delay, line2Delay; // 0.037 and 0.029 x 48000 x (size x 1.3 + 0.5)
    };
    const Case cases[] = { { 0.0f, 888.0f, 696.0f }, { 0.6f, 2273.28f, 1781.76f }, { 1.0f, 3196.8f, 2505.6f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.revSize);
        auto s = baseSettings();
        s.size = c.revSize;
        auto reverb = makeReverb (s);
        std::vector<float> left, right;
        for (int n = 0; n < 4000; ++n)
        {
            const auto out = reverb.process (n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f);
            left.push_back (out.left);
            right.push_back (out.right);
        }

        // The line delays swing by up to 3 samples and the read interpolates one more.
        const int firstRight = firstNonZero (right), firstLeft = firstNonZero (left);
        EXPECT_GE (firstRight, (int) c.line2Delay - 4);
        EXPECT_LE (firstRight, (int) c.line2Delay + 4);
        EXPECT_GE (firstLeft, (int) c.line1Delay - 4);
        EXPECT_LE (firstLeft, (int) c.line1Delay + 4);
        // The first right sample may be at most half of the 0.895101 that entered each line.
        EXPECT_LE (std::fabs (right[(size_t) firstRight]), 0.895101f * 0.5f);
    }
}

TEST (Reverb, SteadyInputSettlesAtTheLoopGain)
{
    // For a constant input x the Hadamard loop settles at revL = x / (1 - g) and
    // revR = x / (1 - g^2), with g = decay x (1 - 0.4 x shimmer); the shimmer path adds no DC.
    struct Case
    {
        float revDecay;
        float revShimmer;
        float expectedLeft, expectedRight;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 2.22222f, 1.43369f }, // g = 0.55
        { 0.5f, 0.0f, 4.25532f, 2.41095f }, // g = 0.765
        { 0.5f, 1.0f, 1.84843f, 1.26691f }, // g = 0.459
        { 1.0f, 0.5f, 4.62963f, 2.59508f }, // g = 0.784
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "decay " << c.revDecay << " shimmer " << c.revShimmer);
        auto s = baseSettings();
        // Size 0 gives the shortest lines, so the loop makes the most trips in the run and settles
        // fastest.
        s.size = 0.0f;
        s.decay = c.revDecay;
        s.shimmer = c.revShimmer;
        auto reverb = makeReverb (s);
        mv::StereoSample out;
        // Small enough that the soft limiter stays in its linear range.
        const float x = 0.001f;
        // 300000 samples are about 338 trips round the shortest 888-sample line, so even at g =
        // 0.784 what remains of the start-up is far below the 0.1% tolerance.
        for (int n = 0; n < 300000; ++n)
            out = reverb.process (x, x);
        // The damping filters settle at their input for a held value, as the OnePole step test
        // shows, so damp does not change these ratios.
        EXPECT_NEAR (out.left / x, c.expectedLeft, c.expectedLeft * 1.0e-3f);
        EXPECT_NEAR (out.right / x, c.expectedRight, c.expectedRight * 1.0e-3f);
    }
}

TEST (Reverb, LoudInputStaysWithinTheLimiter)
{
    auto s = baseSettings();
    s.decay = 1.0f;
    s.damp = 0.0f;
    s.shimmer = 1.0f;
    auto reverb = makeReverb (s);
    uint32_t seed = 99;
    float loudestOut = 0.0f, loudestLine = 0.0f;
    for (int n = 0; n < 30000; ++n)
    {
        // Every third sample is a full 100 and the rest are noise scaled by 100, so the input
        // stays far past the limiter's linear range.
        const float in = n % 3 == 0 ? 100.0f : (mv::nextRandom (seed) * 2.0f - 1.0f) * 100.0f;
        const auto out = reverb.process (in, in);
        loudestOut = std::max ({ loudestOut, std::fabs (out.left), std::fabs (out.right) });
        // Lines are sampled once every 1000 samples, which keeps the scan of all four lines off
        // the hot loop.
        if (n % 1000 == 999)
            loudestLine = std::max (loudestLine, largestLineValue (reverb));
    }
    EXPECT_LE (loudestLine, 1.6667f);
    EXPECT_GT (loudestLine, 1.66f); // the limiter was really reached
    EXPECT_LE (loudestOut, 1.6667f);
}

TEST (Reverb, ShifterIdlesUnlessTheShimmerIsUp)
{
    struct Case
    {
        float revShimmer;
        bool expectRunning;
    };
    // The cases bracket the point where the shifter starts: 0.0001, zero and negative leave it
    // untouched, while 0.0002 already runs it.
    const Case cases[] = { { 0.0f, false }, { 0.0001f, false }, { -1.0f, false }, { 0.0002f, true }, { 1.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.revShimmer);
        auto s = baseSettings();
        s.shimmer = c.revShimmer;
        auto reverb = makeReverb (s);
        for (int n = 0; n < 10000; ++n)
            reverb.process (std::sin ((float) n * 0.03f), 0.0f);

        const auto& shifter = reverb.shifter;
        const bool wroteSomething = std::any_of (shifter.buffer.begin(), shifter.buffer.end(),
                                                 [] (float v) { return v != 0.0f; });
        // Running, the shifter advances one slot per sample and wraps at its 4800-slot buffer, so
        // 10000 samples leave writePos at 400.
        EXPECT_EQ (shifter.writePos, c.expectRunning ? 10000 % 4800 : 0);
        EXPECT_EQ (shifter.phase != 0.0f, c.expectRunning);
        EXPECT_EQ (wroteSomething, c.expectRunning);
    }
}

// With shimmer at zero the shifter's position, phase and buffer must stay frozen, and raising
// shimmer again continues from that point instead of restarting.
TEST (Reverb, ShifterResumesWhereItStopped)
{
    auto s = baseSettings();
    s.shimmer = 0.5f;
    auto reverb = makeReverb (s);
    for (int n = 0; n < 1000; ++n)
        reverb.process (std::sin ((float) n * 0.03f), 0.0f);

    // The copy keeps the shifter's whole state, buffer included, to compare against after the idle
    // stretch.
    const auto before = reverb.shifter;
    s.shimmer = 0.0f;
    reverb.setParameters (s);
    for (int n = 0; n < 1000; ++n)
        reverb.process (std::sin ((float) n * 0.03f), 0.0f);
    EXPECT_EQ (reverb.shifter.writePos, before.writePos);
    EXPECT_EQ (reverb.shifter.phase, before.phase);
    EXPECT_EQ (reverb.shifter.buffer, before.buffer);

    s.shimmer = 0.5f;
    reverb.setParameters (s);
    reverb.process (0.0f, 0.0f);
    // writePos was 1000, well short of the 4800-slot wrap, so one sample moves it to exactly 1001.
    EXPECT_EQ (reverb.shifter.writePos, before.writePos + 1);
}

TEST (Reverb, ShiftedSignalEntersAtFourFifthsOfTheShimmer)
{
    for (const float shimmer : { 1.0f, 0.5f, 0.25f })
    {
        SCOPED_TRACE (shimmer);
        auto s = baseSettings();
        s.shimmer = shimmer;
        auto reverb = makeReverb (s);
        // A shifter full of ones answers 1 on its next step; the lines are still silent.
        std::fill (reverb.shifter.buffer.begin(), reverb.shifter.buffer.end(), 1.0f);
        // The input is silent and baseSettings has no predelay, so whatever lands in slot 0 of
        // each line on this first sample came from the shifter.
        reverb.process (0.0f, 0.0f);

        for (size_t i = 0; i < 4; ++i)
        {
            // Undo the soft limiter to see what entered the line.
            const float entered = std::atanh (reverb.lines[i][0] / 1.6667f) / 0.6f;
            EXPECT_NEAR (entered, 0.8f * shimmer, 0.8f * shimmer * 2.0e-3f) << "line " << i + 1;
        }
    }
}

TEST (Reverb, ShifterRaisesByOneOctave)
{
    mv::PitchShifter shifter;
    shifter.prepare (48000.0);

    // 480 Hz: 100-sample periods, so both taps and their jumps stay in phase.
    std::vector<float> out;
    // Twice the 4800-slot buffer, so the measured second half starts after the buffer has been
    // filled once.
    for (int n = 0; n < 9600; ++n)
        out.push_back (shifter.process (std::sin (2.0f * mv::kPi * (float) (n % 100) / 100.0f)));

    // Over 4800 samples 480 Hz makes 48 cycles and 960 Hz makes 96.
    EXPECT_NEAR (amplitudeAt (out, 4800, 4800, 96), 1.0, 0.01);
    // The original 480 Hz is all but gone from the output.
    EXPECT_LT (amplitudeAt (out, 4800, 4800, 48), 0.01);
}

TEST (Reverb, ShifterCrossfadeKeepsTheLevel)
{
    mv::PitchShifter shifter;
    shifter.prepare (44100.0);
    // 4410 samples fill the 4410-slot buffer at 44100, so from here every tap reads 0.7 and any
    // deviation comes from the gains alone.
    for (int n = 0; n < 4410; ++n)
        shifter.process (0.7f);
    // The two triangular gains always add up to one.
    for (int n = 0; n < 10000; ++n)
        ASSERT_NEAR (shifter.process (0.7f), 0.7f, 1.0e-5f) << n;
}

TEST (Reverb, ShimmerTailStaysBoundedAndDiesAway)
{
    struct Case
    {
        float revDecay, revShimmer, revDamp;
    };
    const Case cases[] = { { 1.0f, 1.0f, 0.0f }, { 1.0f, 1.0f, 1.0f }, { 0.9f, 0.5f, 0.45f }, { 0.85f, 0.4f, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "decay " << c.revDecay << " shimmer " << c.revShimmer << " damp "
                                         << c.revDamp);
        auto s = baseSettings();
        s.decay = c.revDecay;
        s.shimmer = c.revShimmer;
        s.damp = c.revDamp;
        auto reverb = makeReverb (s);

        // A lopsided noise burst: plenty of low end and an offset for the shimmer loop to catch.
        uint32_t seed = 1234;
        std::vector<double> rmsPerSecond;
        double sum = 0.0;
        for (int n = 0; n < 48000 * 8; ++n)
        {
            const float in = n < 9600 ? mv::nextRandom (seed) * 2.0f - 0.6f : 0.0f;
            const auto out = reverb.process (in, in);
            ASSERT_TRUE (std::isfinite (out.left) && std::isfinite (out.right)) << n;
            ASSERT_LE (std::fabs (out.left), 1.6667f) << n;
            ASSERT_LE (std::fabs (out.right), 1.6667f) << n;
            sum += (double) out.left * out.left + (double) out.right * out.right;
            if ((n + 1) % 48000 == 0)
            {
                // The sum holds both channels over 48000 samples, so dividing by 96000 gives the
                // RMS of every sample in that second.
                rmsPerSecond.push_back (std::sqrt (sum / 96000.0));
                sum = 0.0;
            }
        }

        ASSERT_GT (rmsPerSecond[0], 0.01);
        // Comparisons start with the third second against the second, leaving the first two
        // seconds free while the burst and its tail build up. From then on each second must be no
        // louder than the one before.
        for (size_t k = 2; k < rmsPerSecond.size(); ++k)
            EXPECT_LE (rmsPerSecond[k], rmsPerSecond[k - 1]) << "second " << k;
        // After 8 s the last second must be 1e-4 of the first in amplitude, 80 dB down.
        EXPECT_LT (rmsPerSecond.back(), rmsPerSecond[0] * 1.0e-4);
    }
}
