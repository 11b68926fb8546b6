#include "BatchScheduler.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace cli
{

namespace
{
// One file's thread, its failure kept and its end announced to the main thread.
struct Worker
{
    size_t file = 0;
    std::thread thread;
    std::exception_ptr failure;
    bool ended = false; // under the scheduler's lock
};

// The threads and what they share. Should the main thread leave early (a step of its own threw),
// it waits for every thread rather than ending the program through std::terminate.
struct Workers
{
    std::mutex lock;
    std::condition_variable ended;
    std::list<Worker> running;

    ~Workers()
    {
        for (auto& worker : running)
            if (worker.thread.joinable())
                worker.thread.join();
    }

    void start (size_t file, const std::function<void (size_t)>& run)
    {
        auto& worker = running.emplace_back();
        worker.file = file;
        worker.thread = std::thread ([this, &worker, &run] {
            try
            {
                run (worker.file);
            }
            catch (...)
            {
                worker.failure = std::current_exception();
            }
            std::lock_guard<std::mutex> guard (lock);
            worker.ended = true;
            ended.notify_all();
        });
    }

    bool anyEnded()
    {
        std::lock_guard<std::mutex> guard (lock);
        return std::any_of (running.begin(), running.end(), [] (const Worker& w) { return w.ended; });
    }

    void waitForAnEnd (std::chrono::milliseconds tick)
    {
        std::unique_lock<std::mutex> guard (lock);
        ended.wait_for (guard, tick, [this] {
            return std::any_of (running.begin(), running.end(), [] (const Worker& w) { return w.ended; });
        });
    }
};

Outcome outcomeOf (const std::exception_ptr& failure, const BatchSteps& steps)
{
    if (failure == nullptr)
        return Outcome::done;
    return steps.cancelled() ? Outcome::cancelled : Outcome::failed;
}
} // namespace

void runFiles (size_t count, int jobs, const BatchSteps& steps)
{
    Workers workers;
    size_t next = 0;

    for (;;)
    {
        const bool cancelled = steps.cancelled();
        while (! cancelled && workers.running.size() < (size_t) std::max (1, jobs) && next < count)
        {
            const size_t file = next++;
            try
            {
                steps.prepare (file);
            }
            catch (...)
            {
                const auto failure = std::current_exception();
                steps.finish (file, outcomeOf (failure, steps), failure);
                continue;
            }
            workers.start (file, steps.run);
        }

        // Ended files are finished in the order they started.
        bool finishedOne = false;
        for (auto worker = workers.running.begin(); worker != workers.running.end();)
        {
            {
                std::lock_guard<std::mutex> guard (workers.lock);
                if (! worker->ended)
                {
                    ++worker;
                    continue;
                }
            }
            worker->thread.join();
            const auto file = worker->file;
            const auto failure = worker->failure;
            worker = workers.running.erase (worker);
            finishedOne = true;
            steps.finish (file, outcomeOf (failure, steps), failure);
        }

        if (workers.running.empty() && (cancelled || next >= count))
            return;

        // An ended file frees its place at once: the next one starts without waiting.
        if (finishedOne && ! cancelled && next < count)
            continue;

        steps.waiting();
        workers.waitForAnEnd (steps.tick);
    }
}

} // namespace cli
