/*
 * Implements the render command. Options are checked once into RenderSettings; then renderOne
 * handles a single OUTPUT, and renderBatch handles --out-dir. Each file is a RenderJob: prepare()
 * builds the processor, timed changes and writer on the main thread, run() streams blocks through
 * the processor on a worker thread and commits the file, and release() tears down on the main
 * thread again. Meanwhile the main thread waits on a condition variable with a timeout and redraws
 * a ProgressBar on stderr from each job's atomic progress counter.
 */
#include "AudioFiles.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "FixedTempoPlayHead.h"
#include "Settings.h"
#include "TailFade.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace cli
{

namespace
{
const char* const kHelp = R"(Usage: mistvale-cli render INPUT OUTPUT [options]
       mistvale-cli render INPUT... --out-dir DIR [--format wav|aiff|flac|ogg] [--jobs N] [options]
       mistvale-cli render --demo OUTPUT [options]

Runs a sound file through the processor and writes the result. The output keeps the
input's sample rate and its channels (mono or stereo); its format follows OUTPUT's
extension (.wav .aiff .flac .ogg).

With --out-dir, every INPUT is rendered into DIR under its own base name, several at once;
a file that fails is named with its reason and the others go on (the exit status is then 1).
Each output is the same, byte for byte, as a render of that file on its own.

Options:
  --demo                use the built-in phrase (4 s, stereo, 48 kHz) instead of INPUT
  --state FILE          load a saved state (.mistvale) first
  --preset NAME|NUMBER  then apply a factory preset, by name (any case) or by the number
                        'mistvale-cli presets' shows
  --set ID=VALUE        then set a parameter (repeatable, applied in order); VALUE as the
                        parameter shows it: grainSize=120, freezeMode=Spectral, delayPing=off;
                        a choice also takes its index: freezeMode=2; IDs and names in any case
  --at SECONDS:ID=VALUE set a parameter during the render, just before the first block
                        that starts at or after SECONDS (repeatable)
  --bpm BPM             the tempo the host reports on every block (default: no host tempo)
  --block N             samples per block (default 512)
  --tail SECONDS        silence fed after the input and kept in the output (default 6)
  --fade-out SECONDS    fade the end of the tail out over this long (default 0.05, 0 for
                        none); the input's own length is never faded
  --bits 16|24|32f      sample format (default 32f; formats without float, AIFF and FLAC,
                        get 24)
  --out-dir DIR         render every INPUT into DIR
  --format FORMAT       with --out-dir: wav, aiff, flac or ogg (default: the input's own)
  --jobs N              with --out-dir: files rendered at once (default: the number of cores)
  -y, --overwrite       replace OUTPUT if it exists
  -q, --quiet           print nothing but errors
  -h, --help            show this help

A freeze engaged before any audio has been recorded holds silence: the tool warns, and
--set freezeMode=Off --at SECONDS:freezeMode=Time engages it once there is sound to hold.

Examples:
  mistvale-cli render voice.wav voice-pad.flac --preset "Octave Choir" --set mix=0.6
  mistvale-cli render samples/*.wav --out-dir pads --format flac --preset 4
)";

// 1 << 20 is 1048576 samples.
constexpr int kLargestBlock = 1 << 20;
constexpr int kMostJobs = 64;

// The checks run in this order, so "512.5" is refused as not whole and "0" as below 1. The
// fallback 512 passes every check, so the messages that quote the text run only when --block was
// given.
int blockSizeOption (const Arguments& arguments)
{
    const double block = numberOption (arguments, "--block", 512.0);
    if (block != std::floor (block))
        throw usageError ("--block takes a whole number of samples, not " + *arguments.value ("--block"));
    if (block < 1.0)
        throw usageError ("--block must be at least 1 sample, not " + *arguments.value ("--block"));
    if (block > kLargestBlock)
        throw usageError ("--block must be at most " + juce::String (kLargestBlock) + " samples");
    return (int) block;
}

// Defaults to the number of cores, counted as 1 when the library reports 0; any value given must
// be a whole number from 1 to kMostJobs.
int jobsOption (const Arguments& arguments)
{
    const auto cores = (double) std::max (1u, std::thread::hardware_concurrency());
    const double jobs = numberOption (arguments, "--jobs", cores);
    if (jobs != std::floor (jobs) || jobs < 1.0 || jobs > kMostJobs)
        throw usageError ("--jobs takes a whole number from 1 to " + juce::String (kMostJobs) + ", not "
                          + *arguments.value ("--jobs"));
    return (int) jobs;
}

// What every file of a render shares: the settings, checked once before any work starts.
struct RenderSettings
{
    Setup setup;
    juce::StringArray at;
    bool hasBpm = false;
    double bpm = 0.0;
    int blockSize = 512;
    double tailSeconds = MistvaleProcessor::kTailSeconds;
    double fadeSeconds = kDefaultFadeOutSeconds;
    std::optional<juce::String> bits;
    bool overwrite = false;

    // Checked in this order, and the first bad option throws before any file is opened. hasBpm is
    // kept apart from bpm because the fallback 0 can't tell "absent" from "given", and only a
    // given --bpm must be above 0.
    static RenderSettings from (const Arguments& arguments)
    {
        RenderSettings settings;
        settings.setup = Setup::from (arguments);
        settings.at = arguments.values ("--at");
        settings.blockSize = blockSizeOption (arguments);

        settings.tailSeconds = numberOption (arguments, "--tail", MistvaleProcessor::kTailSeconds);
        if (settings.tailSeconds < 0.0)
            throw usageError ("--tail can't be negative");

        settings.fadeSeconds = numberOption (arguments, "--fade-out", kDefaultFadeOutSeconds);
        if (settings.fadeSeconds < 0.0)
            throw usageError ("--fade-out can't be negative");

        settings.hasBpm = arguments.has ("--bpm");
        settings.bpm = numberOption (arguments, "--bpm", 0.0);
        if (settings.hasBpm && ! (settings.bpm > 0.0))
            throw usageError ("--bpm must be above 0");

        settings.bits = arguments.value ("--bits");
        settings.overwrite = arguments.has ("--overwrite");
        return settings;
    }
};

// One file's render, from its checks to the renamed output. Everything but run() happens on the
// main thread, as the processor's parameter state expects; run() may go on a thread of its own.
class RenderJob
{
public:
    // The members are initialised in declaration order, so sampleFormat sees format and settings,
    // and total sees source. total counts the tail in samples: 4 s at 48 kHz with the 6 s default
    // is 192000 + 288000 = 480000.
    RenderJob (SoundSource sourceToUse, OutputFile outputToUse, juce::AudioFormat& formatToUse, const RenderSettings& settingsToUse)
        : source (std::move (sourceToUse)),
          output (std::move (outputToUse)),
          format (formatToUse),
          settings (settingsToUse),
          sampleFormat (chooseSampleFormat (format, settings.bits)),
          total (source.length + std::llround (settings.tailSeconds * source.sampleRate))
    {
    }

    // Makes the processor and the writer. The freeze warning only when asked, so a batch says it
    // once; a file's own warnings start with messagePrefix.
    void prepare (bool warnAboutFreeze, const juce::String& messagePrefix)
    {
        // The setup is applied before the --at texts are parsed against this processor.
        processor = std::make_unique<MistvaleProcessor>();
        const auto freezeCause = settings.setup.applyTo (*processor);
        changes = parseTimedChanges (*processor, settings.at, source.sampleRate);

        if (warnAboutFreeze)
            warnIfFrozenBeforeAudio (*processor, freezeCause, changes);

        // A change is applied only at a block start, so one beyond the last start never happens.
        // With total 1000 and blocks of 512, the last start is 999 / 512 * 512 = 512, so a change
        // at sample 600 is warned about. A total of 0 gives -1, so every change is warned about.
        const juce::int64 lastBlockStart = total > 0 ? (total - 1) / settings.blockSize * settings.blockSize : -1;
        for (const auto& change : changes)
            if (change.sample > lastBlockStart)
                printWarning (messagePrefix + "--at " + change.text + " comes after the last block starts; it is never applied");

        // Mono in gives mono out: the processor's mono layout, not a copy onto two channels.
        const int channels = source.numChannels;
        processor->setPlayConfigDetails (channels, channels, source.sampleRate, settings.blockSize);
        // The processor may decline the channel count; checking what it reports turns that into an
        // error rather than a render with the wrong layout.
        if (processor->getTotalNumInputChannels() != channels || processor->getTotalNumOutputChannels() != channels)
            throw Error ("the processor refused a layout of " + juce::String (channels) + " channel(s)");

        // The play head is always made because run() writes its position on every block; it is
        // attached only with --bpm.
        playHead = std::make_unique<FixedTempoPlayHead> (settings.bpm, source.sampleRate);
        if (settings.hasBpm)
            processor->setPlayHead (playHead.get());

        processor->prepareToPlay (source.sampleRate, settings.blockSize);
        writer = createWriter (format, output, source.sampleRate, channels, sampleFormat);
    }

    // Processes every block, fades the end of the tail, and moves the finished file into place.
    void run()
    {
        const int channels = source.numChannels;
        const int blockSize = settings.blockSize;
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        size_t nextChange = 0;

        const TailFade fade (source.length, total, settings.fadeSeconds, source.sampleRate);

        const double startedAt = juce::Time::getMillisecondCounterHiRes();

        // The last block may be shorter than blockSize. setSize is told to avoid reallocating, so
        // shrinking for that block keeps the buffer's memory.
        for (juce::int64 start = 0; start < total; start += blockSize)
        {
            checkForInterrupt();

            const int numSamples = (int) std::min<juce::int64> (blockSize, total - start);
            buffer.setSize (channels, numSamples, false, false, true);
            source.read (buffer, start, numSamples);

            // Walks the changes in list order and stops at the first one that lies beyond this
            // block's start, applying each just before the block that starts at or after its
            // sample.
            while (nextChange < changes.size() && changes[nextChange].sample <= start)
                applyChange (changes[nextChange++].change);

            // Set before processBlock, so the host position reported for the block is its first
            // sample.
            playHead->position = start;
            processor->processBlock (buffer, midi);

            // The fade is applied after processing, so it shapes the processor's output; the peak
            // below is measured on what is written.
            fade.apply (buffer, start, numSamples);

            peak = std::max (peak, buffer.getMagnitude (0, numSamples));
            if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
                throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed (is the disk full?)");

            // Relaxed is enough because this value only feeds the progress display.
            done.store (start + numSamples, std::memory_order_relaxed);
        }

        elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;
        writer.reset(); // finishes the header and closes the partial file
        // The writer is reset first, so the audio is finished and the partial file closed before
        // the output is finished and committed.
        output.finishAudio (format);
        output.commit();
    }

    // Back on the main thread.
    void release()
    {
        // Also works when prepare() threw before the processor was made. The play head is detached
        // before it is destroyed with the job.
        if (processor != nullptr)
        {
            processor->releaseResources();
            processor->setPlayHead (nullptr);
        }
        writer.reset();
        processor.reset();
    }

    // Speed is seconds of audio over seconds spent: 10 s rendered in 2 s gives "5.0x realtime". A
    // zero elapsed time gives "instant".
    juce::String summary() const
    {
        const double seconds = (double) total / source.sampleRate;
        const auto speed = elapsedSeconds > 0.0 ? juce::String (seconds / elapsedSeconds, 1) + "x realtime" : juce::String ("instant");
        return output.target().getFileName() + ": " + juce::String (seconds, 3) + " s, "
               + (source.numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (source.sampleRate, 0) + " Hz, "
               + describeOutput (format, sampleFormat) + "; peak " + decibelsText (peak) + " dBFS; " + speed;
    }

    juce::int64 length() const { return total; }
    juce::int64 progress() const { return done.load (std::memory_order_relaxed); }
    const juce::File& target() const { return output.target(); }

private:
    SoundSource source;
    OutputFile output;
    juce::AudioFormat& format;
    const RenderSettings& settings;
    SampleFormat sampleFormat;
    juce::int64 total;

    std::unique_ptr<MistvaleProcessor> processor;
    std::unique_ptr<FixedTempoPlayHead> playHead;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<TimedChange> changes;

    std::atomic<juce::int64> done { 0 };
    float peak = 0.0f;
    double elapsedSeconds = 0.0;
};

// Draws one line on stderr, redrawn in place with "\r", and only when enabled and stderr is a
// terminal.
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : shown (enabled && ::isatty (STDERR_FILENO) != 0) {}

    void update (const juce::String& label, double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        // Redraws only when the whole percent or the label changes, so polling every 50 ms writes
        // little.
        if (! shown || (percent == lastPercent && label == text))
            return;

        constexpr int width = 32;
        // 32 cells: 50% fills 16 of them.
        const int filled = percent * width / 100;
        const auto line = label + " [" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled)
                          + "] " + juce::String (percent) + "%";
        // Pads with spaces to cover any longer earlier line.
        std::cerr << "\r" << line << juce::String::repeatedString (" ", std::max (0, lastLength - line.length())) << std::flush;
        lastPercent = percent;
        lastLength = line.length();
        text = label;
    }

    // Also on the way out of a failed render, so the error starts on a clean line.
    ~ProgressBar() { clear(); }

    // Resetting lastPercent makes the next update draw even at the same percent.
    void clear()
    {
        if (shown && lastLength > 0)
            std::cerr << "\r" << juce::String::repeatedString (" ", lastLength) << "\r" << std::flush;
        lastPercent = -1;
        lastLength = 0;
    }

private:
    bool shown;
    juce::String text;
    int lastPercent = -1;
    int lastLength = 0;
};

// Renders a single file. The number of positional arguments depends on --demo, and the batch-only
// options are refused here.
int renderOne (const Arguments& arguments, const RenderSettings& settings)
{
    const bool demo = arguments.has ("--demo");
    if (demo)
        arguments.expectPositional (1, 1, "one OUTPUT file after --demo");
    else
        arguments.expectPositional (2, 2, "an INPUT and an OUTPUT file (or --demo OUTPUT, or INPUT... --out-dir DIR)");

    for (const auto* batchOnly : { "--format", "--jobs" })
        if (arguments.has (batchOnly))
            throw usageError (juce::String (batchOnly) + " goes with --out-dir");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    auto source = demo ? SoundSource::demoPhrase() : SoundSource::fromFile (cwd.getChildFile (arguments.positional()[0]));

    // The input file and the state file are handed to OutputFile along with the target.
    juce::Array<juce::File> inputs;
    if (! demo)
        inputs.add (source.file);
    if (settings.setup.stateFile)
        inputs.add (cwd.getChildFile (*settings.setup.stateFile));

    // OUTPUT is always the last positional argument.
    OutputFile output (arguments.positional()[arguments.positional().size() - 1], settings.overwrite, inputs);
    auto& format = outputFormatFor (output.target());

    RenderJob job (std::move (source), std::move (output), format, settings);
    job.prepare (true, {});

    ProgressBar progress (! isQuiet());
    const auto label = "rendering " + job.target().getFileName();
    std::exception_ptr failure;
    bool finished = false;
    std::mutex mutex;
    std::condition_variable wake;

    // The render runs beside the progress bar, as each file of a batch does.
    std::thread worker ([&] {
        try
        {
            job.run();
        }
        catch (...)
        {
            // The exception is stored for the main thread; it is read only after join(), which
            // orders it after this write.
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        wake.notify_all();
    });

    // finished is read under the mutex. The wait ends on the worker's notify or after 50 ms,
    // whichever comes first, and then the bar is redrawn.
    for (std::unique_lock<std::mutex> lock (mutex); ! finished; wake.wait_for (lock, std::chrono::milliseconds (50)))
        progress.update (label, (double) job.progress() / (double) std::max<juce::int64> (1, job.length()));
    // Joined before release(), which must run on the main thread after run() is over.
    worker.join();
    progress.clear();
    job.release();

    if (failure)
        std::rethrow_exception (failure);

    if (! isQuiet())
        std::cout << job.summary() << std::endl;
    return exitOk;
}

// The output format a batch writes: the one asked for, else the input's own where it can be
// written, else WAV.
juce::String outputExtension (const juce::File& input, const std::optional<juce::String>& requested)
{
    // The request is lowercased: "FLAC" gives ".flac". An input with no extension, or one no
    // registered format claims, gives ".wav".
    if (requested)
        return "." + requested->toLowerCase();
    const auto own = input.getFileExtension();
    return own.isNotEmpty() && audioFormats().findFormatForFileExtension (own) != nullptr ? own : juce::String (".wav");
}

// One entry of a batch. A non-empty error marks a failed file, which is skipped and listed at the
// end. Entries are held by unique_ptr because the worker threads keep references to them and the
// atomic and thread members can't be moved.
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
};

// Gives the text of a stored exception: what() for a std::exception, otherwise "failed".
juce::String messageOf (const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception (failure);
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    catch (...)
    {
        return "failed";
    }
}

int renderBatch (const Arguments& arguments, const RenderSettings& settings, int jobs)
{
    if (arguments.has ("--demo"))
        throw usageError ("--demo renders one OUTPUT file; it doesn't go with --out-dir");
    arguments.expectPositional (1, std::numeric_limits<int>::max(), "one or more INPUT files with --out-dir");

    const auto requestedFormat = arguments.value ("--format");
    // The format name is compared ignoring case.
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
        // A throwaway processor applies the setup and parses --at once at 48 kHz, so problems in
        // those options surface and the freeze warning prints once, before any file; the parsed
        // positions are discarded.
        MistvaleProcessor probe;
        const auto freezeCause = settings.setup.applyTo (probe);
        warnIfFrozenBeforeAudio (probe, freezeCause, parseTimedChanges (probe, settings.at, 48000.0));
    }

    // Every file is checked before any work, so what can't be done is said at once.
    std::vector<std::unique_ptr<BatchFile>> files;
    juce::Array<juce::File> inputs;
    for (const auto& name : arguments.positional())
        inputs.add (cwd.getChildFile (name));
    if (settings.setup.stateFile)
        inputs.add (cwd.getChildFile (*settings.setup.stateFile));

    // Two inputs may map to the same output, such as a.wav and a.flac with --format flac. The
    // second one then fails instead of overwriting the first.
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
        auto file = std::make_unique<BatchFile>();
        file->name = name;
        file->input = cwd.getChildFile (name);
        try
        {
            const auto source = SoundSource::fromFile (file->input);
            file->target = folder.getChildFile (file->input.getFileNameWithoutExtension() + outputExtension (file->input, requestedFormat));
            if (const auto other = claimed.find (file->target.getFullPathName()); other != claimed.end())
                throw Error (other->second + " is rendered to " + quoted (file->target.getFullPathName()) + " as well");

            // Built only for its checks and destroyed at the end of this block; chooseSampleFormat
            // is likewise called for its throw, and its result is dropped.
            OutputFile check (file->target, settings.overwrite, inputs);
            chooseSampleFormat (outputFormatFor (file->target), settings.bits);
            claimed[file->target.getFullPathName()] = name;
            // Summed so the bar can show the fraction of all samples, not of files.
            file->length = source.length + std::llround (settings.tailSeconds * source.sampleRate);
            totalLength += file->length;
        }
        catch (const Error& error)
        {
            fail (*file, error.what());
        }
        files.push_back (std::move (file));
    }

    ProgressBar progress (! isQuiet());
    std::mutex mutex;
    std::condition_variable wake;
    juce::int64 finishedLength = 0;
    int running = 0, rendered = 0;
    size_t next = 0;
    const double startedAt = juce::Time::getMillisecondCounterHiRes();

    // Processors are made, prepared and deleted here, on the main thread; each file's blocks run on
    // a thread of its own, at most `jobs` at once.
    for (;;)
    {
        // Read once per pass. After an interrupt no new job starts, but the running ones are still
        // joined below.
        const bool interrupted = interruptSignal() != 0;
        while (! interrupted && running < jobs && next < files.size())
        {
            auto& file = *files[next++];
            if (file.error.isNotEmpty())
                continue;
            try
            {
                auto& format = outputFormatFor (file.target);
                file.job = std::make_unique<RenderJob> (SoundSource::fromFile (file.input), OutputFile (file.target, settings.overwrite, inputs),
                                                        format, settings);
                file.job->prepare (false, file.name + ": ");
            }
            catch (const Error& error)
            {
                file.job.reset();
                progress.clear();
                fail (file, error.what());
                continue;
            }

            ++running;
            // Capturing file by reference holds because the entry lives in a unique_ptr that
            // outlives the join.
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

        juce::int64 runningLength = 0;
        for (auto& entry : files)
        {
            auto& file = *entry;
            // Skips files that never started or that were already reaped; reaping resets job, so
            // each is joined once.
            if (file.job == nullptr || ! file.worker.joinable())
                continue;
            if (! file.finished)
            {
                runningLength += file.job->progress();
                continue;
            }

            file.worker.join();
            file.job->release();
            --running;
            finishedLength += file.length;
            progress.clear();
            if (file.failure)
            {
                // Failures caused by an interrupt aren't reported file by file; the interrupt is
                // rethrown once after the loop.
                if (interruptSignal() == 0)
                    fail (file, messageOf (file.failure));
            }
            else
            {
                ++rendered;
                if (! isQuiet())
                    std::cout << file.job->summary() << std::endl;
            }
            file.job.reset(); // deletes the partial file of a render that didn't finish
        }

        // Ends only when no worker is left and either nothing remains to start or an interrupt
        // stopped the starts.
        if (running == 0 && (interrupted || next >= files.size()))
            break;

        // Finished files count in full, failed ones included, and running ones count their
        // progress so far.
        progress.update ("rendering, " + juce::String (rendered + failures) + " of " + juce::String ((int) files.size()) + " files done",
                         (double) (finishedLength + runningLength) / (double) std::max<juce::int64> (1, totalLength));

        std::unique_lock<std::mutex> lock (mutex);
        // Wakes when a worker finishes or after 100 ms, to reap, start more jobs and redraw.
        wake.wait_for (lock, std::chrono::milliseconds (100));
    }
    progress.clear();

    // Thrown only after every worker has been joined.
    if (interruptSignal() != 0)
        throw Interrupted (interruptSignal());

    if (! isQuiet())
    {
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;
        juce::String line = "rendered " + juce::String (rendered) + " of " + juce::String ((int) files.size()) + " files into "
                            + folder.getFullPathName() + " in " + juce::String (seconds, 1) + " s, " + juce::String (jobs)
                            + (jobs == 1 ? " job" : " jobs");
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
} // namespace

int runRender (const juce::StringArray& args)
{
    // Checked before the options are parsed, so --help works even beside options that would fail.
    if (wantsHelp (args))
    {
        printHelp (kHelp);
        return exitOk;
    }

    const Arguments arguments ("render", args,
                               { { "--demo" }, stateOption, presetOption, setOption,
                                 { "--at", nullptr, "SECONDS:ID=VALUE", true }, { "--bpm", nullptr, "BPM" },
                                 { "--block", nullptr, "N" }, { "--tail", nullptr, "SECONDS" },
                                 { "--fade-out", nullptr, "SECONDS" }, { "--bits", nullptr, "16|24|32f" },
                                 { "--out-dir", nullptr, "DIR" }, { "--format", nullptr, "wav|aiff|flac|ogg" },
                                 { "--jobs", nullptr, "N" }, { "--overwrite", "-y" }, { "--quiet", "-q" },
                                 { "--help", "-h" } });
    setQuiet (arguments.has ("--quiet"));

    // All settings are checked before the mode is chosen, so the batch and single-file paths
    // refuse the same bad options alike.
    const auto settings = RenderSettings::from (arguments);
    if (arguments.has ("--out-dir"))
        return renderBatch (arguments, settings, jobsOption (arguments));
    return renderOne (arguments, settings);
}

} // namespace cli
