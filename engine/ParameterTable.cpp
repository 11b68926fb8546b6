/*
 * Holds the engine's parameter table and factory presets as function-local statics, built once on
 * first use and returned by reference for the rest of the run. defaultSnapshot walks the table and
 * writes each parameter's default, snapped the way the plug-in's state holds it, into the snapshot
 * slot of that parameter's index. findParameter and findPreset turn an ID or a preset name into a
 * table or list position by linear search. Preset entries name parameters by the same ID strings
 * as the table, so a preset value is only found through findParameter if its ID matches one here
 * exactly.
 */
#include "ParameterTable.h"

#include <cmath>

namespace mv
{

// Rows run in the order of ParameterIndex, since parameterSpec reads row i for index i; a
// reordered or inserted row makes every later lookup read the wrong spec. A choice row's default
// is an item index into its list, also used by choiceValue as the fallback: scanRate 1 is "4
// bars", grainShape 0 is "Hann" and delayDiv 4 is "1/8".
const std::vector<ParameterSpec>& parameterTable()
{
    using K = ParameterKind;
    using P = ParameterIndex;
    // clang-format off
    static const std::vector<ParameterSpec> table {
        { P::mix,         "mix",         "Mix",         K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.5f },
        { P::position,    "position",    "Position",    K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.5f },
        { P::spray,       "spray",       "Spray",       K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.12f },
        { P::grainSize,   "grainSize",   "Grain Size",  K::floating, 5.0f,   500.0f,  1.0f,   0.5f, 80.0f },
        { P::density,     "density",     "Density",     K::floating, 1.0f,   200.0f,  1.0f,   0.5f, 40.0f },
        { P::pitch,       "pitch",       "Pitch",       K::floating, -24.0f, 24.0f,   1.0f,   1.0f, 0.0f },
        { P::pitchSpray,  "pitchSpray",  "Pitch Spray", K::floating, 0.0f,   12.0f,   0.1f,   1.0f, 0.0f },
        { P::reverse,     "reverse",     "Reverse",     K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.0f },
        { P::spread,      "spread",      "Spread",      K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.6f },
        { P::shimmer,     "shimmer",     "Shimmer",     K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.0f },
        { P::scan,        "scan",        "Scan",        K::floating, -1.0f,  1.0f,    0.001f, 1.0f, 0.0f },
        { P::scanSync,    "scanSync",    "Scan Sync",   K::boolean,  0.0f,   1.0f,    1.0f,   1.0f, 0.0f },
        { P::scanRate,    "scanRate",    "Scan Rate",   K::choice,   0.0f,   5.0f,    1.0f,   1.0f, 1.0f, choices::labelsOf (choices::scanRates) },
        { P::grainShape,  "grainShape",  "Shape",       K::choice,   0.0f,   4.0f,    1.0f,   1.0f, 0.0f, choices::labelsOf (choices::grainShapes) },
        { P::freezeMode,  "freezeMode",  "Freeze",      K::choice,   0.0f,   2.0f,    1.0f,   1.0f, 0.0f, choices::labelsOf (choices::freezeModes) },
        { P::crushBits,   "crushBits",   "Crush Bits",  K::floating, 1.0f,   16.0f,   0.1f,   1.0f, 16.0f },
        { P::crushRate,   "crushRate",   "Downsample",  K::integer,  1.0f,   50.0f,   1.0f,   1.0f, 1.0f },
        { P::crushMix,    "crushMix",    "Crush Mix",   K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.0f },
        { P::delayTime,   "delayTime",   "Delay Time",  K::floating, 1.0f,   1500.0f, 1.0f,   0.5f, 350.0f },
        { P::delaySync,   "delaySync",   "Delay Sync",  K::boolean,  0.0f,   1.0f,    1.0f,   1.0f, 0.0f },
        { P::delayDiv,    "delayDiv",    "Division",    K::choice,   0.0f,   8.0f,    1.0f,   1.0f, 4.0f, choices::labelsOf (choices::delayDivisions) },
        { P::delayFb,     "delayFb",     "Feedback",    K::floating, 0.0f,   0.95f,   0.001f, 1.0f, 0.4f },
        { P::delayTone,   "delayTone",   "Delay Tone",  K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.5f },
        { P::delayPing,   "delayPing",   "Ping-Pong",   K::boolean,  0.0f,   1.0f,    1.0f,   1.0f, 1.0f },
        { P::delayMod,    "delayMod",    "Delay Mod",   K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.2f },
        { P::delayMix,    "delayMix",    "Delay Mix",   K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.3f },
        { P::revSize,     "revSize",     "Rev Size",    K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.6f },
        { P::revDecay,    "revDecay",    "Rev Decay",   K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.7f },
        { P::revDamp,     "revDamp",     "Rev Damp",    K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.5f },
        { P::revPredelay, "revPredelay", "Predelay",    K::floating, 0.0f,   200.0f,  1.0f,   1.0f, 20.0f },
        { P::revShimmer,  "revShimmer",  "Rev Shimmer", K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.0f },
        { P::revMix,      "revMix",      "Rev Mix",     K::floating, 0.0f,   1.0f,    0.001f, 1.0f, 0.4f },
        { P::outGain,     "outGain",     "Output",      K::floating, -24.0f, 12.0f,   0.1f,   1.0f, 0.0f },
    };
    // clang-format on
    return table;
}

namespace
{
// A plug-in's parameter state holds each continuous default snapped to its step in the framework's
// arithmetic, start + step * floor ((value - start) / step + 0.5), which for some defaults is the
// float beside the default (a spray of 0.12 is held as 0.120000005). The plug-in's renders and its
// hosts' sessions carry those values.
float heldDefault (const ParameterSpec& spec) noexcept
{
    // Integer, choice and boolean defaults are kept as written. A step of 0 or less would divide
    // by zero below, so it also keeps the raw default.
    if (spec.kind != ParameterKind::floating || spec.step <= 0.0f)
        return spec.defaultValue;
    // Rounds to the nearest step from min. For grainSize (min 5, step 1, default 80): (80 - 5) / 1
    // + 0.5 = 75.5, floored to 75, giving 5 + 75 = 80. Only the float arithmetic of small steps
    // such as 0.001 moves a value.
    return spec.min + spec.step * std::floor ((spec.defaultValue - spec.min) / spec.step + 0.5f);
}
} // namespace

// Indexed by each spec's own index field rather than by row position, so the snapshot follows the
// enum.
ParameterSnapshot defaultSnapshot()
{
    // Value-initialised to zeros, though every slot is overwritten, because the table holds one
    // row per parameter.
    ParameterSnapshot snapshot {};
    for (const auto& spec : parameterTable())
        snapshot[(size_t) spec.index] = heldDefault (spec);
    return snapshot;
}

// The comparison is of string contents, case-sensitive, and the first matching row wins. An ID not
// in the table, including an empty one, gives -1.
int findParameter (std::string_view id)
{
    for (const auto& spec : parameterTable())
        if (id == spec.id)
            return (int) spec.index;
    return -1;
}

const std::vector<Preset>& presets()
{
    // clang-format off
    static const std::vector<Preset> list {
        { "Init",
          { { "mix", 0.5f }, { "position", 0.5f }, { "spray", 0.12f }, { "grainSize", 80.0f }, { "density", 40.0f },
            { "pitch", 0.0f }, { "pitchSpray", 0.0f }, { "reverse", 0.0f }, { "spread", 0.6f }, { "shimmer", 0.0f },
            { "scan", 0.0f }, { "scanSync", 0.0f }, { "grainShape", 0.0f }, { "freezeMode", 0.0f }, { "crushBits", 16.0f },
            { "crushRate", 1.0f }, { "crushMix", 0.0f }, { "delaySync", 0.0f }, { "delayFb", 0.4f }, { "delayMix", 0.3f },
            { "revSize", 0.6f }, { "revDecay", 0.7f }, { "revShimmer", 0.0f }, { "revMix", 0.4f }, { "outGain", 0.0f } } },
        { "Endless Shimmer Pad",
          { { "mix", 0.85f }, { "position", 0.55f }, { "spray", 0.25f }, { "grainSize", 150.0f }, { "density", 60.0f },
            { "pitch", 0.0f }, { "pitchSpray", 0.3f }, { "reverse", 0.0f }, { "spread", 0.9f }, { "shimmer", 0.5f },
            { "grainShape", 2.0f }, { "freezeMode", 1.0f }, { "scan", 0.3f }, { "scanSync", 1.0f }, { "scanRate", 0.0f },
            { "delayMix", 0.2f }, { "revSize", 0.9f }, { "revDecay", 0.9f }, { "revDamp", 0.45f }, { "revShimmer", 0.5f },
            { "revMix", 0.55f } } },
        { "Frozen Spectra",
          { { "mix", 0.85f }, { "density", 40.0f }, { "grainSize", 120.0f }, { "grainShape", 2.0f }, { "freezeMode", 2.0f },
            { "spread", 0.8f }, { "shimmer", 0.3f }, { "scan", 0.2f }, { "scanSync", 1.0f }, { "scanRate", 1.0f },
            { "revSize", 0.85f }, { "revDecay", 0.85f }, { "revShimmer", 0.4f }, { "revMix", 0.5f }, { "delayMix", 0.15f } } },
        { "Glitch Stutter",
          { { "mix", 0.8f }, { "position", 0.8f }, { "spray", 0.4f }, { "grainSize", 25.0f }, { "density", 90.0f },
            { "pitch", 0.0f }, { "pitchSpray", 1.0f }, { "reverse", 0.4f }, { "spread", 0.8f }, { "grainShape", 3.0f },
            { "freezeMode", 0.0f }, { "crushBits", 5.0f }, { "crushRate", 6.0f }, { "crushMix", 0.7f }, { "delaySync", 1.0f },
            { "delayDiv", 6.0f }, { "delayFb", 0.5f }, { "delayPing", 1.0f }, { "delayMix", 0.4f }, { "revMix", 0.25f } } },
        { "Octave Choir",
          { { "mix", 0.75f }, { "position", 0.6f }, { "grainSize", 110.0f }, { "density", 55.0f }, { "pitch", 12.0f },
            { "pitchSpray", 0.5f }, { "spread", 1.0f }, { "shimmer", 0.2f }, { "grainShape", 2.0f }, { "freezeMode", 0.0f },
            { "revSize", 0.8f }, { "revDecay", 0.8f }, { "revShimmer", 0.2f }, { "revMix", 0.5f } } },
        { "Reverse Swells",
          { { "mix", 0.8f }, { "position", 0.35f }, { "spray", 0.3f }, { "grainSize", 200.0f }, { "density", 35.0f },
            { "reverse", 1.0f }, { "spread", 0.85f }, { "grainShape", 0.0f }, { "freezeMode", 0.0f }, { "revPredelay", 120.0f },
            { "revSize", 0.8f }, { "revDecay", 0.85f }, { "revMix", 0.5f }, { "delayMix", 0.25f } } },
    };
    // clang-format on
    return list;
}

// Exact, case-sensitive name match, returning the first preset with that name or -1 when none
// matches; the index is a position in presets().
int findPreset (std::string_view name)
{
    // Bound by reference to the static list, so no presets are copied and the lookup sees the same
    // list the caller indexes with the result.
    const auto& list = presets();
    for (size_t i = 0; i < list.size(); ++i)
        if (name == list[i].name)
            return (int) i;
    // Reached for any unknown name, including an empty one, since every preset has a non-empty
    // name.
    return -1;
}

} // namespace mv
