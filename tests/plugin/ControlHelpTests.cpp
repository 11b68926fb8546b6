// The editor's own texts for the parameters: every value with its unit, against the parameter table.

#include "ControlHelp.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
// Looks a spec up by its string id, the way the cases name parameters.
const mv::ParameterSpec& specOf (const char* id)
{
    return mv::parameterSpec ((mv::ParameterIndex) mv::findParameter (id));
}
} // namespace

// Every case must match the text exactly. The covered set then requires at least one case for each
// parameter in the table, so a newly added parameter fails here under its own id until a case is
// written for it.
TEST (ControlHelp, EveryParameterReadsWithItsUnit)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        { "mix", 0.5f, "50.0 %" },              { "mix", 0.0f, "0.0 %" },
        { "position", 0.55f, "55.0 %" },        { "spray", 0.12f, "12.0 %" },
        { "grainSize", 80.0f, "80 ms" },        { "grainSize", 500.0f, "500 ms" },
        { "density", 40.0f, "40 grains/s" },
        { "pitch", 12.0f, "+12 st" },           { "pitch", -7.0f, "-7 st" },          { "pitch", 0.0f, "0 st" },
        { "pitchSpray", 0.3f, "\xc2\xb1" "0.3 st" },
        { "reverse", 1.0f, "100.0 %" },         { "spread", 0.6f, "60.0 %" },         { "shimmer", 0.25f, "25.0 %" },
        { "scan", -0.5f, "-50.0 %" },           { "scan", 0.3f, "+30.0 %" },          { "scan", 0.0f, "0.0 %" },
        { "scanSync", 1.0f, "On" },             { "scanSync", 0.0f, "Off" },
        { "scanRate", 0.0f, "8 bars" },         { "scanRate", 3.0f, "1 bar" },
        { "scanRate", 4.0f, "1/2 bar" },        { "scanRate", 5.0f, "1/4 bar" },
        { "grainShape", 2.0f, "Gaussian" },     { "freezeMode", 2.0f, "Spectral" },
        { "crushBits", 16.0f, "16.0 bits" },    { "crushBits", 5.5f, "5.5 bits" },
        { "crushRate", 1.0f, "1 sample" },      { "crushRate", 6.0f, "6 samples" },   { "crushMix", 0.7f, "70.0 %" },
        { "delayTime", 350.0f, "350 ms" },      { "delaySync", 1.0f, "On" },
        { "delayDiv", 0.0f, "1/1 = 4 beats" },  { "delayDiv", 2.0f, "1/4 = 1 beat" },
        { "delayDiv", 3.0f, "1/8. = 0.75 beats" }, { "delayDiv", 5.0f, "1/8T = 0.333 beats" },
        { "delayFb", 0.95f, "95.0 %" },         { "delayTone", 0.5f, "50.0 %" },      { "delayPing", 1.0f, "On" },
        { "delayMod", 0.2f, "20.0 %" },         { "delayMix", 0.3f, "30.0 %" },
        { "revSize", 0.6f, "60.0 %" },          { "revDecay", 0.7f, "70.0 %" },       { "revDamp", 0.5f, "50.0 %" },
        { "revPredelay", 120.0f, "120 ms" },    { "revShimmer", 0.4f, "40.0 %" },     { "revMix", 0.4f, "40.0 %" },
        { "outGain", -6.0f, "-6.0 dB" },        { "outGain", 3.0f, "+3.0 dB" },       { "outGain", 0.0f, "0.0 dB" },
    };
    // clang-format on

    std::set<std::string> covered;
    for (const auto& c : cases)
    {
        // The expected text is decoded as UTF-8 so the multibyte prefix in the pitchSpray case
        // compares as one character rather than as separate bytes.
        EXPECT_EQ (mv::describeValue (specOf (c.id), c.value), juce::String (juce::CharPointer_UTF8 (c.text)))
            << c.id << " at " << c.value;
        covered.insert (c.id);
    }
    for (const auto& spec : mv::parameterTable())
        EXPECT_EQ (covered.count (spec.id), 1u) << spec.id << " has no case";
}

TEST (ControlHelp, NumbersReadBackOverEachParametersRange)
{
    // At the ends and the default of every number, the text's number in its unit is the value, to
    // half of what one step shows: a wrong scale or too few decimals would not be.
    for (const auto& spec : mv::parameterTable())
    {
        // Choices and switches have no number to read back; their texts are covered by the item
        // test below and the On/Off cases above.
        if (spec.kind == mv::ParameterKind::choice || spec.kind == mv::ParameterKind::boolean)
            continue;
        const auto unit = mv::displayUnit (spec.index);
        // Percent units show the value times 100, so the number read is scaled back. For example,
        // "55.0 %" reads as 55.0, and 55.0 × 0.01 = 0.55.
        const bool percent = unit == mv::DisplayUnit::percent || unit == mv::DisplayUnit::signedPercent;
        for (const float value : { spec.min, spec.defaultValue, spec.max })
        {
            const auto text = mv::describeValue (spec, value);
            // Only a leading plus and the UTF-8 sign prefix are trimmed, so a minus stays and
            // "-6.0 dB" reads back as -6.0. getDoubleValue stops at the unit, and the tolerance is
            // half a step, for example 0.05 for a step of 0.1.
            const double read = text.trimCharactersAtStart (juce::CharPointer_UTF8 ("+\xc2\xb1")).getDoubleValue();
            EXPECT_NEAR (read * (percent ? 0.01 : 1.0), value, spec.step * 0.5 + 1.0e-6) << spec.id << ": " << text;
        }
    }
}

TEST (ControlHelp, ChoicesReadAsTheirItemsAndTooltipsSayWhatEachDoes)
{
    for (const auto& spec : mv::parameterTable())
    {
        SCOPED_TRACE (spec.id);
        // Each item's index is its value, and startsWith allows extra text after the item name, as
        // in "1/8. = 0.75 beats". A spec with no items skips this loop.
        for (size_t i = 0; i < spec.items.size(); ++i)
            EXPECT_TRUE (mv::describeValue (spec, (float) i).startsWith (spec.items[i]));

        // The name and value on the first line, one sentence on the second.
        const auto lines = juce::StringArray::fromLines (mv::describeControl (spec, spec.defaultValue));
        // A tooltip that is not two lines stops the whole test at that parameter, since the line
        // checks below would index past its end.
        ASSERT_EQ (lines.size(), 2);
        EXPECT_EQ (lines[0], juce::String (spec.name) + ": " + mv::describeValue (spec, spec.defaultValue));
        EXPECT_EQ (lines[1], mv::parameterPurpose (spec.index));
        // One sentence means the text ends with a full stop and no ". " appears before that last
        // character.
        EXPECT_TRUE (lines[1].endsWithChar ('.') && ! lines[1].dropLastCharacters (1).contains (". ")) << lines[1];
    }
}
