/*
 * Renders through the processor: with --out-dir, every input goes to renderBatch along with a job
 * count; otherwise one file or the demo phrase is rendered. RenderSettings are built once from the
 * arguments and serve both paths. A single render runs on its own thread through runFiles, while
 * the main thread draws the progress bar and, once the thread has ended, releases the job. Whether
 * to cancel is the interrupt signal, which runFiles asks before the file starts and again if the
 * render throws.
 */
#include "Batch.h"
#include "BatchScheduler.h"
#include "Commands.h"

#include <cmath>
#include <iostream>
#include <thread>

namespace cli
{

using namespace toolkit;

namespace
{
const char* const kHelp = R"(Usage: mistvale-cli render INPUT OUTPUT [options]
       mistvale-cli render INPUT... --out-dir DIR [--format wav|aiff|flac|ogg] [--jobs N] [options]
       mistvale-cli render --demo OUTPUT [options]

Runs a sound file through the processor and writes the result. It reads WAV, RF64, W64,
AIFF, AIFF-C, FLAC, Ogg Vorbis, Ogg Opus and MP3 (mono or stereo, 8 to 768 kHz), and
renders what the file holds, however long its header says it is. The output keeps the
input's sample rate and its channels; its format follows OUTPUT's extension (.wav .aiff
.flac .ogg).

With --out-dir, every INPUT is rendered into DIR under its own base name, several at once;
a file that fails is named with its reason and the others go on (the exit status is then 1).
Each output is the same, byte for byte, as a render of that file on its own.

Options:
  --demo                use the built-in phrase (4 s, stereo, 48 kHz) instead of INPUT
  --state FILE          load a saved state (.mistvale) first
  --preset NAME|NUMBER  then apply a factory preset, by name (any case) or by the number
                        'mistvale-cli presets' shows, or a user preset, by
                        "category/name" or its name (it sets every parameter)
  --set ID=VALUE        then set a parameter (repeatable, applied in order); VALUE as the
                        parameter shows it: grainSize=120, freezeMode=Spectral, delayPing=off;
                        a choice also takes its index: freezeMode=2; IDs and names in any case
  --at SECONDS:ID=VALUE set a parameter during the render, just before the first block
                        that starts at or after SECONDS (repeatable)
  --bpm BPM             the tempo the host reports on every block (default: no host tempo)
  --block N             samples per block (default 512)
  --warm-up SECONDS     silence run through the processor before the input, its output
                        dropped, as a host runs a plug-in before playback starts (default
                        0.02, the time its gains take to ramp up from silence; 0 for none)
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

// Upper bound for --jobs; the check below reports it by name in the error message.
constexpr int kMostJobs = 64;

int jobsOption (const Arguments& arguments)
{
    // hardware_concurrency may return 0 when the core count is unknown, so at least one job is
    // assumed.
    const auto cores = (double) std::max (1u, std::thread::hardware_concurrency());
    const double jobs = numberOption (arguments, "--jobs", cores);
    // Only whole numbers from 1 to 64 pass: 2.5, 0 and 65 are each rejected as a usage error that
    // quotes what was typed.
    if (jobs != std::floor (jobs) || jobs < 1.0 || jobs > kMostJobs)
        throw usageError ("--jobs takes a whole number from 1 to " + juce::String (kMostJobs) + ", not "
                          + *arguments.value ("--jobs"));
    return (int) jobs;
}

int renderOne (const Arguments& arguments, const RenderSettings& settings)
{
    const bool demo = arguments.has ("--demo");
    if (demo)
        arguments.expectPositional (1, 1, "one OUTPUT file after --demo");
    else
        arguments.expectPositional (2, 2, "an INPUT and an OUTPUT file (or --demo OUTPUT, or INPUT... --out-dir DIR)");

    // --format and --jobs mean something only for a batch, so giving them for a single render is a
    // usage error.
    for (const auto* batchOnly : { "--format", "--jobs" })
        if (arguments.has (batchOnly))
            throw usageError (juce::String (batchOnly) + " goes with --out-dir");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    auto source = demo ? SoundSource::demoPhrase() : SoundSource::fromFile (cwd.getChildFile (arguments.positional()[0]));

    // The source file (unless it is the demo) and any state file are passed to OutputFile along
    // with the target.
    juce::Array<juce::File> inputs;
    if (! demo)
        inputs.add (source.file);
    if (settings.setup.stateFile)
        inputs.add (cwd.getChildFile (*settings.setup.stateFile));

    // OUTPUT is always the last positional: the second after INPUT, or the only one after --demo.
    OutputFile output (arguments.positional()[arguments.positional().size() - 1], settings.overwrite, inputs);
    auto& format = outputFormatFor (output.target());

    RenderJob job (std::move (source), std::move (output), format, settings);
    job.prepare (true, {});

    ProgressBar progress (! isQuiet());
    const auto label = "rendering " + job.target().getFileName();
    bool ended = false;
    std::exception_ptr failure;

    // The render runs beside the progress bar, through the same steps as each file of a batch.
    BatchSteps steps;
    // The job was already prepared above, so a file needs no further preparation before its thread
    // starts.
    steps.prepare = [] (size_t) {};
    steps.run = [&job] (size_t) { job.run(); };
    // Runs on the main thread after the render thread has ended: the bar is cleared before any
    // warning or error can print, and the outcome is kept to rethrow below.
    steps.finish = [&] (size_t, Outcome, const std::exception_ptr& thrown) {
        progress.clear();
        job.release();
        ended = true;
        failure = thrown;
    };
    steps.waiting = [&] {
        // The length is raised to at least 1 so a zero length cannot divide by zero.
        progress.update (label, (double) job.progress() / (double) std::max<juce::int64> (1, job.length()));
    };
    // Any nonzero signal number counts as a request to stop.
    steps.cancelled = [] { return interruptSignal() != 0; };
    // One file with one job; runFiles returns only after the render thread has ended and finish
    // has run.
    runFiles (1, 1, steps);

    if (! ended) // a signal came before the render could start
        checkForInterrupt();
    // Rethrown on the main thread, so main's handlers report it and first give a pending interrupt
    // the chance to be named as the reason.
    if (failure)
        std::rethrow_exception (failure);

    // Warnings are printed only after the render, and printWarning itself stays silent under -q.
    for (const auto& warning : job.warnings())
        printWarning (warning);
    if (! isQuiet())
        std::cout << job.summary() << std::endl;
    return exitOk;
}

} // namespace

// Help is checked before the options are parsed, so --help works even next to arguments that would
// fail parsing.
int runRender (const juce::StringArray& args)
{
    if (wantsHelp (args))
    {
        printHelp (kHelp);
        return exitOk;
    }

    const Arguments arguments ("render", args,
                               withRenderOptions ({ { "--demo" },
                                                    stateOption,
                                                    presetOption,
                                                    setOption,
                                                    { "--out-dir", nullptr, "DIR" },
                                                    { "--format", nullptr, "wav|aiff|flac|ogg" },
                                                    { "--jobs", nullptr, "N" },
                                                    overwriteOption,
                                                    quietOption,
                                                    { "--help", "-h" } }));
    // Set before RenderSettings is built, so anything printed while the settings are read already
    // follows -q.
    setQuiet (arguments.has ("--quiet"));

    const auto settings = RenderSettings::from (arguments);
    // --out-dir alone picks batch mode, and the job count is checked only there; renderOne rejects
    // --jobs when it comes without --out-dir.
    if (arguments.has ("--out-dir"))
        return renderBatch (arguments, settings, jobsOption (arguments));
    return renderOne (arguments, settings);
}

} // namespace cli
