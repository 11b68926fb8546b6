// What both tools share for setting the effect: the changes --at asks for, in the order they fall due.

#include "ProcessorSettings.h"

#include <gtest/gtest.h>

TEST (TimedChanges, FallDueInTimeOrderAndAtTheSameSampleInCommandLineOrder)
{
    // Each change's value is its place on the command line.
    const juce::StringArray texts { "2:a=0", "0.5:b=1", "2:c=2", "0:d=3", "0.5:e=4", "0.0004:f=5", "1e-3:g=6" };
    const auto changes = toolkit::parseTimedChanges (texts, 1000.0, [] (const juce::String& assignment) {
        return toolkit::ParameterChange { nullptr, assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue() };
    });

    struct Expected
    {
        juce::int64 sample;
        float place;
    };
    const Expected expected[] = { { 0, 3 }, { 0, 5 }, { 1, 6 }, { 500, 1 }, { 500, 4 }, { 2000, 0 }, { 2000, 2 } };

    ASSERT_EQ (changes.size(), std::size (expected));
    for (size_t i = 0; i < changes.size(); ++i)
    {
        EXPECT_EQ (changes[i].sample, expected[i].sample) << i;
        EXPECT_EQ (changes[i].change.normalised, expected[i].place) << i;
        EXPECT_EQ (changes[i].text, texts[(int) expected[i].place]) << i;
    }
}
