#pragma once

// The built programs as the end-to-end tests run them: in a folder of the test's own, with no
// display and nothing on stdin, their stdout and stderr kept apart, and never for longer than a
// time limit. A program still running at its limit is killed and the test fails, rather than
// stalling ctest; its peak memory is measured as the kernel counts it.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mvtest
{

struct ProgramRun
{
    int status = -1; // the exit status; -1 when a signal ended the program or it was killed at its limit
    juce::String out, err;
    long peakMemoryKb = 0; // the largest resident set the program reached
    double seconds = 0.0;
    bool timedOut = false;
};

inline constexpr double kProgramTimeLimit = 120.0;

// Starts program with args in folder; stdout and stderr go to the files named (or /dev/null).
inline pid_t startProgram (const juce::String& program, const juce::StringArray& args, const juce::File& folder,
                           const juce::String& outPath = "/dev/null", const juce::String& errPath = "/dev/null",
                           const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    std::vector<std::string> words { program.toStdString() };
    for (const auto& arg : args)
        words.push_back (arg.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    const auto where = folder.getFullPathName().toStdString();
    const auto out = outPath.toStdString();
    const auto err = errPath.toStdString();

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int in = ::open ("/dev/null", O_RDONLY);
        const int o = ::open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open (err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir (where.c_str()) != 0 || in < 0 || o < 0 || e < 0 || ::dup2 (in, 0) < 0 || ::dup2 (o, 1) < 0
            || ::dup2 (e, 2) < 0)
            ::_exit (126);
        ::unsetenv ("DISPLAY");
        for (const auto& [name, value] : environment)
            ::setenv (name.c_str(), value.c_str(), 1);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    return pid;
}

// Waits for pid to end, at most timeLimit seconds; kills it then. Fills status, seconds, peak memory.
inline void waitForProgram (pid_t pid, double timeLimit, ProgramRun& run)
{
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::duration<double> (timeLimit);
    int raw = 0;
    rusage usage {};
    for (;;)
    {
        const pid_t done = ::wait4 (pid, &raw, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
        {
            ADD_FAILURE() << "lost the child process " << pid;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill (pid, SIGKILL);
            ::wait4 (pid, &raw, 0, &usage);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    run.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    run.status = ! run.timedOut && WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    run.peakMemoryKb = usage.ru_maxrss;
}

// Runs program to its end (or its time limit, which fails the test).
inline ProgramRun runProgram (const juce::String& program, const juce::StringArray& args, const juce::File& folder,
                              double timeLimit = kProgramTimeLimit,
                              const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    const auto outFile = folder.getSiblingFile (folder.getFileName() + ".stdout");
    const auto errFile = folder.getSiblingFile (folder.getFileName() + ".stderr");

    ProgramRun run;
    const pid_t pid = startProgram (program, args, folder, outFile.getFullPathName(), errFile.getFullPathName(),
                                    environment);
    if (pid <= 0)
    {
        ADD_FAILURE() << "can't start " << program;
        return run;
    }
    waitForProgram (pid, timeLimit, run);
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    EXPECT_FALSE (run.timedOut) << juce::File (program).getFileName() << " " << args.joinIntoString (" ")
                                << " was still running after " << timeLimit << " s";
    return run;
}

} // namespace mvtest
