/*
 * Turns the command line into options and positional arguments, checked against each command's
 * specs. It also supplies the helpers the tools share for reading values: strict number parsing,
 * UTF-8 checks on raw arguments, timed assignments, and name lookup with near-miss suggestions.
 * Arguments is built once per command; has, value, values and positional then read what it stored.
 * Every refusal is a usage error, and for unknown names the message ends with the closest
 * candidates found by edit distance.
 */
#include "Options.h"

#include <cstdint>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace toolkit
{

Arguments::Arguments (const juce::String& commandName, const juce::StringArray& args, std::vector<OptionSpec> options)
    : command (commandName), specs (std::move (options))
{
    auto findSpec = [this] (const juce::String& token) -> const OptionSpec* {
        for (const auto& spec : specs)
            if (token == spec.name || (spec.shortName != nullptr && token == spec.shortName))
                return &spec;
        return nullptr;
    };

    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A lone "-" stays positional. Any other word starting with '-', such as "-5", is read as
        // an option unless it follows "--" or is the value of an option that takes one.
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positionalArguments.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only the long form splits at '=': "-y=3" is looked up whole and fails as unknown.
        const bool hasInlineValue = arg.startsWith ("--") && arg.containsChar ('=');
        const auto token = hasInlineValue ? arg.upToFirstOccurrenceOf ("=", false, false) : arg;
        const auto* spec = findSpec (token);

        if (spec == nullptr)
        {
            juce::StringArray names;
            // Suggestions come from long names only.
            for (const auto& s : specs)
                names.add (s.name);
            throw usageError ("unknown option " + token + " for " + command + closestHint (token, names));
        }

        const juce::String name (spec->name);
        // Entries are keyed by the long name, so "-y" followed by "--yes" counts as a repeat too.
        if (! spec->repeatable && given.count (name) > 0)
            throw usageError (name + " is given more than once");

        if (spec->valueName == nullptr)
        {
            if (hasInlineValue)
                throw usageError (name + " takes no value");
            // A flag records an empty string, so has() sees it and value() gives "" rather than
            // nothing.
            given[name].add ({});
            continue;
        }

        // The next argument is taken as the value whatever it looks like, so "--gain -3" works;
        // "--name=" gives an empty value.
        if (hasInlineValue)
            given[name].add (arg.fromFirstOccurrenceOf ("=", false, false));
        else if (i + 1 < args.size())
            given[name].add (args[++i]);
        else
            throw usageError (name + " needs a value (" + name + " " + spec->valueName + ")");
    }
}

bool Arguments::has (const char* name) const { return given.count (name) > 0; }

std::optional<juce::String> Arguments::value (const char* name) const
{
    const auto found = given.find (name);
    if (found == given.end() || found->second.isEmpty())
        return std::nullopt;
    // A repeated option's last value wins; values() returns them all.
    return found->second[found->second.size() - 1];
}

juce::StringArray Arguments::values (const char* name) const
{
    const auto found = given.find (name);
    return found == given.end() ? juce::StringArray() : found->second;
}

void Arguments::expectPositional (int minimum, int maximum, const juce::String& what) const
{
    const int count = positionalArguments.size();
    if (count < minimum)
        throw usageError (command + " needs " + what);
    // positionalArguments[maximum] is the first argument past the limit: with maximum 2 and three
    // given, the third is named.
    if (count > maximum)
        throw usageError (command + " takes " + what + "; unexpected " + quoted (positionalArguments[maximum]));
}

bool wantsHelp (const juce::StringArray& args)
{
    for (const auto& arg : args)
    {
        // Anything after "--" is positional, so "-- --help" asks for no help.
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    auto p = trimmed.getCharPointer();

    // Checked by hand so that strtod's extras (hex, "inf", "nan") never pass for a number.
    int digits = 0;
    if (*p == '+' || *p == '-')
        ++p;
    while (juce::CharacterFunctions::isDigit (*p))
        ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (juce::CharacterFunctions::isDigit (*p))
            ++p, ++digits;
    }
    // At least one digit is needed before the exponent, on either side of the point: ".5" and "5."
    // pass, "." and "e3" do not.
    if (digits == 0)
        return std::nullopt;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! juce::CharacterFunctions::isDigit (*p))
            return std::nullopt;
        while (juce::CharacterFunctions::isDigit (*p))
            ++p;
    }
    // Trailing text after the number, as in "12px", rejects it.
    if (! p.isEmpty())
        return std::nullopt;

    const double result = std::strtod (trimmed.toRawUTF8(), nullptr);
    // A well-formed text can still overflow: "1e999" gives infinity and is refused.
    if (! std::isfinite (result))
        return std::nullopt;
    return result;
}

double numberOption (const Arguments& arguments, const char* name, double fallback)
{
    const auto text = arguments.value (name);
    if (! text)
        return fallback;

    const auto number = parseNumber (*text);
    if (! number)
        throw usageError (juce::String (name) + " expects a number, not " + quoted (*text));
    return *number;
}

