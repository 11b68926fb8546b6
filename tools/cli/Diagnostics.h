#pragma once

// How the tool reports trouble: one line on stderr per problem, and an exit status that tells a
// script whether the command line itself was wrong or the work failed. The parser, the errors and
// the number formatting come from the tools' toolkit (tools/toolkit, namespace toolkit) that mistvale-host shares.

#include "Numbers.h"
#include "Options.h"
#include "PartialFile.h"
#include "ToolError.h"

namespace cli
{

void printError (const juce::String& message);
void printWarning (const juce::String& message); // nothing in quiet mode

// -q: nothing on stdout or stderr but errors.
void setQuiet (bool quiet);
bool isQuiet();

} // namespace cli
