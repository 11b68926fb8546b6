/*
 * Runs saved-state blocks and XML texts through the state checker, the processor's state loading
 * and the XML reader, and compares each result with what is expected. The helpers build the
 * inputs: wrap frames text as a saved block, while document, nested, billionLaughs and
 * documentOfSize build the texts inside it. A refused block must leave every parameter value and
 * the saved state exactly as they were. An accepted block must load mix as 0.9 and save a block
 * that reloads to the same values. Further tests cover value texts being clamped into range, NaN
 * kept out of the audio, saved blocks loading again, the reader matching the framework's tree, and
 * the stricter settings options.
 */
#include "StateGuard.h"
#include "StateReader.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
// Wraps XML text the way saved states are stored: magic, length, text, terminating zero.
juce::MemoryBlock wrap (const std::string& xml, int64_t lengthField = -1)
{
    // The header is written as two 32-bit values: the magic value, then the length field.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // A negative lengthField means the text's real size is used. Any other value keeps its low 32
    // bits, so 0xffffffffLL goes in as all ones and 1LL << 30 goes in unchanged.
    out.writeInt ((int) (uint32_t) (lengthField >= 0 ? lengthField : (int64_t) xml.size()));
    out.write (xml.data(), xml.size());
    // The trailing zero means a saved block's text is its size minus 9: the 8 header bytes and
    // this byte.
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string document (const std::string& children)
{
    // Children sit directly under a PARAMS root, so they start at depth 2.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>" + children + "</PARAMS>";
}

std::string repeat (const std::string& s, size_t count)
{
    std::string result;
    // Reserving once matters for the larger inputs, such as 2^21 copies of a PARAM element.
    result.reserve (s.size() * count);
    for (size_t i = 0; i < count; ++i)
        result += s;
    return result;
}

std::string nested (size_t depth, const std::string& inner)
{
    // For example, nested (2, "<b/>") gives "<a><a><b/></a></a>". Inside document's root this puts
    // the <b/> at depth 4.
    return repeat ("<a>", depth) + inner + repeat ("</a>", depth);
}

std::vector<float> allValues (MistvaleProcessor& processor)
{
    std::vector<float> values;
    // The values are collected in parameter order, so comparing two vectors compares every
    // parameter one by one.
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

mv::StateCheck check (const juce::MemoryBlock& block)
{
    // The block's size is narrowed to int, matching the form setStateInformation takes.
    return mv::checkStateBlock (block.getData(), (int) block.getSize());
}

// Comparing names instead of enum values makes a failing EXPECT_STREQ print a readable result. "?"
// is only reached for a value outside the listed enumerators.
const char* nameOf (mv::StateCheck result)
{
    switch (result)
    {
        case mv::StateCheck::accepted: return "accepted";
        case mv::StateCheck::notAState: return "notAState";
        case mv::StateCheck::tooLarge: return "tooLarge";
        case mv::StateCheck::declaration: return "declaration";
        case mv::StateCheck::badReference: return "badReference";
        case mv::StateCheck::tooDeep: return "tooDeep";
        case mv::StateCheck::badBinary: return "badBinary";
        case mv::StateCheck::malformed: return "malformed";
    }
    return "?";
}

// Every accepted case carries this element, so a successful load shows up as mix equal to 0.9.
const std::string kMix = "<PARAM id=\"mix\" value=\"0.9\"/>";

// The framework's billion laughs: ten entities, each ten copies of the one before.
std::string billionLaughs()
{
    // lol0 is "lol" and each lolN holds ten references to lolN-1. lol9 would therefore expand to
    // 10^9 copies of "lol", and the expected result is a refusal of the declaration itself.
    std::string dtd = "<!DOCTYPE PARAMS [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY lol" + std::to_string (i) + " \"" + repeat ("&lol" + std::to_string (i - 1) + ";", 10) + "\">";
    dtd += "]>";
    return "<?xml version=\"1.0\"?>" + dtd + "<PARAMS><PARAM id=\"mix\" value=\"&lol9;\"/></PARAMS>";
}

// Exactly kMaxStateTextBytes (plus extra) bytes of well-formed text: white space pads the root tag.
std::string documentOfSize (size_t bytes)
{
    // head stops just before the final '>' of the end tag. White space is allowed there, so
    // padding keeps the text well formed.
    const auto head = std::string ("<PARAMS>") + kMix + "</PARAMS";
    // The spaces plus the closing '>' make the total exactly bytes long. bytes must be larger than
    // head.size().
    return head + std::string (bytes - head.size() - 1, ' ') + ">";
}
} // namespace

// Every hostile shape a corrupted file, a broken host or an attacker could hand over: each is refused
// for its own reason and leaves every parameter as it was.
TEST (HostileState, RefusedBlocksLeaveEveryParameterAsItWas)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        mv::StateCheck expected;
    };

    const Case cases[] = {
        { "nested 100000 deep", wrap (document (kMix + nested (100000, ""))), mv::StateCheck::tooLarge },
        { "nested 9000 deep, within the size limit", wrap ("<P>" + kMix + nested (9000, "") + "</P>"),
          mv::StateCheck::tooDeep },
        { "nested one level too deep", wrap (document (kMix + nested ((size_t) mv::kMaxStateDepth, ""))),
          mv::StateCheck::tooDeep },
        { "billion laughs", wrap (billionLaughs()), mv::StateCheck::declaration },
        { "external entity", wrap ("<!DOCTYPE P SYSTEM \"/etc/passwd\"><P><PARAM id=\"mix\" value=\"&x;\"/></P>"),
          mv::StateCheck::declaration },
        { "entity declared inside the root", wrap (document ("<!ENTITY x \"y\">" + kMix)), mv::StateCheck::malformed },
        { "DTD without entities", wrap ("<!DOCTYPE PARAMS><PARAMS>" + kMix + "</PARAMS>"), mv::StateCheck::declaration },
        { "undeclared entity", wrap (document ("<PARAM id=\"mix\" value=\"&lol;\"/>")), mv::StateCheck::badReference },
        { "predefined entity in upper case", wrap (document ("<PARAM id=\"mix\" value=\"&LT;\"/>")),
          mv::StateCheck::badReference },
        { "64 MB document", wrap (document (kMix + repeat ("<PARAM id=\"junk\" value=\"0123456789\"/>", 1 << 21))),
          mv::StateCheck::tooLarge },
        { "one byte over the size limit", wrap (documentOfSize (mv::kMaxStateTextBytes + 1)), mv::StateCheck::tooLarge },
        { "lone continuation byte", wrap (document ("<PARAM id=\"mix\" value=\"0.9\x80\"/>")), mv::StateCheck::malformed },
        { "overlong '<'", wrap (document ("\xc0\xbc" + kMix)), mv::StateCheck::malformed },
        { "surrogate", wrap (document ("<PARAM id=\"mix\" value=\"\xed\xa0\x80\"/>")), mv::StateCheck::malformed },
        { "beyond U+10FFFF", wrap (document ("<PARAM id=\"mix\" value=\"\xf4\x90\x80\x80\"/>")),
          mv::StateCheck::malformed },
        { "four-byte lead at the end", wrap ("<PARAMS>" + kMix + "<PARAM id=\"x\" value=\"\xf1"),
          mv::StateCheck::malformed },
        { "cut-off hexadecimal reference", wrap ("<PARAMS>" + kMix + "<PARAM id=\"x\" value=\"&#x"),
          mv::StateCheck::malformed },
        { "reference to U+0001", wrap (document ("<PARAM id=\"mix\" value=\"&#1;\"/>")), mv::StateCheck::badReference },
        { "reference to U+0000", wrap (document ("<PARAM id=\"mix\" value=\"&#0;\"/>")), mv::StateCheck::badReference },
        { "reference to a surrogate", wrap (document ("<PARAM id=\"mix\" value=\"&#xD800;\"/>")),
          mv::StateCheck::badReference },
        { "reference beyond U+10FFFF", wrap (document ("<PARAM id=\"mix\" value=\"&#x110000;\"/>")),
          mv::StateCheck::badReference },
        { "binary claiming 2 GB", wrap (document (kMix + "<X base64:blob=\"2000000000.ABCD\"/>")),
          mv::StateCheck::badBinary },
        { "binary of negative size", wrap (document (kMix + "<X base64:blob=\"-1.ABCD\"/>")), mv::StateCheck::badBinary },
        { "empty root with bad binary", wrap ("<X base64:blob=\"9.A\"/>"), mv::StateCheck::badBinary },
        { "empty element one level too deep", wrap (document (kMix + nested ((size_t) mv::kMaxStateDepth - 1, "<b/>"))),
          mv::StateCheck::tooDeep },
        { "unquoted attribute", wrap (document ("<PARAM id=mix value=\"0.9\"/>")), mv::StateCheck::malformed },
        // Read as 0.9 now but saved as 0.1, so the next load would give something else.
        { "an attribute twice", wrap (document ("<PARAM id=\"mix\" value=\"0.9\" value=\"0.1\"/>")),
          mv::StateCheck::malformed },
        { "unterminated comment", wrap (document (kMix + "<!-- ")), mv::StateCheck::malformed },
        { "end tag that does not match", wrap ("<PARAMS><PARAM id=\"mix\" value=\"0.9\"></other></PARAMS>"),
          mv::StateCheck::malformed },
        { "text before the root", wrap ("x<PARAMS>" + kMix + "</PARAMS>"), mv::StateCheck::malformed },
        { "XML declaration after a comment", wrap ("<!-- c --><?xml version=\"1.0\"?><PARAMS>" + kMix + "</PARAMS>"),
          mv::StateCheck::malformed },
        { "unclosed root", wrap ("<PARAMS>" + kMix), mv::StateCheck::malformed },
        { "length field shorter than the text", wrap (document (kMix), 20), mv::StateCheck::malformed },
        { "length field of 0xffffffff", wrap (document (kMix), 0xffffffffLL), mv::StateCheck::notAState },
        { "only the header", juce::MemoryBlock (wrap (document (kMix)).getData(), 8), mv::StateCheck::notAState },
    };

    // The enum result is checked first, then the effect on a fresh processor.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_STREQ (nameOf (check (c.block)), nameOf (c.expected));

        MistvaleProcessor processor;
        // Two parameters are moved off their defaults, so a load that reset the parameters would
        // also change the values being compared.
        mvtest::setParameter (processor, "mix", 0.25f);
        mvtest::setParameter (processor, "grainSize", 222.0f);
        const auto before = allValues (processor);
        // Comparing the saved block catches changes to state beyond the parameter values.
        const auto stateBefore = mvtest::savedState (processor);

        // Each block here is one that checkStateBlock refuses, so this load must change nothing.
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (allValues (processor), before);
        EXPECT_EQ (mvtest::savedState (processor), stateBefore);
    }
}

