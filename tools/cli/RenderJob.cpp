/*
 * Builds the settings shared by every file of a render and runs the render of one file. prepare
 * makes a fresh processor, applies the setup and parses the timed changes, then fixes the channel
 * layout and the play head and opens the writer. run gives the offline render two callbacks: one
 * applies the changes that are due and processes a block, and the other writes each finished
 * block; run then closes and commits the output. The changes and the appliedChanges count are
 * shared: run advances the count, and warnings reports every change past it. ProgressBar redraws a
 * single stderr line in place.
 */
#include "RenderJob.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace cli
{

using namespace toolkit;

// If either constant changes on its own, the build stops here rather than quietly warming up for a
// different time than the ramps need.
static_assert (kDefaultWarmUpSeconds == mv::Engine::kRampSeconds,
               "the default warm-up lets the processor's first ramps from silence finish");

RenderSettings RenderSettings::from (const Arguments& arguments)
{
    RenderSettings settings;
    settings.setup = Setup::from (arguments);
    // The assignment through the base-class reference replaces only the RenderTiming part, so the
    // lines around it still fill setup, at and overwrite; the processor's tail length goes in as
    // the tail to render after the input.
    static_cast<RenderTiming&> (settings) = RenderTiming::from (arguments, mv::MistvaleProcessor::kTailSeconds);
    settings.at = arguments.values ("--at");
    settings.overwrite = arguments.has ("--overwrite");
    return settings;
}

// Members are built in declaration order, and render comes after source, so source.input() reads
// the moved-in member; settings is kept by reference and must outlive the job.
RenderJob::RenderJob (SoundSource sourceToUse, OutputFile outputToUse, juce::AudioFormat& formatToUse,
                      const RenderSettings& settingsToUse)
    : source (std::move (sourceToUse)),
      output (std::move (outputToUse)),
      format (formatToUse),
      settings (settingsToUse),
      sampleFormat (chooseSampleFormat (format, settings.bits)),
      render (std::make_unique<OfflineRender> (source.input(), source.numChannels, source.sampleRate, settings))
{
}

void RenderJob::prepare (bool warnAboutFreeze, const juce::String& prefix)
{
    messagePrefix = prefix;
    processor = std::make_unique<mv::MistvaleProcessor>();
    // The setup must be applied before the changes are parsed, and both before the freeze check,
    // which compares the two.
    const auto freezeCause = settings.setup.applyTo (*processor);
    changes = parseTimedChanges (*processor, settings.at, source.sampleRate);

    if (warnAboutFreeze)
        warnIfFrozenBeforeAudio (*processor, freezeCause, changes);

    // Mono in gives mono out: the processor's mono layout, not a copy onto two channels.
    const int channels = source.numChannels;
    processor->setPlayConfigDetails (channels, channels, source.sampleRate, settings.blockSize);
    // A layout the processor won't take is an error rather than a silent channel change.
    if (processor->getTotalNumInputChannels() != channels || processor->getTotalNumOutputChannels() != channels)
        throw Error ("the processor refused a layout of " + juce::String (channels) + " channel(s)");

    // The play head always exists because run sets its position on every block, but the processor
    // sees it only when a tempo was given.
    playHead = std::make_unique<FixedTempoPlayHead> (settings.bpm, source.sampleRate);
    if (settings.hasBpm)
        processor->setPlayHead (playHead.get());

    processor->prepareToPlay (source.sampleRate, settings.blockSize);
    writer = createWriter (format, output, source.sampleRate, channels, sampleFormat);
}

void RenderJob::run()
{
    juce::MidiBuffer midi;
    const double startedAt = juce::Time::getMillisecondCounterHiRes();

    render->run (
        [this, &midi] (juce::AudioBuffer<float>& block, juce::int64 start) {
            // Applies each change whose sample is at or before this block's start, in vector
            // order, and each only once, because appliedChanges persists; with 512-sample blocks,
            // a change at sample 1000 applies before the block starting at 1024.
            while (appliedChanges < changes.size() && changes[appliedChanges].sample <= start)
                changes[appliedChanges++].change.apply();

            playHead->position = start;
            processor->processBlock (block, midi);
        },
        [this] (const juce::AudioBuffer<float>& block) {
            // A failed write throws out of render->run, so the timing, writer reset and commit
            // below are skipped.
            if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
                throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed (is the disk full?)");
        });

    elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;
    writer.reset(); // finishes the header and closes the partial file
    output.finishAudio (format);
    output.commit();
}

void RenderJob::release()
{
    // Safe to call when prepare never ran or failed part way; the writer is also dropped here when
    // run threw before closing it.
    if (processor != nullptr)
    {
        processor->releaseResources();
        processor->setPlayHead (nullptr);
    }
    writer.reset();
    processor.reset();
}

juce::StringArray RenderJob::warnings() const
{
    auto lines = source.warnings();
    // Every change from appliedChanges onward was never reached by any block.
    for (auto change = changes.begin() + (std::ptrdiff_t) appliedChanges; change != changes.end(); ++change)
        lines.add (messagePrefix + "--at " + change->text + " comes after the last block starts; it is never applied");
    return lines;
}

juce::String RenderJob::summary() const
{
    const double seconds = (double) render->length() / source.sampleRate;
    // For example, 10 s of audio rendered in 0.5 s gives "20.0x realtime"; a zero elapsed time
    // avoids the division.
    const auto speed = elapsedSeconds > 0.0 ? juce::String (seconds / elapsedSeconds, 1) + "x realtime"
                                            : juce::String ("instant");
    return output.target().getFileName() + ": " + juce::String (seconds, 3) + " s, "
           + (source.numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (source.sampleRate, 0) + " Hz, "
           + describeOutput (format, sampleFormat) + "; peak " + decibelsText (render->peak()) + " dBFS; " + speed;
}

void ProgressBar::update (const juce::String& label, double fraction)
{
    // Truncates, so 0.999 shows 99%.
    const int percent = (int) (fraction * 100.0);
    // Nothing is redrawn unless the bar is shown and the percent or label changed.
    if (! shown || (percent == lastPercent && label == text))
        return;

    constexpr int width = 32;
    // At 50%, 16 of the 32 cells are '#'.
    const int filled = percent * width / 100;
    const auto line = label + " [" + juce::String::repeatedString ("#", filled)
                      + juce::String::repeatedString ("-", width - filled) + "] " + juce::String (percent) + "%";
    // "\r" returns to the line start; trailing spaces cover what is left of a longer previous
    // line, for example 5 spaces when 50 characters give way to 45.
    std::cerr << "\r" << line << juce::String::repeatedString (" ", std::max (0, lastLength - line.length()))
              << std::flush;
    lastPercent = percent;
    lastLength = line.length();
    text = label;
}

void ProgressBar::clear()
{
    if (shown && lastLength > 0)
        std::cerr << "\r" << juce::String::repeatedString (" ", lastLength) << "\r" << std::flush;
    // Resetting lastPercent makes the next update draw even at the same percent.
    lastPercent = -1;
    lastLength = 0;
}

} // namespace cli
