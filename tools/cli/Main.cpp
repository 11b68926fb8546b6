// mistvale-cli: renders sound files through the Mistvale processor, lists its parameters and
// presets, writes and reads saved states and draws its editor, all without a window or a host.

#include "Commands.h"
#include "Diagnostics.h"

#include <juce_events/juce_events.h>

#include <iostream>
#include <map>

namespace
{
// Sent to stderr with the usage status when no command is given, and to stdout with status 0 for
// --help, -h or help.
const char* const kHelp = R"(Usage: mistvale-cli <command> [options]

Drives the Mistvale processor (the same engine as the app) from the command line.

Commands:
  render     run a sound file, or the built-in demo phrase, through the processor
  params     list the parameters with their ranges, defaults and choices
  presets    list the factory presets, then the user's own, and the values they set
  preset     save a user preset, which the app, the plug-in and render find by name
  state      save a state file (.mistvale), or show what one holds
  snapshot   draw the editor, after some audio, into a PNG

Options:
  -h, --help     show this help ('mistvale-cli <command> --help' for a command's own)
  --version      print the version

Exit status: 0 on success, 1 when a file can't be read or written, 2 for a command
line the tool can't follow, 130 or 143 when stopped by SIGINT or SIGTERM (no partial
file is left behind).
)";

using Command = int (*) (const juce::StringArray&);

// Built once on first use; being a std::map, it lists the command names in sorted order in the
// unknown-command error.
const std::map<juce::String, Command>& commands()
{
    static const std::map<juce::String, Command> table {
        { "render", cli::runRender }, { "params", cli::runParams }, { "presets", cli::runPresets },
        { "preset", cli::runPreset }, { "state", cli::runState },   { "snapshot", cli::runSnapshot },
    };
    return table;
}

int run (const juce::StringArray& args)
{
    if (args.isEmpty())
    {
        std::cerr << kHelp;
        return toolkit::exitUsage;
    }

    const auto& name = args[0];
    // 'help render' or '--help render' runs the command with {"--help"}, so it prints its own
    // help; a missing or unknown second word falls back to the general help.
    if (name == "--help" || name == "-h" || name == "help")
    {
        const auto found = args.size() > 1 ? commands().find (args[1]) : commands().end();
        if (found != commands().end())
            return found->second ({ "--help" });
        cli::printHelp (kHelp);
        return toolkit::exitOk;
    }

    if (name == "--version")
    {
        std::cout << "mistvale-cli " << JucePlugin_VersionString << std::endl;
        return toolkit::exitOk;
    }

    const auto found = commands().find (name);
    if (found == commands().end())
    {
        juce::StringArray names;
        for (const auto& entry : commands())
            names.add (entry.first);
        // A word that starts with '-' is reported as an option rather than a command, since no
        // command name starts that way.
        const auto what = name.startsWith ("-") ? "unknown option " : "unknown command ";
        throw toolkit::usageError (what + toolkit::quoted (name) + toolkit::closestHint (name, names)
                                   + "; commands: " + names.joinIntoString (", "));
    }

    // The command gets everything after its own name.
    return found->second (juce::StringArray (args.begin() + 1, args.size() - 1));
}
} // namespace

namespace cli
{
// Flushed at once, so the help is out before anything later on stderr.
void printHelp (const char* text) { std::cout << text << std::flush; }

// names feed the closest-name hint, usages go into the missing-action error and uses into the
// unknown-action error.
int runAction (const char* command, const char* help, const juce::StringArray& args, std::initializer_list<Action> actions)
{
    juce::StringArray names, usages, uses;
    for (const auto& action : actions)
    {
        names.add (action.name);
        usages.add (juce::String ("'") + action.usage + "'");
        uses.add (juce::String ("'") + command + " " + action.name + "'");
    }
    // Joins the items as a sentence: {'a', 'b', 'c'} gives "'a', 'b' or 'c'", and a single item
    // stands on its own.
    const auto either = [] (const juce::StringArray& items) {
        return items.size() < 2 ? items.joinIntoString ("")
                                : items.joinIntoString (", ", 0, items.size() - 1) + " or " + items[items.size() - 1];
    };

    if (args.isEmpty())
        throw toolkit::usageError (juce::String (command) + " needs an action: " + either (usages));

    const juce::StringArray rest (args.begin() + 1, args.size() - 1);
    // Help wins whether it comes as the action itself or anywhere that wantsHelp finds it among
    // the words after the action.
    if (args[0] == "--help" || args[0] == "-h" || toolkit::wantsHelp (rest))
    {
        printHelp (help);
        return toolkit::exitOk;
    }

    // The first action whose name matches runs, with the action's name removed from the arguments.
    for (const auto& action : actions)
        if (args[0] == action.name)
            return action.run (rest);

    throw toolkit::usageError ("unknown " + juce::String (command) + " action " + toolkit::quoted (args[0])
                               + toolkit::closestHint (args[0], names) + "; use " + either (uses));
}
} // namespace cli

int main (int argc, char* argv[])
{
    // The processor's parameter state and the editor expect JUCE's message machinery to exist.
    juce::ScopedJuceInitialiser_GUI juce;

    // Ctrl-C or a kill while a file is being written: every partial file goes, and the exit status says why.
    toolkit::catchInterrupts ("mistvale-cli: error: ");

    try
    {
        // The inner try sits inside the outer one, so an error that checkForInterrupt throws in
        // place of the first one still reaches the handlers below.
        try
        {
            return run (toolkit::commandLineArguments (argc, argv));
        }
        catch (...)
        {
            // Whatever broke off the work once a signal asked it to stop, the signal is the reason.
            toolkit::checkForInterrupt();
            throw;
        }
    }
    catch (const toolkit::Error& error)
    {
        cli::printError (juce::String::fromUTF8 (error.what()));
        return error.status;
    }
    catch (const std::exception& error)
    {
        cli::printError (juce::String::fromUTF8 (error.what()));
        return toolkit::exitFailure;
    }
}