// Null data with sizes 0 and 100, and a negative size given with otherwise well-formed bytes, must
// all be refused without touching any parameter.
TEST (HostileState, NullAndNegativeSizesAreRefused)
{
    MistvaleProcessor processor;
    const auto before = allValues (processor);
    processor.setStateInformation (nullptr, 0);
    processor.setStateInformation (nullptr, 100);
    // The length field of 4 matches "<a/>", and the remaining zero bytes end the text. Only the
    // size of -5 makes this block refusable.
    const char bytes[16] = { 'V', 'C', '2', '!', 4, 0, 0, 0, '<', 'a', '/', '>' };
    processor.setStateInformation (bytes, -5);
    EXPECT_EQ (mv::checkStateBlock (nullptr, 100), mv::StateCheck::notAState);
    EXPECT_EQ (mv::checkStateBlock (bytes, -5), mv::StateCheck::notAState);
    EXPECT_EQ (allValues (processor), before);
}

// Well-formed documents anywhere inside the limits load as they always did.
TEST (HostileState, WellFormedDocumentsWithinTheLimitsLoad)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        float expectedMix;
    };

    // The depth limit counts the root: kMaxStateDepth - 1 nested elements plus PARAMS is exactly
    // kMaxStateDepth levels. Length fields larger than the data are accepted, and the text then
    // ends at the data or its zero byte.
    const Case cases[] = {
        { "nested exactly to the limit", wrap (document (nested ((size_t) mv::kMaxStateDepth - 1, "") + kMix)), 0.9f },
        { "exactly the size limit", wrap (documentOfSize (mv::kMaxStateTextBytes)), 0.9f },
        { "length field larger than the data", wrap (document (kMix), 1LL << 30), 0.9f },
        { "length field of 0x7fffffff", wrap (document (kMix), 0x7fffffffLL), 0.9f },
        { "prolog with comments and instructions",
          wrap ("\n<?xml version=\"1.0\"?>\n<!-- saved -->\n<?app x?>\n<Q>" + kMix + "</Q>"), 0.9f },
        { "CDATA, comments and text inside", wrap (document ("text <![CDATA[ <a> & ]]> <!-- <b> --> " + kMix)), 0.9f },
        { "instructions between elements", wrap (document ("x<?pi?> <!-- c --> <?pi?>" + kMix + "<?pi?><![CDATA[ ]]>")),
          0.9f },
        { "non-ASCII values", wrap (document ("<X note=\"Grüße ☃ 𝄞\"/>" + kMix)), 0.9f },
        { "every kind of reference",
          wrap (document ("<PARAM id=\"&#109;&#x69;x\" value=\"0&#46;9\" n=\"&amp;&lt;&gt;&quot;&apos;&#x10FFFF;\"/>")),
          0.9f },
        { "a reference of 13 digits", wrap (document ("<PARAM id=\"mix\" value=\"&#0000000000048;.9\"/>")), 0.9f },
        { "instruction before text", wrap (document (kMix + "<?pi?>text")), 0.9f },
        { "instruction, comment and space before text", wrap (document (kMix + " <?pi?><!-- c -->\n&amp;")), 0.9f },
        { "declared encoding other than UTF-8",
          wrap ("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><PARAMS><X n=\"\xc3\xa9\"/>" + kMix + "</PARAMS>"), 0.9f },
        { "single quotes and spaces around '='", wrap (document ("<PARAM id = 'mix' value\n=\t'0.9' />")), 0.9f },
        { "binary attribute", wrap (document ("<X base64:blob=\"3.ABCD\"/>" + kMix)), 0.9f },
        { "text after the root is not read", wrap (document (kMix) + "<<< &bogus; <!DOCTYPE"), 0.9f },
        { "zero byte inside the text ends it", wrap (document (kMix) + std::string (1, '\0') + "\xff<!DOCTYPE"), 0.9f },
    };

    // Each case must be accepted by the checker, load mix as 0.9 and survive a save-and-reload
    // round trip.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_STREQ (nameOf (check (c.block)), "accepted");

        MistvaleProcessor processor;
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), c.expectedMix);

        // What was loaded saves to a block that loads again to the same values.
        const auto saved = mvtest::savedState (processor);
        // A block written after loading must itself pass the checker, not only reload.
        EXPECT_STREQ (nameOf (check (saved)), "accepted");
        MistvaleProcessor reloaded;
        reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (allValues (reloaded), allValues (processor));
    }
}

