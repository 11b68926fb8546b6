#include "DspCommon.h"
#include "SpectralFreeze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr int kFrame = 2048;
constexpr int kHop = 512;
constexpr int kRing = 4096;
constexpr int kBins = kFrame / 2 + 1;
constexpr double kTwoPiD = 6.283185307179586476925286766559;

mv::SpectralFreeze makePrepared (uint32_t seed = 0x1111u, double sampleRate = 48000.0)
{
    mv::SpectralFreeze freeze;
    freeze.seed = seed;
    freeze.prepare ({ sampleRate });
    return freeze;
}

// A sine of `cyclesPerFrame` periods per 2048 samples, so an integer value sits exactly on a bin.
float binSine (double cyclesPerFrame, long long n, float amplitude = 0.5f)
{
    return (float) (amplitude * std::sin (kTwoPiD * cyclesPerFrame * (double) n / kFrame));
}

// Feeds `count` samples of input(n) and returns what the instance put out.
std::vector<float> run (mv::SpectralFreeze& freeze, int count, const std::function<float (int)>& input)
{
    std::vector<float> out ((size_t) count);
    for (int n = 0; n < count; ++n)
        out[(size_t) n] = freeze.processSample (input (n));
    return out;
}

void requestFreeze (mv::SpectralFreeze& freeze)
{
    freeze.captureRequested = true;
    freeze.active = true;
}

// The strongest bin (1 … 1023) of a Hann-windowed 2048-sample stretch, by a plain discrete
// Fourier transform in double precision (independent of the transform under test).
int peakBin (const float* samples)
{
    std::vector<double> windowed (kFrame);
    for (int i = 0; i < kFrame; ++i)
        windowed[(size_t) i] = samples[i] * (0.5 - 0.5 * std::cos (kTwoPiD * i / kFrame));

    int best = 1;
    double bestMagnitude = -1.0;
    for (int k = 1; k < kFrame / 2; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < kFrame; ++i)
        {
            const double angle = kTwoPiD * (double) ((long long) k * i % kFrame) / kFrame;
            re += windowed[(size_t) i] * std::cos (angle);
            im -= windowed[(size_t) i] * std::sin (angle);
        }
        const double magnitude = std::hypot (re, im);
        if (magnitude > bestMagnitude)
        {
            bestMagnitude = magnitude;
            best = k;
        }
    }
    return best;
}

float peakAbs (const float* samples, int count)
{
    float peak = 0.0f;
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, std::fabs (samples[i]));
    return peak;
}

float rms (const float* samples, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += (double) samples[i] * samples[i];
    return (float) std::sqrt (sum / count);
}
} // namespace

//==============================================================================
// The resynthesis relies on this exact layout and scaling of the transform, whatever back end
// performs it.

TEST (SpectralFreezeTransform, ForwardThenInverseReturnsTheInput)
{
    mv::FrameTransform fft (11);
    ASSERT_EQ (fft.getSize(), kFrame);

    std::vector<float> input ((size_t) kFrame);
    uint32_t state = 12345u;
    for (auto& x : input)
        x = 2.0f * mv::nextRandom (state) - 1.0f;

    std::vector<float> data (2 * kFrame, 0.0f);
    std::copy (input.begin(), input.end(), data.begin());
    fft.performRealOnlyForwardTransform (data.data(), false);
    fft.performRealOnlyInverseTransform (data.data());

    for (int i = 0; i < kFrame; ++i)
        ASSERT_NEAR (data[(size_t) i], input[(size_t) i], 1.0e-5f) << "sample " << i;
}

