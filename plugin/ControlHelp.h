#pragma once

// What the editor tells the player about a parameter: its value as a musician reads it, with its
// unit ("80 ms", "+12 st", "25.0 %", "1/8. = 0.75 beats"), and one sentence on what it does. These
// texts are the editor's own: the texts hosts show and read back, the parameters' getText, stay the
// framework's, as saved host projects rely on them.

#include "ParameterTable.h"

#include <juce_core/juce_core.h>

namespace mv
{

// How a parameter's value reads to the player.
enum class DisplayUnit
{
    percent,         // 0 ... 1 shown as 0 ... 100 %
    signedPercent,   // -1 ... 1 shown as -100 ... +100 %
    milliseconds,    // ms
    grainsPerSecond, // grains/s
    semitones,       // st, with its sign
    semitonesSpread, // st either way (±)
    bits,            // bits
    samples,         // samples held
    decibels,        // dB, with its sign
    bars,            // a choice of lengths in bars
    beats,           // a choice of note lengths, with their length in beats
    choice,          // a choice that is only a name
    onOff            // a switch
};

DisplayUnit displayUnit (ParameterIndex index) noexcept;

// One sentence on what the parameter does to the sound.
const char* parameterPurpose (ParameterIndex index) noexcept;

// The value (in the parameter's own units: a choice's index, a switch's 0 or 1) with its unit.
juce::String describeValue (const ParameterSpec& spec, float value);

// The tooltip of the parameter's control: its name and value, then what it does.
juce::String describeControl (const ParameterSpec& spec, float value);

} // namespace mv
