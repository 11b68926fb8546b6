#pragma once

// Checks a saved-state block before the framework's XML parser sees it. That parser recurses once
// per nesting level (100000 levels overflow the stack), steps past the end of its text on a
// cut-off UTF-8 sequence or character reference, loops for ever over a processing instruction
// followed by text, expands entities from a DTD, and a binary attribute makes the tree allocate
// whatever size it states (2 GB, or a crash for -1). A block it cannot take safely is refused
// whole, exactly like a block that is not XML at all, so the parameters keep their values.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace mv
{

// A saved state is about 1.4 kB of text, two levels deep. 64 kB leave room for forty times that
// and keep the worst this parser and the tree can do with it (thousands of distinct names, long
// runs of references: work growing with the square of their number) within tens of milliseconds;
// 32 levels keep their recursion within a few kilobytes of stack on any host's thread.
constexpr size_t kMaxStateTextBytes = 65536;
constexpr int kMaxStateDepth = 32;

enum class StateCheck
{
    accepted,
    notAState,    // too short, wrong magic number or no text: the framework would not parse it either
    tooLarge,     // more text than kMaxStateTextBytes
    badEncoding,  // the text is not UTF-8
    declaration,  // a DTD or another declaration that could define entities
    badReference, // an undeclared entity, a cut-off reference or one to a character XML does not allow
    tooDeep,      // elements nested more than kMaxStateDepth levels
    badBinary,    // a "base64:" attribute that claims more bytes than it holds
    malformed     // anything else that is not a complete, well-formed element
};

// Whether setStateInformation may hand this block to the framework. Every block that
// getStateInformation writes is accepted.
StateCheck checkStateBlock (const void* data, int sizeInBytes);

// The same check for XML text of up to maxBytes that comes without the block's header, such as
// the standalone app's settings file.
StateCheck checkStateXml (const void* text, size_t numBytes, size_t maxBytes);

// Whether the framework can decode a memory block from this text (its "<size>.<data>" form)
// without allocating more than the text could hold.
bool isSafeBinaryText (const juce::String& text);

// The text a parameter's saved value is read from: the same text, except that one the framework
// would read as NaN reads as 0 (like any other text that is no number), and an exponent too long
// for the framework's reader (it would overflow an int) is shortened to one that gives the same
// infinite or zero result.
juce::String readableStateValue (const juce::String& text);

} // namespace mv
