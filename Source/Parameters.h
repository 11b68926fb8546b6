#pragma once

// The parameter table, the choice lists and the factory presets: the one place that defines
// what the host automates, what the editor shows and what a saved state holds.

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace mv
{

namespace choices
{
    // The engine reads choices by index, so neither order nor count may change.
    inline const juce::StringArray scanRate { "8 bars", "4 bars", "2 bars", "1 bar", "1/2", "1/4" };
    inline const juce::StringArray grainShape { "Hann", "Tukey", "Gaussian", "Expo", "Triangle" };
    inline const juce::StringArray freezeMode { "Off", "Time", "Spectral" };
    inline const juce::StringArray delayDiv { "1/1", "1/2", "1/4", "1/8.", "1/8", "1/8T", "1/16", "1/16T", "1/32" };
} // namespace choices

enum class ParameterKind
{
    floating,
    integer,
    choice,
    boolean
};

struct ParameterSpec
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float min = 0.0f;
    float max = 1.0f;
    float step = 0.0f;
    float skew = 1.0f;
    float defaultValue = 0.0f;
    const juce::StringArray* items = nullptr; // choice parameters only
};

// Every parameter, in host order.
const std::vector<ParameterSpec>& parameterTable();

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

struct Preset
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

const std::vector<Preset>& presets();

// Sets each listed parameter (snapped to a legal value) and notifies the host; others keep their values.
void applyPreset (juce::AudioProcessorValueTreeState& parameters, int index);

// Index of the preset with this name, or -1.
int findPreset (const juce::String& name);

} // namespace mv
