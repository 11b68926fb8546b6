#pragma once

// The options both tools share: how a render starts (state, preset, settings), and its timing and
// output (--at, --bpm, --block, --tail, --fade-out, --bits), checked the same way for both.

#include "Options.h"
#include "TailFade.h"

namespace toolkit
{

inline const OptionSpec stateOption { "--state", nullptr, "FILE" };
inline const OptionSpec presetOption { "--preset", nullptr, "NAME|NUMBER" };
inline const OptionSpec setOption { "--set", nullptr, "ID=VALUE", true };
inline const OptionSpec overwriteOption { "--overwrite", "-y" };
inline const OptionSpec quietOption { "--quiet", "-q" };
inline const OptionSpec atOption { "--at", nullptr, "SECONDS:ID=VALUE", true };

// The processor's gains ramp up from silence over their first 20 ms after preparing; a render runs
// it over that much silence first, as a host would have, unless --warm-up says otherwise.
constexpr double kDefaultWarmUpSeconds = 0.02;

// The longest tail or warm-up a render takes: an hour of silence is already a large file.
constexpr double kLongestSilenceSeconds = 3600.0;

// --at, --bpm, --block, --warm-up, --tail, --fade-out and --bits.
const std::vector<OptionSpec>& renderOptions();

// What those options ask of a render; the sample format is left to the tool, which knows the
// formats it writes.
struct RenderTiming
{
    bool hasBpm = false;
    double bpm = 0.0;
    int blockSize = 512;
    double warmUpSeconds = kDefaultWarmUpSeconds;
    double tailSeconds = 6.0;
    double fadeSeconds = kDefaultFadeOutSeconds;
    std::optional<juce::String> bits;

    // Throws a usage error for a block that is not a whole number from 1 to 2^20, a warm-up or tail
    // outside 0 to an hour, a negative fade, or a tempo that is not above 0.
    static RenderTiming from (const Arguments& arguments, double defaultTailSeconds);
};

// A time from the command line (from 0 on) as a number of samples, rounded; times beyond any
// render stay beyond it rather than overflow.
juce::int64 samplesFor (double seconds, double sampleRate);

// The command's own options followed by the shared render options.
std::vector<OptionSpec> withRenderOptions (std::vector<OptionSpec> options);

} // namespace toolkit
