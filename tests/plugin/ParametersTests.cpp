/*
 * Checks the plug-in's parameters as a host sees them and as the engine reads them: order, IDs,
 * names, defaults, ranges, steps, skews, choice lists, how written values snap, text conversion,
 * the shared parameter table and the engine's default snapshot. Each test builds its own
 * MistvaleProcessor, so no state carries from one test to the next. Values in native units are
 * read through mvtest::getParameter, which returns them in the parameter's own units, for example
 * 129 for grainSize rather than a 0..1 value.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using mv::MistvaleProcessor;

namespace
{
// One row of what a host sees for a parameter; defaultValue is in the parameter's own units, not
// normalised, because it is compared with mvtest::getParameter.
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float defaultValue;
};

// The host-visible order and defaults: hosts and saved automation depend on them never moving.
const ExpectedParameter kExpected[] = {
    { "mix", "Mix", 0.5f },
    { "position", "Position", 0.5f },
    { "spray", "Spray", 0.12f },
    { "grainSize", "Grain Size", 80.0f },
    { "density", "Density", 40.0f },
    { "pitch", "Pitch", 0.0f },
    { "pitchSpray", "Pitch Spray", 0.0f },
    { "reverse", "Reverse", 0.0f },
    { "spread", "Spread", 0.6f },
    { "shimmer", "Shimmer", 0.0f },
    { "scan", "Scan", 0.0f },
    { "scanSync", "Scan Sync", 0.0f },
    { "scanRate", "Scan Rate", 1.0f },
    { "grainShape", "Shape", 0.0f },
    { "freezeMode", "Freeze", 0.0f },
    { "crushBits", "Crush Bits", 16.0f },
    { "crushRate", "Downsample", 1.0f },
    { "crushMix", "Crush Mix", 0.0f },
    { "delayTime", "Delay Time", 350.0f },
    { "delaySync", "Delay Sync", 0.0f },
    { "delayDiv", "Division", 4.0f },
    { "delayFb", "Feedback", 0.4f },
    { "delayTone", "Delay Tone", 0.5f },
    { "delayPing", "Ping-Pong", 1.0f },
    { "delayMod", "Delay Mod", 0.2f },
    { "delayMix", "Delay Mix", 0.3f },
    { "revSize", "Rev Size", 0.6f },
    { "revDecay", "Rev Decay", 0.7f },
    { "revDamp", "Rev Damp", 0.5f },
    { "revPredelay", "Predelay", 20.0f },
    { "revShimmer", "Rev Shimmer", 0.0f },
    { "revMix", "Rev Mix", 0.4f },
    { "outGain", "Output", 0.0f },
};
} // namespace

TEST (Parameters, HostSeesEveryParameterInOrderWithItsNameDefaultAndVersion)
{
    MistvaleProcessor processor;
    const auto& hostParameters = processor.getParameters();
    // ASSERT rather than EXPECT: the loop indexes kExpected by the host's index, so a count
    // mismatch must stop the test before it reads past the end of the table.
    ASSERT_EQ (hostParameters.size(), (int) std::size (kExpected));

    for (int i = 0; i < hostParameters.size(); ++i)
    {
        // Every host parameter must be a ranged parameter; ASSERT_NE stops at the first one that
        // is not, because the lines below dereference it.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hostParameters[i]);
        ASSERT_NE (parameter, nullptr);
        // Tags each failure below with the parameter's ID, so a wrong entry names itself.
        SCOPED_TRACE (kExpected[i].id);
        EXPECT_EQ (parameter->getParameterID(), kExpected[i].id);
        // The argument is the longest name the host accepts; 100 is longer than any expected name,
        // so names compare untruncated.
        EXPECT_EQ (parameter->getName (100), kExpected[i].name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getLabel(), "");
        EXPECT_TRUE (parameter->isAutomatable());
        // Compares in the parameter's own units, so a default of 80 for grainSize means 80 and not
        // a normalised 80.
        EXPECT_FLOAT_EQ (mvtest::getParameter (processor, kExpected[i].id), kExpected[i].defaultValue);
    }
}

TEST (Parameters, RangesStepsAndSkews)
{
    struct Case
    {
        const char* id;
        // step is the range's interval; a skew of 1 is linear, and 0.5 gives more of the 0..1
        // travel to the low end, which HostValuesSnapToTheirSteps relies on.
        float min, max, step, skew;
    };
    const Case cases[] = {
        { "mix", 0.0f, 1.0f, 0.001f, 1.0f },       { "grainSize", 5.0f, 500.0f, 1.0f, 0.5f },
        { "density", 1.0f, 200.0f, 1.0f, 0.5f },   { "pitch", -24.0f, 24.0f, 1.0f, 1.0f },
        { "pitchSpray", 0.0f, 12.0f, 0.1f, 1.0f }, { "scan", -1.0f, 1.0f, 0.001f, 1.0f },
        { "crushBits", 1.0f, 16.0f, 0.1f, 1.0f },  { "delayTime", 1.0f, 1500.0f, 1.0f, 0.5f },
        { "delayFb", 0.0f, 0.95f, 0.001f, 1.0f },  { "revPredelay", 0.0f, 200.0f, 1.0f, 1.0f },
        { "outGain", -24.0f, 12.0f, 0.1f, 1.0f },
    };

    MistvaleProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (parameter, nullptr);
        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.min);
        EXPECT_FLOAT_EQ (range.end, c.max);
        EXPECT_FLOAT_EQ (range.interval, c.step);
        EXPECT_FLOAT_EQ (range.skew, c.skew);
    }

    // crushRate is an integer parameter, so it has an integer range instead of a NormalisableRange
    // and is checked apart from the float cases.
    auto* crushRate = dynamic_cast<juce::AudioParameterInt*> (processor.parameters.getParameter ("crushRate"));
    ASSERT_NE (crushRate, nullptr);
    EXPECT_EQ (crushRate->getRange(), juce::Range<int> (1, 50));

    // These three are switches: a successful cast to AudioParameterBool is the whole check.
    for (auto id : { "scanSync", "delaySync", "delayPing" })
        EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.parameters.getParameter (id)), nullptr) << id;
}

// The item order here must match the order in which choiceValue maps indices in
// ChoiceValuesAndTheirFallbacks, because the stored value is the item's index.
TEST (Parameters, ChoiceListsInEngineOrder)
{
    struct Case
    {
        const char* id;
        juce::StringArray items;
    };
    const Case cases[] = {
        { "scanRate", { "8 bars", "4 bars", "2 bars", "1 bar", "1/2", "1/4" } },
        { "grainShape", { "Hann", "Tukey", "Gaussian", "Expo", "Triangle" } },
        { "freezeMode", { "Off", "Time", "Spectral" } },
        { "delayDiv", { "1/1", "1/2", "1/4", "1/8.", "1/8", "1/8T", "1/16", "1/16T", "1/32" } },
    };

    MistvaleProcessor processor;
    for (const auto& c : cases)
    {
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (parameter->choices, c.items) << c.id;
    }
}

TEST (Parameters, HostValuesSnapToTheirSteps)
{
    struct Case
    {
        const char* id;
        // Lets a case write either a raw host value or a unit value; both go through
        // setValueNotifyingHost, the path a host uses.
        bool normalised; // true: the value below is a 0..1 host value; false: a value in the parameter's units
        float value;
        float stored;
    };
    // Worked values: grainSize at 0.5 with skew 0.5 is 5 + 495 × 0.5² = 128.75, snapped to 129;
    // density is 1 + 199 × 0.25 = 50.75, snapped to 51; crushRate is 1 + 49 × 0.5 = 25.5, rounded
    // to 26; scanRate has 6 items, so 0.65 × 5 = 3.25 goes to index 3; outGain 40 is clamped to
    // its maximum of 12.
    const Case cases[] = {
        { "delayFb", true, 1.0f, 0.95f },    // the feedback can never reach 1
        { "grainSize", true, 0.5f, 129.0f }, // square-law: 128.75 before snapping
        { "density", true, 0.5f, 51.0f },    // 50.75 before snapping
        { "pitchSpray", false, 3.14f, 3.1f }, { "pitch", false, 7.6f, 8.0f },
        { "crushRate", true, 0.5f, 26.0f }, // 25.5 rounds up
        { "scanRate", true, 0.65f, 3.0f },  // 3.25 goes to the nearest item
        { "outGain", false, 40.0f, 12.0f },
    };

    MistvaleProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = processor.parameters.getParameter (c.id);
        // convertTo0to1 turns a unit value into the host's 0..1 value, so the unit cases also pass
        // through the host path.
        parameter->setValueNotifyingHost (c.normalised ? c.value : parameter->convertTo0to1 (c.value));
        // The tolerance allows for float rounding in the unit conversion; snapping errors are at
        // least a tenth of a unit and still fail.
        EXPECT_NEAR (mvtest::getParameter (processor, c.id), c.stored, 1.0e-5f);
    }
}

// A switch or a choice is always exactly on one of its items, whatever number a host writes: the host
// reads back the value the engine uses, and a state saved from it holds that same value.
TEST (Parameters, SwitchesAndChoicesHoldExactItemValues)
{
    struct Case
    {
        const char* id;
        float written;
        // The normalised value the host reads back: item index divided by (number of items − 1).
        float readBack; // normalised
        float engine;   // the parameter's own units
    };
    // Worked values: freezeMode has 3 items, so 0.3 × 2 = 0.6 rounds to index 1, read back as 0.5;
    // scanRate 0.33 × 5 = 1.65 rounds to index 2, read back as 0.4; delayDiv 0.07 × 8 = 0.56
    // rounds to index 1, read back as 0.125. A switch written 0.5 turns on and one written 0.49
    // stays off.
    const Case cases[] = {
        { "scanSync", 0.76f, 1.0f, 1.0f },   { "scanSync", 0.49f, 0.0f, 0.0f },  { "delaySync", 0.5f, 1.0f, 1.0f },
        { "delaySync", 0.01f, 0.0f, 0.0f },  { "delayPing", 0.3f, 0.0f, 0.0f },  { "delayPing", 0.999f, 1.0f, 1.0f },
        { "freezeMode", 0.3f, 0.5f, 1.0f },  { "freezeMode", 0.8f, 1.0f, 2.0f }, { "scanRate", 0.33f, 0.4f, 2.0f },
        { "delayDiv", 0.07f, 0.125f, 1.0f }, { "grainShape", 0.1f, 0.0f, 0.0f },
    };

    MistvaleProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " written as " + juce::String (c.written));
        auto* parameter = processor.parameters.getParameter (c.id);
        parameter->setValueNotifyingHost (c.written);
        // Exact equality, not FLOAT_EQ: the point is that the value lands exactly on an item.
        EXPECT_EQ (parameter->getValue(), c.readBack);
        EXPECT_EQ (mvtest::getParameter (processor, c.id), c.engine);
        // The raw written value and the snapped value must show the same item text, so a host
        // displays one item either way.
        EXPECT_EQ (parameter->getText (parameter->getValue(), 100), parameter->getText (c.written, 100));
    }
}

TEST (Parameters, TextConversions)
{
    MistvaleProcessor processor;
    auto text = [&] (const char* id, float value) {
        auto* parameter = processor.parameters.getParameter (id);
        // getText takes a normalised value, so the lambda converts from units first.
        return parameter->getText (parameter->convertTo0to1 (value), 100);
    };
    // The decimals follow the steps checked in RangesStepsAndSkews: one for outGain's 0.1 step,
    // three for mix's 0.001 step, none for grainSize's step of 1.
    EXPECT_EQ (text ("outGain", -6.0f), "-6.0");
    EXPECT_EQ (text ("outGain", -12.5f), "-12.5");
    EXPECT_EQ (text ("mix", 0.5f), "0.500");
    EXPECT_EQ (text ("grainSize", 80.0f), "80");
    EXPECT_EQ (text ("delayPing", 1.0f), "On");
    EXPECT_EQ (text ("grainShape", 2.0f), "Gaussian");

    auto* grainShape = processor.parameters.getParameter ("grainShape");
    // Round trip from item text to normalised value to index: "Gaussian" is item 2.
    EXPECT_FLOAT_EQ (grainShape->convertFrom0to1 (grainShape->getValueForText ("Gaussian")), 2.0f);
    auto* delayPing = processor.parameters.getParameter ("delayPing");
    // Parsing of switch text accepts lower case and "yes" as well as the "On" text that getText
    // produces.
    EXPECT_FLOAT_EQ (delayPing->getValueForText ("off"), 0.0f);
    EXPECT_FLOAT_EQ (delayPing->getValueForText ("yes"), 1.0f);
}

// Every delay division with its label and its note length as milliseconds × BPM, written out here
// rather than read from the code, so that a wrong entry anywhere in the list shows in the delay time
// the engine uses (at the default tempo of 120 BPM, at 48 kHz).
TEST (Parameters, EveryDelayDivisionHasItsNoteLength)
{
    struct Case
    {
        const char* label;
        // Milliseconds × BPM, so the delay in milliseconds is this value divided by the tempo:
        // "1/4" at 120 BPM is 60000 / 120 = 500 ms, which is 24000 samples at 48 kHz.
        double millisecondsTimesBpm;
    };
    const Case cases[] = {
        { "1/1", 240000.0 }, { "1/2", 120000.0 }, { "1/4", 60000.0 },   { "1/8.", 45000.0 }, { "1/8", 30000.0 },
        { "1/8T", 20000.0 }, { "1/16", 15000.0 }, { "1/16T", 10000.0 }, { "1/32", 7500.0 },
    };

    auto processor = mvtest::makePreparedProcessor (48000.0, 64);
    auto* division = dynamic_cast<juce::AudioParameterChoice*> (processor->parameters.getParameter ("delayDiv"));
    ASSERT_NE (division, nullptr);
    ASSERT_EQ (division->choices.size(), (int) std::size (cases));
    // With sync on, the division rather than delayTime sets the delay.
    mvtest::setParameter (*processor, "delaySync", 1.0f);

    for (int index = 0; index < (int) std::size (cases); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.label);
        EXPECT_EQ (division->choices[index], c.label);

        mvtest::setParameter (*processor, "delayDiv", (float) index);
        // Runs silent audio through the processor so that the engine picks up the new division
        // before delaySamples is read.
        mvtest::runFrames (*processor, 64, 64, 2, [] (int, long long) { return 0.0f; });
        // Exact equality: for "1/8." this is 45000 / 120 = 375 ms, × 0.001 × 48000 = 18000
        // samples.
        EXPECT_EQ (processor->engine.delay.delaySamples, (float) (c.millisecondsTimesBpm / 120.0) * 0.001f * 48000.0f);
    }
}

TEST (Parameters, TableEntriesSitAtTheirIndex)
{
    const auto& table = mv::parameterTable();
    ASSERT_EQ ((int) table.size(), mv::kNumParameters);
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ ((size_t) table[i].index, i) << table[i].id;
    EXPECT_STREQ (mv::parameterSpec (mv::ParameterIndex::delayDiv).id, "delayDiv");
    // outGain is the last entry in kExpected, so this also checks the end of the table.
    EXPECT_STREQ (mv::parameterSpec (mv::ParameterIndex::outGain).id, "outGain");
}

// What the engine makes of each choice, and of an index outside a list: the parameter's default item.
TEST (Parameters, ChoiceValuesAndTheirFallbacks)
{
    using P = mv::ParameterIndex;
    // The values for the six scanRate items in list order, with "1/2" as 0.5 and "1/4" as 0.25.
    const double bars[] = { 8.0, 4.0, 2.0, 1.0, 0.5, 0.25 };
    for (int i = 0; i < (int) std::size (bars); ++i)
        EXPECT_EQ (mv::choiceValue (mv::choices::scanRates, P::scanRate, i), bars[i]) << i;

    const mv::GrainWindows::Shape shapes[] = { mv::GrainWindows::shapeHann, mv::GrainWindows::shapeTukey,
                                               mv::GrainWindows::shapeGaussian, mv::GrainWindows::shapeExpo,
                                               mv::GrainWindows::shapeTriangle };
    for (int i = 0; i < (int) std::size (shapes); ++i)
        EXPECT_EQ (mv::choiceValue (mv::choices::grainShapes, P::grainShape, i), shapes[i]) << i;

    const mv::FreezeMode modes[] = { mv::FreezeMode::off, mv::FreezeMode::time, mv::FreezeMode::spectral };
    for (int i = 0; i < (int) std::size (modes); ++i)
        EXPECT_EQ (mv::choiceValue (mv::choices::freezeModes, P::freezeMode, i), modes[i]) << i;

    // -1 is below every list and 9 and 100 are past every list here, including delayDiv's nine
    // items.
    for (const int outside : { -1, 9, 100 })
    {
        SCOPED_TRACE (outside);
        // The scanRate default is index 1, whose value is 4.0 in the bars list above.
        EXPECT_EQ (mv::choiceValue (mv::choices::scanRates, P::scanRate, outside), 4.0);
        // The delayDiv default is index 4, the "1/8" item, which choiceValue gives as 0.5.
        EXPECT_EQ (mv::choiceValue (mv::choices::delayDivisions, P::delayDiv, outside), 0.5);
        EXPECT_EQ (mv::choiceValue (mv::choices::grainShapes, P::grainShape, outside), mv::GrainWindows::shapeHann);
        EXPECT_EQ (mv::choiceValue (mv::choices::freezeModes, P::freezeMode, outside), mv::FreezeMode::off);
    }
}

// The engine's defaults are the values a fresh plug-in's parameter state holds, to the bit: renders
// made from the engine alone (the golden renders among them) are the plug-in's renders.
TEST (Parameters, EngineDefaultsAreWhatAFreshParameterStateHolds)
{
    MistvaleProcessor processor;
    const auto snapshot = mv::defaultSnapshot();
    for (const auto& spec : mv::parameterTable())
    {
        // The value the parameter state holds, in the parameter's own units.
        const float held = processor.parameters.getRawParameterValue (spec.id)->load();
        const float engine = snapshot[(size_t) spec.index];
        // memcmp compares bits, so values one ULP apart, or 0 against -0, fail here, although
        // EXPECT_FLOAT_EQ would let them pass.
        EXPECT_EQ (std::memcmp (&held, &engine, sizeof (float)), 0)
            << spec.id << ": the parameter state holds " << held << ", the engine starts from " << engine;
    }
}
