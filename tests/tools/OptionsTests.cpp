// The option parser both command-line tools share: how "--name=value" splits, which texts are
// numbers, and what it refuses.

#include "Options.h"

#include <gtest/gtest.h>

namespace
{
// The fourth field is true only for --set, the one option the cases accept twice; a second --tail
// is refused. -y is --overwrite's short form, and --overwrite has no value text, so
// "--overwrite=yes" is refused.
const std::vector<toolkit::OptionSpec> kOptions { { "--set", nullptr, "ID=VALUE", true },
                                                  { "--state", nullptr, "FILE" },
                                                  { "--tail", nullptr, "SECONDS" },
                                                  { "--overwrite", "-y" } };

// Splits on single spaces with no quote characters, so an empty value can only be written as
// "--name=".
juce::StringArray words (const char* text) { return juce::StringArray::fromTokens (text, " ", ""); }
} // namespace

TEST (Options, ValuesSplitAtTheFirstEqualsSign)
{
    struct Case
    {
        const char* args;
        const char* option;
        juce::StringArray values;
        juce::StringArray positional;
    };

    // Only the first '=' splits, so "--set=mix=0.3" keeps "mix=0.3" whole. "--tail=" gives an
    // empty value and leaves "out.wav" positional. After "--", every word is positional, even
    // "--tail=1", and "-y" before it is taken as the alias, not as a positional word.
    const Case cases[] = {
        { "--set=mix=0.3", "--set", { "mix=0.3" }, {} },
        { "--set mix=0.3", "--set", { "mix=0.3" }, {} },
        { "--set=scanRate=1/2 --set grainSize=80", "--set", { "scanRate=1/2", "grainSize=80" }, {} },
        { "--state=a=b.mistvale in.wav", "--state", { "a=b.mistvale" }, { "in.wav" } },
        { "--tail= out.wav", "--tail", { "" }, { "out.wav" } },
        { "in.wav -y -- --tail=1", "--tail", {}, { "in.wav", "--tail=1" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        // "render" is the command name that the refusal messages quote ("unknown option --loud for
        // render").
        const toolkit::Arguments arguments ("render", words (c.args), kOptions);
        EXPECT_EQ (arguments.values (c.option), c.values);
        EXPECT_EQ (arguments.positional(), c.positional);
    }
}

TEST (Options, RefusesWhatItDoesNotKnow)
{
    struct Case
    {
        const char* args;
        const char* message;
    };

    // Each message is matched as a substring. An unknown option close to a known one, like
    // "--tial", names it as the closest.
    const Case cases[] = {
        { "--loud", "unknown option --loud for render" },
        { "--tial 1", "(closest: --tail)" },
        { "--tail", "--tail needs a value (--tail SECONDS)" },
        { "--tail 1 --tail=2", "--tail is given more than once" },
        { "--overwrite=yes", "--overwrite takes no value" },
    };

    for (const auto& c : cases)
    {
        try
        {
            // The constructor throws on refusal, so ADD_FAILURE is reached only when the arguments
            // were accepted.
            toolkit::Arguments ("render", words (c.args), kOptions);
            ADD_FAILURE() << c.args << " was accepted";
        }
        catch (const toolkit::Error& error)
        {
            EXPECT_EQ (error.status, toolkit::exitUsage) << c.args;
            EXPECT_TRUE (juce::String (error.what()).contains (c.message)) << c.args << ": " << error.what();
        }
    }
}

TEST (Options, NumbersAreWholeDecimalTexts)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };

    // The whole text, apart from surrounding spaces, must be one finite decimal. An exponent needs
    // digits, and hex, inf, nan, commas, units and out-of-range values such as 1e400 all give no
    // value.
    const Case cases[] = {
        { "12", 12.0 },      { "-0.5", -0.5 },  { "+2", 2.0 },    { ".5", 0.5 },   { "5.", 5.0 },   { "1e3", 1000.0 },
        { "2.5E-2", 0.025 }, { "1e+2", 100.0 }, { " 0.3 ", 0.3 }, { "0.3e", {} },  { "0.3e+", {} }, { "0.3e-", {} },
        { "1E", {} },        { "e5", {} },      { ".", {} },      { "", {} },      { "-", {} },     { "0x10", {} },
        { "inf", {} },       { "nan", {} },     { "1e400", {} },  { "1.2.3", {} }, { "12 ms", {} }, { "3,5", {} },
    };

    for (const auto& c : cases)
    {
        const auto parsed = toolkit::parseNumber (c.text);
        EXPECT_EQ (parsed.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (parsed && c.value)
        {
            EXPECT_EQ (*parsed, *c.value) << c.text;
        }
    }
}

TEST (Options, NamesMatchExactlyThenInAnyCaseThenByNumber)
{
    const juce::StringArray names { "Alpha", "ALPHA", "Glitch Stutter", "12" };

    struct Case
    {
        const char* given;
        int index; // -1: refused
        const char* message;
    };

    // A name is matched exactly first, then case-insensitively taking the first hit ("alpha" gives
    // 0, not 1), and only then as an index. So "12" finds the name at 3, while "2" and " 0 " are
    // indices. "4" is refused because the valid indices run from 0 to size minus one, here 3.
    const Case cases[] = {
        { "ALPHA", 1, nullptr }, // the exact spelling wins
        { "alpha", 0, nullptr }, // then the first in any case
        { "glitch STUTTER", 2, nullptr },
        { "12", 3, nullptr }, // a name that looks like a number is still a name
        { "2", 2, nullptr },
        { " 0 ", 0, nullptr },
        { "4", -1, "no preset number 4; the presets are numbered 0 to 3" },
        { "99999999999", -1, "no preset number" },
        { "Glich Stutter", -1, "unknown preset \"Glich Stutter\" (closest: Glitch Stutter); presets: \"Alpha\"" },
        { "", -1, "unknown preset \"\"" },
    };

    for (const auto& c : cases)
    {
        try
        {
            // A case that expects a message but is accepted fails on the second check.
            EXPECT_EQ (toolkit::findByNameOrNumber (c.given, names, "preset"), c.index) << c.given;
            EXPECT_EQ (c.message, nullptr) << c.given << " was accepted";
        }
        catch (const toolkit::Error& error)
        {
            // ASSERT_NE stops the test when a name that should be found is refused.
            ASSERT_NE (c.message, nullptr) << c.given << ": " << error.what();
            EXPECT_EQ (error.status, toolkit::exitUsage);
            EXPECT_TRUE (juce::String (error.what()).contains (c.message)) << c.given << ": " << error.what();
        }
    }
}
