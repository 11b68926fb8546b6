#include "AudioFiles.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "Settings.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace cli
{

namespace
{
const char* const kHelp = R"(Usage: mistvale-cli render INPUT OUTPUT [options]
       mistvale-cli render --demo OUTPUT [options]

Runs a sound file through the processor and writes the result. The output keeps the
input's sample rate and its channels (mono or stereo); its format follows OUTPUT's
extension (.wav .aiff .flac .ogg).

Options:
  --demo                use the built-in phrase (4 s, stereo, 48 kHz) instead of INPUT
  --state FILE          load a saved state first
  --preset NAME         then apply a factory preset ('mistvale-cli presets' lists them)
  --set ID=VALUE        then set a parameter (repeatable, applied in order); VALUE as the
                        parameter shows it: grainSize=120, freezeMode=Spectral, delayPing=off;
                        a choice also takes its index: freezeMode=2
  --at SECONDS:ID=VALUE set a parameter during the render, just before the first block
                        that starts at or after SECONDS (repeatable)
  --bpm BPM             the tempo the host reports on every block (default: no host tempo)
  --block N             samples per block (default 512)
  --tail SECONDS        silence fed after the input and kept in the output (default 6)
  --bits 16|24|32f      sample format (default 32f; formats without float, AIFF and FLAC,
                        get 24)
  -y, --overwrite       replace OUTPUT if it exists
  -q, --quiet           no progress bar
  -h, --help            show this help

Example:
  mistvale-cli render voice.wav voice-pad.flac --preset "Endless Shimmer Pad" --set mix=0.6
)";

constexpr int kLargestBlock = 1 << 20;

// The host's play head, reduced to what a render has: a fixed tempo and the position of each block.
class FixedTempoPlayHead final : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double tempo, double rate) : bpm (tempo), sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setPpqPosition ((double) position / sampleRate * bpm / 60.0);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 position = 0;

private:
    double bpm;
    double sampleRate;
};

class ProgressBar
{
public:
    ProgressBar (bool enabled, juce::String label)
        : shown (enabled && ::isatty (STDERR_FILENO) != 0), text (std::move (label))
    {
    }

    void update (double fraction)
    {
        const int percent = (int) (fraction * 100.0);
        if (! shown || percent == lastPercent)
            return;

        lastPercent = percent;
        constexpr int width = 32;
        const int filled = percent * width / 100;
        std::cerr << "\r" << text << " [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '-')
                  << "] " << percent << "%" << std::flush;
    }

    // Also on the way out of a failed render, so the error starts on a clean line.
    ~ProgressBar() { clear(); }

    void clear()
    {
        if (shown && lastPercent >= 0)
            std::cerr << "\r" << std::string ((size_t) (text.length() + 44), ' ') << "\r" << std::flush;
        lastPercent = -1;
    }

private:
    bool shown;
    juce::String text;
    int lastPercent = -1;
};

struct TimedChange
{
    juce::int64 sample;
    ParameterChange change;
    juce::String text;
};

std::vector<TimedChange> parseTimedChanges (MistvaleProcessor& processor, const juce::StringArray& texts, double sampleRate)
{
    std::vector<TimedChange> changes;
    for (const auto& text : texts)
    {
        const int colon = text.indexOfChar (':');
        const auto seconds = colon > 0 ? parseNumber (text.substring (0, colon)) : std::nullopt;
        if (! seconds)
            throw usageError ("--at expects SECONDS:ID=VALUE, not " + quoted (text));
        if (*seconds < 0.0)
            throw usageError ("--at " + quoted (text) + " lies before the start");

        changes.push_back ({ std::llround (*seconds * sampleRate),
                             parseParameterChange (processor, text.substring (colon + 1), "--at"), text });
    }

    // Changes due at the same block keep their command-line order.
    std::stable_sort (changes.begin(), changes.end(), [] (const TimedChange& a, const TimedChange& b) {
        return a.sample < b.sample;
    });
    return changes;
}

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

juce::String decibelsText (float gain)
{
    return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain, -200.0f), 1) : juce::String ("-inf");
}
} // namespace

