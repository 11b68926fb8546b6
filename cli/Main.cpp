/*
 * Prints the processor's name and the plugin version, then exits with 0.
 */
#include "PluginProcessor.h"

#include <iostream>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    MistvaleProcessor processor;
    std::cout << processor.getName() << " " << JucePlugin_VersionString << "\n";
    return 0;
}
