#include "StateGuard.h"

#include <algorithm>
#include <cmath>

namespace mv
{

bool isSafeBinaryText (const juce::String& text)
{
    // The framework decodes a memory block from "<size>.<data>" by allocating <size> bytes before it
    // looks at the data. A real one never states more bytes than it has characters; text without a
    // point is no block at all.
    const auto point = text.indexOfChar ('.');
    if (point < 0)
        return true;

    juce::uint64 size = 0;
    for (auto c = text.getCharPointer(); *c != '.'; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        size = std::min<juce::uint64> (size * 10 + (juce::uint64) (*c - '0'), 0xffffffffu);
    }
    return size <= (juce::uint64) text.getNumBytesAsUTF8();
}

juce::String readableStateValue (const juce::String& text)
{
    // The framework's number: white space, a sign, digits with at most one point, then 'e' or
    // 'E', a sign and the exponent's digits, whose leading zeros it skips.
    auto t = text.getCharPointer().findEndOfWhitespace();
    if (*t == '-' || *t == '+')
        ++t;

    bool anyDigit = false;
    bool point = false;
    for (;; ++t)
    {
        if (t.isDigit())
            anyDigit = true;
        else if (*t == '.' && ! point)
            point = true;
        else
            break;
    }

    auto readable = text;
    if (anyDigit && (*t == 'e' || *t == 'E'))
    {
        ++t;
        if (*t == '-' || *t == '+')
            ++t;
        const auto exponentStart = t;
        while (*t == '0')
            ++t;

        int significantDigits = 0;
        for (; t.isDigit(); ++t)
            ++significantDigits;

        // Any exponent of a million or more gives infinity or zero, whatever the digits before it.
        if (significantDigits > 6)
            readable = juce::String (text.getCharPointer(), exponentStart) + "999999";
    }

    return std::isnan (readable.getDoubleValue()) ? juce::String ("0") : readable;
}

} // namespace mv
