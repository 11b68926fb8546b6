// The engine's four levels ramp as the framework's linear smoothed value did when the processor
// used it, value for value: the first preparation ramps up from 0, a target it already has does
// not restart a ramp, a new preparation jumps to the targets; and the output gain's decibels give
// the framework's factors. Saved renders and hosts' sessions depend on every one of those values.

#include "Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST (LinearRamp, GivesTheFrameworksLinearSmoothedValuesExactly)
{
    // (rate, then a list of: a target (or a new preparation, as NaN) and how many samples to take).
    struct Step
    {
        float target;
        int samples;
    };
    struct Case
    {
        double sampleRate;
        std::vector<Step> steps;
    };
    const float prepareAgain = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 48000.0, { { 0.5f, 2000 }, { 1.0f, 480 }, { 1.0f, 700 }, { 0.2f, 10 }, { prepareAgain, 0 }, { 0.9f, 1200 } } },
        { 44100.0, { { 0.3f, 100 }, { 0.3f, 100 }, { 0.7f, 50 }, { 0.1f, 2000 }, { -0.4f, 881 }, { -0.4f, 3 } } },
        { 22050.0, { { 1.0f, 441 }, { 0.0f, 1 }, { 0.5f, 440 }, { 0.5f, 10 }, { 0.25f, 500 } } },
        { 50.0, { { 1.0f, 3 }, { 0.0f, 3 } } }, // a ramp of no whole sample: the value jumps
        { 96000.0, { { 1.0f, 1919 }, { 1.0f, 1 }, { 1.0f, 5 }, { 0.3333f, 1920 }, { 0.3334f, 7 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> framework { 0.0f };
        mv::LinearRamp ramp;
        framework.reset (c.sampleRate, mv::Engine::kRampSeconds);
        ramp.prepare (c.sampleRate, mv::Engine::kRampSeconds);

        int sample = 0;
        for (const auto& step : c.steps)
        {
            if (std::isnan (step.target))
            {
                framework.reset (c.sampleRate, mv::Engine::kRampSeconds);
                ramp.prepare (c.sampleRate, mv::Engine::kRampSeconds);
                EXPECT_EQ (ramp.value(), framework.getCurrentValue());
                continue;
            }
            framework.setTargetValue (step.target);
            ramp.setTarget (step.target);
            for (int i = 0; i < step.samples; ++i, ++sample)
            {
                const float expected = framework.getNextValue();
                const float actual = ramp.next();
                ASSERT_EQ (std::memcmp (&expected, &actual, sizeof (float)), 0)
                    << "sample " << sample << ": " << actual << " where the framework gives " << expected;
                ASSERT_EQ (ramp.isRamping(), framework.isSmoothing()) << "sample " << sample;
            }
        }
    }
}

TEST (LinearRamp, OutputGainIsTheFrameworksDecibels)
{
    auto snapshot = mv::defaultSnapshot();
    for (float decibels = -101.0f; decibels <= 12.0f; decibels += 0.05f)
    {
        snapshot[(size_t) mv::ParameterIndex::outGain] = decibels;
        const float expected = juce::Decibels::decibelsToGain (decibels, -100.0f);
        const float actual = mv::settingsFor (snapshot, 120.0).outGain;
        ASSERT_EQ (std::memcmp (&expected, &actual, sizeof (float)), 0) << decibels << " dB";
    }
}
