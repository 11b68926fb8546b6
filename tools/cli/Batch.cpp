// Batch renders: every input into one folder, several files at once, each with a processor of its
// own and each output the same bytes a single render of that file gives.

#include "RenderJob.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace cli
{

using namespace toolkit;

namespace
{
// The output format a batch writes: the one asked for, else the input's own where it can be
// written, else WAV.
juce::String outputExtension (const juce::File& input, const std::optional<juce::String>& requested)
{
    if (requested)
        return "." + requested->toLowerCase();
    const auto own = input.getFileExtension();
    return own.isNotEmpty() && audioFormats().findFormatForFileExtension (own) != nullptr ? own : juce::String (".wav");
}

struct BatchFile
{
    juce::String name; // as given on the command line
    juce::File input, target;
    juce::int64 length = 0;
    juce::String error;

    std::unique_ptr<RenderJob> job;
    std::thread worker;
    std::exception_ptr failure;
    std::atomic<bool> finished { false };

    // Should the batch itself fail while this file renders, it waits for the render rather than
    // ending the program through std::terminate.
    ~BatchFile()
    {
        if (worker.joinable())
            worker.join();
    }
};

// Whatever one file throws is that file's failure: the batch goes on with the others.
juce::String messageOf (const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::bad_alloc&)
    {
        return "out of memory";
    }
    catch (const std::exception& error)
    {
        return juce::String::fromUTF8 (error.what());
    }
    catch (...)
    {
        return "failed";
    }
}
} // namespace

