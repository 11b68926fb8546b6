// Batch renders: the inputs checked first, then rendered by the batch scheduler, a processor for
// each file made, prepared and deleted on the main thread and its blocks run on a thread of its own.

#include "Batch.h"

#include "BatchScheduler.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>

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

std::optional<juce::String> requestedFormat (const Arguments& arguments)
{
    const auto format = arguments.value ("--format");
    if (format && ! juce::StringArray { "wav", "aiff", "flac", "ogg" }.contains (*format, true))
        throw usageError ("--format takes wav, aiff, flac or ogg, not " + quoted (*format));
    return format;
}

juce::File outputFolder (const Arguments& arguments)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (*arguments.value ("--out-dir"));
    if (folder.existsAsFile())
        throw usageError ("--out-dir " + quoted (folder.getFullPathName()) + " is a file, not a folder");
    if (! folder.isDirectory() && ! folder.createDirectory())
        throw Error ("can't make the folder " + quoted (folder.getFullPathName()));
    return folder;
}

// The settings are checked, and the freeze warned about, once for every file.
void checkSettingsOnce (const RenderSettings& settings)
{
    mv::MistvaleProcessor probe;
    const auto freezeCause = settings.setup.applyTo (probe);
    warnIfFrozenBeforeAudio (probe, freezeCause, parseTimedChanges (probe, settings.at, 48000.0));
}

// The batch as it renders: its files, what has become of them, and the progress bar.
class BatchRender
{
public:
    BatchRender (std::vector<BatchInput> checked, const RenderSettings& settingsToUse,
                 const juce::Array<juce::File>& inputsToKeep)
        : files (std::move (checked)), jobs (files.size()), settings (settingsToUse), inputs (inputsToKeep)
    {
        for (size_t i = 0; i < files.size(); ++i)
        {
            if (files[i].error.isEmpty())
                toRender.push_back (i);
            else
                reportFailure (files[i], files[i].error);
            totalLength += files[i].length;
        }
    }

    // Renders every file that passed its checks, at most jobsAtOnce at once.
    void run (int jobsAtOnce)
    {
        BatchSteps batchSteps;
        batchSteps.prepare = [this] (size_t index) { prepare (files[toRender[index]], jobs[toRender[index]]); };
        batchSteps.run = [this] (size_t index) { jobs[toRender[index]]->run(); };
        batchSteps.finish = [this] (size_t index, Outcome outcome, const std::exception_ptr& failure) {
            finish (files[toRender[index]], jobs[toRender[index]], outcome, failure);
        };
        batchSteps.waiting = [this] { showProgress(); };
        batchSteps.cancelled = [] { return interruptSignal() != 0; };
        batchSteps.tick = std::chrono::milliseconds (100);
        runFiles (toRender.size(), jobsAtOnce, batchSteps);
        progress.clear();
    }

    // "rendered 3 of 4 files into DIR in 1.2 s, 2 jobs; 1 failed: a.wav"
    juce::String summary (const juce::File& folder, double seconds, int jobsAtOnce) const
    {
        juce::String line = "rendered " + juce::String (rendered) + " of " + juce::String ((int) files.size())
                            + " files into " + folder.getFullPathName() + " in " + juce::String (seconds, 1) + " s, "
                            + juce::String (jobsAtOnce) + (jobsAtOnce == 1 ? " job" : " jobs");
        if (failures > 0)
        {
            juce::StringArray failed;
            for (const auto& file : files)
                if (file.error.isNotEmpty())
                    failed.add (file.name);
            line << "; " << failures << " failed: " << failed.joinIntoString (", ");
        }
        return line;
    }

    int failed() const { return failures; }

private:
    // A job that fails to prepare is deleted at once: only a prepared job renders and is released.
    void prepare (const BatchInput& file, std::unique_ptr<RenderJob>& job)
    {
        auto made = std::make_unique<RenderJob> (SoundSource::fromFile (file.input),
                                                 OutputFile (file.target, settings.overwrite, inputs),
                                                 outputFormatFor (file.target), settings);
        made->prepare (false, file.name + ": ");
        job = std::move (made);
    }

