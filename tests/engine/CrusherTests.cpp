#include "Crusher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

mv::Crusher makeCrusher (float crushBits, float crushRate, float crushMix)
{
    mv::Crusher crusher;
    crusher.reset();
    crusher.setParameters ({ crushBits, crushRate, crushMix });
    return crusher;
}

} // namespace

TEST (Crusher, RoundsToTheGridWithHalvesAwayFromZero)
{
    struct Case
    {
        float crushBits;
        float input;
        float expected;
    };

    // At 1 bit the grid has two steps per unit: multiples of 0.5.
    const Case cases[] = {
        { 1.0f, 0.3f, 0.5f },
        { 1.0f, 0.2f, 0.0f },
        { 1.0f, 0.25f, 0.5f },
        { 1.0f, 0.75f, 1.0f },
        { 1.0f, 1.7f, 1.5f }, // beyond full scale: nothing is clipped
        { 1.0f, 0.0f, 0.0f },
        { 2.0f, 0.3f, 0.25f },       // four steps per unit
        { 2.0f, 0.125f, 0.25f },     // exactly half a step
        { 1.5f, 0.5f, 0.35355339f }, // 2^1.5 steps: round (1.414) = 1, 1 / 2.828
        { 0.0f, 0.3f, 0.5f },        // below 1 bit acts as 1 bit
        { -4.0f, 0.2f, 0.0f },
        { 20.0f, 0.3f, 19661.0f / 65536.0f }, // above 16 bits acts as 16 bits: round (19660.8)
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "bits " << c.crushBits << " input " << c.input);
        auto crusher = makeCrusher (c.crushBits, 1.0f, 1.0f);
        // The right channel gets the mirrored value: rounding is symmetric about zero.
        const auto out = crusher.process (c.input, -c.input);
        EXPECT_FLOAT_EQ (out.left, c.expected);
        EXPECT_FLOAT_EQ (out.right, -c.expected);
    }
}

TEST (Crusher, SixteenBitsMovesValuesByAtMostHalfAStep)
{
    auto crusher = makeCrusher (16.0f, 1.0f, 1.0f);
    float largestMove = 0.0f;
    for (int i = -20000; i <= 20000; ++i)
    {
        const float input = (float) i * 0.0000731f;
        const auto out = crusher.process (input, input * 0.5f);
        EXPECT_LE (std::fabs (out.left - input), 1.0f / 131072.0f) << input;
        EXPECT_LE (std::fabs (out.right - input * 0.5f), 1.0f / 131072.0f) << input;
        largestMove = std::max (largestMove, std::fabs (out.left - input));
    }
    // The grid really is applied: some values do move by nearly half a step.
    EXPECT_GT (largestMove, 0.9f / 131072.0f);
}

TEST (Crusher, HoldsEachQuantisedValueForTheDownsampleCount)
{
    struct Case
    {
        float crushRate;
        int expectedHold;
    };
    const Case cases[] = { { 1.0f, 1 }, { 4.0f, 4 }, { 50.0f, 50 }, { 4.9f, 4 }, { 0.0f, 1 }, { -3.0f, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "crushRate " << c.crushRate);
        auto crusher = makeCrusher (16.0f, c.crushRate, 1.0f);

        // Every input lies on the 16-bit grid and differs from the others, so each output
        // names the input sample it was taken from.
        for (int n = 0; n < 200; ++n)
        {
            const auto input = [] (int k) { return (float) (k + 1) / 1024.0f; };
            const auto out = crusher.process (input (n), -input (n));
            const int source = n - n % c.expectedHold;
            ASSERT_EQ (out.left, input (source)) << "sample " << n;
            ASSERT_EQ (out.right, -input (source)) << "sample " << n;
        }
    }
}

