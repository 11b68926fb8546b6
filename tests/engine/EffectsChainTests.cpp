// The chain as the engine runs it, and its two recursive stages on their own: bad values (NaN,
// infinities, huge and subnormal numbers) must never leave anything that circulates non-finite, and
// the sound must come back as if they had never been there.

#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Delay and reverb prepared and set as a busy chain sets them.
struct Lines
{
    mv::Delay delay;
    mv::Reverb reverb;
    float delayMix = 0.5f;

    Lines()
    {
        delay.prepare ({ kSampleRate });
        reverb.prepare ({ kSampleRate });
        delay.setParameters ({ false, 0.5, 40.0f, 0.35f, 0.6f, true, 1.0f, 120.0 });
        reverb.setParameters ({ 0.8f, 0.9f, 0.4f, 20.0f, 0.6f });
    }
};

// An engine with every stage of the effects chain busy and the output all wet.
std::unique_ptr<mv::Engine> busyEngine (float crushMix)
{
    auto engine = std::make_unique<mv::Engine>();
    engine->prepare ({ kSampleRate, 256 });
    auto snapshot = mv::defaultSnapshot();
    using P = mv::ParameterIndex;
    for (const auto& [index, value] : { std::pair { P::mix, 1.0f },
                                        { P::crushBits, 6.0f },
                                        { P::crushRate, 3.0f },
                                        { P::crushMix, crushMix },
                                        { P::delayTime, 40.0f },
                                        { P::delayFb, 0.35f },
                                        { P::delayTone, 0.6f },
                                        { P::delayMod, 1.0f },
                                        { P::delayMix, 0.5f },
                                        { P::revSize, 0.8f },
                                        { P::revDecay, 0.9f },
                                        { P::revDamp, 0.4f },
                                        { P::revShimmer, 0.6f } })
        snapshot[(size_t) index] = value;
    engine->setSettings (mv::settingsFor (snapshot, 120.0));
    return engine;
}

float sine (int channel, int n)
{
    const float hz = channel == 0 ? 220.0f : 330.0f;
    return 0.5f * std::sin (2.0f * mv::kPi * hz * (float) (n % 48000) / (float) kSampleRate);
}

bool finite (mv::StereoSample s) { return std::isfinite (s.left) && std::isfinite (s.right); }

bool linesAreFinite (const mv::Delay& delay, const mv::Reverb& reverb)
{
    for (int i = 0; i < delay.bufferLength; ++i)
        if (! std::isfinite (delay.bufferL[(size_t) i]) || ! std::isfinite (delay.bufferR[(size_t) i]))
            return false;
    for (const auto& line : reverb.lines)
        for (const float v : line)
            if (! std::isfinite (v) || std::fabs (v) > 1.6667f)
                return false;
    return true;
}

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

TEST (EffectsChain, BadInputNeverLeavesTheChainNonFinite)
{
    // The engine keeps bad values out of what it records and plays; the dry share of the output
    // passes the input on as it is, so only samples of a finite input must come out finite.
    constexpr int kBlock = 256;
    for (const float crushMix : { 0.0f, 0.7f })
    {
        for (const auto& bad : badValues)
        {
            SCOPED_TRACE (testing::Message() << bad.name << ", crush mix " << crushMix);
            auto chain = busyEngine (crushMix);
            auto clean = busyEngine (crushMix);
            float lastDifference = 0.0f;
            float loudestAfterBurst = 0.0f;
            std::vector<float> left (kBlock), right (kBlock), cleanLeft (kBlock), cleanRight (kBlock);
            for (int start = 0; start < kTotal; start += kBlock)
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    left[(size_t) i] = inputWithBurst (0, start + i, bad.value);
                    right[(size_t) i] = inputWithBurst (1, start + i, bad.value);
                    cleanLeft[(size_t) i] = sine (0, start + i);
                    cleanRight[(size_t) i] = sine (1, start + i);
                }
                chain->process (left.data(), right.data(), kBlock);
                clean->process (cleanLeft.data(), cleanRight.data(), kBlock);

                for (int i = 0; i < kBlock; ++i)
                {
                    const int n = start + i;
                    if (std::isfinite (inputWithBurst (0, n, bad.value)))
                    {
                        ASSERT_TRUE (finite ({ left[(size_t) i], right[(size_t) i] })) << "sample " << n;
                    }
                    if (n >= kTotal - 24000)
                    {
                        lastDifference = std::max ({ lastDifference, std::fabs (left[(size_t) i] - cleanLeft[(size_t) i]),
                                                     std::fabs (right[(size_t) i] - cleanRight[(size_t) i]) });
                        loudestAfterBurst = std::max (loudestAfterBurst, std::fabs (left[(size_t) i]));
                    }
                }
                if (start % 4096 == 0 || start == kBurstStart + kBurstLength)
                {
                    ASSERT_TRUE (linesAreFinite (chain->delay, chain->reverb)) << "block at " << start;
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
        Lines chain, clean;
        float lastDifference = 0.0f;
        for (int n = 0; n < kTotal; ++n)
        {
            const float inL = inputWithBurst (0, n, bad.value), inR = inputWithBurst (1, n, bad.value);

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
            ASSERT_TRUE (std::isfinite (chain.reverb.shimmerFeed)) << n;

            if (n % 4096 == 0 || n == kBurstStart + kBurstLength)
            {
                ASSERT_TRUE (linesAreFinite (chain.delay, chain.reverb)) << "sample " << n;
            }

            if (n >= kTotal - 24000)
                lastDifference = std::max ({ lastDifference, difference (delayed, cleanDelayed),
                                             difference (reverberated, cleanReverberated) });
        }
        EXPECT_LT (lastDifference, 1.0e-3f);
    }
}
