/*
 * Turns XML bytes into a juce::ValueTree with expat, and refuses document type and entity
 * declarations, nesting beyond kMaxStateDepth, base64 attributes that claim more than they hold,
 * and text over a size limit. parse runs expat once, with a TreeBuilder receiving its callbacks;
 * the builder keeps a stack of open elements and stops the parser at the first refusal or as soon
 * as the root closes. readXml returns only the verdict and the tree.
 * readXmlKeepingCompleteChildren also keeps what was built before a failure. readStateBlock checks
 * the framework's 8-byte binary header and then hands the text within it to readXml.
 */
#include "StateReader.h"

#include "StateGuard.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace mv
{

namespace
{
// The framework's binary XML wrapper: "VC2!", then the length of the text.
constexpr uint32_t kStateMagic = 0x21324356;

// Assembled byte by byte, so the header reads the same on any host byte order.
uint32_t readLittleEndian (const unsigned char* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

bool isXmlSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Builds the tree from expat's callbacks. Any refusal stops the parser at once.
class TreeBuilder
{
public:
    // The builder registers itself as expat's user data, so it must outlive every XML_Parse call
    // on this parser.
    TreeBuilder (XML_Parser p, const XmlReadOptions& o) : parser (p), options (o)
    {
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetProcessingInstructionHandler (parser, instruction);
        XML_SetStartDoctypeDeclHandler (parser, doctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
    }

    XML_Parser parser;
    const XmlReadOptions& options;
    // The elements whose start has been seen and whose end has not, root first; each one is also a
    // child of the element before it.
    std::vector<juce::ValueTree> open;
    juce::ValueTree root;
    // Set when the root's end is seen. parse takes this flag as success, not expat's status,
    // because the stop it triggers makes XML_Parse report an error.
    bool rootClosed = false;
    StateCheck refusal = StateCheck::accepted;
    juce::String reason;

    void refuse (StateCheck why, const juce::String& what)
    {
        // Only the first refusal is kept, so a callback that still arrives after the stop cannot
        // replace the reason.
        if (refusal == StateCheck::accepted)
        {
            refusal = why;
            reason = what;
        }
        XML_StopParser (parser, XML_FALSE);
    }

private:
    static TreeBuilder& self (void* userData) { return *static_cast<TreeBuilder*> (userData); }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& b = self (userData);
        // open counts the root too, so the root is at depth 1, and an element is refused once
        // kMaxStateDepth elements are already open.
        if ((int) b.open.size() >= kMaxStateDepth)
        {
            b.refuse (StateCheck::tooDeep, "elements nested more than " + juce::String (kMaxStateDepth) + " levels");
            return;
        }

        juce::ValueTree tree { juce::Identifier (juce::String::fromUTF8 (name)) };
        for (auto** a = attributes; *a != nullptr; a += 2)
        {
            const auto attributeName = juce::String::fromUTF8 (a[0]);
            const auto value = juce::String::fromUTF8 (a[1]);

            // Binary data, written as "base64:name": decoded into a block of the size it states.
            if (attributeName.startsWith ("base64:"))
            {
                // Checked before decoding, because the framework allocates the stated size before
                // it looks at the data.
                if (! isSafeBinaryText (value))
                {
                    b.refuse (StateCheck::badBinary,
                              "the attribute " + attributeName + " claims more bytes than it holds");
                    return;
                }

                juce::MemoryBlock block;
                if (block.fromBase64Encoding (value))
                {
                    // The property takes the name without its seven-character "base64:" prefix and
                    // holds the decoded block.
                    tree.setProperty (attributeName.substring (7), juce::var (block), nullptr);
                    continue;
                }
            }

            // An ordinary attribute, or a base64 one that did not decode, is kept as text under
            // its full name.
            tree.setProperty (attributeName, value, nullptr);
        }

        // The first element becomes the root; each later one is attached to the innermost open
        // element, so the tree follows document order.
        if (b.open.empty())
            b.root = tree;
        else
            b.open.back().appendChild (tree, nullptr);
        b.open.push_back (tree);
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        // Expat ends an empty element even when its start was refused.
        auto& b = self (userData);
        if (b.refusal != StateCheck::accepted)
            return;

        b.open.pop_back();

        // Nothing after the root element is read.
        if (b.open.empty())
        {
            b.rootClosed = true;
            // Stopping here leaves whatever follows the root unparsed, so trailing text cannot
            // make a complete state fail.
            XML_StopParser (b.parser, XML_FALSE);
        }
    }

    static void XMLCALL instruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& b = self (userData);
        // Instructions before the root are always let through; inside an element they are refused
        // unless the options allow them.
        if (! b.options.allowInstructions && ! b.open.empty())
            b.refuse (StateCheck::malformed, "a processing instruction inside an element");
    }

    static void XMLCALL doctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        // Every document type declaration is refused, so no entity can be declared or expanded.
        self (userData).refuse (StateCheck::declaration, "a document type declaration");
    }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                           const XML_Char*, const XML_Char*, const XML_Char*)
    {
        self (userData).refuse (StateCheck::declaration, "an entity declaration");
    }
};

StateCheck classify (XML_Error error) noexcept
{
    // These errors concern references; every other expat error counts as malformed text.
    const bool reference = error == XML_ERROR_UNDEFINED_ENTITY || error == XML_ERROR_BAD_CHAR_REF
                           || error == XML_ERROR_RECURSIVE_ENTITY_REF || error == XML_ERROR_BINARY_ENTITY_REF
                           || error == XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF;
    return reference ? StateCheck::badReference : StateCheck::malformed;
}