// Value texts the framework reads as NaN, or could only read by overflowing an int, still end up
// inside the parameter's range.
TEST (HostileState, ValueTextsAlwaysGiveAValueInRange)
{
    struct Case
    {
        const char* value;
        float expectedGrainSize; // the range is 5 to 500
    };

    // Texts that read as 0 or below clamp to the minimum of 5, and texts too large clamp to 500.
    // For example, "2.5e0000000000000002" is 2.5 × 10^2 = 250.
    const Case cases[] = {
        { "nan", 5.0f }, // reads as 0, below the range
        { " -NaN(0x7ff)", 5.0f },
        { "inf", 500.0f },
        { "-inf", 5.0f },
        { "1e99999999999", 500.0f },
        { "-1e99999999999", 5.0f },
        { "1e-99999999999", 5.0f },
        { "2.5e0000000000000002", 250.0f }, // leading zeros of an exponent do not count
        { "123456789012345678901234567890", 500.0f },
        { "", 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        MistvaleProcessor processor;
        // Only grainSize is set, so every other parameter keeps its default.
        const auto block = wrap (document (std::string ("<PARAM id=\"grainSize\" value=\"") + c.value + "\"/>"));
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "grainSize"), c.expectedGrainSize);
    }

    // readableStateValue leaves ordinary numbers as they are, replaces "nan" with "0", and caps an
    // exponent at 999999 while keeping its sign. So "-1.5e+0012345678" becomes "-1.5e+999999".
    EXPECT_EQ (mv::readableStateValue ("0.25"), "0.25");
    EXPECT_EQ (mv::readableStateValue ("nan"), "0");
    EXPECT_EQ (mv::readableStateValue ("-1.5e+0012345678"), "-1.5e+999999");
}

