/*
 * Runs a stereo sine carrying a short burst of bad samples (NaN, infinities, huge values,
 * subnormals) through the crusher, the delay and the reverb, and checks that each stage's output
 * stays finite. It also checks that over the last half second the output matches a second chain
 * fed the clean sine to within 1e-3. Chain wires the three stages in series. The first test feeds
 * the chain sanitized input; the second puts raw input into the delay and the reverb side by side
 * and inspects their lines directly.
 */
#include "Crusher.h"
#include "Delay.h"
#include "Reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Crusher, delay and reverb wired as the processor wires them, with every stage's output kept.
struct Chain
{
    mv::Crusher crusher;
    mv::Delay delay;
    mv::Reverb reverb;
    // Passed as the delay's third argument on every call in both tests.
    float delayMix = 0.5f;

    struct Outputs
    {
        mv::StereoSample crushed, delayed, reverberated;
    };

    // A chain and its clean twin get identical parameters and start from identical prepared state,
    // so any later difference between them comes only from their input.
    explicit Chain (float crushMix)
    {
        crusher.reset();
        delay.prepare (kSampleRate);
        reverb.prepare (kSampleRate);
        crusher.setParameters ({ 6.0f, 3.0f, crushMix });
        delay.setParameters ({ false, 0.5, 40.0f, 0.35f, 0.6f, true, 1.0f, 120.0 });
        reverb.setParameters ({ 0.8f, 0.9f, 0.4f, 20.0f, 0.6f });
    }

    Outputs process (float inL, float inR) noexcept
    {
        Outputs out;
        out.crushed = crusher.process (inL, inR);
        out.delayed = delay.process (out.crushed.left, out.crushed.right, delayMix);
        out.reverberated = reverb.process (out.delayed.left, out.delayed.right);
        return out;
    }
};

float sine (int channel, int n)
{
    const float hz = channel == 0 ? 220.0f : 330.0f;
    // Wrapping n at 48000 keeps the float phase small enough to stay precise. 220 Hz and 330 Hz
    // both complete whole cycles in 48000 samples, so the wrap leaves no seam.
    return 0.5f * std::sin (2.0f * mv::kPi * hz * (float) (n % 48000) / (float) kSampleRate);
}

bool finite (mv::StereoSample s) { return std::isfinite (s.left) && std::isfinite (s.right); }

float difference (mv::StereoSample a, mv::StereoSample b)
{
    return std::max (std::fabs (a.left - b.left), std::fabs (a.right - b.right));
}

constexpr int kBurstStart = 12000;
constexpr int kBurstLength = 256;
constexpr int kTotal = 48000 * 6;

// The burst replaces every other sample of a sine with the bad value.
float inputWithBurst (int channel, int n, float bad)
{
    // Samples 12000 to 12255 are in the burst window, and only the even ones are bad, which gives
    // 128 bad samples each followed by a real one. The right channel gets the negated value.
    const bool inBurst = n >= kBurstStart && n < kBurstStart + kBurstLength && n % 2 == 0;
    return inBurst ? (channel == 0 ? bad : -bad) : sine (channel, n);
}

struct BadValue
{
    const char* name;
    float value;
};

const BadValue badValues[] = {
    { "NaN", kNaN },
    { "+Inf", kInf },
    { "-Inf", -kInf },
    { "1e30", 1.0e30f },
    { "-1e30", -1.0e30f },
    { "subnormal", 1.0e-40f },
    { "smallest subnormal", std::numeric_limits<float>::denorm_min() },
};

} // namespace

