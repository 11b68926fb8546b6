/*
 * Checks the preset table against the processor. It confirms each preset's name and the number of
 * parameter pairs it lists, and that every listed value names a real parameter and sits on that
 * parameter's grid. It also checks that applying a preset writes only its listed pairs, with one
 * host notification per pair, and that out-of-range indices do nothing. Each test builds its own
 * processor and reads and writes parameters through the mvtest helpers.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
// Counts only parameter-change callbacks, so the last test can compare applyPreset's notifications
// with a preset's pair count.
struct NotificationCounter : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST (Presets, NamesAndPairCounts)
{
    struct Case
    {
        const char* name;
        size_t pairs;
    };
    const Case expected[] = {
        { "Init", 25 },           { "Endless Shimmer Pad", 21 }, { "Frozen Spectra", 15 },
        { "Glitch Stutter", 20 }, { "Octave Choir", 14 },         { "Reverse Swells", 14 },
    };

    const auto& list = mv::presets();
    // presets() must hand back the same object on every call, so the reference kept in list stays
    // valid for the loop.
    EXPECT_EQ (&list, &mv::presets());
    ASSERT_EQ (list.size(), std::size (expected));
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_STREQ (list[i].name, expected[i].name);
        EXPECT_EQ (list[i].values.size(), expected[i].pairs) << expected[i].name;
        // findPreset gives the position in list order, so each expected name must map back to its
        // own index.
        EXPECT_EQ (mv::findPreset (expected[i].name), (int) i);
    }
    EXPECT_EQ (mv::findPreset ("No Such Preset"), -1);
}

TEST (Presets, EveryValueNamesAParameterAndLiesOnItsGrid)
{
    MistvaleProcessor processor;
    for (const auto& preset : mv::presets())
        for (const auto& [id, value] : preset.values)
        {
            auto* parameter = processor.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << preset.name << " " << id;
            // A value off the parameter's range or step comes back from the round trip through
            // 0..1 moved by more than 1e-4.
            EXPECT_NEAR (parameter->convertFrom0to1 (parameter->convertTo0to1 (value)), value, 1.0e-4f) << preset.name << " " << id;
        }
}

TEST (Presets, InitLeavesUnlistedParametersAlone)
{
    MistvaleProcessor processor;
    mvtest::setParameter (processor, "delayTime", 900.0f);
    mvtest::setParameter (processor, "mix", 0.1f);
    mv::applyPreset (processor.parameters, mv::findPreset ("Init"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayTime"), 900.0f);
    // Init lists mix but not delayTime: mix returns to 0.5 while delayTime keeps the 900 set
    // above.
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 0.5f);
}

TEST (Presets, ApplySetsExactlyTheListedPairs)
{
    MistvaleProcessor processor;
    mvtest::setParameter (processor, "position", 0.9f);
    mvtest::setParameter (processor, "pitch", -5.0f);
    mvtest::setParameter (processor, "delayTime", 700.0f);
    mvtest::setParameter (processor, "delayFb", 0.1f);

    mv::applyPreset (processor.parameters, mv::findPreset ("Frozen Spectra"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "freezeMode"), 2.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "scanRate"), 1.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayMix"), 0.15f);
    // Frozen Spectra lists none of position, pitch, delayTime or delayFb, so all four keep their
    // earlier values.
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "position"), 0.9f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "pitch"), -5.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayTime"), 700.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayFb"), 0.1f);

    mv::applyPreset (processor.parameters, mv::findPreset ("Glitch Stutter"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayDiv"), 6.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delaySync"), 1.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayPing"), 1.0f);

    mv::applyPreset (processor.parameters, mv::findPreset ("Octave Choir"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "pitch"), 12.0f);
    // The normalised value is checked as well as the plain one, so a change to pitch's range or
    // skew shows up here.
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("pitch")->getValue(), 0.75f);
}

TEST (Presets, HostIsNotifiedOncePerPairAndApplyingTwiceChangesNothingMore)
{
    MistvaleProcessor processor;
    NotificationCounter counter;
    processor.addListener (&counter);

    const int index = mv::findPreset ("Reverse Swells");
    mv::applyPreset (processor.parameters, index);
    // Reverse Swells lists 14 pairs, and each one notifies once.
    EXPECT_EQ (counter.changes, 14);
    std::vector<float> once;
    for (auto* parameter : processor.getParameters())
        once.push_back (parameter->getValue());

    // Every pair notifies again, although no value differs now.
    mv::applyPreset (processor.parameters, index);
    EXPECT_EQ (counter.changes, 28);
    std::vector<float> twice;
    for (auto* parameter : processor.getParameters())
        twice.push_back (parameter->getValue());
    EXPECT_EQ (once, twice);

    // With six presets, index 6 is one past the end; none of these indices may notify.
    for (int invalid : { -1, 6, 100 })
        mv::applyPreset (processor.parameters, invalid);
    EXPECT_EQ (counter.changes, 28);
    processor.removeListener (&counter);
}
