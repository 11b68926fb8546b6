/*
 * Renders a sound source through the processor into an audio file and keeps a terminal progress
 * bar. RenderSettings gathers the setup, timing, timed changes and overwrite flag from the
 * arguments. A RenderJob is used in order: prepare builds and configures the processor, the play
 * head and the writer. Then run pulls blocks from the source, applies due changes, processes,
 * fades, writes and commits the file. Then release tears the processor down. The job's total
 * length is the source plus the tail, so processing keeps going past the input's end.
 */
#include "RenderJob.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace cli
{

RenderSettings RenderSettings::from (const Arguments& arguments)
{
    RenderSettings settings;
    settings.setup = Setup::from (arguments);
    // Assigning through the base reference fills only the timing fields that RenderSettings
    // inherits, leaving setup and the rest untouched.
    static_cast<RenderTiming&> (settings) = RenderTiming::from (arguments, MistvaleProcessor::kTailSeconds);
    settings.at = arguments.values ("--at");
    settings.overwrite = arguments.has ("--overwrite");
    return settings;
}

// total adds the tail in samples to the source length, e.g. 48000 samples plus a 2.5 s tail at
// 48000 Hz gives 168000.
RenderJob::RenderJob (SoundSource sourceToUse, OutputFile outputToUse, juce::AudioFormat& formatToUse,
                      const RenderSettings& settingsToUse)
    : source (std::move (sourceToUse)),
      output (std::move (outputToUse)),
      format (formatToUse),
      settings (settingsToUse),
      sampleFormat (chooseSampleFormat (format, settings.bits)),
      total (source.length + std::llround (settings.tailSeconds * source.sampleRate))
{
}

void RenderJob::prepare (bool warnAboutFreeze, const juce::String& messagePrefix)
{
    // A fresh processor per prepare, so settings from an earlier run never carry over.
    processor = std::make_unique<MistvaleProcessor>();
    const auto freezeCause = settings.setup.applyTo (*processor);
    changes = parseTimedChanges (*processor, settings.at, source.sampleRate);

    if (warnAboutFreeze)
        warnIfFrozenBeforeAudio (*processor, freezeCause, changes);

    // Changes are applied only at block starts, so one due after the final block's start is lost;
    // with total 1000 and blockSize 256 the last block starts at 999 / 256 * 256 = 768, so a
    // change at sample 800 never fires.
    const juce::int64 lastBlockStart = total > 0 ? (total - 1) / settings.blockSize * settings.blockSize : -1;
    for (const auto& change : changes)
        if (change.sample > lastBlockStart)
            printWarning (messagePrefix + "--at " + change.text
                          + " comes after the last block starts; it is never applied");

    // Mono in gives mono out: the processor's mono layout, not a copy onto two channels.
    const int channels = source.numChannels;
    processor->setPlayConfigDetails (channels, channels, source.sampleRate, settings.blockSize);
    // The processor may refuse a layout, so the counts are read back rather than trusted.
    if (processor->getTotalNumInputChannels() != channels || processor->getTotalNumOutputChannels() != channels)
        throw Error ("the processor refused a layout of " + juce::String (channels) + " channel(s)");

    // The play head is always created because run writes its position every block, but the
    // processor sees it only when a tempo was given.
    playHead = std::make_unique<FixedTempoPlayHead> (settings.bpm, source.sampleRate);
    if (settings.hasBpm)
        processor->setPlayHead (playHead.get());

    processor->prepareToPlay (source.sampleRate, settings.blockSize);
    writer = createWriter (format, output, source.sampleRate, channels, sampleFormat);
}

void RenderJob::run()
{
    const int channels = source.numChannels;
    const int blockSize = settings.blockSize;
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    size_t nextChange = 0;

    const TailFade fade (source.length, total, settings.fadeSeconds, source.sampleRate);

    const double startedAt = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        checkForInterrupt();

        // Only the final block can be shorter, e.g. 168000 samples in blocks of 512 ends with 64.
        const int numSamples = (int) std::min<juce::int64> (blockSize, total - start);
        // Resizing avoids reallocating and drops old content, since the source read refills it.
        buffer.setSize (channels, numSamples, false, false, true);
        source.read (buffer, start, numSamples);

        // Changes are sorted by sample, so one index walks them once; a change lands at the first
        // block start at or after its sample time.
        while (nextChange < changes.size() && changes[nextChange].sample <= start)
            applyChange (changes[nextChange++].change);

        playHead->position = start;
        processor->processBlock (buffer, midi);

        fade.apply (buffer, start, numSamples);

        // Peak is measured after the fade, so it reflects what is written to the file.
        peak = std::max (peak, buffer.getMagnitude (0, numSamples));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
            throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed (is the disk full?)");

        // Progress is stored atomically as samples finished, so it can be read while the loop
        // runs.
        done.store (start + numSamples, std::memory_order_relaxed);
    }

    elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;
    // Must precede finishAudio and commit, which need the file complete.
    writer.reset(); // finishes the header and closes the partial file
    output.finishAudio (format);
    output.commit();
}

void RenderJob::release()
{
    // Also works when prepare never ran or failed before building the processor.
    if (processor != nullptr)
    {
        processor->releaseResources();
        // Detached because the play head object is owned by the job, not the processor.
        processor->setPlayHead (nullptr);
    }
    writer.reset();
    processor.reset();
}

juce::String RenderJob::summary() const
{
    const double seconds = (double) total / source.sampleRate;
    // Speed is audio seconds over wall seconds, e.g. 10 s rendered in 2 s reads "5.0x realtime".
    const auto speed = elapsedSeconds > 0.0 ? juce::String (seconds / elapsedSeconds, 1) + "x realtime"
                                            : juce::String ("instant");
    // Any channel count other than one is labelled stereo.
    return output.target().getFileName() + ": " + juce::String (seconds, 3) + " s, "
           + (source.numChannels == 1 ? "mono" : "stereo") + ", " + juce::String (source.sampleRate, 0) + " Hz, "
           + describeOutput (format, sampleFormat) + "; peak " + decibelsText (peak) + " dBFS; " + speed;
}

void ProgressBar::update (const juce::String& label, double fraction)
{
    // Truncates, so 0.999 shows 99% and the bar only reads 100% at a fraction of 1.0.
    const int percent = (int) (fraction * 100.0);
    // Redraws only when the percent or label changes, keeping terminal writes down.
    if (! shown || (percent == lastPercent && label == text))
        return;

    constexpr int width = 32;
    // With width 32, 50% fills 16 marks and leaves 16 dashes.
    const int filled = percent * width / 100;
    const auto line = label + " [" + juce::String::repeatedString ("#", filled)
                      + juce::String::repeatedString ("-", width - filled) + "] " + juce::String (percent) + "%";
    // Carriage return rewrites the same line; trailing spaces blank out any leftover from a longer
    // previous line.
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
    // Resetting lastPercent to -1 makes the next update draw even at the same percent.
    lastPercent = -1;
    lastLength = 0;
}

} // namespace cli
