/*
 * Checks mv::Delay against worked numbers for its line length, its delay time in free or
 * tempo-synced mode, fractional reads, ping-pong routing, the feedback limit, the tone filter's
 * coefficient, the dry mix and its modulation. Each test copies baseSettings, changes only the
 * fields it measures, and builds a delay with makeDelay. It then feeds samples one at a time
 * through process via run and compares the collected outputs exactly, or through energy over a
 * window of samples.
 */
#include "Delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

// The tests' starting point: free time, no feedback, the tone wide open, no ping-pong, no modulation.
mv::Delay::Settings baseSettings()
{
    // With feedback and modulation at zero, only the dry signal and one echo reach the output, so
    // a test sees exactly the fields it turns on.
    mv::Delay::Settings s;
    s.sync = false;
    s.noteBeats = 0.5;
    s.timeMs = 350.0f;
    s.feedback = 0.0f;
    s.tone = 1.0f;
    s.pingPong = false;
    s.modulation = 0.0f;
    s.bpm = 120.0;
    return s;
}

// prepare comes first. The expected sample counts in the tests below scale with the rate passed
// here, for example 1500 ms giving 66150 samples at 44.1 kHz.
mv::Delay makeDelay (const mv::Delay::Settings& s, double sampleRate = 48000.0)
{
    mv::Delay delay;
    delay.prepare ({ sampleRate });
    delay.setParameters (s);
    return delay;
}

struct StereoRun
{
    std::vector<float> left, right;
};

// Runs an input through the delay with a fixed mix and collects both outputs.
template <typename Input>
StereoRun run (mv::Delay& delay, int numSamples, float mix, Input input)
{
    // Input is any callable from a sample index to something with left and right members. The mix
    // stays the same for every sample, and both vectors end up numSamples long.
    StereoRun out;
    for (int n = 0; n < numSamples; ++n)
    {
        const auto in = input (n);
        const auto y = delay.process (in.left, in.right, mix);
        out.left.push_back (y.left);
        out.right.push_back (y.right);
    }
    return out;
}

// A unit impulse on the left only, so a test can tell which side each echo comes out on.
mv::StereoSample leftImpulse (int n) { return { n == 0 ? 1.0f : 0.0f, 0.0f }; }

// Sums squares over the half-open range [from, to) in double; both ends must lie inside x.
double energy (const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int n = from; n < to; ++n)
        sum += (double) x[(size_t) n] * x[(size_t) n];
    return sum;
}

} // namespace

