/*
 * Tests for the processor's saved-state block and for setStateInformation. The block is a
 * little-endian magic number and length, then the XML text and a terminating zero. Its PARAM
 * children are sorted by id. Loads keep unlisted values, append children for missing parameters,
 * clamp or snap out-of-range values, and leave everything unchanged when a block is malformed. The
 * helpers wrap builds blocks by hand, including wrong length fields, and xmlText and childIds read
 * blocks back. allValues snapshots every normalised parameter value so two processors can be
 * compared exactly.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
juce::String xmlText (const juce::MemoryBlock& block)
{
    // This skips the 8-byte header and drops the final zero byte. A 50-byte block gives the 41
    // characters from offset 8 to 48. Blocks shorter than 9 bytes must not be passed in.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Wraps XML text the way saved states are stored: magic, length, text, terminating zero.
juce::MemoryBlock wrap (const juce::String& xml, int lengthOverride = -1)
{
    juce::MemoryOutputStream out;
    // JUCE's MemoryOutputStream writes ints little-endian, so this is stored as the bytes 56 43 32
    // 21.
    out.writeInt (0x21324356);
    const auto utf8 = xml.toUTF8();
    // sizeInBytes counts the UTF-8 null terminator, so one is taken off to get the text length
    // alone.
    const auto length = (int) utf8.sizeInBytes() - 1;
    // Any override of 0 or more, including 0, replaces the length field. The text and terminator
    // are still written in full, so the field and the data can be made to disagree.
    out.writeInt (lengthOverride >= 0 ? lengthOverride : length);
    out.write (utf8.getAddress(), (size_t) length);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The "id" of every child of the saved tree, in order ("" for a child without one).
std::vector<std::string> childIds (const juce::MemoryBlock& block)
{
    std::vector<std::string> ids;
    // A block that does not parse gives an empty list. A child with no id attribute gives "", so
    // foreign children still hold their place.
    if (const auto xml = juce::parseXML (xmlText (block)))
        for (auto* child : xml->getChildIterator())
            ids.push_back (child->getStringAttribute ("id").toStdString());
    return ids;
}

std::vector<float> allValues (MistvaleProcessor& processor)
{
    std::vector<float> values;
    // Values are taken in getParameters order, so comparing two vectors compares every parameter
    // one by one.
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

TEST (State, FreshBlockHasHeaderLengthTerminatorAndSortedChildren)
{
    MistvaleProcessor processor;
    const auto block = mvtest::savedState (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());

    // The block must hold more than the 8-byte header and the terminator, so there is some text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field is read as little-endian. It must count exactly the text bytes between the
    // header and the terminator.
    const uint32_t length = (uint32_t) bytes[4] | ((uint32_t) bytes[5] << 8) | ((uint32_t) bytes[6] << 16)
                            | ((uint32_t) bytes[7] << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>")) << text;
    EXPECT_TRUE (text.endsWith ("</PARAMS>"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // mix is saved as 0.5 in a fresh state.
    EXPECT_TRUE (text.contains ("<PARAM id=\"mix\" value=\"0.5\"/>"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    std::vector<std::string> ids;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        ids.push_back (child->getStringAttribute ("id").toStdString());
    }
    // There is one PARAM child for each of the 33 parameters, listed in full in
    // MissingParametersAreAppendedInIdOrder.
    ASSERT_EQ (ids.size(), 33u);
    EXPECT_TRUE (std::is_sorted (ids.begin(), ids.end())); // byte order: "revShimmer" before "reverse"
    EXPECT_EQ (ids.front(), "crushBits");
    EXPECT_EQ (ids.back(), "spread");
}

TEST (State, RoundTripReproducesValuesAndBytes)
{
    MistvaleProcessor source;
    mvtest::setParameter (source, "grainSize", 321.0f);
    mvtest::setParameter (source, "freezeMode", 2.0f);
    // A switch is set to 0 so that a value other than its default has to round trip.
    mvtest::setParameter (source, "delayPing", 0.0f);
    mvtest::setParameter (source, "crushRate", 17.0f);
    mvtest::setParameter (source, "outGain", -6.5f);
    const auto block = mvtest::savedState (source);

    MistvaleProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    // Normalised values must match exactly, not within a tolerance, and resaving must give the
    // same bytes.
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (mvtest::savedState (target), block);
}

// Loading a state over whatever values a host left (any number from 0 to 1, on switches and choices
// too) gives back exactly the saved values: a value that equals what the engine already uses is not
// skipped while the host still reads something else.
TEST (State, LoadingOverAnyHostValuesReadsBackTheSavedValues)
{
    // A fixed seed keeps all 20 rounds the same from run to run.
    std::mt19937 random (2024);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // These are arbitrary normalised values, so choices and switches can be left between their
    // steps.
    auto scramble = [&] (MistvaleProcessor& processor) {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (unit (random));
    };

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        MistvaleProcessor source;
        scramble (source);
        const auto block = mvtest::savedState (source);

        // Loading into a fresh processor gives the reference values that source's scrambled values
        // must already equal.
        MistvaleProcessor fresh;
        fresh.setStateInformation (block.getData(), (int) block.getSize());
        const auto saved = allValues (fresh);
        EXPECT_EQ (allValues (source), saved);

        MistvaleProcessor target;
        // The generator has moved on, so target starts from values different from source's.
        scramble (target);
        target.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (allValues (target), saved);
        EXPECT_EQ (mvtest::savedState (target), block);
    }
}

TEST (State, PartialForeignAndValuelessDocuments)
{
    MistvaleProcessor processor;
    // These values differ from the defaults, so a load that reset unlisted parameters would be
    // caught.
    mvtest::setParameter (processor, "grainSize", 250.0f);
    mvtest::setParameter (processor, "delayTime", 900.0f);

    // Only mix listed: everything else stays, including the changed values.
    auto block = wrap ("<PARAMS><PARAM id=\"mix\" value=\"0.25\"/></PARAMS>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 0.25f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "grainSize"), 250.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayTime"), 900.0f);

    // A child without a value returns its parameter to the default; a foreign root tag is kept.
    block = wrap ("<Other><PARAM id=\"grainSize\"/><PARAM id=\"freezeMode\" value=\"2\"/>"
                  "<PARAM id=\"delayPing\" value=\"0\"/><PARAM id=\"pitch\" value=\"abc\"/></Other>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // 80 is grainSize's default, which a PARAM with no value attribute restores.
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "grainSize"), 80.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "freezeMode"), 2.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayPing"), 0.0f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "pitch"), 0.0f); // text that is no number reads as 0
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayTime"), 900.0f);
    // The foreign root tag survives into the next saved state.
    EXPECT_TRUE (xmlText (mvtest::savedState (processor)).contains ("<Other>"));
}

// A load that leaves parameters out gets a child for each at the end of the tree, in the order the
// parameter state keeps its parameters: by ID, compared character by character ("revShimmer"
// before "reverse"), as in a fresh state. The children the block brought keep their places.
TEST (State, MissingParametersAreAppendedInIdOrder)
{
    struct Case
    {
        const char* what;
        const char* children;
        std::vector<std::string> expectedIds;
    };

    // Expected orders: with nothing listed, all 33 ids are sorted. With only mix, mix comes first
    // and the other 32 follow in order. In the third case, the four given children keep their
    // places, including the id-less X as "" and the unknown zzz, and the missing ones follow.
    const Case cases[] = {
        { "nothing listed", "", { "crushBits",  "crushMix",   "crushRate", "delayDiv",  "delayFb",   "delayMix",
                                  "delayMod",   "delayPing",  "delaySync", "delayTime", "delayTone", "density",
                                  "freezeMode", "grainShape", "grainSize", "mix",       "outGain",   "pitch",
                                  "pitchSpray", "position",   "revDamp",   "revDecay",  "revMix",    "revPredelay",
                                  "revShimmer", "revSize",    "reverse",   "scan",      "scanRate",  "scanSync",
                                  "shimmer",    "spray",      "spread" } },
        { "only mix",
          "<PARAM id=\"mix\" value=\"0.25\"/>",
          { "mix",        "crushBits", "crushMix",    "crushRate",  "delayDiv",   "delayFb",  "delayMix",
            "delayMod",   "delayPing", "delaySync",   "delayTime",  "delayTone",  "density",  "freezeMode",
            "grainShape", "grainSize", "outGain",     "pitch",      "pitchSpray", "position", "revDamp",
            "revDecay",   "revMix",    "revPredelay", "revShimmer", "revSize",    "reverse",  "scan",
            "scanRate",   "scanSync",  "shimmer",     "spray",      "spread" } },
        { "out of order, with foreign children",
          "<PARAM id=\"spread\" value=\"0.1\"/><X/><PARAM id=\"reverse\" value=\"0.2\"/><PARAM id=\"zzz\" value=\"1\"/>"
          "<PARAM id=\"crushBits\" value=\"8\"/>",
          { "spread",     "",           "reverse",    "zzz",        "crushBits", "crushMix",  "crushRate",
            "delayDiv",   "delayFb",    "delayMix",   "delayMod",   "delayPing", "delaySync", "delayTime",
            "delayTone",  "density",    "freezeMode", "grainShape", "grainSize", "mix",       "outGain",
            "pitch",      "pitchSpray", "position",   "revDamp",    "revDecay",  "revMix",    "revPredelay",
            "revShimmer", "revSize",    "scan",       "scanRate",   "scanSync",  "shimmer",   "spray" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MistvaleProcessor processor;
        // Each case's children go inside a PARAMS root and are loaded into a fresh processor.
        const auto block = wrap (juce::String ("<PARAMS>") + c.children + "</PARAMS>");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (childIds (mvtest::savedState (processor)), c.expectedIds);
    }
}

TEST (State, OutOfRangeValuesAreClampedAndSnapped)
{
    MistvaleProcessor processor;
    const auto block = wrap ("<PARAMS><PARAM id=\"delayFb\" value=\"3\"/><PARAM id=\"pitchSpray\" value=\"3.14\"/>"
                             "<PARAM id=\"crushRate\" value=\"-7\"/></PARAMS>");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // A feedback value of 3 is clamped to the top of its range, 0.95. pitchSpray's 3.14 is snapped
    // to 3.1, and crushRate's -7 is clamped up to 1.
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "delayFb"), 0.95f);
    EXPECT_NEAR (mvtest::getParameter (processor, "pitchSpray"), 3.1f, 1.0e-5f);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "crushRate"), 1.0f);
}

TEST (State, LengthFieldLargerThanTheDataReadsOnlyWhatIsThere)
{
    MistvaleProcessor processor;
    // The length field claims 1 GiB, but the load still finds the short text that is actually
    // there.
    const auto block = wrap ("<PARAMS><PARAM id=\"mix\" value=\"0.75\"/></PARAMS>", 1 << 30);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 0.75f);
}

TEST (State, MalformedBlocksChangeNothing)
{
    const auto good = wrap ("<PARAMS><PARAM id=\"mix\" value=\"0.9\"/></PARAMS>");
    auto damagedMagic = good;
    // Only the first magic byte is changed, so the rest of the block stays valid.
    static_cast<char*> (damagedMagic.getData())[0] = 'X';

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "damaged magic", damagedMagic },
        { "zero length", wrap ("<PARAMS><PARAM id=\"mix\" value=\"0.9\"/></PARAMS>", 0) },
        { "not well-formed", wrap ("<PARAMS><PARAM id=\"mix\" value=\"0.9\"></PARAMS>") },
        { "not xml", wrap ("mix=0.9") },
        { "truncated", juce::MemoryBlock (good.getData(), good.getSize() / 2) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MistvaleProcessor processor;
        // A value other than the default, so a reset would show as a change.
        mvtest::setParameter (processor, "grainSize", 222.0f);
        const auto before = allValues (processor);
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        // Every parameter must keep its exact value when the block is refused.
        EXPECT_EQ (allValues (processor), before);
    }
}
