// The batch scheduler in-process: which files run when, how many at once, and what a failure or a
// cancellation makes of a file. Each file's run waits until the main thread, while it waits, lets it
// end, so the test decides the order in which files end and nothing depends on timing.

#include "BatchScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace
{
using cli::Outcome;

// The files of one batch, each run held until it is let go.
class HeldFiles
{
public:
    // Lets the earliest started file that is still held end.
    void letOneGo()
    {
        std::lock_guard<std::mutex> guard (lock);
        for (const auto file : started)
            if (released.insert (file).second)
                break;
        changed.notify_all();
    }

    // The same, once every file let go so far has finished: files then end one at a time, in order.
    template <typename Finished>
    void letOneGoAfter (const Finished& finished)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            for (const auto file : released)
                if (finished.count (file) == 0)
                    return;
        }
        letOneGo();
    }

    void letAllGo()
    {
        std::lock_guard<std::mutex> guard (lock);
        everything = true;
        changed.notify_all();
    }

    // On the file's thread: waits (a generous minute at most) until the main thread lets it go.
    bool hold (size_t file)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (60),
                                 [&] { return everything || released.count (file) != 0; });
    }

    void noteStarted (size_t file)
    {
        std::lock_guard<std::mutex> guard (lock);
        started.push_back (file);
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<size_t> started;
    std::set<size_t> released;
    bool everything = false;
};

struct Finished
{
    Outcome outcome;
    std::string message;
};

std::string messageOf (const std::exception_ptr& failure)
{
    if (failure == nullptr)
        return {};
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
}
} // namespace

TEST (BatchScheduler, NeverRunsMoreFilesAtOnceThanItsJobsAndUsesThemAll)
{
    struct Case
    {
        size_t files;
        int jobs;
    };
    const Case cases[] = { { 1, 1 }, { 5, 1 }, { 5, 2 }, { 7, 3 }, { 3, 3 }, { 2, 4 }, { 9, 8 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.files) + " files, " + std::to_string (c.jobs) + " jobs");
        HeldFiles held;
        std::atomic<int> runningNow { 0 }, mostRunning { 0 };
        int prepared = 0, inFlight = 0, mostInFlight = 0, waits = 0;
        std::vector<size_t> startOrder, finishOrder;
        std::map<size_t, Finished> finished;

        cli::BatchSteps steps;
        steps.prepare = [&] (size_t file) {
            ++prepared;
            mostInFlight = std::max (mostInFlight, ++inFlight);
            startOrder.push_back (file);
            held.noteStarted (file);
        };
        steps.run = [&] (size_t file) {
            const int now = ++runningNow;
            for (int most = mostRunning.load(); now > most && ! mostRunning.compare_exchange_weak (most, now);)
            {
            }
            EXPECT_TRUE (held.hold (file)) << "file " << file << " was never let go";
            --runningNow;
        };
        steps.finish = [&] (size_t file, Outcome outcome, const std::exception_ptr& failure) {
            --inFlight;
            finishOrder.push_back (file);
            finished[file] = { outcome, messageOf (failure) };
        };
        steps.waiting = [&] {
            // The first wait comes once the first files have started: as many as the jobs allow.
            if (waits++ == 0)
            {
                EXPECT_EQ (inFlight, (int) std::min<size_t> (c.files, (size_t) c.jobs));
            }
            held.letOneGoAfter (finished);
        };
        steps.cancelled = [] { return false; };

        cli::runFiles (c.files, c.jobs, steps);

        EXPECT_LE (mostInFlight, c.jobs);
        EXPECT_LE (mostRunning.load(), c.jobs);
        EXPECT_EQ (mostInFlight, (int) std::min<size_t> (c.files, (size_t) c.jobs));
        EXPECT_EQ (prepared, (int) c.files);
        EXPECT_EQ (inFlight, 0);
        ASSERT_EQ (finished.size(), c.files);
        for (const auto& [file, end] : finished)
            EXPECT_EQ (end.outcome, Outcome::done) << "file " << file;

        // Files start in their order, and end in the order they were let go: the order they started.
        std::vector<size_t> inOrder (c.files);
        for (size_t i = 0; i < c.files; ++i)
            inOrder[i] = i;
        EXPECT_EQ (startOrder, inOrder);
        EXPECT_EQ (finishOrder, inOrder);
    }
}