TEST (SpectralFreezeTransform, ForwardIsUnscaledWithTheWholeSpectrumInterleaved)
{
    struct Case
    {
        const char* name;
        int bin;
        bool sine;
        float expectedRe;
        float expectedIm;
    };

    // A unit cosine at bin k (0 < k < 1024) gives N/2 = 1024 there and in its mirror bin;
    // a unit sine gives -1024 i; DC and Nyquist have no mirror and collect all N = 2048.
    const Case cases[] = {
        { "constant", 0, false, 2048.0f, 0.0f },
        { "cosine at bin 64", 64, false, 1024.0f, 0.0f },
        { "sine at bin 300", 300, true, 0.0f, -1024.0f },
        { "cosine at bin 1000", 1000, false, 1024.0f, 0.0f },
        { "alternating signs (Nyquist)", 1024, false, 2048.0f, 0.0f },
    };

    mv::FrameTransform fft (11);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<float> data (2 * kFrame, 0.0f);
        for (int n = 0; n < kFrame; ++n)
        {
            const double phase = kTwoPiD * c.bin * n / kFrame;
            data[(size_t) n] = (float) (c.sine ? std::sin (phase) : std::cos (phase));
        }

        fft.performRealOnlyForwardTransform (data.data(), false);

        const int mirror = (kFrame - c.bin) % kFrame;
        for (int k = 0; k < kFrame; ++k)
        {
            const float re = data[(size_t) (2 * k)];
            const float im = data[(size_t) (2 * k + 1)];
            if (k == c.bin)
            {
                EXPECT_NEAR (re, c.expectedRe, 0.01f) << "bin " << k;
                EXPECT_NEAR (im, c.expectedIm, 0.01f) << "bin " << k;
            }
            else if (k == mirror)
            {
                EXPECT_NEAR (re, c.expectedRe, 0.01f) << "mirror bin " << k;
                EXPECT_NEAR (im, -c.expectedIm, 0.01f) << "mirror bin " << k;
            }
            else
            {
                ASSERT_NEAR (std::hypot (re, im), 0.0f, 0.01f) << "bin " << k;
            }
        }
    }
}

TEST (SpectralFreezeTransform, InverseReadsBinsZeroToNyquistAndScalesByOneOverN)
{
    mv::FrameTransform fft (11);
    std::vector<float> data (2 * kFrame, 0.0f);

    // 0.25 of DC plus a unit cosine at bin 64, described by the lower half only.
    data[0] = 0.25f * kFrame;
    data[2 * 64] = 0.5f * kFrame;

    // Whatever sits above the Nyquist bin, and the imaginary parts of DC and Nyquist,
    // must not reach the real result.
    data[1] = 1000.0f;
    data[2 * 1024 + 1] = -1000.0f;
    for (int i = 2 * 1025; i < 2 * kFrame; ++i)
        data[(size_t) i] = 777.0f;

    fft.performRealOnlyInverseTransform (data.data());

    for (int n = 0; n < kFrame; ++n)
    {
        const auto expected = (float) (0.25 + std::cos (kTwoPiD * 64 * n / kFrame));
        ASSERT_NEAR (data[(size_t) n], expected, 1.0e-4f) << "sample " << n;
    }
}

//==============================================================================
TEST (SpectralFreezePrepare, SizesDoNotDependOnTheSampleRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto freeze = makePrepared (0xabcdu, rate);

        ASSERT_NE (freeze.fft, nullptr);
        EXPECT_EQ (freeze.fft->getSize(), kFrame);
        EXPECT_EQ (freeze.fftOrder, 11);
        EXPECT_EQ (freeze.fftSize, kFrame);
        EXPECT_EQ (freeze.hopSize, kHop);
        EXPECT_EQ (freeze.outputSize, kRing);

        EXPECT_EQ (freeze.window.size(), (size_t) kFrame);
        EXPECT_EQ (freeze.inputRing.size(), (size_t) kFrame);
        EXPECT_EQ (freeze.fftData.size(), (size_t) (2 * kFrame));
        EXPECT_EQ (freeze.magnitudes.size(), (size_t) kBins);
        EXPECT_EQ (freeze.phases.size(), (size_t) kBins);
        EXPECT_EQ (freeze.phaseSteps.size(), (size_t) kBins);
        EXPECT_EQ (freeze.outputRing.size(), (size_t) kRing);

        // A sinusoid at the centre of bin k turns k quarter-turns per hop.
        EXPECT_FLOAT_EQ (freeze.phaseSteps[0], 0.0f);
        EXPECT_FLOAT_EQ (freeze.phaseSteps[1], mv::kPi / 2.0f);
        EXPECT_FLOAT_EQ (freeze.phaseSteps[4], 2.0f * mv::kPi);
        EXPECT_FLOAT_EQ (freeze.phaseSteps[1024], 512.0f * mv::kPi);

        EXPECT_EQ (freeze.rngState, 0xabcdu);
        EXPECT_EQ (freeze.inputPos, 0);
        EXPECT_EQ (freeze.outputWritePos, 0);
        EXPECT_EQ (freeze.outputReadPos, 0);
        EXPECT_EQ (freeze.hopCountdown, 0);
        EXPECT_FALSE (freeze.active);
        EXPECT_FALSE (freeze.captureRequested);
    }
}

