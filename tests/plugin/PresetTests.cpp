/*
 * Checks the preset table from mv::presets() against fixed expectations: its names and order,
 * every stored pair, and how findPreset maps names to list positions. Every stored value must name
 * a real parameter of a fresh processor and survive a round trip through that parameter's
 * normalised form. applyPreset is checked on a live processor: it writes the listed pairs, leaves
 * every other parameter where it was, sends one host notification per pair even when nothing
 * changes, and ignores indices outside the list.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using mv::MistvaleProcessor;

namespace
{
// Counts only per-parameter change callbacks; audioProcessorChanged is left empty, so the count
// equals the number of parameter writes that reached the listener.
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
    // Order matters: entry i is checked against list position i and against the index findPreset
    // returns for its name.
    const Case expected[] = {
        { "Init", 25 },           { "Endless Shimmer Pad", 21 }, { "Frozen Spectra", 15 },
        { "Glitch Stutter", 20 }, { "Octave Choir", 14 },        { "Reverse Swells", 14 },
    };

    const auto& list = mv::presets();
    // Both calls must yield the same object, so a reference to the list stays valid across calls.
    EXPECT_EQ (&list, &mv::presets());
    ASSERT_EQ (list.size(), std::size (expected));
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_STREQ (list[i].name, expected[i].name);
        EXPECT_EQ (list[i].values.size(), expected[i].pairs) << expected[i].name;
        // findPreset must return each name's position in the list, cast because size_t and int are
        // compared.
        EXPECT_EQ (mv::findPreset (expected[i].name), (int) i);
    }
    // A name not in the list yields -1, which applyPreset must then treat as an invalid index.
    EXPECT_EQ (mv::findPreset ("No Such Preset"), -1);
}

TEST (Presets, EveryValueNamesAParameterAndLiesOnItsGrid)
{
    MistvaleProcessor processor;
    for (const auto& preset : mv::presets())
        for (const auto& [id, value] : preset.values)
        {
            // A misspelt ID makes getParameter return null; ASSERT stops the test there rather
            // than dereferencing it below.
            auto* parameter = processor.parameters.getParameter (id);
            ASSERT_NE (parameter, nullptr) << preset.name << " " << id;
            // The round trip clamps to the parameter's range and snaps to its step, so a value out
            // of range or off the step comes back different and fails the 1e-4 tolerance.
            EXPECT_NEAR (parameter->convertFrom0to1 (parameter->convertTo0to1 (value)), value, 1.0e-4f)
                << preset.name << " " << id;
        }
}

TEST (Presets, InitLeavesUnlistedParametersAlone)
{
    MistvaleProcessor processor;
    // Both parameters are moved away from their preset values first: delayTime is not listed in
    // Init and must keep 900, while mix is listed and must return to 0.5.
    mvtest::setParameter (processor, "delayTime", 900.0f);
    mvtest::setParameter (processor, "mix", 0.1f);
    mv::applyPreset (processor.parameters, mv::findPreset ("Init"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayTime"), 900.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 0.5f);
}

TEST (Presets, ApplySetsExactlyTheListedPairs)
{
    MistvaleProcessor processor;
    // None of these four IDs appears in Frozen Spectra's pairs, so each must still hold the value
    // set here after the preset is applied.
    mvtest::setParameter (processor, "position", 0.9f);
    mvtest::setParameter (processor, "pitch", -5.0f);
    mvtest::setParameter (processor, "delayTime", 700.0f);
    mvtest::setParameter (processor, "delayFb", 0.1f);

    mv::applyPreset (processor.parameters, mv::findPreset ("Frozen Spectra"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "freezeMode"), 2.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "scanRate"), 1.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayMix"), 0.15f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "position"), 0.9f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "pitch"), -5.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayTime"), 700.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayFb"), 0.1f);

    // Applied on top of Frozen Spectra, so the checked pairs come from Glitch Stutter alone.
    mv::applyPreset (processor.parameters, mv::findPreset ("Glitch Stutter"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayDiv"), 6.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delaySync"), 1.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayPing"), 1.0f);

    mv::applyPreset (processor.parameters, mv::findPreset ("Octave Choir"));
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "pitch"), 12.0f);
    // Checks the normalised value as well: 12 must be stored as 0.75, which pins the pitch
    // parameter's range mapping and not only its plain value.
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("pitch")->getValue(), 0.75f);
}

TEST (Presets, HostIsNotifiedOncePerPairAndApplyingTwiceChangesNothingMore)
{
    MistvaleProcessor processor;
    NotificationCounter counter;
    // Registered before the first apply so that every notification from both applies is counted.
    processor.addListener (&counter);

    const int index = mv::findPreset ("Reverse Swells");
    mv::applyPreset (processor.parameters, index);
    // Reverse Swells holds 14 pairs, one notification each.
    EXPECT_EQ (counter.changes, 14);
    std::vector<float> once;
    for (auto* parameter : processor.getParameters())
        once.push_back (parameter->getValue());

    // Every pair notifies again, although no value differs now.
    mv::applyPreset (processor.parameters, index);
    // The count rises by another 14, to 28, although every parameter already holds its preset
    // value.
    EXPECT_EQ (counter.changes, 28);
    std::vector<float> twice;
    for (auto* parameter : processor.getParameters())
        twice.push_back (parameter->getValue());
    // The second apply leaves every parameter's normalised value identical to the first.
    EXPECT_EQ (once, twice);

    // With six presets the valid indices are 0 to 5; -1 and 6 lie just outside that range and 100
    // far beyond it, and none may notify.
    for (int invalid : { -1, 6, 100 })
        mv::applyPreset (processor.parameters, invalid);
    EXPECT_EQ (counter.changes, 28);
    // counter is destroyed before processor, so it is removed here to leave no dangling listener
    // pointer.
    processor.removeListener (&counter);
}

// Every pair of every preset, in stored order, written out here rather than read from the code.
TEST (Presets, EveryPresetHoldsExactlyItsPairs)
{
    using Pairs = std::vector<std::pair<const char*, float>>;
    struct Case
    {
        const char* name;
        Pairs pairs;
    };
    // clang-format off
    const Case expected[] = {
        { "Init",
          { { "mix", 0.5f }, { "position", 0.5f }, { "spray", 0.12f }, { "grainSize", 80.0f }, { "density", 40.0f },
            { "pitch", 0.0f }, { "pitchSpray", 0.0f }, { "reverse", 0.0f }, { "spread", 0.6f }, { "shimmer", 0.0f },
            { "scan", 0.0f }, { "scanSync", 0.0f }, { "grainShape", 0.0f }, { "freezeMode", 0.0f }, { "crushBits", 16.0f },
            { "crushRate", 1.0f }, { "crushMix", 0.0f }, { "delaySync", 0.0f }, { "delayFb", 0.4f }, { "delayMix", 0.3f },
            { "revSize", 0.6f }, { "revDecay", 0.7f }, { "revShimmer", 0.0f }, { "revMix", 0.4f }, { "outGain", 0.0f } } },
        { "Endless Shimmer Pad",
          { { "mix", 0.85f }, { "position", 0.55f }, { "spray", 0.25f }, { "grainSize", 150.0f }, { "density", 60.0f },
            { "pitch", 0.0f }, { "pitchSpray", 0.3f }, { "reverse", 0.0f }, { "spread", 0.9f }, { "shimmer", 0.5f },
            { "grainShape", 2.0f }, { "freezeMode", 1.0f }, { "scan", 0.3f }, { "scanSync", 1.0f }, { "scanRate", 0.0f },
            { "delayMix", 0.2f }, { "revSize", 0.9f }, { "revDecay", 0.9f }, { "revDamp", 0.45f }, { "revShimmer", 0.5f },
            { "revMix", 0.55f } } },
        { "Frozen Spectra",
          { { "mix", 0.85f }, { "density", 40.0f }, { "grainSize", 120.0f }, { "grainShape", 2.0f }, { "freezeMode", 2.0f },
            { "spread", 0.8f }, { "shimmer", 0.3f }, { "scan", 0.2f }, { "scanSync", 1.0f }, { "scanRate", 1.0f },
            { "revSize", 0.85f }, { "revDecay", 0.85f }, { "revShimmer", 0.4f }, { "revMix", 0.5f }, { "delayMix", 0.15f } } },
        { "Glitch Stutter",
          { { "mix", 0.8f }, { "position", 0.8f }, { "spray", 0.4f }, { "grainSize", 25.0f }, { "density", 90.0f },
            { "pitch", 0.0f }, { "pitchSpray", 1.0f }, { "reverse", 0.4f }, { "spread", 0.8f }, { "grainShape", 3.0f },
            { "freezeMode", 0.0f }, { "crushBits", 5.0f }, { "crushRate", 6.0f }, { "crushMix", 0.7f }, { "delaySync", 1.0f },
            { "delayDiv", 6.0f }, { "delayFb", 0.5f }, { "delayPing", 1.0f }, { "delayMix", 0.4f }, { "revMix", 0.25f } } },
        { "Octave Choir",
          { { "mix", 0.75f }, { "position", 0.6f }, { "grainSize", 110.0f }, { "density", 55.0f }, { "pitch", 12.0f },
            { "pitchSpray", 0.5f }, { "spread", 1.0f }, { "shimmer", 0.2f }, { "grainShape", 2.0f }, { "freezeMode", 0.0f },
            { "revSize", 0.8f }, { "revDecay", 0.8f }, { "revShimmer", 0.2f }, { "revMix", 0.5f } } },
        { "Reverse Swells",
          { { "mix", 0.8f }, { "position", 0.35f }, { "spray", 0.3f }, { "grainSize", 200.0f }, { "density", 35.0f },
            { "reverse", 1.0f }, { "spread", 0.85f }, { "grainShape", 0.0f }, { "freezeMode", 0.0f }, { "revPredelay", 120.0f },
            { "revSize", 0.8f }, { "revDecay", 0.85f }, { "revMix", 0.5f }, { "delayMix", 0.25f } } },
    };
    // clang-format on

    const auto& list = mv::presets();
    ASSERT_EQ (list.size(), std::size (expected));
    for (size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_STREQ (list[i].name, expected[i].name);
        // ASSERT rather than EXPECT, so that the loop over k never indexes past the end of either
        // pair list.
        ASSERT_EQ (list[i].values.size(), expected[i].pairs.size());
        for (size_t k = 0; k < list[i].values.size(); ++k)
        {
            EXPECT_STREQ (list[i].values[k].first, expected[i].pairs[k].first) << "pair " << k;
            // Exact float equality holds because both sides come from the same float literals.
            EXPECT_EQ (list[i].values[k].second, expected[i].pairs[k].second) << expected[i].pairs[k].first;
        }
    }
}
