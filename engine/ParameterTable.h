#pragma once

// The parameter table, the choice lists and the factory presets as plain data: the one place that
// defines what the host automates, what the editor shows, what a saved state holds and what the
// engine makes of each value. The plug-in builds its parameters from it; the engine reads a
// snapshot of them by index.

#include "Granular.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace mv
{
// What the "Freeze" choice selects: nothing, the capture buffer held, or the spectrum held.
enum class FreezeMode
{
    off,
    time,
    spectral
};

// One item of a choice list: the text the host shows and what the engine makes of it.
template <typename Value>
struct Choice
{
    const char* label;
    Value value;
};

namespace choices
{
// The engine reads choices by index, so neither order nor count may change.

// One scan cycle, in bars of four beats.
inline constexpr Choice<double> scanRates[] {
    { "8 bars", 8.0 }, { "4 bars", 4.0 }, { "2 bars", 2.0 }, { "1 bar", 1.0 }, { "1/2", 0.5 }, { "1/4", 0.25 },
};

inline constexpr Choice<GrainWindows::Shape> grainShapes[] {
    { "Hann", GrainWindows::shapeHann },         { "Tukey", GrainWindows::shapeTukey },
    { "Gaussian", GrainWindows::shapeGaussian }, { "Expo", GrainWindows::shapeExpo },
    { "Triangle", GrainWindows::shapeTriangle },
};

inline constexpr Choice<FreezeMode> freezeModes[] {
    { "Off", FreezeMode::off },
    { "Time", FreezeMode::time },
    { "Spectral", FreezeMode::spectral },
};

// The note length of each division, in beats.
inline constexpr Choice<double> delayDivisions[] {
    { "1/1", 4.0 },        { "1/2", 2.0 },   { "1/4", 1.0 },         { "1/8.", 0.75 },  { "1/8", 0.5 },
    { "1/8T", 1.0 / 3.0 }, { "1/16", 0.25 }, { "1/16T", 1.0 / 6.0 }, { "1/32", 0.125 },
};

template <typename Value, size_t size>
std::vector<const char*> labelsOf (const Choice<Value> (&list)[size])
{
    std::vector<const char*> labels;
    for (const auto& item : list)
        labels.push_back (item.label);
    return labels;
}
} // namespace choices

enum class ParameterKind
{
    floating,
    integer,
    choice,
    boolean
};

// Every parameter, by its place in the table (and in the host's list); the names are the IDs.
enum class ParameterIndex : int
{
    mix,
    position,
    spray,
    grainSize,
    density,
    pitch,
    pitchSpray,
    reverse,
    spread,
    shimmer,
    scan,
    scanSync,
    scanRate,
    grainShape,
    freezeMode,
    crushBits,
    crushRate,
    crushMix,
    delayTime,
    delaySync,
    delayDiv,
    delayFb,
    delayTone,
    delayPing,
    delayMod,
    delayMix,
    revSize,
    revDecay,
    revDamp,
    revPredelay,
    revShimmer,
    revMix,
    outGain
};

inline constexpr int kNumParameters = (int) ParameterIndex::outGain + 1;

struct ParameterSpec
{
    ParameterIndex index;
    const char* id;
    const char* name;
    ParameterKind kind;
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.0f;
    float skew = 1.0f;
    float defaultValue = 0.0f;
    std::vector<const char*> items {}; // choice parameters only: the items' texts, in order
};

// Every parameter, in host order: entry i has index i.
const std::vector<ParameterSpec>& parameterTable();

inline const ParameterSpec& parameterSpec (ParameterIndex index) { return parameterTable()[(size_t) index]; }

// The value of a choice item, or that of the parameter's default item for an index outside the list.
template <typename Value, size_t size>
Value choiceValue (const Choice<Value> (&list)[size], ParameterIndex parameter, int index) noexcept
{
    if (index < 0 || index >= (int) size)
        index = (int) parameterSpec (parameter).defaultValue;
    return list[index].value;
}

// One value of every parameter, in its own units, by table index: what the engine is set from.
using ParameterSnapshot = std::array<float, kNumParameters>;

// Every parameter at its default, as the plug-in's parameter state holds it before anything is set.
ParameterSnapshot defaultSnapshot();

// The table index of a parameter ID, or -1.
int findParameter (std::string_view id);

struct Preset
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

const std::vector<Preset>& presets();

// Index of the preset with this name, or -1.
int findPreset (std::string_view name);

} // namespace mv