// The engine must never see a NaN parameter: a NaN mix would make every output sample NaN.
TEST (HostileState, NaNValuesNeverReachTheAudio)
{
    auto processor = mvtest::makePreparedProcessor();
    std::string children;
    // Every parameter in the table gets the value "nan" at once.
    for (const auto& spec : mv::parameterTable())
        children += std::string ("<PARAM id=\"") + spec.id + "\" value=\"nan\"/>";
    const auto block = wrap (document (children));
    processor->setStateInformation (block.getData(), (int) block.getSize());

    for (const auto& spec : mv::parameterTable())
    {
        const auto value = mvtest::getParameter (*processor, spec.id);
        // Each value must fall inside its own [min, max], whatever the clamp chooses.
        EXPECT_TRUE (value >= spec.min && value <= spec.max) << spec.id << " = " << value;
    }

    // A test signal is run through the prepared processor, and every output sample must be finite.
    bool allFinite = true;
    mvtest::runFrames (
        *processor, 48000, 512, 2,
        [] (int channel, long long frame) { return mvtest::testSignal (channel, frame, 48000.0); },
        [&] (const juce::AudioBuffer<float>& buffer, long long) {
            // Once any sample is NaN or infinite, allFinite stays false for the rest of the run.
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    allFinite = allFinite && std::isfinite (buffer.getSample (c, i));
        });
    EXPECT_TRUE (allFinite);
}