int renderBatch (const Arguments& arguments, const RenderSettings& settings, int jobs)
{
    if (arguments.has ("--demo"))
        throw usageError ("--demo renders one OUTPUT file; it doesn't go with --out-dir");
    arguments.expectPositional (1, std::numeric_limits<int>::max(), "one or more INPUT files with --out-dir");

    const auto requestedFormat = arguments.value ("--format");
    if (requestedFormat && ! juce::StringArray { "wav", "aiff", "flac", "ogg" }.contains (*requestedFormat, true))
        throw usageError ("--format takes wav, aiff, flac or ogg, not " + quoted (*requestedFormat));

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = cwd.getChildFile (*arguments.value ("--out-dir"));
    if (folder.existsAsFile())
        throw usageError ("--out-dir " + quoted (folder.getFullPathName()) + " is a file, not a folder");
    if (! folder.isDirectory() && ! folder.createDirectory())
        throw Error ("can't make the folder " + quoted (folder.getFullPathName()));

    // The settings are checked, and the freeze warned about, once for every file.
    {
        mv::MistvaleProcessor probe;
        const auto freezeCause = settings.setup.applyTo (probe);
        warnIfFrozenBeforeAudio (probe, freezeCause, parseTimedChanges (probe, settings.at, 48000.0));
    }

    // Every file is checked before any work, so what can't be done is said at once. The workers'
    // lock outlives the files they render.
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::unique_ptr<BatchFile>> files;
    juce::Array<juce::File> inputs;
    for (const auto& name : arguments.positional())
        inputs.add (cwd.getChildFile (name));
    if (settings.setup.stateFile)
        inputs.add (cwd.getChildFile (*settings.setup.stateFile));

    std::map<juce::String, juce::String> claimed; // output path -> the input that writes it
    juce::int64 totalLength = 0;
    int failures = 0;
    const auto fail = [&failures] (BatchFile& file, const juce::String& reason) {
        file.error = reason;
        ++failures;
        printError (file.name + ": " + reason);
    };

    for (const auto& name : arguments.positional())
    {
        checkForInterrupt();
        auto file = std::make_unique<BatchFile>();
        file->name = name;
        file->input = cwd.getChildFile (name);
        try
        {
            auto source = SoundSource::fromFile (file->input);
            file->target = folder.getChildFile (file->input.getFileNameWithoutExtension()
                                                + outputExtension (file->input, requestedFormat));
            if (const auto other = claimed.find (file->target.getFullPathName()); other != claimed.end())
                throw Error (other->second + " is rendered to " + quoted (file->target.getFullPathName()) + " as well");

            OutputFile check (file->target, settings.overwrite, inputs);
            chooseSampleFormat (outputFormatFor (file->target), settings.bits);
            claimed[file->target.getFullPathName()] = name;
            file->length = source.input().expectedLength() + samplesFor (settings.tailSeconds, source.sampleRate);
            totalLength += file->length;
        }
        catch (...)
        {
            fail (*file, messageOf (std::current_exception()));
        }
        files.push_back (std::move (file));
    }

    ProgressBar progress (! isQuiet());
    juce::int64 finishedLength = 0;
    int running = 0, rendered = 0;
    size_t next = 0;
    const double startedAt = juce::Time::getMillisecondCounterHiRes();

    // Processors are made, prepared and deleted here, on the main thread; each file's blocks run on
    // a thread of its own, at most `jobs` at once.
    for (;;)
    {
        const bool interrupted = interruptSignal() != 0;
        while (! interrupted && running < jobs && next < files.size())
        {
            auto& file = *files[next++];
            if (file.error.isNotEmpty())
                continue;
            try
            {
                auto& format = outputFormatFor (file.target);
                file.job = std::make_unique<RenderJob> (SoundSource::fromFile (file.input),
                                                        OutputFile (file.target, settings.overwrite, inputs), format,
                                                        settings);
                file.job->prepare (false, file.name + ": ");
                file.worker = std::thread ([&file, &mutex, &wake] {
                    try
                    {
                        file.job->run();
                    }
                    catch (...)
                    {
                        file.failure = std::current_exception();
                    }
                    std::lock_guard<std::mutex> lock (mutex);
                    file.finished = true;
                    wake.notify_all();
                });
            }
            catch (...)
            {
                file.job.reset();
                progress.clear();
                fail (file, messageOf (std::current_exception()));
                continue;
            }
            ++running;
        }

        juce::int64 runningLength = 0;
        bool reaped = false;
        for (auto& entry : files)
        {
            auto& file = *entry;
            if (file.job == nullptr || ! file.worker.joinable())
                continue;
            if (! file.finished)
            {
                runningLength += std::min (file.job->progress(), file.length);
                continue;
            }

            file.worker.join();
            file.job->release();
            --running;
            reaped = true;
            // The length the file's header declared was only an estimate.
            totalLength += file.job->length() - file.length;
            finishedLength += file.job->length();
            progress.clear();
            if (file.failure)
            {
                if (interruptSignal() == 0)
                    fail (file, messageOf (file.failure));
            }
            else
            {
                ++rendered;
                for (const auto& warning : file.job->warnings())
                    printWarning (warning);
                if (! isQuiet())
                    std::cout << file.job->summary() << std::endl;
            }
            file.job.reset(); // deletes the partial file of a render that didn't finish
        }

        if (running == 0 && (interrupted || next >= files.size()))
            break;

        // A finished file frees its place at once: the next one starts without waiting.
        if (reaped && ! interrupted && next < files.size())
            continue;

        progress.update ("rendering, " + juce::String (rendered + failures) + " of " + juce::String ((int) files.size())
                             + " files done",
                         (double) (finishedLength + runningLength) / (double) std::max<juce::int64> (1, totalLength));

        std::unique_lock<std::mutex> lock (mutex);
        wake.wait_for (lock, std::chrono::milliseconds (100), [&files] {
            return std::any_of (files.begin(), files.end(),
                                [] (const auto& f) { return f->worker.joinable() && f->finished; });
        });
    }
    progress.clear();

    if (interruptSignal() != 0)
        throw Interrupted (interruptSignal());

    if (! isQuiet())
    {
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;
        juce::String line = "rendered " + juce::String (rendered) + " of " + juce::String ((int) files.size())
                            + " files into " + folder.getFullPathName() + " in " + juce::String (seconds, 1) + " s, "
                            + juce::String (jobs) + (jobs == 1 ? " job" : " jobs");
        if (failures > 0)
        {
            juce::StringArray failed;
            for (const auto& file : files)
                if (file->error.isNotEmpty())
                    failed.add (file->name);
            line << "; " << failures << " failed: " << failed.joinIntoString (", ");
        }
        std::cout << line << std::endl;
    }
    return failures > 0 ? exitFailure : exitOk;
}

} // namespace cli
