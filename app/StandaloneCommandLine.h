#pragma once

// The app's own command line. The app takes no arguments to work with, so it answers --help and
// --version and refuses anything else, rather than starting as if it had understood. Both answers
// come before any window, audio device or settings file is touched, so they work without a display
// (the manual page is checked against --help on machines that have none).

#include <juce_core/juce_core.h>

#include <iostream>

namespace mv
{
inline constexpr const char* kAppHelp = R"(Usage: mistvale [options]

Opens Mistvale, the granular atmosphere processor, in a window of its own: its input
runs through the granular engine, the freezes, the bit crusher, the delay and the
reverb to its output, on the default audio device or a running JACK server.

Options:
  -h, --help     show this help and exit
  --version      print the version and exit

The device setup, the last state and the window's size are kept in
~/.config/Mistvale.settings. Exit status: 0, or 2 for a command line the app
can't follow.
)";

inline constexpr int kAppStarts = -1;

// Prints what the command line asks for and returns the exit status, or kAppStarts when it asks
// for nothing and the app should start.
inline int answerAppCommandLine (const juce::StringArray& args, const juce::String& version)
{
    for (const auto& arg : args)
    {
        if (arg != "--help" && arg != "-h" && arg != "--version")
        {
            const auto what = arg.startsWith ("-") ? "unknown option '" : "unexpected argument '";
            std::cerr << "mistvale: " << what << arg.substring (0, 200) << "' (see 'mistvale --help')" << std::endl;
            return 2;
        }
    }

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