// Every block the program writes loads again, including after a load that brought along so much
// foreign content that writing it again (quotes become "&quot;") would pass the size limit.
TEST (HostileState, EverySavedBlockLoadsAgain)
{
    // Each preset's saved state must pass the checker.
    for (int preset = 0; preset < (int) mv::presets().size(); ++preset)
    {
        MistvaleProcessor processor;
        mv::applyPreset (processor.parameters, preset);
        EXPECT_STREQ (nameOf (check (mvtest::savedState (processor))), "accepted") << mv::presets()[(size_t) preset].name;
    }

    // The attribute holds 20000 double quotes inside single quotes. Written again as &quot;, they
    // would take 120000 bytes.
    const auto bulky = wrap (
        document ("<PARAM id=\"grainSize\" value=\"300\"/><X note='" + std::string (20000, '"') + "'/>"));
    // ASSERT stops the test here, because everything after this depends on the block loading.
    ASSERT_STREQ (nameOf (check (bulky)), "accepted");
    MistvaleProcessor processor;
    processor.setStateInformation (bulky.getData(), (int) bulky.getSize());
    ASSERT_FLOAT_EQ (mvtest::getParameter (processor, "grainSize"), 300.0f);

    const auto saved = mvtest::savedState (processor);
    EXPECT_STREQ (nameOf (check (saved)), "accepted");
    // Staying under 4096 bytes shows that the foreign X element is not written back.
    EXPECT_LT (saved.getSize(), 4096u); // the parameters alone
    MistvaleProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (allValues (reloaded), allValues (processor));
}

