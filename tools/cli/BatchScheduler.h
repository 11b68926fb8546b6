#pragma once

// Which files of a render run when: each on a thread of its own, in their order, at most a given
// number at once, with the calling (main) thread preparing each before its thread starts and
// finishing it after its thread ends, as the processor's parameter state expects. Once cancelled,
// no further file starts and those running are waited for.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>

namespace cli
{

// How one file's work ended.
enum class Outcome
{
    done,
    failed,   // it threw, in prepare or in run, while nothing asked the batch to stop
    cancelled // it threw after the batch was cancelled: broken off, not a failure of its own
};

struct BatchSteps
{
    // On the main thread, just before the file's thread starts. A throw ends the file as failed (or
    // cancelled); its run never starts.
    std::function<void (size_t file)> prepare;
    // On the file's own thread.
    std::function<void (size_t file)> run;
    // On the main thread once the file has ended: its outcome and, unless done, what it threw.
    std::function<void (size_t file, Outcome outcome, const std::exception_ptr& failure)> finish;
    // On the main thread while it waits for a running file, at least every `tick`: progress.
    std::function<void()> waiting;
    // Whether to stop: asked before each file starts and of each file that throws.
    std::function<bool()> cancelled;
    std::chrono::milliseconds tick { 50 };
};

// Runs files 0 to count - 1 through the steps, at most `jobs` at once; returns once every file that
// started has finished. A file's next one starts as soon as it ends.
void runFiles (size_t count, int jobs, const BatchSteps& steps);

} // namespace cli