    void finish (BatchInput& file, std::unique_ptr<RenderJob>& job, Outcome outcome, const std::exception_ptr& failure)
    {
        progress.clear();
        if (job != nullptr)
        {
            job->release();
            // The length the file's header declared was only an estimate.
            totalLength += job->length() - file.length;
            finishedLength += job->length();
        }

        if (outcome == Outcome::failed)
            reportFailure (file, messageOf (failure));
        else if (outcome == Outcome::done)
        {
            ++rendered;
            for (const auto& warning : job->warnings())
                printWarning (warning);
            if (! isQuiet())
                std::cout << job->summary() << std::endl;
        }
        job.reset(); // deletes the partial file of a render that didn't finish
    }

    void reportFailure (BatchInput& file, const juce::String& reason)
    {
        file.error = reason;
        ++failures;
        printError (file.name + ": " + reason);
    }

    void showProgress()
    {
        juce::int64 runningLength = 0;
        for (size_t i = 0; i < files.size(); ++i)
            if (jobs[i] != nullptr)
                runningLength += std::min (jobs[i]->progress(), files[i].length);

        progress.update ("rendering, " + juce::String (rendered + failures) + " of " + juce::String ((int) files.size())
                             + " files done",
                         (double) (finishedLength + runningLength) / (double) std::max<juce::int64> (1, totalLength));
    }

    std::vector<BatchInput> files;
    std::vector<std::unique_ptr<RenderJob>> jobs; // one for each file while it renders
    std::vector<size_t> toRender;                 // the files that passed their checks
    const RenderSettings& settings;
    const juce::Array<juce::File>& inputs;

    ProgressBar progress { ! isQuiet() };
    juce::int64 totalLength = 0, finishedLength = 0;
    int rendered = 0, failures = 0;
};
} // namespace

std::vector<BatchInput> checkBatchInputs (const juce::StringArray& names, const juce::File& folder,
                                          const std::optional<juce::String>& format, const RenderSettings& settings,
                                          const juce::Array<juce::File>& inputs)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::map<juce::String, juce::String> claimed; // output path -> the input that writes it
    std::vector<BatchInput> checked;

    for (const auto& name : names)
    {
        checkForInterrupt();
        auto& file = checked.emplace_back();
        file.name = name;
        file.input = cwd.getChildFile (name);
        try
        {
            auto source = SoundSource::fromFile (file.input);
            file.target = folder.getChildFile (file.input.getFileNameWithoutExtension()
                                               + outputExtension (file.input, format));
            if (const auto other = claimed.find (file.target.getFullPathName()); other != claimed.end())
                throw Error (other->second + " is rendered to " + quoted (file.target.getFullPathName()) + " as well");

            OutputFile check (file.target, settings.overwrite, inputs);
            chooseSampleFormat (outputFormatFor (file.target), settings.bits);
            claimed[file.target.getFullPathName()] = name;
            file.length = source.input().expectedLength() + samplesFor (settings.tailSeconds, source.sampleRate);
        }
        catch (...)
        {
            file.error = messageOf (std::current_exception());
        }
    }
    return checked;
}

int renderBatch (const Arguments& arguments, const RenderSettings& settings, int jobs)
{
    if (arguments.has ("--demo"))
        throw usageError ("--demo renders one OUTPUT file; it doesn't go with --out-dir");
    arguments.expectPositional (1, std::numeric_limits<int>::max(), "one or more INPUT files with --out-dir");

    const auto format = requestedFormat (arguments);
    const auto folder = outputFolder (arguments);
    checkSettingsOnce (settings);

    // No output may be written over an input or the state file.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::Array<juce::File> inputs;
    for (const auto& name : arguments.positional())
        inputs.add (cwd.getChildFile (name));
    if (settings.setup.stateFile)
        inputs.add (cwd.getChildFile (*settings.setup.stateFile));

    BatchRender batch (checkBatchInputs (arguments.positional(), folder, format, settings, inputs), settings, inputs);
    const double startedAt = juce::Time::getMillisecondCounterHiRes();
    batch.run (jobs);

    if (interruptSignal() != 0)
        throw Interrupted (interruptSignal());

    if (! isQuiet())
        std::cout << batch.summary (folder, (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001, jobs)
                  << std::endl;
    return batch.failed() > 0 ? exitFailure : exitOk;
}

} // namespace cli
