/*
 * Checks the one-pole filter from DspCommon.h in three ways. It checks how setCutoff turns a
 * frequency and sample rate into the coefficient, including the cap near Nyquist and the 1 Hz
 * floor. It checks how process moves the state toward a held input. It checks that setCutoff and
 * reset each change only their own member.
 */
#include "DspCommon.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (OnePole, CutoffSetsTheCoefficient)
{
    struct Case
    {
        float hz;
        float sampleRate;
        float expectedCoeff; // exp (-2 pi f / sampleRate), worked out by hand
    };
    const Case cases[] = {
        { 200.0f, 48000.0f, 0.974160f },   // exp (-0.0261799)
        { 11200.0f, 48000.0f, 0.230829f }, // exp (-1.466077)
        { 600.0f, 44100.0f, 0.918066f },   // exp (-0.0854831)
        { 20000.0f, 20000.0f, 0.046016f }, // capped at 0.49 x 20000 = 9800 Hz: exp (-3.078761)
        { 9800.0f, 20000.0f, 0.046016f },
        { 0.5f, 48000.0f, 0.999869f }, // under 1 Hz counts as 1 Hz: exp (-0.000130900)
        { -50.0f, 48000.0f, 0.999869f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz at " << c.sampleRate);
        mv::OnePole filter;
        filter.setCutoff (c.hz, c.sampleRate);
        EXPECT_NEAR (filter.coeff, c.expectedCoeff, 2.0e-6f);
    }
}

TEST (OnePole, StepResponseApproachesTheInput)
{
    mv::OnePole filter;
    // A fresh filter has coefficient zero, which by the step values below makes process return its
    // input unchanged until a cutoff is set.
    EXPECT_EQ (filter.coeff, 0.0f);
    EXPECT_EQ (filter.state, 0.0f);

    filter.coeff = 0.75f;
    // Each step closes a quarter of the remaining gap: 0.25, 0.4375, 0.578125.
    EXPECT_FLOAT_EQ (filter.process (1.0f), 0.25f);
    EXPECT_FLOAT_EQ (filter.process (1.0f), 0.4375f);
    EXPECT_FLOAT_EQ (filter.process (1.0f), 0.578125f);
    EXPECT_FLOAT_EQ (filter.state, 0.578125f);

    // After 203 steps the gap is 0.75^203, far below the 1e-6 tolerance.
    for (int i = 0; i < 200; ++i)
        filter.process (1.0f);
    EXPECT_NEAR (filter.state, 1.0f, 1.0e-6f);
}

TEST (OnePole, CutoffAndResetTouchOnlyTheirOwnMember)
{
    mv::OnePole filter;
    filter.setCutoff (1000.0f, 48000.0f);
    filter.process (0.8f);
    const float stateBefore = filter.state;
    ASSERT_GT (stateBefore, 0.0f);

    // The state has to survive a cutoff change, so a cutoff moved while audio runs carries on from
    // the current output instead of jumping to zero.
    filter.setCutoff (5000.0f, 48000.0f);
    EXPECT_EQ (filter.state, stateBefore);

    const float coeffBefore = filter.coeff;
    // reset clears only the state, so the filter keeps its cutoff and needs no new setCutoff
    // afterwards.
    filter.reset();
    EXPECT_EQ (filter.state, 0.0f);
    EXPECT_EQ (filter.coeff, coeffBefore);
}