namespace
{
// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUtf8 (const char* text)
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    while (*s != 0)
    {
        const unsigned char lead = *s++;
        if (lead < 0x80)
            continue;

        int extra = 0;
        uint32_t codePoint = 0, smallest = 0;
        if ((lead & 0xE0) == 0xC0)
            extra = 1, codePoint = lead & 0x1Fu, smallest = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2, codePoint = lead & 0x0Fu, smallest = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            extra = 3, codePoint = lead & 0x07u, smallest = 0x10000;
        else
            return false;

        for (int i = 0; i < extra; ++i, ++s)
        {
            // A string that ends mid-sequence stops here, because its terminating zero is not a
            // continuation byte, so the loop never reads past it.
            if ((*s & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (*s & 0x3Fu);
        }
        // smallest rejects overlong forms: C0 80 decodes to 0, below 0x80.
        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
    }
    return true;
}
} // namespace

juce::StringArray commandLineArguments (int argc, char* argv[])
{
    juce::StringArray args;
    // argv[0] is skipped, so argument numbers in the message count from the first real argument.
    for (int i = 1; i < argc; ++i)
    {
        if (! isValidUtf8 (argv[i]))
            throw usageError ("argument " + juce::String (i)
                              + " is not UTF-8 text (a file name in another encoding?); "
                                "rename the file, or give it through a link with a UTF-8 name");
        args.add (juce::CharPointer_UTF8 (argv[i]));
    }
    return args;
}

TimedAssignment parseTimedAssignment (const juce::String& text)
{
    const int colon = text.indexOfChar (':');
    // colon > 0 also refuses an empty time such as ":gain=1". The rest after the first colon is
    // passed on unchecked, so "1.5:gain=0.3" gives 1.5 and "gain=0.3".
    const auto seconds = colon > 0 ? parseNumber (text.substring (0, colon)) : std::nullopt;
    if (! seconds)
        throw usageError ("--at expects SECONDS:ID=VALUE, not " + quoted (text));
    if (*seconds < 0.0)
        throw usageError ("--at expects a time from 0 on, not " + quoted (text));
    return { *seconds, text.substring (colon + 1) };
}

static int editDistance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase();
    const auto y = b.toLowerCase();
    const int n = x.length();
    const int m = y.length();

    // Levenshtein distance over two rolling rows of length m + 1; after the last swap, previous
    // holds row n, and its last cell is the answer.
    std::vector<int> previous ((size_t) m + 1), current ((size_t) m + 1);
    for (int j = 0; j <= m; ++j)
        previous[(size_t) j] = j;

    for (int i = 1; i <= n; ++i)
    {
        current[0] = i;
        for (int j = 1; j <= m; ++j)
        {
            const int substitution = previous[(size_t) j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            current[(size_t) j] = std::min ({ previous[(size_t) j] + 1, current[(size_t) j - 1] + 1, substitution });
        }
        std::swap (previous, current);
    }

    return previous[(size_t) m];
}

juce::StringArray closestMatches (const juce::String& unknown, const juce::StringArray& candidates)
{
    struct Scored
    {
        int distance;
        int order;
        juce::String name;
    };

    std::vector<Scored> scored;
    for (int i = 0; i < candidates.size(); ++i)
        scored.push_back ({ editDistance (unknown, candidates[i]), i, candidates[i] });

    // Equal distances keep the candidates' original order, so the result does not depend on
    // whether the sort is stable.
    std::sort (scored.begin(), scored.end(), [] (const Scored& p, const Scored& q) {
        return p.distance != q.distance ? p.distance < q.distance : p.order < q.order;
    });

    // Only the nearest few, and none that differs in more than a third of its letters: those add noise.
    const int limit = std::max (2, unknown.length() / 3);
    const int best = scored.empty() ? 0 : scored.front().distance;

    juce::StringArray result;
    for (const auto& s : scored)
        if (s.distance <= limit && s.distance <= best + 1 && result.size() < 3)
            result.add (s.name);
    return result;
}

juce::String closestHint (const juce::String& unknown, const juce::StringArray& candidates)
{
    const auto matches = closestMatches (unknown, candidates);
    return matches.isEmpty() ? juce::String() : " (closest: " + matches.joinIntoString (", ") + ")";
}

juce::String quoted (const juce::String& text) { return "\"" + text + "\""; }

int findByNameOrNumber (const juce::String& given, const juce::StringArray& names, const juce::String& what)
{
    if (const int exact = names.indexOf (given); exact >= 0)
        return exact;
    if (const int anyCase = names.indexOf (given, true); anyCase >= 0)
        return anyCase;

    const auto count = names.size();
    const auto trimmed = given.trim();
    // A name made only of digits is found by the lookups above before it can be read as a number.
    if (trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789"))
    {
        // Four digits at most keep getIntValue from overflowing; with five names, "7" or "12345"
        // is refused and the message gives the range 0 to 4.
        if (trimmed.length() <= 4 && trimmed.getIntValue() < count)
            return trimmed.getIntValue();
        throw usageError ("no " + what + " number " + trimmed + "; the " + what + "s are numbered 0 to "
                          + juce::String (count - 1));
    }

    juce::StringArray list;
    for (const auto& name : names)
        list.add (quoted (name));
    throw usageError ("unknown " + what + " " + quoted (given) + closestHint (given, names) + "; " + what
                      + "s: " + list.joinIntoString (", ") + " or their number 0 to " + juce::String (count - 1));
}

} // namespace toolkit
