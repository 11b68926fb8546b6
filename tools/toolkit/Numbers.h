#pragma once

// Numbers as the tools print them.

#include <juce_core/juce_core.h>

namespace toolkit
{

// A float in as few significant digits as give it back exactly, at most maxDigits; exponents only
// for the very large or small.
juce::String formatNumber (float value, int maxDigits = 7);

// formatNumber's text as a double, so JSON prints the same digits as the tables.
double tidyNumber (float value, int maxDigits = 7);

// A gain in dBFS with one decimal, or "-inf" for silence.
juce::String decibelsText (float gain);

} // namespace toolkit