TEST (Delay, PrepareSizesTwoSecondsOfLine)
{
    struct Case
    {
        double sampleRate;
        int expectedLength;
    };
    // The line is two seconds plus eight frames: 2 × 48000 + 8 = 96008. At 22050.5 Hz, 2 × 22050.5
    // = 44101, plus 8 gives 44109.
    const Case cases[] = { { 48000.0, 96008 }, { 44100.0, 88208 }, { 96000.0, 192008 }, { 22050.5, 44109 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        mv::Delay delay;
        delay.prepare ({ c.sampleRate });
        EXPECT_EQ (delay.bufferLength, c.expectedLength);
        EXPECT_EQ ((int) delay.bufferL.size(), c.expectedLength);
        EXPECT_EQ ((int) delay.bufferR.size(), c.expectedLength);
    }
}

TEST (Delay, PrepareClearsStateButKeepsBlockSettings)
{
    auto s = baseSettings();
    s.timeMs = 20.0f;
    s.feedback = 0.7f;
    s.tone = 0.3f;
    s.pingPong = true;
    s.modulation = 0.5f;
    auto delay = makeDelay (s);
    run (delay, 5000, 0.5f, [] (int n) { return mv::StereoSample { std::sin ((float) n * 0.1f), 0.3f }; });
    // These guards make sure the run really moved the state, so the zero checks after prepare
    // cannot pass by default.
    ASSERT_NE (delay.writePos, 0);
    ASSERT_NE (delay.toneL.state, 0.0f);

    // Re-preparing at the same rate must leave the tone coefficient exactly as setParameters left
    // it.
    const float coeff = delay.toneL.coeff;
    delay.prepare ({ 48000.0 });

    EXPECT_EQ (delay.writePos, 0);
    EXPECT_EQ (delay.lfoPhase, 0.0f);
    EXPECT_EQ (delay.toneL.state, 0.0f);
    EXPECT_EQ (delay.toneR.state, 0.0f);
    for (int i = 0; i < delay.bufferLength; ++i)
        ASSERT_TRUE (delay.bufferL[(size_t) i] == 0.0f && delay.bufferR[(size_t) i] == 0.0f) << i;

    EXPECT_EQ (delay.toneL.coeff, coeff);
    // The settings survive the prepare: 20 ms at 48 kHz is 960 samples, and half modulation is 0.5
    // × 192 = 96 samples of swing.
    EXPECT_FLOAT_EQ (delay.delaySamples, 960.0f);
    EXPECT_FLOAT_EQ (delay.feedback, 0.7f);
    EXPECT_FLOAT_EQ (delay.modDepth, 96.0f);
    EXPECT_TRUE (delay.pingPong);
    EXPECT_EQ (delay.lfoIncrement, 0.00007f);
}

TEST (Delay, DelayTimeFromMillisecondsOrNoteLength)
{
    struct Case
    {
        const char* what;
        bool sync;
        double noteBeats;
        float timeMs;
        double bpm;
        double sampleRate;
        float expectedSamples;
    };
    // Synced time is beats × 60 / bpm seconds; for 1/8T at 90 BPM that is (1/3) × (2/3) s, or
    // 10666.67 samples. 1/1 at 20 BPM asks for 12 s but stops at 96004, four frames short of the
    // 96008-frame line. 0.001 ms would be 0.048 samples and is raised to 1.
    const Case cases[] = {
        { "1/4 at 120 BPM", true, 1.0, 0.0f, 120.0, 48000.0, 24000.0f },
        { "1/8T at 90 BPM is 222.2 ms", true, 1.0 / 3.0, 0.0f, 90.0, 48000.0, 10666.667f },
        { "1/8. at 120 BPM is 375 ms", true, 0.75, 0.0f, 120.0, 44100.0, 16537.5f },
        { "1/32 at 150 BPM is 50 ms", true, 0.125, 0.0f, 150.0, 48000.0, 2400.0f },
        { "1/1 at 20 BPM is cut to the line", true, 4.0, 0.0f, 20.0, 48000.0, 96004.0f },
        { "free time ignores the tempo", false, 1.0, 350.0f, 60.0, 48000.0, 16800.0f },
        { "free 1500 ms", false, 4.0, 1500.0f, 120.0, 44100.0, 66150.0f },
        { "at least one sample", false, 4.0, 0.001f, 120.0, 48000.0, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = baseSettings();
        s.sync = c.sync;
        s.noteBeats = c.noteBeats;
        s.timeMs = c.timeMs;
        s.bpm = c.bpm;
        const auto delay = makeDelay (s, c.sampleRate);
        EXPECT_NEAR (delay.delaySamples, c.expectedSamples, 0.01f);
    }
}

TEST (Delay, ImpulseGivesOneEchoAtTheDelayTime)
{
    auto s = baseSettings();
    s.sync = true;
    s.noteBeats = 1.0; // a quarter note at 120 BPM: 24000 samples at 48 kHz
    for (const float tone : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "tone " << tone);
        s.tone = tone;
        auto delay = makeDelay (s);
        const auto out = run (delay, 3 * 24000, 1.0f,
                              [] (int n) { return mv::StereoSample { n == 0 ? 1.0f : 0.0f, n == 0 ? -0.5f : 0.0f }; });

        // At full mix with no feedback the output holds only the echo. It is exactly the input at
        // sample 24000 and exactly zero elsewhere, for both tone settings, so the tone leaves the
        // first echo untouched.
        for (int n = 0; n < 3 * 24000; ++n)
        {
            ASSERT_EQ (out.left[(size_t) n], n == 24000 ? 1.0f : 0.0f) << n;
            ASSERT_EQ (out.right[(size_t) n], n == 24000 ? -0.5f : 0.0f) << n;
        }
    }
}

TEST (Delay, FractionalDelaySplitsTheEchoBetweenNeighbours)
{
    auto s = baseSettings();
    s.timeMs = 100.25f; // 100.25 samples at 1 kHz
    auto delay = makeDelay (s, 1000.0);
    const auto out = run (delay, 200, 1.0f, leftImpulse);

    // On an impulse, a quarter-sample delay splits the echo 0.75 and 0.25 across samples 100 and
    // 101. The energy check shows nothing else leaks out.
    EXPECT_NEAR (out.left[100], 0.75f, 1.0e-4f);
    EXPECT_NEAR (out.left[101], 0.25f, 1.0e-4f);
    EXPECT_NEAR (energy (out.left, 0, 200), 0.75 * 0.75 + 0.25 * 0.25, 1.0e-4);
}

TEST (Delay, EchoesAlternateSidesOnlyWithPingPong)
{
    struct Case
    {
        bool ping;
        bool expectedOnLeft[4]; // echoes 1 to 4
    };
    const Case cases[] = {
        { true, { true, false, true, false } },
        { false, { true, true, true, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ping " << c.ping);
        auto s = baseSettings();
        // Echo k lands near k × 1200. Ping-pong puts the odd echoes on the left and the even ones
        // on the right; without it every echo stays on the impulse's left side.
        s.timeMs = 25.0f; // 1200 samples
        s.feedback = 0.6f;
        s.pingPong = c.ping;
        auto delay = makeDelay (s);
        const auto out = run (delay, 6000, 1.0f, leftImpulse);

        for (int echo = 1; echo <= 4; ++echo)
        {
            SCOPED_TRACE (testing::Message() << "echo " << echo);
            // Each repeat is smeared a little by the feedback filter, so measure a window.
            const int from = echo * 1200 - 10, to = echo * 1200 + 400;
            const double onLeft = energy (out.left, from, to), onRight = energy (out.right, from, to);
            const double loud = c.expectedOnLeft[echo - 1] ? onLeft : onRight;
            const double silent = c.expectedOnLeft[echo - 1] ? onRight : onLeft;
            EXPECT_GT (loud, 1.0e-3);
            // The quiet side must be exactly zero, not merely small.
            EXPECT_EQ (silent, 0.0);
        }
    }
}

TEST (Delay, IdenticalSidesCarryIdenticalEchoes)
{
    auto s = baseSettings();
    s.timeMs = 25.0f;
    s.feedback = 0.8f;
    s.tone = 0.4f;
    s.pingPong = true;
    auto delay = makeDelay (s);
    const auto out = run (delay, 10000, 0.7f, [] (int n) {
        const float x = n < 300 ? std::sin ((float) n * 0.05f) : 0.0f;
        return mv::StereoSample { x, x };
    });
    // The energy check proves echoes really ran, so the sample-by-sample equality below is not two
    // silent channels.
    EXPECT_GT (energy (out.left, 1200, 10000), 1.0);
    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ (out.left[(size_t) n], out.right[(size_t) n]) << n;
}

TEST (Delay, FeedbackAboveTheLimitActsAsTheLimit)
{
    auto s = baseSettings();
    s.timeMs = 10.0f;
    s.tone = 0.5f;
    s.pingPong = true;

    // Feedback is clamped to 0.95. An input of 3 must render the same bits as 0.95, and 0.9 must
    // differ, so the clamp is neither missing nor too low.
    s.feedback = 3.0f;
    auto over = makeDelay (s);
    EXPECT_FLOAT_EQ (over.feedback, 0.95f);
    s.feedback = 0.95f;
    auto limit = makeDelay (s);
    s.feedback = 0.9f;
    auto below = makeDelay (s);

    const auto outOver = run (over, 20000, 1.0f, leftImpulse);
    const auto outLimit = run (limit, 20000, 1.0f, leftImpulse);
    const auto outBelow = run (below, 20000, 1.0f, leftImpulse);
    EXPECT_EQ (outOver.left, outLimit.left);
    EXPECT_EQ (outOver.right, outLimit.right);
    EXPECT_NE (outBelow.left, outLimit.left);

    // Even at the limit every repeat is quieter than the one before.
    double previous = 1.0;
    for (int echo = 2; echo < 40; ++echo)
    {
        // 10 ms is 480 samples. Following the ping-pong pattern, odd echoes are measured on the
        // left and even ones on the right, each in a 480-sample window starting 5 before it.
        const auto& side = echo % 2 == 1 ? outLimit.left : outLimit.right;
        const double e = energy (side, echo * 480 - 5, echo * 480 + 475);
        EXPECT_LT (e, previous) << "echo " << echo;
        previous = e;
    }

    // A negative feedback value is clamped up to zero.
    s.feedback = -1.0f;
    EXPECT_EQ (makeDelay (s).feedback, 0.0f);
}

TEST (Delay, ToneCutoffStaysBelowHalfTheSampleRate)
{
    struct Case
    {
        float tone;
        double sampleRate;
        float expectedCoeff; // exp (-2 pi fc / sampleRate)
    };
    // Tone 0 to 1 maps the cutoff from 200 Hz to 11200 Hz, and values outside that range are
    // clamped. At 20 kHz the 11200 Hz cutoff is held to 9800 Hz, which is below the 10 kHz half
    // rate.
    const Case cases[] = {
        { 0.0f, 48000.0, 0.974160f },  // 200 Hz
        { 1.0f, 48000.0, 0.230829f },  // 11200 Hz
        { 5.0f, 48000.0, 0.230829f },  // clamped to 1
        { -1.0f, 48000.0, 0.974160f }, // clamped to 0
        { 1.0f, 20000.0, 0.046016f },  // 11200 Hz is capped at 9800 Hz
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "tone " << c.tone << " at " << c.sampleRate);
        auto s = baseSettings();
        s.tone = c.tone;
        const auto delay = makeDelay (s, c.sampleRate);
        EXPECT_NEAR (delay.toneL.coeff, c.expectedCoeff, 2.0e-6f);
        EXPECT_NEAR (delay.toneR.coeff, c.expectedCoeff, 2.0e-6f);
    }
}

TEST (Delay, MixZeroReturnsTheInputExactly)
{
    auto s = baseSettings();
    s.timeMs = 5.0f;
    s.feedback = 0.9f;
    s.pingPong = true;
    s.modulation = 1.0f;
    auto delay = makeDelay (s);
    // The right channel's 1e-12 scale checks that even tiny values come back bit for bit while
    // feedback and modulation are running.
    const auto input = [] (int n) {
        return mv::StereoSample { std::sin ((float) n * 0.013f) * 0.8f, std::cos ((float) n * 0.029f) * 1.0e-12f };
    };
    const auto out = run (delay, 4000, 0.0f, input);
    for (int n = 0; n < 4000; ++n)
    {
        ASSERT_EQ (out.left[(size_t) n], input (n).left) << n;
        ASSERT_EQ (out.right[(size_t) n], input (n).right) << n;
    }
}

TEST (Delay, ModulationSwingsTheTwoSidesInOppositeDirections)
{
    struct Case
    {
        float mod;
        double sampleRate;
        float expectedSwing; // 0.004 x sample rate at full depth
    };
    // The swing is the depth clamped to [0, 1] × 0.004 × sample rate: 192 at 48 kHz, 176.4 at 44.1
    // kHz, and depth 3 acts as 1.
    const Case cases[] = {
        { 1.0f, 48000.0, 192.0f }, { 0.5f, 48000.0, 96.0f },  { 0.0f, 48000.0, 0.0f },
        { 3.0f, 48000.0, 192.0f }, { 1.0f, 44100.0, 176.4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mod " << c.mod << " at " << c.sampleRate);
        auto s = baseSettings();
        // Chosen so the base delay is 4800 samples at either rate.
        s.timeMs = 4800.0f / (float) c.sampleRate * 1000.0f; // 4800 samples
        s.modulation = c.mod;
        auto delay = makeDelay (s, c.sampleRate);
        EXPECT_NEAR (delay.modDepth, c.expectedSwing, 1.0e-3f);

        // A ramp input makes every tap tell how far back it reads: delay = n - tap.
        const int cycle = 89760; // 2 pi / 0.00007 samples per modulation cycle
        // Runs one full modulation cycle past sample 5300, so every tap measured below reads ramp
        // values that were really written.
        const auto out = run (delay, 4800 + 500 + cycle, 1.0f,
                              [] (int n) { return mv::StereoSample { (float) n, (float) n }; });

        float longestL = 0.0f, shortestL = 1.0e9f;
        // The largest delay is 4800 + 192 = 4992, so from sample 5300 every tap lands at index 308
        // or later.
        for (int n = 5300; n < 5300 + cycle; ++n)
        {
            const float delayL = (float) n - out.left[(size_t) n];
            const float delayR = (float) n - out.right[(size_t) n];
            longestL = std::max (longestL, delayL);
            shortestL = std::min (shortestL, delayL);
            // The two sides' delays always sum to twice the base, 9600 samples, so one side
            // lengthens exactly as much as the other shortens.
            ASSERT_NEAR (delayL + delayR, 9600.0f, 0.05f) << n;
        }
        EXPECT_NEAR (longestL - 4800.0f, c.expectedSwing, 0.05f);
        EXPECT_NEAR (4800.0f - shortestL, c.expectedSwing, 0.05f);

        // A quarter cycle in, the sine is at its top: the left side reads furthest back.
        const int top = cycle / 4;
        EXPECT_NEAR ((float) top - out.left[(size_t) top], 4800.0f + c.expectedSwing, 0.05f);
        EXPECT_NEAR ((float) top - out.right[(size_t) top], 4800.0f - c.expectedSwing, 0.05f);
    }
}
