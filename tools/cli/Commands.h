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

// A command made of actions ("state save", "state show"): the help for --help before or after the
// action, else the action's own function with the arguments after it, else a usage error naming
// the actions there are.
struct Action
{
    const char* name;
    const char* usage; // as the error shows it: "state save FILE"
    int (*run) (const juce::StringArray& args);
};
int runAction (const char* command, const char* help, const juce::StringArray& args,
               std::initializer_list<Action> actions);

} // namespace cli