TEST (EffectsChain, BadGrainSumsNeverLeaveTheChainNonFinite)
{
    // The grain voices hand the chain their sum through sanitize, so this is what reaches the crusher.
    for (const float crushMix : { 0.0f, 0.7f })
    {
        for (const auto& bad : badValues)
        {
            SCOPED_TRACE (testing::Message() << bad.name << ", crush mix " << crushMix);
            // Fresh chains for every bad value and mix setting, so one case's leftover state
            // cannot hide another's.
            Chain chain (crushMix), clean (crushMix);
            float lastDifference = 0.0f;
            float loudestAfterBurst = 0.0f;
            for (int n = 0; n < kTotal; ++n)
            {
                const auto out = chain.process (mv::sanitize (inputWithBurst (0, n, bad.value)),
                                                mv::sanitize (inputWithBurst (1, n, bad.value)));
                const auto reference = clean.process (sine (0, n), sine (1, n));

                ASSERT_TRUE (finite (out.crushed)) << "crusher, sample " << n;
                ASSERT_TRUE (finite (out.delayed)) << "delay, sample " << n;
                ASSERT_TRUE (finite (out.reverberated)) << "reverb, sample " << n;

                // kTotal - 24000 is sample 264000, the last 0.5 s. That is about five seconds
                // after the burst ended at sample 12256.
                if (n >= kTotal - 24000)
                {
                    lastDifference = std::max ({ lastDifference, difference (out.crushed, reference.crushed),
                                                 difference (out.delayed, reference.delayed),
                                                 difference (out.reverberated, reference.reverberated) });
                    // Only the left outputs of the delay and the reverb are watched for loudness.
                    loudestAfterBurst = std::max (
                        { loudestAfterBurst, std::fabs (out.delayed.left), std::fabs (out.reverberated.left) });
                }
            }
            // Half a second before the end the chain sounds as if the burst had never happened.
            EXPECT_LT (lastDifference, 1.0e-3f);
            EXPECT_LT (loudestAfterBurst, 2.0f);
        }
    }
}

TEST (EffectsChain, NonFiniteInputNeverEntersTheDelayOrReverbLines)
{
    // Straight into the two recursive stages, without the sanitize in front of them.
    for (const auto& bad : badValues)
    {
        SCOPED_TRACE (bad.name);
        Chain chain (0.5f), clean (0.5f);
        float lastDifference = 0.0f;
        for (int n = 0; n < kTotal; ++n)
        {
            const float inL = inputWithBurst (0, n, bad.value), inR = inputWithBurst (1, n, bad.value);

            // Both recursive stages take the same raw input in parallel here rather than in
            // series, so each is tested on unsanitized values.
            const auto delayed = chain.delay.process (inL, inR, chain.delayMix);
            const auto reverberated = chain.reverb.process (inL, inR);
            const auto cleanDelayed = clean.delay.process (sine (0, n), sine (1, n), clean.delayMix);
            const auto cleanReverberated = clean.reverb.process (sine (0, n), sine (1, n));

            // The dry share of the delay passes the input on; everything recursive stays finite.
            if (std::isfinite (inL) && std::isfinite (inR))
            {
                ASSERT_TRUE (finite (delayed)) << "delay, sample " << n;
            }
            ASSERT_TRUE (finite (reverberated)) << "reverb, sample " << n;
            // The reverb's shimmer feed is internal state, checked on every sample so that a bad
            // value surfacing there is caught at once.
            ASSERT_TRUE (std::isfinite (chain.reverb.shimmerFeed)) << n;

            // The lines are scanned every 4096 samples and at sample 12256, the first sample after
            // the burst, so bad values written during the burst are caught before they could
            // decay.
            if (n % 4096 == 0 || n == kBurstStart + kBurstLength)
            {
                for (int i = 0; i < chain.delay.bufferLength; ++i)
                    ASSERT_TRUE (std::isfinite (chain.delay.bufferL[(size_t) i])
                                 && std::isfinite (chain.delay.bufferR[(size_t) i]))
                        << "delay line at " << i << ", sample " << n;
                for (const auto& line : chain.reverb.lines)
                    for (const float v : line)
                        ASSERT_TRUE (std::isfinite (v) && std::fabs (v) <= 1.6667f) << "reverb line, sample " << n;
            }

            // The same last-half-second window as the first test, here covering only the delay and
            // the reverb.
            if (n >= kTotal - 24000)
                lastDifference = std::max ({ lastDifference, difference (delayed, cleanDelayed),
                                             difference (reverberated, cleanReverberated) });
        }
        EXPECT_LT (lastDifference, 1.0e-3f);
    }
}
