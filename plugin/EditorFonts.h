#pragma once

// One place that makes the editor's fonts, so the code builds on JUCE 7 (Font from a height and
// style flags) and on JUCE 8 (Font from FontOptions) alike. Heights are font heights, not points.

#include <juce_graphics/juce_graphics.h>

namespace mv
{

enum class FontStyle
{
    plain,
    bold
};

inline juce::Font editorFont (float height, FontStyle style = FontStyle::plain)
{
    const int flags = style == FontStyle::bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, flags));
#else
    return juce::Font (height, flags);
#endif
}

} // namespace mv
