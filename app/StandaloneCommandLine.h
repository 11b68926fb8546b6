#pragma once

// The app's own command line: --help and --version, answered before any window, audio device or
// settings file is touched, so they work without a display (the manual page is checked against
// --help on machines that have none); and what the app starts with: a sound file playing from the
// first block, a preset or a state, an end after so many seconds of audio. Anything else is
// refused, rather than starting as if it had understood.

#include <juce_core/juce_core.h>

#include <cmath>
#include <iostream>

namespace mv
{
inline constexpr const char* kAppHelp = R"(Usage: mistvale [options]

Opens Mistvale, the granular atmosphere processor, in a window of its own: its input
runs through the granular engine, the freezes, the bit crusher, the delay and the
reverb to its output, on the default audio device or a running JACK server.

Options:
  --play FILE    play a sound file into the effect, from the first block it
                 processes (in place of the device's input)
  --loop         play it over and over
  --preset NAME  start from a factory preset (by name or number) or a user preset
  --state FILE   start from a saved state (.mistvale); a preset goes over it
  --seconds N    quit after N seconds of audio
  --record FILE  record what the app plays to FILE (.wav or .flac, a new file),
                 from the first block the effect processes (with --play, the
                 file's first block)
  -h, --help     show this help and exit
  --version      print the version and exit

The device setup, the last state and the window's size are kept in
~/.config/Mistvale.settings; with --preset or --state the effect starts from
its defaults instead of the last state. Exit status: 0; 1 for a sound file,
state or preset the app can't use; 2 for a command line the app can't follow.
)";

inline constexpr int kAppStarts = -1;

// What the app starts with, from its command line.
struct AppStart
{
    juce::File play; // empty: no file
    bool loop = false;
    juce::String preset;  // empty: none
    juce::File state;     // empty: none
    double seconds = 0.0; // 0: until the window is closed
    juce::File record;    // the take recorded from the first block; empty: none

    static constexpr double kMostSeconds = 7.0 * 24.0 * 3600.0;
};

// Prints what the command line asks for and returns the exit status, or kAppStarts when the app
// should start, as `start` says.
inline int answerAppCommandLine (const juce::StringArray& args, const juce::String& version, AppStart& start)
{
    const auto refuse = [] (const juce::String& message) {
        std::cerr << "mistvale: " << message << " (see 'mistvale --help')" << std::endl;
        return 2;
    };
    const auto file = [] (const juce::String& path) {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    };

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        if (arg == "--help" || arg == "-h" || arg == "--version")
            continue;
        if (arg == "--loop")
        {
            start.loop = true;
            continue;
        }
        if (arg == "--play" || arg == "--preset" || arg == "--state" || arg == "--seconds" || arg == "--record")
        {
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return refuse (arg + " needs a value");
            const auto value = args[++i];
            if (arg == "--play")
                start.play = file (value);
            else if (arg == "--preset")
                start.preset = value;
            else if (arg == "--state")
                start.state = file (value);
            else if (arg == "--record")
                start.record = file (value);
            else
            {
                const auto trimmed = value.trim();
                start.seconds = trimmed.containsOnly ("0123456789.") ? trimmed.getDoubleValue() : -1.0;
                if (! (std::isfinite (start.seconds) && start.seconds > 0.0 && start.seconds <= AppStart::kMostSeconds))
                    return refuse ("--seconds takes a number of seconds above 0 and up to a week, not '"
                                   + value.substring (0, 200) + "'");
            }
            continue;
        }
        return refuse ((arg.startsWith ("-") ? "unknown option '" : "unexpected argument '") + arg.substring (0, 200)
                       + "'");
    }
    if (start.loop && start.play == juce::File())
        return refuse ("--loop needs --play FILE");
    if (start.record != juce::File() && ! start.record.hasFileExtension (".wav;.flac"))
        return refuse ("--record takes a .wav or .flac file, not '" + start.record.getFileName().substring (0, 200) + "'");

    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::cout << kAppHelp << std::flush;
        return 0;
    }
    if (args.contains ("--version"))
    {
        std::cout << "mistvale " << version << std::endl;
        return 0;
    }
    return kAppStarts;
}
} // namespace mv
