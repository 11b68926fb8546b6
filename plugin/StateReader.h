#pragma once

// Reads a saved state, or any XML text the program keeps, with expat straight into a value tree,
// the shape the framework's own conversion gives (tag -> type, attributes -> properties in their
// order, a "base64:" attribute -> binary data, child elements -> children; text, comments and
// processing instructions dropped). Text that is not well-formed XML, that declares a DTD, that
// nests too deeply or that is too large is refused whole, so the caller's state stays as it was.

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace mv
{

// A saved state is about 1.4 kB of text, two levels deep. 64 kB leave room for forty times that
// and keep the tree it can make small; 32 levels are more than any state or settings file needs.
constexpr size_t kMaxStateTextBytes = 65536;
constexpr int kMaxStateDepth = 32;

enum class StateCheck
{
    accepted,
    notAState,    // too short, wrong magic number or no text
    tooLarge,     // more text than the limit
    declaration,  // a DTD (which could declare entities)
    badReference, // an undeclared entity or a reference to a character XML does not allow
    tooDeep,      // elements nested more than kMaxStateDepth levels
    badBinary,    // a "base64:" attribute that claims more bytes than it holds
    malformed     // anything else that is not well-formed XML (the text must be UTF-8)
};

struct XmlReadOptions
{
    size_t maxBytes = kMaxStateTextBytes;
    // Processing instructions inside the root element. Text that the framework's own parser reads
    // afterwards must have none: it loops for ever over one followed by text.
    bool allowInstructions = true;
};

struct XmlReadResult
{
    StateCheck check = StateCheck::malformed;
    juce::ValueTree tree; // valid only when accepted
    juce::String error;   // for anything refused: what and, from expat, where
};

// XML text of numBytes bytes. It ends at its first zero byte; white space before it is skipped;
// it is read as UTF-8 whatever it declares; nothing after the root element's end is read.
XmlReadResult readXml (const void* text, size_t numBytes, const XmlReadOptions& options = {});

// What text that readXml refuses still holds: the root element with those of its children that were
// complete before the text failed (the root is invalid when it never began), the child that was
// being read when it failed (invalid if none), and the offset into the text where reading stopped.
// For a file of entries, where one damaged entry should not take the others with it.
struct XmlPartialRead
{
    XmlReadResult whole; // as readXml reads the text
    juce::ValueTree root;
    juce::ValueTree unfinishedChild;
    size_t stoppedAt = 0;
};

XmlPartialRead readXmlKeepingCompleteChildren (const void* text, size_t numBytes, const XmlReadOptions& options = {});

// A saved-state block: the magic number "VC2!", the text's length as a signed 32-bit little-endian
// number (only the bytes actually present count), the text and a zero byte.
XmlReadResult readStateBlock (const void* data, int sizeInBytes);

inline StateCheck checkStateBlock (const void* data, int sizeInBytes)
{
    return readStateBlock (data, sizeInBytes).check;
}

} // namespace mv
