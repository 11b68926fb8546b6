#include "PartialFile.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace toolkit
{

namespace
{
std::atomic<int> requestedSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

// The partial files in use, where a signal handler can reach them: fixed slots, each a path
// written before its state says it is there, so the handler never reads a path being written.
constexpr int kSlots = 256;
constexpr int kPathLength = 4096;

enum SlotState : int
{
    freeSlot,
    claimed,
    inUse
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    char path[kPathLength] {};
};

Slot slots[kSlots];

int claimSlot (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if ((size_t) path.getNumBytesAsUTF8() >= (size_t) kPathLength)
        throw Error ("the path " + path + " is too long");

    for (int i = 0; i < kSlots; ++i)
    {
        int expected = freeSlot;
        if (slots[i].state.compare_exchange_strong (expected, claimed))
        {
            std::memcpy (slots[i].path, path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
            return i;
        }
    }
    throw Error ("too many files open for writing at once");
}

void releaseSlot (int slot)
{
    if (slot >= 0)
        slots[slot].state.store (freeSlot, std::memory_order_release);
}

// What the tool says when a signal ends it, as Interrupted says it, written before any signal can come.
std::array<char, 256> interruptMessages[2] {};

// Deletes the partial files still open, says so and ends the program. Only async-signal-safe
// calls here: atomics, unlink, write and _exit.
[[noreturn]] void exitNow()
{
    for (auto& slot : slots)
        if (slot.state.load (std::memory_order_acquire) == inUse)
            ::unlink (slot.path);

    const int signalNumber = requestedSignal.load();
    const auto& message = signalNumber == SIGINT ? interruptMessages[0] : interruptMessages[1];
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message.data(), std::strlen (message.data()));
    ::_exit (exitStatusForSignal (signalNumber));
}

// The work stops at its next check, between blocks; a tool waiting in a call that does not return
// (a read from a stalled disk or network file system, a decoder busy with a huge file) is ended by
// the watchdog kInterruptGrace after the first signal, with the same clean-up.
sem_t firstSignal;

void watchForStuckWork()
{
    while (::sem_wait (&firstSignal) != 0)
    {
    }
    // A wait cut short by a signal goes on for what is left of it.
    timespec left = timespecFor (kInterruptGrace);
    for (timespec wait = left; ::nanosleep (&wait, &left) != 0 && errno == EINTR; wait = left)
    {
    }
    exitNow();
}

// The handler has C linkage, as sigaction expects; declared first, as a function with linkage is.
extern "C" void onInterrupt (int signalNumber);

extern "C" void onInterrupt (int signalNumber)
{
    int none = 0;
    if (requestedSignal.compare_exchange_strong (none, signalNumber))
    {
        ::sem_post (&firstSignal);
        return;
    }
    exitNow();
}
} // namespace

void catchInterrupts (const char* errorPrefix)
{
    for (int i = 0; i < 2; ++i)
    {
        const auto text = errorPrefix + juce::String (Interrupted (i == 0 ? SIGINT : SIGTERM).what()) + "\n";
        text.copyToUTF8 (interruptMessages[i].data(), interruptMessages[i].size());
    }

    ::sem_init (&firstSignal, 0, 0);
    std::thread (watchForStuckWork).detach();

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGINT, &action, nullptr);
    ::sigaction (SIGTERM, &action, nullptr);
}

timespec timespecFor (std::chrono::nanoseconds wait)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds> (wait);
    timespec result {};
    result.tv_sec = (time_t) seconds.count();
    result.tv_nsec = (long) (wait - seconds).count();
    return result;
}

int interruptSignal() { return requestedSignal.load(); }

void checkForInterrupt()
{
    if (const int signalNumber = interruptSignal(); signalNumber != 0)
        throw Interrupted (signalNumber);
}

Interrupted::Interrupted (int signalNumber)
    : Error (juce::String ("interrupted by ")
                 + (signalNumber == SIGINT    ? "SIGINT"
                    : signalNumber == SIGTERM ? "SIGTERM"
                                              : "a signal")
                 + "; unfinished files removed",
             exitStatusForSignal (signalNumber))
{
}

PartialFile::PartialFile (const juce::File& target) : finalFile (target)
{
    const auto folder = target.getParentDirectory();
    for (int attempt = 1; attempt <= 100 && slot < 0; ++attempt)
    {
        const auto suffix = attempt == 1 ? juce::String (".partial") : "." + juce::String (attempt) + ".partial";
        const auto candidate = folder.getChildFile ("." + target.getFileName() + suffix);

        // The path is in its slot before the file exists and marked in use as soon as it does, so a
        // second signal misses at most the instant between the two, and never deletes a file that
        // another run made under the same name.
        const int claimedSlot = claimSlot (candidate);
        const int fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            slots[claimedSlot].state.store (inUse, std::memory_order_release);
            ::close (fd);
            partial = candidate;
            slot = claimedSlot;
            break;
        }

        const int error = errno;
        releaseSlot (claimedSlot);
        if (error != EEXIST) // another run writing the same file keeps its own partial file
            throw Error ("can't write in the folder \"" + folder.getFullPathName()
                         + "\": " + juce::String (std::strerror (error)));
    }

    if (slot < 0)
        throw Error ("can't find a free name for the partial file of \"" + target.getFullPathName() + "\"");
}

PartialFile::~PartialFile()
{
    if (! committed)
        ::unlink (partial.getFullPathName().toRawUTF8());
    releaseSlot (slot);
}

void PartialFile::commit()
{
    checkForInterrupt();

    // rename() replaces the target in one step, so a reader sees the old file or the new one, never neither.
    if (std::rename (partial.getFullPathName().toRawUTF8(), finalFile.getFullPathName().toRawUTF8()) != 0)
        throw Error ("couldn't move the finished file into place at \"" + finalFile.getFullPathName() + "\"");
    committed = true;
}

} // namespace toolkit