TEST (SpectralFreezePrepare, WindowIsASymmetricHannThatTouchesZeroAtBothEnds)
{
    const auto freeze = makePrepared();
    const auto& w = freeze.window;

    EXPECT_EQ (w[0], 0.0f);
    EXPECT_EQ (w[kFrame - 1], 0.0f);

    for (int i = 0; i < kFrame; ++i)
        ASSERT_NEAR (w[(size_t) i], w[(size_t) (kFrame - 1 - i)], 1.0e-6f) << "index " << i;

    // The peak of a 2047-interval Hann falls between 1023 and 1024: both just under 1.
    for (const int centre : { 1023, 1024 })
    {
        EXPECT_LT (w[(size_t) centre], 1.0f);
        EXPECT_GT (w[(size_t) centre], 0.999999f);
    }
    for (int i = 0; i < kFrame; ++i)
    {
        if (i == 1023 || i == 1024)
            continue;
        ASSERT_LT (w[(size_t) i], w[1023]) << "index " << i;
    }

    // A Hann over N - 1 intervals sums to (N - 1) / 2.
    double sum = 0.0;
    for (const float x : w)
        sum += x;
    EXPECT_NEAR (sum, 1023.5, 1.0e-3);
}

TEST (SpectralFreezePrepare, PreparingAgainReturnsToAFreshInstance)
{
    auto used = makePrepared (0x1111u);
    run (used, 3000, [] (int n) { return binSine (37.0, n); });
    requestFreeze (used);
    run (used, 2000, [] (int n) { return binSine (11.0, n); });

    used.prepare ({ 48000.0 });
    auto fresh = makePrepared (0x1111u);

    EXPECT_EQ (used.rngState, fresh.rngState);
    EXPECT_FALSE (used.active);
    EXPECT_FALSE (used.captureRequested);
    EXPECT_EQ (used.inputRing, fresh.inputRing);
    EXPECT_EQ (used.outputRing, fresh.outputRing);
    EXPECT_EQ (used.magnitudes, fresh.magnitudes);
    EXPECT_EQ (used.phases, fresh.phases);

    for (auto* f : { &used, &fresh })
    {
        run (*f, 2500, [] (int n) { return binSine (21.0, n); });
        requestFreeze (*f);
    }
    const auto a = run (used, 3000, [] (int) { return 0.0f; });
    const auto b = run (fresh, 3000, [] (int) { return 0.0f; });
    EXPECT_EQ (a, b);
}

//==============================================================================
TEST (SpectralFreezeProcess, InactiveInstancePassesItsInputThroughUntouched)
{
    const float inputs[] = { 0.25f,
                             -0.75f,
                             0.0f,
                             -0.0f,
                             1.0e-39f,
                             3.0e30f,
                             -1.0f,
                             std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity() };

    auto freeze = makePrepared();
    int count = 0;
    for (int repeat = 0; repeat < 300; ++repeat)
    {
        for (const float x : inputs)
        {
            const float y = freeze.processSample (x);
            ASSERT_EQ (std::memcmp (&x, &y, sizeof (float)), 0) << "input " << x;

            // ...and the sample is recorded just behind the write index.
            ++count;
            const int last = (freeze.inputPos + kFrame - 1) % kFrame;
            ASSERT_EQ (std::memcmp (&x, &freeze.inputRing[(size_t) last], sizeof (float)), 0);
        }
    }
    EXPECT_EQ (freeze.inputPos, count % kFrame);

    for (const float v : freeze.outputRing)
        ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (freeze.hopCountdown, 0);
    EXPECT_EQ (freeze.rngState, 0x1111u);
}

TEST (SpectralFreezeProcess, FirstSampleAfterACaptureIsSilentAndTheFlagIsConsumed)
{
    auto freeze = makePrepared();
    run (freeze, 3000, [] (int n) { return binSine (50.0, n); });
    requestFreeze (freeze);

    EXPECT_EQ (freeze.processSample (0.9f), 0.0f);
    EXPECT_FALSE (freeze.captureRequested);
    EXPECT_TRUE (freeze.active);

    // The captured spectrum is the sine's, not silence, so the next samples are not all 0.
    const auto out = run (freeze, 600, [] (int) { return 0.0f; });
    EXPECT_GT (peakAbs (out.data(), (int) out.size()), 0.01f);
}

