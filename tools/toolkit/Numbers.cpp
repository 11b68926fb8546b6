#include "Numbers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace toolkit
{

juce::String formatNumber (float value, int maxDigits)
{
    if (value == 0.0f)
        return "0";

    // Seven significant digits are all a float holds for display; the step snapping leaves values
    // like 0.120000005 that are meant as 0.12.
    const bool plain = std::abs (value) >= 1.0e-4f && std::abs (value) < 1.0e7f;
    maxDigits = juce::jlimit (1, 9, maxDigits); // nine give back any float
    char text[64] {};
    for (int precision = 1; precision < maxDigits; ++precision)
    {
        std::snprintf (text, sizeof (text), "%.*g", precision, (double) value);
        if (std::strtof (text, nullptr) == value && ! (plain && std::strchr (text, 'e') != nullptr))
            return text;
    }
    std::snprintf (text, sizeof (text), "%.*g", maxDigits, (double) value);
    return text;
}

double tidyNumber (float value, int maxDigits)
{
    return std::strtod (formatNumber (value, maxDigits).toRawUTF8(), nullptr);
}

juce::String decibelsText (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain, -200.0f), 1) : juce::String ("-inf");
}

} // namespace toolkit
