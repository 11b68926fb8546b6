#pragma once

// The sub-commands. Each takes the arguments after its name and returns the exit status;
// trouble is thrown as toolkit::Error and reported by main().

#include <juce_core/juce_core.h>

namespace cli
{

int runRender (const juce::StringArray& args);
int runParams (const juce::StringArray& args);
int runPresets (const juce::StringArray& args);
int runPreset (const juce::StringArray& args);
int runState (const juce::StringArray& args);
int runSnapshot (const juce::StringArray& args);

// Help texts end with a newline and go to stdout.
void printHelp (const char* text);

} // namespace cli