int runRender (const juce::StringArray& args)
{
    if (wantsHelp (args))
    {
        printHelp (kHelp);
        return exitOk;
    }

    const Arguments arguments ("render", args,
                               { { "--demo" }, stateOption, presetOption, setOption,
                                 { "--at", nullptr, "SECONDS:ID=VALUE", true }, { "--bpm", nullptr, "BPM" },
                                 { "--block", nullptr, "N" }, { "--tail", nullptr, "SECONDS" },
                                 { "--bits", nullptr, "16|24|32f" }, { "--overwrite", "-y" }, { "--quiet", "-q" },
                                 { "--help", "-h" } });

    const bool demo = arguments.has ("--demo");
    if (demo)
        arguments.expectPositional (1, 1, "one OUTPUT file after --demo");
    else
        arguments.expectPositional (2, 2, "an INPUT and an OUTPUT file (or --demo OUTPUT)");

    const int blockSize = blockSizeOption (arguments);

    const double tailSeconds = numberOption (arguments, "--tail", MistvaleProcessor::kTailSeconds);
    if (tailSeconds < 0.0)
        throw usageError ("--tail can't be negative");

    const double bpm = numberOption (arguments, "--bpm", 0.0);
    if (arguments.has ("--bpm") && ! (bpm > 0.0))
        throw usageError ("--bpm must be above 0");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    auto source = demo ? SoundSource::demoPhrase() : SoundSource::fromFile (cwd.getChildFile (arguments.positional()[0]));

    const auto setup = Setup::from (arguments);
    juce::Array<juce::File> inputs;
    if (! demo)
        inputs.add (source.file);
    if (setup.stateFile)
        inputs.add (cwd.getChildFile (*setup.stateFile));

    OutputFile output (arguments.positional()[arguments.positional().size() - 1], arguments.has ("--overwrite"), inputs);
    auto& format = outputFormatFor (output.target());
    const auto sampleFormat = chooseSampleFormat (format, arguments.value ("--bits"));

    const double sampleRate = source.sampleRate;
    const int channels = source.numChannels;
    const juce::int64 total = source.length + std::llround (tailSeconds * sampleRate);

    MistvaleProcessor processor;
    setup.applyTo (processor);
    const auto changes = parseTimedChanges (processor, arguments.values ("--at"), sampleRate);

    const juce::int64 lastBlockStart = total > 0 ? (total - 1) / blockSize * blockSize : -1;
    for (const auto& change : changes)
        if (change.sample > lastBlockStart)
            printWarning ("--at " + change.text + " comes after the last block starts; it is never applied");

    // Mono in gives mono out: the processor's mono layout, not a copy onto two channels.
    processor.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    if (processor.getTotalNumInputChannels() != channels || processor.getTotalNumOutputChannels() != channels)
        throw Error ("the processor refused a layout of " + juce::String (channels) + " channel(s)");

    FixedTempoPlayHead playHead (bpm, sampleRate);
    if (arguments.has ("--bpm"))
        processor.setPlayHead (&playHead);

    processor.prepareToPlay (sampleRate, blockSize);
    auto writer = createWriter (format, output, sampleRate, channels, sampleFormat);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    ProgressBar progress (! arguments.has ("--quiet"), "rendering " + output.target().getFileName());
    float peak = 0.0f;
    size_t nextChange = 0;
    const double startedAt = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 start = 0; start < total; start += blockSize)
    {
        const int numSamples = (int) std::min<juce::int64> (blockSize, total - start);
        buffer.setSize (channels, numSamples, false, false, true);
        source.read (buffer, start, numSamples);

        while (nextChange < changes.size() && changes[nextChange].sample <= start)
            applyChange (changes[nextChange++].change);

        playHead.position = start;
        processor.processBlock (buffer, midi);

        peak = std::max (peak, buffer.getMagnitude (0, numSamples));
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
            throw Error ("writing " + quoted (output.target().getFullPathName()) + " failed (is the disk full?)");

        progress.update ((double) (start + numSamples) / (double) total);
    }

    const double elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - startedAt) * 0.001;
    processor.releaseResources();
    processor.setPlayHead (nullptr);
    writer.reset(); // finishes the header and closes the temporary file
    output.finishAudio (format);
    output.commit();
    progress.clear();

    const double seconds = (double) total / sampleRate;
    const auto speed = elapsedSeconds > 0.0 ? juce::String (seconds / elapsedSeconds, 1) + "x realtime" : juce::String ("instant");
    std::cout << output.target().getFileName() << ": " << juce::String (seconds, 3) << " s, "
              << (channels == 1 ? "mono" : "stereo") << ", " << juce::String (sampleRate, 0) << " Hz, "
              << describeOutput (format, sampleFormat) << "; peak " << decibelsText (peak) << " dBFS; " << speed << std::endl;
    return exitOk;
}

} // namespace cli