// For well-formed text, the reader gives the tree the framework's own parser and conversion give:
// the same types, properties (binary ones decoded) in the same order, and children.
TEST (HostileState, ReaderGivesTheFrameworksTree)
{
    MistvaleProcessor processor;
    mvtest::setParameter (processor, "outGain", -6.5f);
    const auto saved = mvtest::savedState (processor);
    // The 8-byte header (magic value and length) and the trailing zero byte are stripped to get
    // the bare text.
    const auto savedText = std::string (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);

    // The texts cover a real saved state, attributes in a different order, references, a prolog
    // with comments, CDATA and instructions, base64: prefixed attributes, and white space inside
    // tags.
    const std::string texts[] = {
        savedText,
        "<Other a='1' b=\"&lt;&amp;&#x263A;\"><PARAM id=\"mix\"/><PARAM value=\"2\" id=\"pitch\"/></Other>",
        "<?xml version=\"1.0\"?><!-- c --><P>text <![CDATA[ <a> ]]><?pi x?><X><Y z=\"\"/></X> more</P>",
        "<P><X base64:blob=\"3.ABCD\" base64:notBinary=\"no point\" plain=\"3.ABCD\"/></P>",
        "<P>\n  <Q\n r = 'x y' />\n</P>",
    };

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text);
        const auto read = mv::readXml (text.data(), text.size());
        ASSERT_STREQ (nameOf (read.check), "accepted");

        // The expected tree comes from the framework's parser followed by its ValueTree
        // conversion.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (xml, nullptr);
        const auto expected = juce::ValueTree::fromXml (*xml);
        EXPECT_TRUE (read.tree.isEquivalentTo (expected));
        // Comparing the written-out strings also checks how each tree is serialised, not only
        // whether the two are equivalent.
        EXPECT_EQ (read.tree.toXmlString(), expected.toXmlString());
    }
}

// Text the framework's parser reads afterwards (the app's settings file) may hold processing
// instructions before its root, but none inside an element: that parser loops for ever over one
// followed by text.
TEST (HostileState, SettingsTextRefusesInstructionsInsideElements)
{
    mv::XmlReadOptions settings;
    // Instructions are refused inside elements in this mode, while instructions before the root
    // are still accepted.
    settings.allowInstructions = false;

    struct Case
    {
        std::string text;
        mv::StateCheck plain;
        mv::StateCheck asSettings;
    };
    // Only the instruction cases differ between the two modes. Both modes share the depth limit,
    // and the size case differs only because settings.maxBytes is raised below.
    const Case cases[] = {
        { "<?xml version=\"1.0\"?><?app x?><P><V name=\"a\" val=\"1\"/></P>", mv::StateCheck::accepted,
          mv::StateCheck::accepted },
        { "<P><V/><?pi?>text</P>", mv::StateCheck::accepted, mv::StateCheck::malformed },
        { "<P><V><?pi?></V></P>", mv::StateCheck::accepted, mv::StateCheck::malformed },
        { "<P>" + nested ((size_t) mv::kMaxStateDepth, "") + "</P>", mv::StateCheck::tooDeep, mv::StateCheck::tooDeep },
        { "<P a=\"1\">" + std::string (mv::kMaxStateTextBytes, ' ') + "</P>", mv::StateCheck::tooLarge,
          mv::StateCheck::accepted },
    };

    // Doubling the size limit makes the padded last case acceptable as settings text while it
    // stays too large for a plain read.
    settings.maxBytes = 2 * mv::kMaxStateTextBytes;
    for (const auto& c : cases)
    {
        // The trace is cut to 80 characters because some case texts are as large as the size
        // limit.
        SCOPED_TRACE (c.text.substr (0, 80));
        EXPECT_STREQ (nameOf (mv::readXml (c.text.data(), c.text.size()).check), nameOf (c.plain));
        EXPECT_STREQ (nameOf (mv::readXml (c.text.data(), c.text.size(), settings).check), nameOf (c.asSettings));
    }
}