TEST (BatchScheduler, AFailedFileIsThatFilesAloneAndAFileCutOffByCancellingIsNotFailed)
{
    struct Case
    {
        const char* what;
        std::set<size_t> prepareThrows, runThrows; // before any cancelling
        int cancelAtWait;                          // -1: never
        std::map<size_t, Outcome> expected;        // every file that finishes; the others never start
    };

    const Case cases[] = {
        { "all done", {}, {}, -1, { { 0, Outcome::done }, { 1, Outcome::done }, { 2, Outcome::done } } },
        { "one fails to prepare", { 1 }, {}, -1, { { 0, Outcome::done }, { 1, Outcome::failed }, { 2, Outcome::done } } },
        { "one fails as it runs", {}, { 0 }, -1, { { 0, Outcome::failed }, { 1, Outcome::done }, { 2, Outcome::done } } },
        // Cancelled at the first wait, with files 0 and 1 running: both are broken off (they throw),
        // and file 2 never starts.
        { "cancelled", {}, {}, 0, { { 0, Outcome::cancelled }, { 1, Outcome::cancelled } } },
        // A failure before the cancelling stays a failure.
        { "failed, then cancelled",
          { 0 },
          {},
          0,
          { { 0, Outcome::failed }, { 1, Outcome::cancelled }, { 2, Outcome::cancelled } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HeldFiles held;
        std::atomic<bool> cancelled { false };
        std::set<size_t> ran;
        std::mutex ranLock;
        std::map<size_t, Finished> finished;
        int waits = 0;

        cli::BatchSteps steps;
        steps.prepare = [&] (size_t file) {
            if (c.prepareThrows.count (file) != 0)
                throw std::runtime_error ("prepare " + std::to_string (file));
            held.noteStarted (file);
        };
        steps.run = [&] (size_t file) {
            {
                std::lock_guard<std::mutex> guard (ranLock);
                ran.insert (file);
            }
            if (c.runThrows.count (file) != 0)
                throw std::runtime_error ("run " + std::to_string (file));
            held.hold (file);
            if (cancelled) // as a render stops at its next block once a signal asks it to
                throw std::runtime_error ("interrupted");
        };
        steps.finish = [&] (size_t file, Outcome outcome, const std::exception_ptr& failure) {
            EXPECT_EQ (finished.count (file), 0u) << "file " << file << " finished twice";
            finished[file] = { outcome, messageOf (failure) };
            EXPECT_EQ (outcome == Outcome::done, failure == nullptr) << "file " << file;
        };
        steps.waiting = [&] {
            if (waits++ == c.cancelAtWait)
            {
                cancelled = true;
                held.letAllGo();
            }
            else
                held.letOneGo();
        };
        steps.cancelled = [&] { return cancelled.load(); };

        cli::runFiles (3, 2, steps);

        std::map<size_t, Outcome> outcomes;
        for (const auto& [file, end] : finished)
            outcomes[file] = end.outcome;
        EXPECT_EQ (outcomes, c.expected);

        for (const auto file : c.prepareThrows)
        {
            EXPECT_EQ (ran.count (file), 0u) << "file " << file << " ran though it failed to prepare";
            EXPECT_EQ (finished[file].message, "prepare " + std::to_string (file));
        }
        for (const auto file : c.runThrows)
            EXPECT_EQ (finished[file].message, "run " + std::to_string (file));
        for (size_t file = 0; file < 3; ++file)
            if (c.expected.count (file) == 0)
            {
                EXPECT_EQ (ran.count (file), 0u) << "file " << file << " started after the cancelling";
            }
    }
}
