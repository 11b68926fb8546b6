#pragma once

// What the app does with its command line once its window is up: the effect set from a state file
// and a preset (from its defaults, as mistvale-cli starts), and a sound file made ready to play
// from the first block the effect processes.

#include "SoundFilePlayer.h"
#include "StandaloneCommandLine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

namespace mv::app
{

struct StartFailure
{
    juce::String message;
    int status = 1; // the exit status: 1 for a file the app can't use, 2 for a name it doesn't know
};

// Sets the processor and the player up as start asks; nothing is played yet (the player waits for
// its first ready block). tell: notes about the file (its rate converted, channels left out).
std::optional<StartFailure> applyAppStart (juce::AudioProcessor& processor, SoundFilePlayer& player,
                                           const AppStart& start, const std::function<void (const juce::String&)>& tell);

} // namespace mv::app