TEST (Crusher, NewRateWaitsForTheRunningHold)
{
    auto crusher = makeCrusher (16.0f, 50.0f, 1.0f);
    std::vector<float> out;
    for (int n = 0; n < 70; ++n)
    {
        if (n == 10)
            crusher.setParameters ({ 16.0f, 4.0f, 1.0f });
        out.push_back (crusher.process ((float) (n + 1) / 1024.0f, 0.0f).left);
    }

    // The hold started at sample 0 runs its 50 samples; only then does the 4-sample rate apply.
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ (out[(size_t) n], 1.0f / 1024.0f) << n;
    for (int n = 50; n < 70; ++n)
        EXPECT_EQ (out[(size_t) n], (float) (n - (n - 50) % 4 + 1) / 1024.0f) << n;
}

TEST (Crusher, ResetRestartsTheHoldButKeepsTheSettings)
{
    auto crusher = makeCrusher (3.0f, 50.0f, 0.6f);
    for (int n = 0; n < 10; ++n)
        crusher.process (0.4f, -0.4f);

    crusher.reset();
    EXPECT_EQ (crusher.heldL, 0.0f);
    EXPECT_EQ (crusher.heldR, 0.0f);
    EXPECT_EQ (crusher.holdCountdown, 0);
    EXPECT_EQ (crusher.levels, 8.0f);
    EXPECT_EQ (crusher.holdSamples, 50);
    EXPECT_FLOAT_EQ (crusher.amount, 0.6f);

    // The first sample after a reset is quantised at once instead of finishing the old hold.
    const auto out = crusher.process (0.2f, 0.2f);
    EXPECT_FLOAT_EQ (out.left, 0.2f + 0.6f * (0.25f - 0.2f));
}

TEST (Crusher, MixBlendsInputAndHeldValue)
{
    struct Case
    {
        float crushMix;
        float expected; // for an input of 0.3 at 1 bit, whose held value is 0.5
    };
    const Case cases[] = {
        { 0.0f, 0.3f }, { 1.0f, 0.5f }, { 0.5f, 0.4f }, { -0.5f, 0.3f }, { 1.5f, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "crushMix " << c.crushMix);
        auto crusher = makeCrusher (1.0f, 1.0f, c.crushMix);
        EXPECT_FLOAT_EQ (crusher.process (0.3f, 0.3f).left, c.expected);
    }
}

TEST (Crusher, MixAtTheEndsIsExact)
{
    auto dry = makeCrusher (4.0f, 3.0f, 0.0f);
    auto wet = makeCrusher (4.0f, 3.0f, 1.0f);
    for (int n = 0; n < 300; ++n)
    {
        // Includes values far below the grid and beyond full scale.
        const float input = std::sin ((float) n * 0.37f) * std::pow (10.0f, (float) (n % 13) - 9.0f);
        const auto outDry = dry.process (input, -input);
        ASSERT_EQ (outDry.left, input) << n;
        ASSERT_EQ (outDry.right, -input) << n;

        const auto outWet = wet.process (input, -input);
        ASSERT_EQ (outWet.left, wet.heldL) << n;
        ASSERT_EQ (outWet.right, wet.heldR) << n;
        ASSERT_EQ (std::fmod (wet.heldL * 16.0f, 1.0f), 0.0f) << "held value off the 4-bit grid at " << n;
    }
}

TEST (Crusher, HoldKeepsRunningWhileTheMixIsZero)
{
    auto crusher = makeCrusher (1.0f, 4.0f, 0.0f);
    EXPECT_EQ (crusher.process (0.3f, 0.3f).left, 0.3f); // quantises 0.5 but passes the input
    EXPECT_EQ (crusher.process (0.9f, 0.9f).left, 0.9f);

    crusher.setParameters ({ 1.0f, 4.0f, 1.0f });
    // Samples 2 and 3 still belong to the hold that started on sample 0.
    EXPECT_EQ (crusher.process (0.9f, 0.9f).left, 0.5f);
    EXPECT_EQ (crusher.process (0.9f, 0.9f).left, 0.5f);
    EXPECT_EQ (crusher.process (0.9f, 0.9f).left, 1.0f);
}
