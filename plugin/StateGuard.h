#pragma once

// What a well-formed saved state may still hold that the framework cannot take: binary data that
// claims more bytes than it holds, and value texts its number reader gets wrong.

#include <juce_core/juce_core.h>

namespace mv
{

// Whether the framework can decode a memory block from this text (its "<size>.<data>" form)
// without allocating more than the text could hold.
bool isSafeBinaryText (const juce::String& text);

// The text a parameter's saved value is read from: the same text, except that one the framework
// would read as NaN reads as 0 (like any other text that is no number), and an exponent too long
// for the framework's reader (it would overflow an int) is shortened to one that gives the same
// infinite or zero result.
juce::String readableStateValue (const juce::String& text);

} // namespace mv
