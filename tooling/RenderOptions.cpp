/*
 * Lists the rendering options the tools share and turns their parsed values into a RenderTiming,
 * refusing out-of-range values with usage errors. withRenderOptions appends these specs to a
 * command's own, and RenderTiming::from then reads block size, tail, fade-out, tempo and bit depth
 * from the Arguments parsed against them.
 */
#include "RenderOptions.h"

#include <cmath>

namespace tooling
{

namespace
{
constexpr int kLargestBlock = 1 << 20;

int blockSizeOption (const Arguments& arguments)
{
    const double block = numberOption (arguments, "--block", 512.0);
    // numberOption yields a double, so 512.5 is refused here before the int cast would quietly
    // truncate it; the default 512 always passes, so the raw text is only quoted when the option
    // was given.
    if (block != std::floor (block))
        throw usageError ("--block takes a whole number of samples, not " + *arguments.value ("--block"));
    if (block < 1.0)
        throw usageError ("--block must be at least 1 sample, not " + *arguments.value ("--block"));
    // Compared as a double, so a value such as 1e12 is refused before the cast to int could
    // overflow.
    if (block > kLargestBlock)
        throw usageError ("--block must be at most " + juce::String (kLargestBlock) + " samples");
    return (int) block;
}
} // namespace

const std::vector<OptionSpec>& renderOptions()
{
    static const std::vector<OptionSpec> options {
        atOption,
        { "--bpm", nullptr, "BPM" },
        { "--block", nullptr, "N" },
        { "--tail", nullptr, "SECONDS" },
        { "--fade-out", nullptr, "SECONDS" },
        { "--bits", nullptr, "16|24|32f" },
    };
    return options;
}

std::vector<OptionSpec> withRenderOptions (std::vector<OptionSpec> options)
{
    options.insert (options.end(), renderOptions().begin(), renderOptions().end());
    return options;
}

RenderTiming RenderTiming::from (const Arguments& arguments, double defaultTailSeconds)
{
    RenderTiming timing;
    timing.blockSize = blockSizeOption (arguments);

    timing.tailSeconds = numberOption (arguments, "--tail", defaultTailSeconds);
    if (timing.tailSeconds < 0.0)
        throw usageError ("--tail can't be negative");

    timing.fadeSeconds = numberOption (arguments, "--fade-out", kDefaultFadeOutSeconds);
    if (timing.fadeSeconds < 0.0)
        throw usageError ("--fade-out can't be negative");

    // --bpm reads as 0 when absent, so hasBpm is what tells a missing tempo from a given one;
    // !(bpm > 0) also rejects NaN.
    timing.hasBpm = arguments.has ("--bpm");
    timing.bpm = numberOption (arguments, "--bpm", 0.0);
    if (timing.hasBpm && ! (timing.bpm > 0.0))
        throw usageError ("--bpm must be above 0");

    // Kept as unparsed text; the depth is checked against the output format elsewhere.
    timing.bits = arguments.value ("--bits");
    return timing;
}

} // namespace tooling
