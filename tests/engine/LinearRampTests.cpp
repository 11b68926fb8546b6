// The ramp of the engine's four levels on its own: how many samples it takes where its time is not
// a whole number of samples. (tests/plugin/LinearRampTests.cpp holds it to the framework's smoother
// value for value.)

#include "Engine.h"
#include "LinearRamp.h"

#include <gtest/gtest.h>

TEST (LinearRamp, TakesTheWholeSamplesOfItsTimeAtRatesWhereTheyAreNotWhole)
{
    // 20 ms is a whole number of samples only at rates divisible by 50. Elsewhere the ramp takes
    // the whole samples in it, the fraction dropped, as the framework's smoother counts them (at
    // 11025 Hz, 220), and lands on the target at the last of them.
    struct Case
    {
        double sampleRate;
        int samples;
    };
    const Case cases[] = {
        { 11025.0, 220 },  // 220.5
        { 12345.0, 246 },  // 246.9
        { 33075.0, 661 },  // 661.5
        { 44101.0, 882 },  // 882.02
        { 24999.0, 499 },  // 499.98
        { 88200.0, 1764 }, // whole
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        mv::LinearRamp ramp;
        ramp.prepare (c.sampleRate, mv::Engine::kRampSeconds);
        ramp.setTarget (1.0f);

        float previous = 0.0f;
        for (int sample = 1; sample < c.samples; ++sample)
        {
            const float value = ramp.next();
            ASSERT_GT (value, previous) << "sample " << sample;
            ASSERT_LT (value, 1.0f) << "sample " << sample;
            ASSERT_TRUE (ramp.isRamping()) << "sample " << sample;
            previous = value;
        }
        EXPECT_EQ (ramp.next(), 1.0f);
        EXPECT_FALSE (ramp.isRamping());
        EXPECT_EQ (ramp.next(), 1.0f);
    }
}
