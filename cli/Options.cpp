/*
 * Parses one command's words against its list of option specs: options, with their values, go into
 * a map keyed by long name, and everything else is kept as a positional argument. Every problem is
 * thrown as a usage error. The accessors then query that map. parseNumber and numberOption turn an
 * option's text into a finite double with a strict grammar.
 */
#include "Options.h"

#include "Diagnostics.h"

#include <cmath>
#include <cstdlib>

namespace cli
{

Arguments::Arguments (const juce::String& commandName, const juce::StringArray& args, std::vector<OptionSpec> options)
    : command (commandName), specs (std::move (options))
{
    // A token matches either the long name or, when the spec has one, the short name.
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

        // A lone "-" and every word after "--" are positional, so a file named like an option can
        // still be given after "--".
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

        // Only long options take an inline "=value". A short one such as "-y=1" is looked up whole
        // and fails as unknown.
        const bool hasInlineValue = arg.startsWith ("--") && arg.containsChar ('=');
        const auto token = hasInlineValue ? arg.upToFirstOccurrenceOf ("=", false, false) : arg;
        const auto* spec = findSpec (token);

        if (spec == nullptr)
        {
            juce::StringArray names;
            for (const auto& s : specs)
                names.add (s.name);
            throw usageError ("unknown option " + token + " for " + command + closestHint (token, names));
        }

        const juce::String name (spec->name);
        // The repeat check is keyed on the long name, so "-y --overwrite" counts as given twice.
        if (! spec->repeatable && given.count (name) > 0)
            throw usageError (name + " is given more than once");

        if (spec->valueName == nullptr)
        {
            if (hasInlineValue)
                throw usageError (name + " takes no value");
            // A flag records one empty entry, so has() is true for it and value() gives an empty
            // string.
            given[name].add ({});
            continue;
        }

        // The next word is taken as the value even when it starts with "-", so "--bpm -5" reaches
        // the range check with "-5".
        if (hasInlineValue)
            given[name].add (arg.fromFirstOccurrenceOf ("=", false, false));
        else if (i + 1 < args.size())
            given[name].add (args[++i]);
        else
            throw usageError (name + " needs a value (" + name + " " + spec->valueName + ")");
    }
}

bool Arguments::has (const char* name) const
{
    return given.count (name) > 0;
}

std::optional<juce::String> Arguments::value (const char* name) const
{
    const auto found = given.find (name);
    // With repeats, the last occurrence wins.
    if (found == given.end() || found->second.isEmpty())
        return std::nullopt;
    return found->second[found->second.size() - 1];
}

juce::StringArray Arguments::values (const char* name) const
{
    const auto found = given.find (name);
    return found == given.end() ? juce::StringArray() : found->second;
}

// When there are too many positional arguments, the message quotes the first one past maximum.
void Arguments::expectPositional (int minimum, int maximum, const juce::String& what) const
{
    const int count = positionalArguments.size();
    if (count < minimum)
        throw usageError (command + " needs " + what);
    if (count > maximum)
        throw usageError (command + " takes " + what + "; unexpected " + quoted (positionalArguments[maximum]));
}

// Scanning stops at "--", so a "--help" after it is positional and does not ask for help.
bool wantsHelp (const juce::StringArray& args)
{
    for (const auto& arg : args)
    {
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

// Accepts an optional sign, digits with an optional fraction (at least one digit in all), and an
// optional exponent with at least one digit, after trimming. ".5" and "5." pass; "1e", "0x10" and
// "inf" fail.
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
    if (! p.isEmpty())
        return std::nullopt;

    // strtod runs only on text that passed the grammar. "1e999" still overflows to infinity and is
    // refused by the check below.
    const double result = std::strtod (trimmed.toRawUTF8(), nullptr);
    if (! std::isfinite (result))
        return std::nullopt;
    return result;
}

// An absent option gives the fallback; a present one that isn't a number is a usage error, never
// the fallback.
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

} // namespace cli