TEST (SpectralFreezeProcess, CaptureReadsTheWindowFromOldestToNewestSample)
{
    struct Case
    {
        int frameIndex; // where the impulse sits in the captured frame, 0 = oldest
    };

    const Case cases[] = { { 1536 }, { 700 }, { 2000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frameIndex);
        auto freeze = makePrepared();

        // The capture runs on the call of sample 2999, which becomes the newest (index 2047).
        const int impulseAt = 2999 - (kFrame - 1 - c.frameIndex);
        run (freeze, 2999, [&] (int n) { return n == impulseAt ? 1.0f : 0.0f; });
        freeze.captureRequested = true;
        freeze.processSample (0.0f);

        // A windowed unit impulse at index i has a flat magnitude w[i] and the linear phase
        // -2 pi k i / 2048.
        const double weight = 0.5 - 0.5 * std::cos (kTwoPiD * c.frameIndex / (kFrame - 1));
        for (int k = 0; k < kBins; ++k)
        {
            const double phase = -kTwoPiD * k * c.frameIndex / kFrame;
            ASSERT_NEAR (freeze.magnitudes[(size_t) k], weight, 1.0e-5) << "bin " << k;
            ASSERT_NEAR (std::cos (freeze.phases[(size_t) k]), std::cos (phase), 1.0e-3) << "bin " << k;
            ASSERT_NEAR (std::sin (freeze.phases[(size_t) k]), std::sin (phase), 1.0e-3) << "bin " << k;
        }
    }
}

TEST (SpectralFreezeProcess, EachFrameTurnsEveryBinByItsStepPlusAtMostTinyJitter)
{
    auto freeze = makePrepared();
    run (freeze, 2999, [] (int n) { return binSine (25.0, n); });
    freeze.captureRequested = true;
    freeze.processSample (0.0f);

    // The phases are those of the capture now; the first frame runs on the next active sample.
    const auto captured = freeze.phases;
    freeze.active = true;
    freeze.processSample (0.0f);
    ASSERT_EQ (freeze.hopCountdown, kHop);

    float largest = 0.0f;
    for (int k = 0; k < kBins; ++k)
    {
        // Not wrapped into one turn: bin 1024 has moved on by 512 pi.
        const float drift = freeze.phases[(size_t) k] - (captured[(size_t) k] + freeze.phaseSteps[(size_t) k]);
        ASSERT_LE (std::fabs (drift), 0.015f + 2.0e-4f) << "bin " << k;
        largest = std::max (largest, std::fabs (drift));
    }
    EXPECT_GT (largest, 0.01f);
}

TEST (SpectralFreezeProcess, FramesStartOnTheCaptureSampleAndThenEvery512Samples)
{
    auto freeze = makePrepared();
    run (freeze, 2500, [] (int n) { return binSine (80.0, n); });
    requestFreeze (freeze);

    const uint32_t seed = freeze.rngState;
    int frames = 0;
    for (int j = 0; j < 5000; ++j)
    {
        const int writeBefore = freeze.outputWritePos;
        const int readBefore = freeze.outputReadPos;
        const uint32_t rngBefore = freeze.rngState;

        freeze.processSample (binSine (80.0, 2500 + j));

        const bool frameRan = freeze.rngState != rngBefore;
        ASSERT_EQ (frameRan, j % kHop == 0) << "sample " << j << " after the capture";
        if (frameRan)
        {
            ++frames;
            // A frame starts sounding at once: it is written where the next read happens.
            EXPECT_EQ (writeBefore, readBefore) << "sample " << j;
        }

        EXPECT_EQ (freeze.hopCountdown, kHop - j % kHop) << "sample " << j;
        EXPECT_EQ (freeze.outputWritePos, (frames * kHop) % kRing) << "sample " << j;

        // Each slot of the ring is read once and cleared behind the read.
        const int justRead = (freeze.outputReadPos + kRing - 1) % kRing;
        ASSERT_EQ (freeze.outputRing[(size_t) justRead], 0.0f) << "sample " << j;
    }
    EXPECT_EQ (frames, 10);

    // One jitter draw per bin per frame.
    uint32_t expected = seed;
    for (int i = 0; i < frames * kBins; ++i)
        mv::nextRandom (expected);
    EXPECT_EQ (freeze.rngState, expected);
}

