/*
 * Reads and checks the shared render options into a RenderTiming and converts command-line seconds
 * to samples; each bad value throws a usage error naming the option.
 */
#include "RenderOptions.h"

#include <algorithm>
#include <cmath>

namespace toolkit
{

namespace
{
constexpr int kLargestBlock = 1 << 20;

int blockSizeOption (const Arguments& arguments)
{
    const double block = numberOption (arguments, "--block", 512.0);
    // The whole-number check comes first, so 1.5 is refused as a fraction, while 0 passes it and
    // reaches the lower bound.
    if (block != std::floor (block))
        throw usageError ("--block takes a whole number of samples, not " + *arguments.value ("--block"));
    if (block < 1.0)
        throw usageError ("--block must be at least 1 sample, not " + *arguments.value ("--block"));
    if (block > kLargestBlock)
        throw usageError ("--block must be at most " + juce::String (kLargestBlock) + " samples");
    return (int) block;
}

double silenceOption (const Arguments& arguments, const char* name, double fallback)
{
    const double seconds = numberOption (arguments, name, fallback);
    if (seconds < 0.0)
        throw usageError (juce::String (name) + " can't be negative");
    if (seconds > kLongestSilenceSeconds)
        throw usageError (juce::String (name) + " takes at most " + juce::String (kLongestSilenceSeconds, 0) + " seconds");
    return seconds;
}
} // namespace

const std::vector<OptionSpec>& renderOptions()
{
    // Built once on the first call; the returned reference stays valid for the rest of the
    // program.
    static const std::vector<OptionSpec> options {
        atOption,
        { "--bpm", nullptr, "BPM" },
        { "--block", nullptr, "N" },
        { "--warm-up", nullptr, "SECONDS" },
        { "--tail", nullptr, "SECONDS" },
        { "--fade-out", nullptr, "SECONDS" },
        { "--bits", nullptr, "16|24|32f" },
    };
    return options;
}

juce::int64 samplesFor (double seconds, double sampleRate)
{
    constexpr double kBeyondAnyRender = 4.0e18; // below the largest int64, far beyond any render
    // Clamping before rounding keeps llround within int64; 1.5 s at 48000 Hz gives 72000 samples.
    return std::llround (std::min (seconds * sampleRate, kBeyondAnyRender));
}

std::vector<OptionSpec> withRenderOptions (std::vector<OptionSpec> options)
{
    // The command's own options come first, then the shared ones in renderOptions' order.
    options.insert (options.end(), renderOptions().begin(), renderOptions().end());
    return options;
}

RenderTiming RenderTiming::from (const Arguments& arguments, double defaultTailSeconds)
{
    RenderTiming timing;
    timing.blockSize = blockSizeOption (arguments);

    timing.warmUpSeconds = silenceOption (arguments, "--warm-up", kDefaultWarmUpSeconds);
    timing.tailSeconds = silenceOption (arguments, "--tail", defaultTailSeconds);

    // There is no upper bound here: TailFade limits the fade to the length of the tail.
    timing.fadeSeconds = numberOption (arguments, "--fade-out", kDefaultFadeOutSeconds);
    if (timing.fadeSeconds < 0.0)
        throw usageError ("--fade-out can't be negative");

    timing.hasBpm = arguments.has ("--bpm");
    // Without --bpm the value is 0 and hasBpm stays false; the negated comparison below also
    // refuses a NaN tempo.
    timing.bpm = numberOption (arguments, "--bpm", 0.0);
    if (timing.hasBpm && ! (timing.bpm > 0.0))
        throw usageError ("--bpm must be above 0");

    timing.bits = arguments.value ("--bits");
    return timing;
}

} // namespace toolkit