XmlReadResult refused (StateCheck check, const juce::String& error) { return { check, {}, error }; }
} // namespace

namespace
{
// One run of expat over the text, with what the builder made of it.
struct Parse
{
    XmlReadResult result;
    juce::ValueTree root;
    std::vector<juce::ValueTree> open;
    // The offset in the caller's bytes at which expat stopped, counting the white space skipped
    // before the text.
    size_t stoppedAt = 0;
};

Parse parse (const void* data, size_t numBytes, const XmlReadOptions& options)
{
    Parse p;
    if (data == nullptr)
    {
        p.result = refused (StateCheck::malformed, "no text");
        return p;
    }
    // XML_Parse takes an int length, so text longer than int's maximum is refused here as well as
    // text over maxBytes.
    if (numBytes > options.maxBytes || numBytes > (size_t) std::numeric_limits<int>::max())
    {
        p.result = refused (StateCheck::tooLarge,
                            "more than " + juce::String ((juce::int64) options.maxBytes) + " bytes of text");
        return p;
    }

    // The text ends at its first zero byte.
    const auto* start = static_cast<const char*> (data);
    // Bytes after the first zero byte are ignored, so a text padded with zeros still parses.
    const auto* zero = static_cast<const char*> (std::memchr (start, 0, numBytes));
    const auto* end = zero != nullptr ? zero : start + numBytes;
    const auto* text = start;
    // Leading white space is skipped, so any XML declaration reaches expat at the very start of
    // the text, which is the only place XML allows one.
    while (text < end && isXmlSpace (*text))
        ++text;

    // Any encoding the text declares is overridden: it is always UTF-8.
    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                 &XML_ParserFree);
    if (parser == nullptr)
    {
        p.result = refused (StateCheck::malformed, "no memory for the XML parser");
        return p;
    }

    TreeBuilder builder (parser.get(), options);
    // The whole text goes to expat in a single call, marked as final.
    const auto status = XML_Parse (parser.get(), text, (int) (end - text), XML_TRUE);
    const auto index = XML_GetCurrentByteIndex (parser.get());
    // A negative index counts as 0.
    p.stoppedAt = (size_t) (text - start) + (size_t) std::max<XML_Index> (0, index);
    p.root = builder.root;
    p.open = builder.open;

    // A refusal takes precedence. After that, a closed root means success, even though the stop at
    // its end makes expat report an error status.
    if (builder.refusal != StateCheck::accepted)
        p.result = refused (builder.refusal, builder.reason);
    else if (builder.rootClosed)
        p.result = { StateCheck::accepted, builder.root, {} };
    else
    {
        // When expat gives no error status, the text is reported as holding no element.
        const auto error = status == XML_STATUS_ERROR ? XML_GetErrorCode (parser.get()) : XML_ERROR_NO_ELEMENTS;
        // expat counts columns from 0, hence the +1 on the column in the message.
        p.result = refused (classify (error),
                            juce::String (XML_ErrorString (error)) + " at line "
                                + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser.get())) + ", column "
                                + juce::String ((juce::int64) XML_GetCurrentColumnNumber (parser.get()) + 1));
    }
    return p;
}
} // namespace

XmlReadResult readXml (const void* data, size_t numBytes, const XmlReadOptions& options)
{
    return parse (data, numBytes, options).result;
}

XmlPartialRead readXmlKeepingCompleteChildren (const void* data, size_t numBytes, const XmlReadOptions& options)
{
    auto p = parse (data, numBytes, options);
    XmlPartialRead read;
    read.whole = p.result;
    read.stoppedAt = p.stoppedAt;
    if (p.result.check == StateCheck::accepted)
    {
        read.root = p.result.tree;
        return read;
    }
    // Nothing was built when the first element never started or was itself refused.
    if (! p.root.isValid())
        return read;

    // A copy, so that taking the unfinished child away leaves the builder's tree alone.
    read.root = p.root.createCopy();
    // open[0] is the root, and the second entry is always the root's last child, because elements
    // are appended in order; that child is the one left incomplete. Example: "<PARAMS><PARAM
    // id="a"/><G><X/>" with no closing tags leaves PARAMS and G open, so G is removed and PARAM a
    // is kept.
    if (p.open.size() >= 2)
    {
        read.unfinishedChild = read.root.getChild (read.root.getNumChildren() - 1);
        read.root.removeChild (read.unfinishedChild, nullptr);
    }
    return read;
}

XmlReadResult readStateBlock (const void* data, int sizeInBytes)
{
    // The header takes 8 bytes, so at least one byte of text must follow it.
    if (data == nullptr || sizeInBytes <= 8)
        return refused (StateCheck::notAState, "fewer than 9 bytes");

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian (bytes) != kStateMagic)
        return refused (StateCheck::notAState, "no state block header");

    // A signed length, of which only the bytes present count.
    const auto length = (int32_t) readLittleEndian (bytes + 4);
    if (length <= 0)
        return refused (StateCheck::notAState, "a length field of " + juce::String (length));

    // Example: 100 bytes with a stated length of 5000 give 92 bytes of text, while a stated length
    // of 20 gives 20 bytes and the rest is ignored.
    return readXml (bytes + 8, (size_t) std::min (sizeInBytes - 8, (int) length));
}

} // namespace mv
