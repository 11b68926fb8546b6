#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>

namespace mv
{

namespace
{
using Byte = unsigned char;

// The framework's binary XML wrapper: "VC2!", then the length of the text.
constexpr uint32_t kStateMagic = 0x21324356;

uint32_t readLittleEndian (const Byte* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. The framework's
// decoder trusts a lead byte's count of following bytes and can step past the end of the text.
bool isValidUtf8 (const Byte* p, const Byte* end) noexcept
{
    while (p < end)
    {
        const Byte lead = *p++;
        if (lead < 0x80)
            continue;

        int extra = 0;
        uint32_t c = 0;
        uint32_t smallest = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            c = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            c = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            c = lead & 0x07u;
            smallest = 0x10000;
        }
        else
        {
            return false;
        }

        if (end - p < extra)
            return false;

        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (p[i] & 0x3fu);
        }
        p += extra;

        if (c < smallest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return false;
    }
    return true;
}

// One character of text already known to be valid UTF-8, and its length in bytes.
uint32_t decode (const Byte* p, int& length) noexcept
{
    const Byte lead = *p;
    if (lead < 0x80)
    {
        length = 1;
        return lead;
    }

    length = lead >= 0xf0 ? 4 : (lead >= 0xe0 ? 3 : 2);
    uint32_t c = lead & (0x7fu >> length);
    for (int i = 1; i < length; ++i)
        c = (c << 6) | (p[i] & 0x3fu);
    return c;
}

// The characters the framework's parser takes as part of a tag or attribute name.
bool isNameCharacter (uint32_t c) noexcept
{
    static constexpr uint32_t asciiNameCharacters[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    if (c < 160)
        return (asciiNameCharacters[c >> 5] & (1u << (c & 31))) != 0;
    return juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) c) || c == '_' || c == '-' || c == ':'
           || c == '.';
}

bool isXmlSpace (Byte c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit (Byte c) noexcept { return c >= '0' && c <= '9'; }

int hexDigitValue (Byte c) noexcept
{
    if (isDigit (c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The framework decodes a memory block from "<size>.<data>" by allocating <size> bytes before it
// looks at the data. A real one never states more bytes than it has characters; text without a
// point is no block at all.
bool isSafeBinary (const Byte* text, const Byte* end) noexcept
{
    const auto* point = std::find (text, end, (Byte) '.');
    if (point == end)
        return true;

    uint64_t size = 0;
    for (const auto* q = text; q < point; ++q)
    {
        if (! isDigit (*q))
            return false;
        size = std::min<uint64_t> (size * 10 + (uint64_t) (*q - '0'), UINT32_MAX);
    }
    return size <= (uint64_t) (end - text);
}

// Reads the document the way the framework's parser does, without recursion, and stops at the
// first thing that parser could not take safely or would reject anyway. Only well-formed
// elements, quoted attributes (each once), text, comments, CDATA sections and processing
// instructions pass, so for every accepted text the parser follows the same structure and nests
// no deeper.
class Scanner
{
public:
    Scanner (const Byte* begin, const Byte* endOfText) : p (begin), end (endOfText) {}

    StateCheck run()
    {
        // Before the root: white space, comments and processing instructions (the XML declaration).
        for (;;)
        {
            skipSpace();
            if (p == end)
                return StateCheck::malformed;
            if (skipCommentOrInstruction())
                continue;
            if (failed)
                return StateCheck::malformed;
            if (startsWith ("<!"))
                return StateCheck::declaration;
            if (*p != '<')
                return StateCheck::malformed;
            break;
        }

        if (const auto check = startTag(); check != StateCheck::accepted)
            return check;

        // The parser reads nothing after the root's end tag.
        bool afterInstruction = false;
        while (depth > 0)
        {
            if (p == end)
                return StateCheck::malformed;

            // Between elements the parser skips a processing instruction, then backs up to it to read
            // text, sees the instruction and stops reading text, and starts over: for ever, when the
            // instruction is followed by anything but white space, comments and markup.
            if (afterInstruction && *p != '<' && ! isXmlSpace (*p))
                return StateCheck::malformed;

            if (*p == '&')
            {
                if (const auto check = reference(); check != StateCheck::accepted)
                    return check;
                continue;
            }

            if (*p != '<')
            {
                ++p; // text; every byte of a multi-byte character is above 0x7f
                continue;
            }

            const bool instruction = startsWith ("<?");
            if (skipCommentOrInstruction())
            {
                afterInstruction = afterInstruction || instruction;
                continue;
            }
            if (failed)
                return StateCheck::malformed;
            afterInstruction = false;

            if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return StateCheck::malformed;
            }
            else if (startsWith ("<!"))
            {
                return StateCheck::declaration;
            }
            else if (startsWith ("</"))
            {
                // Like the parser, take everything up to the next '>' as the end tag.
                if (! skipPast (">"))
                    return StateCheck::malformed;
                --depth;
            }
            else if (const auto check = startTag(); check != StateCheck::accepted)
            {
                return check;
            }
        }

        return StateCheck::accepted;
    }

private:
    const Byte* p;
    const Byte* const end;
    int depth = 0;
    bool failed = false;
    std::unordered_set<std::string_view> attributeNames;

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    bool startsWithIgnoringCase (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        if ((size_t) (end - p) < n)
            return false;
        for (size_t i = 0; i < n; ++i)
        {
            const auto expected = (Byte) s[i];
            const bool isLetter = expected >= 'a' && expected <= 'z';
            if ((isLetter ? (Byte) (p[i] | 0x20) : p[i]) != expected)
                return false;
        }
        return true;
    }

    // Moves past the next occurrence of terminator; false when there is none.
    bool skipPast (const char* terminator) noexcept
    {
        const auto n = std::strlen (terminator);
        for (auto* q = p; (size_t) (end - q) >= n; ++q)
        {
            if (std::memcmp (q, terminator, n) == 0)
            {
                p = q + n;
                return true;
            }
        }
        return false;
    }

    // A comment or processing instruction at p is skipped whole; an unterminated one sets failed.
    bool skipCommentOrInstruction() noexcept
    {
        if (startsWith ("<!--"))
        {
            p += 4;
            failed = ! skipPast ("-->");
            return ! failed;
        }
        if (startsWith ("<?"))
        {
            p += 2;
            failed = ! skipPast ("?>");
            return ! failed;
        }
        return false;
    }

    void skipSpace() noexcept
    {
        while (p < end && isXmlSpace (*p))
            ++p;
    }

    size_t nameLength() const noexcept
    {
        auto* q = p;
        while (q < end)
        {
            int length = 0;
            if (! isNameCharacter (decode (q, length)))
                break;
            q += length;
        }
        return (size_t) (q - p);
    }

    // p is at the '<' of a start tag.
    StateCheck startTag()
    {
        ++p;
        const auto tagLength = nameLength();
        if (tagLength == 0)
            return StateCheck::malformed;
        p += tagLength;

        if (++depth > kMaxStateDepth)
            return StateCheck::tooDeep;

        attributeNames.clear();
        for (;;)
        {
            skipSpace();
            if (p == end)
                return StateCheck::malformed;

            if (startsWith ("/>"))
            {
                p += 2;
                --depth;
                return StateCheck::accepted;
            }

            if (*p == '>')
            {
                ++p;
                return StateCheck::accepted;
            }

            if (const auto check = attribute(); check != StateCheck::accepted)
                return check;
        }
    }

    StateCheck attribute()
    {
        const auto* name = p;
        const auto length = nameLength();
        if (length == 0)
            return StateCheck::malformed;
        p += length;

        // XML allows each name once per element. The framework would read the first and write back
        // only the last, so a second load would not give what the first gave.
        if (! attributeNames.insert (std::string_view (reinterpret_cast<const char*> (name), length)).second)
            return StateCheck::malformed;

        skipSpace();
        if (p == end || *p != '=')
            return StateCheck::malformed;
        ++p;

        skipSpace();
        if (p == end || (*p != '"' && *p != '\''))
            return StateCheck::malformed;
        const Byte quote = *p++;

        const auto* value = p;
        for (;;)
        {
            if (p == end || *p == '<')
                return StateCheck::malformed;
            if (*p == quote)
                break;
            if (*p == '&')
            {
                if (const auto check = reference(); check != StateCheck::accepted)
                    return check;
                continue;
            }
            ++p;
        }
        const auto* valueEnd = p++;

        static constexpr char binaryPrefix[] = "base64:";
        const auto prefixLength = sizeof (binaryPrefix) - 1;
        if (length >= prefixLength && std::memcmp (name, binaryPrefix, prefixLength) == 0
            && (std::find (value, valueEnd, (Byte) '&') != valueEnd || ! isSafeBinary (value, valueEnd)))
            return StateCheck::badBinary;

        return StateCheck::accepted;
    }

    // p is at an '&'. The five predefined entities (in any case, as the parser compares them) and
    // references to characters XML allows pass; the parser would expand any other name from a DTD.
    StateCheck reference() noexcept
    {
        ++p;
        for (const char* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (predefined))
            {
                p += std::strlen (predefined);
                return StateCheck::accepted;
            }
        }

        if (p == end || *p != '#')
            return StateCheck::badReference;
        ++p;

        // No more digits than the parser reads correctly: 8 hexadecimal or 12 decimal.
        uint64_t c = 0;
        int digits = 0;
        if (p < end && (*p == 'x' || *p == 'X'))
        {
            ++p;
            for (; p < end && hexDigitValue (*p) >= 0; ++p)
            {
                if (++digits > 8)
                    return StateCheck::badReference;
                c = c * 16 + (uint64_t) hexDigitValue (*p);
            }
        }
        else
        {
            for (; p < end && isDigit (*p); ++p)
            {
                if (++digits > 12)
                    return StateCheck::badReference;
                c = c * 10 + (uint64_t) (*p - '0');
            }
        }

        if (digits == 0 || p == end || *p != ';')
            return StateCheck::badReference;
        ++p;

        if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return StateCheck::badReference;
        return StateCheck::accepted;
    }
};
} // namespace

StateCheck checkStateXml (const void* data, size_t numBytes, size_t maxBytes)
{
    if (numBytes > maxBytes)
        return StateCheck::tooLarge;

    // The parser's text ends at the first zero byte.
    const auto* text = static_cast<const Byte*> (data);
    const auto* zero = static_cast<const Byte*> (std::memchr (text, 0, numBytes));
    const auto* end = zero != nullptr ? zero : text + numBytes;

    if (! isValidUtf8 (text, end))
        return StateCheck::badEncoding;

    return Scanner (text, end).run();
}

StateCheck checkStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return StateCheck::notAState;

    const auto* bytes = static_cast<const Byte*> (data);
    if (readLittleEndian (bytes) != kStateMagic)
        return StateCheck::notAState;

    // Read as the framework reads it: a signed length, of which only the bytes present count.
    const auto length = (int) readLittleEndian (bytes + 4);
    if (length <= 0)
        return StateCheck::notAState;

    return checkStateXml (bytes + 8, (size_t) std::min (sizeInBytes - 8, length), kMaxStateTextBytes);
}

bool isSafeBinaryText (const juce::String& text)
{
    const auto* begin = reinterpret_cast<const Byte*> (text.toRawUTF8());
    return isSafeBinary (begin, begin + text.getNumBytesAsUTF8());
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