TEST (SpectralFreezeProcess, SilenceCapturedOrNothingCapturedStaysSilent)
{
    struct Case
    {
        const char* name;
        bool capture;
    };

    const Case cases[] = { { "capture of an all-zero window", true }, { "active without any capture", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto freeze = makePrepared();
        run (freeze, 3000, [] (int) { return 0.0f; });
        freeze.captureRequested = c.capture;
        freeze.active = true;

        // Whatever arrives after the capture is recorded, never heard.
        const auto out = run (freeze, 10000, [] (int n) { return binSine (40.0, n); });
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0.0f) << "sample " << i;
        for (const float m : freeze.magnitudes)
            ASSERT_EQ (m, 0.0f);
    }
}

TEST (SpectralFreezeProcess, ANewCaptureDiscardsWhatTheRingStillHeld)
{
    auto freeze = makePrepared();
    run (freeze, 3000, [] (int n) { return binSine (60.0, n); });
    requestFreeze (freeze);

    // While the tone sounds the input falls silent for a whole frame; capturing that silence
    // must cut the tone at once rather than let the queued frames ring out.
    const auto tone = run (freeze, kFrame, [] (int) { return 0.0f; });
    ASSERT_GT (peakAbs (tone.data(), kFrame), 0.05f);

    // A capture in the middle of a hop restarts the frame timing as well.
    run (freeze, 300, [] (int) { return 0.0f; });
    freeze.captureRequested = true;
    EXPECT_EQ (freeze.processSample (0.0f), 0.0f);
    EXPECT_EQ (freeze.outputReadPos, 1);
    EXPECT_EQ (freeze.outputWritePos, kHop);
    EXPECT_EQ (freeze.hopCountdown, kHop);

    const auto after = run (freeze, 3000, [] (int) { return 0.0f; });
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ (after[i], 0.0f) << "sample " << i;
}

TEST (SpectralFreezeProcess, SameSeedRepeatsExactlyAndTheTwoChannelSeedsDiffer)
{
    const auto render = [] (uint32_t seed) {
        auto freeze = makePrepared (seed);
        run (freeze, 3000, [] (int n) { return binSine (33.5, n) + binSine (90.0, n, 0.2f); });
        requestFreeze (freeze);
        return run (freeze, 6000, [] (int n) { return binSine (7.0, n); });
    };

    const auto first = render (0x1111u);
    EXPECT_EQ (first, render (0x1111u));

    // Both start with the silent first sample; the jitter parts them within the first frame.
    const auto other = render (0x7777u);
    EXPECT_EQ (other[0], 0.0f);
    EXPECT_EQ (first[0], 0.0f);
    int firstDifference = -1;
    for (int i = 0; i < (int) first.size() && firstDifference < 0; ++i)
        if (first[(size_t) i] != other[(size_t) i])
            firstDifference = i;
    EXPECT_GE (firstDifference, 1);
    EXPECT_LT (firstDifference, kHop);
}

TEST (SpectralFreezeProcess, CapturedSineResynthesizesAsASteadyToneAtTheSamePitch)
{
    struct Case
    {
        const char* name;
        double cyclesPerFrame;
        int expectedBin;
    };

    // 1 kHz at 48 kHz is 42.67 cycles per 2048 samples: its energy gathers in bin 43.
    const Case cases[] = {
        { "sine centred on bin 100", 100.0, 100 },
        { "1 kHz at 48 kHz", 1000.0 * kFrame / 48000.0, 43 },
        { "sine centred on bin 700", 700.0, 700 },
    };

    constexpr float amplitude = 0.5f;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto freeze = makePrepared();
        run (freeze, 4096, [&] (int n) { return binSine (c.cyclesPerFrame, n, amplitude); });
        requestFreeze (freeze);

        // The live input goes silent; the frozen tone must carry on by itself.
        const auto out = run (freeze, 40000, [] (int) { return 0.0f; });

        for (const int start : { 8192, 20000, 37000 })
        {
            SCOPED_TRACE (start);
            EXPECT_EQ (peakBin (out.data() + start), c.expectedBin);

            // The frozen frame is the Hann-windowed sine, so the resynthesis swells and fades
            // with a Hann shape every 2048 samples; four frames overlap to 2, times 0.6667:
            // peaks of 4/3 A and an rms of A / sqrt 3, neither growing nor dying away.
            EXPECT_NEAR (rms (out.data() + start, kFrame), amplitude / std::sqrt (3.0f), 0.05f * amplitude);
            const float peak = peakAbs (out.data() + start, kFrame);
            EXPECT_GT (peak, 1.25f * amplitude);
            EXPECT_LT (peak, 1.4f * amplitude);
        }
    }
}

