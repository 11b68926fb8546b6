/*
 * Prints errors and warnings on stderr with the tool's prefix; an atomic quiet flag, set from -q,
 * hides warnings but never errors.
 */
#include "Diagnostics.h"

#include <atomic>
#include <iostream>

namespace cli
{

using namespace toolkit;

namespace
{
std::atomic<bool> quietMode { false };
}

void printError (const juce::String& message) { std::cerr << "mistvale-cli: error: " << message << std::endl; }

void printWarning (const juce::String& message)
{
    if (! isQuiet())
        std::cerr << "mistvale-cli: warning: " << message << std::endl;
}

void setQuiet (bool quiet) { quietMode = quiet; }

bool isQuiet() { return quietMode; }

} // namespace cli