TEST (SpectralFreezeProcess, NonFiniteSampleInTheCaptureGivesSilenceUntilACleanCapture)
{
    struct Case
    {
        const char* name;
        float bad;
    };

    const Case cases[] = {
        { "NaN", std::numeric_limits<float>::quiet_NaN() },
        { "+inf", std::numeric_limits<float>::infinity() },
        { "-inf", -std::numeric_limits<float>::infinity() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto freeze = makePrepared();
        const auto input = [&] (int n) { return n == 2500 ? c.bad : binSine (100.0, n); };
        run (freeze, 3000, input);
        requestFreeze (freeze);

        const auto poisoned = run (freeze, 4000, [&] (int n) { return input (3000 + n); });
        for (size_t i = 0; i < poisoned.size(); ++i)
            ASSERT_EQ (poisoned[i], 0.0f) << "sample " << i;
        for (const float v : freeze.outputRing)
            ASSERT_TRUE (std::isfinite (v));

        // By now the bad sample has left the 2048-sample window: a new capture recovers the tone.
        freeze.captureRequested = true;
        const auto recovered = run (freeze, 12000, [&] (int n) { return input (7000 + n); });
        for (size_t i = 0; i < recovered.size(); ++i)
            ASSERT_TRUE (std::isfinite (recovered[i])) << "sample " << i;
        EXPECT_EQ (peakBin (recovered.data() + 8192), 100);
        EXPECT_GT (rms (recovered.data() + 8192, kFrame), 0.1f);
    }
}

//==============================================================================
// The next frame is prepared during the hop before it sounds: 129 slices of eight bins from the
// first sample of the hop on, the inverse transform alone at `transformAt`, then 128 slices of
// sixteen windowed samples, one slice per sample. Where the transform falls must not change a
// sample of the output, not even when nothing but the bins is prepared before the frame is due.
TEST (SpectralFreezeProcess, NextFrameIsPreparedOneSliceAPerSampleAndSoundsTheSame)
{
    constexpr int kBinSlices = 129;
    constexpr int kSlices = kBinSlices + 1 + 128;

    struct Case
    {
        int transformAt;
        bool preparedBeforeDue; // false: the transform and the windowing wait for the frame's sample
    };
    const Case cases[] = { { 160, true }, { 320, true }, { 383, true }, { 130, true }, { 1000, false } };

    std::vector<float> reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.transformAt);
        auto freeze = makePrepared();
        freeze.transformAt = c.transformAt;
        run (freeze, 2500, [] (int n) { return binSine (80.0, n) + binSine (301.0, n, 0.2f); });
        requestFreeze (freeze);

        std::vector<float> out;
        for (int j = 0; j < 4 * kHop; ++j)
        {
            const int stepBefore = freeze.nextStep;
            out.push_back (freeze.processSample (0.0f));
            const int samplesIntoHop = j % kHop;

            if (samplesIntoHop == 0)
            {
                // The frame's own sample finishes whatever is left and starts the next one afresh.
                ASSERT_EQ (freeze.nextStep, 0) << "sample " << j;
                if (j > 0 && c.preparedBeforeDue)
                {
                    ASSERT_EQ (stepBefore, kSlices) << "sample " << j;
                }
                continue;
            }

            ASSERT_LE (freeze.nextStep - stepBefore, 1) << "sample " << j;
            const bool transformed = stepBefore == kBinSlices && freeze.nextStep == kBinSlices + 1;
            ASSERT_EQ (transformed, samplesIntoHop == c.transformAt) << "sample " << j;
        }

        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ (out, reference);
    }
}
