/*
 * Turns a parameter and its real value into the text a control shows: displayUnit picks the unit
 * for each parameter, and describeValue formats the value in that unit with as many decimals as
 * one step of the parameter needs (at most three). Choice-like units read their labels from the
 * spec's item list after rounding and clamping the value to an index. describeControl puts the
 * name and formatted value on one line and the sentence from parameterPurpose on the next.
 */
#include "ControlHelp.h"

#include <cmath>

namespace mv
{

DisplayUnit displayUnit (ParameterIndex index) noexcept
{
    using P = ParameterIndex;
    using U = DisplayUnit;
    // Each parameter is named once; a value outside the enum falls through to "choice".
    switch (index)
    {
        case P::mix:
        case P::position:
        case P::spray:
        case P::reverse:
        case P::spread:
        case P::shimmer:
        case P::crushMix:
        case P::delayFb:
        case P::delayTone:
        case P::delayMod:
        case P::delayMix:
        case P::revSize:
        case P::revDecay:
        case P::revDamp:
        case P::revShimmer:
        case P::revMix: return U::percent;
        case P::scan: return U::signedPercent;
        case P::grainSize:
        case P::delayTime:
        case P::revPredelay: return U::milliseconds;
        case P::density: return U::grainsPerSecond;
        case P::pitch: return U::semitones;
        case P::pitchSpray: return U::semitonesSpread;
        case P::crushBits: return U::bits;
        case P::crushRate: return U::samples;
        case P::outGain: return U::decibels;
        case P::scanRate: return U::bars;
        case P::delayDiv: return U::beats;
        case P::grainShape:
        case P::freezeMode: return U::choice;
        case P::scanSync:
        case P::delaySync:
        case P::delayPing: return U::onOff;
    }
    return U::choice;
}

const char* parameterPurpose (ParameterIndex index) noexcept
{
    using P = ParameterIndex;
    // Any value the switch does not name gets an empty purpose.
    switch (index)
    {
        case P::mix: return "How much of the effect you hear against your dry signal.";
        case P::position: return "Where in the last four seconds the grains start: higher is more recent.";
        case P::spray: return "How far each grain's start strays, at random, from the position.";
        case P::grainSize: return "How long each grain sounds.";
        case P::density: return "How many grains start every second.";
        case P::pitch: return "Transposes every grain.";
        case P::pitchSpray: return "Detunes each grain at random, up to this far either way.";
        case P::reverse: return "The chance that a grain plays backwards.";
        case P::spread: return "How widely the grains are panned across the stereo field.";
        case P::shimmer: return "The chance that a grain plays an octave up.";
        case P::scan: return "Moves where the grains start through the recording by itself, forwards or backwards.";
        case P::scanSync: return "Ties the scan to the tempo: one pass through the recording per Scan Rate.";
        case P::scanRate: return "How long one pass of the scan lasts while Scan Sync is on.";
        case P::grainShape: return "The envelope each grain fades in and out with.";
        case P::freezeMode:
            return "Holds what the grains play from: Time stops the recording, Spectral holds its spectrum.";
        case P::crushBits: return "The bit depth the grain cloud is reduced to.";
        case P::crushRate: return "Holds each crushed sample this long, for a lower sample rate.";
        case P::crushMix: return "How much of the crushed sound replaces the clean grain cloud.";
        case P::delayTime: return "The time between echoes while Sync is off.";
        case P::delaySync: return "Times the echoes to the tempo, by the Division, instead of by Time.";
        case P::delayDiv: return "The note length between echoes while Sync is on.";
        case P::delayFb: return "How much of each echo comes back as the next one.";
        case P::delayTone: return "Darkens the echoes as you turn it down.";
        case P::delayPing: return "Bounces the echoes between left and right.";
        case P::delayMod: return "How much the echoes' time wavers, for a drifting, chorus-like sound.";
        case P::delayMix: return "How much of the echoes replaces the sound going into them.";
        case P::revSize: return "The size of the reverb's room.";
        case P::revDecay: return "How long the reverb rings.";
        case P::revDamp: return "How quickly the reverb's highs fade as it rings.";
        case P::revPredelay: return "The gap before the reverb begins.";
        case P::revShimmer: return "Feeds an octave-up copy of the reverb back into it, for a shimmering tail.";
        case P::revMix: return "How much of the reverb replaces the sound going into it.";
        case P::outGain: return "The level of everything that leaves the effect, before its soft clip.";
    }
    return "";
}

namespace
{
// Enough decimals to show one step of the parameter in the displayed unit.
int decimalsFor (float step, double scale)
{
    // The step in displayed units is scaled by 10 until it is whole, at most three times. Step
    // 0.01 at scale 100 gives 1 and 0 decimals; step 0.005 gives 0.5 and 1 decimal. The 1e-6
    // tolerance absorbs float error, since 0.01f × 100 is 1.0000000149. A zero or negative step
    // gives 0 decimals.
    const double shown = (double) step * scale;
    if (shown <= 0.0)
        return 0;
    int decimals = 0;
    for (double unit = shown; decimals < 3 && std::abs (unit - std::round (unit)) > 1.0e-6; unit *= 10.0)
        ++decimals;
    return decimals;
}

juce::String fixed (double value, int decimals)
{
    const double factor = std::pow (10.0, decimals);
    const double rounded = std::round (value * factor) / factor;
    // Both zero comparisons are true for -0.0, so a small negative value that rounds to zero
    // prints as "0.0" rather than "-0.0".
    if (rounded == 0.0)
        return decimals > 0 ? juce::String (0.0, decimals) : juce::String ("0");
    return decimals > 0 ? juce::String (rounded, decimals) : juce::String (juce::roundToInt (rounded));
}

// With a plus sign for values above zero, as a transposition or a gain reads.
juce::String withSign (double value, int decimals)
{
    const auto text = fixed (value, decimals);
    // The plus sign is left off negatives and zeros such as "0.00", so 3 at 0 decimals reads "+3".
    return text.startsWithChar ('-') || text.containsOnly ("0.") ? text : "+" + text;
}

// A number of beats or bars without trailing zeros: 4, 0.75, 0.333.
juce::String shortNumber (double value)
{
    // Three decimals are trimmed back: 0.75 gives "0.750" and then "0.75"; 4 gives "4.000", then
    // "4.", then "4".
    auto text = juce::String (value, 3);
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    return text;
}

int choiceIndex (const ParameterSpec& spec, float value)
{
    // The value is rounded to the nearest index and clamped to the item list, so 2.6 with three
    // items gives 2 and 7 gives 2.
    return juce::jlimit (0, juce::jmax (0, (int) spec.items.size() - 1), juce::roundToInt (value));
}
} // namespace

juce::String describeValue (const ParameterSpec& spec, float value)
{
    switch (displayUnit (spec.index))
    {
        // Stored fractions are shown as percentages, so the step is scaled by 100 as well when
        // choosing decimals.
        case DisplayUnit::percent: return fixed (value * 100.0, decimalsFor (spec.step, 100.0)) + " %";
        case DisplayUnit::signedPercent: return withSign (value * 100.0, decimalsFor (spec.step, 100.0)) + " %";
        case DisplayUnit::milliseconds: return fixed (value, decimalsFor (spec.step, 1.0)) + " ms";
        case DisplayUnit::grainsPerSecond: return fixed (value, decimalsFor (spec.step, 1.0)) + " grains/s";
        case DisplayUnit::semitones: return withSign (value, decimalsFor (spec.step, 1.0)) + " st";
        case DisplayUnit::semitonesSpread:
            return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + fixed (value, decimalsFor (spec.step, 1.0))
                   + " st";
        case DisplayUnit::bits: return fixed (value, decimalsFor (spec.step, 1.0)) + " bits";
        case DisplayUnit::samples:
        {
            // Rounded to a whole count; exactly 1 takes the singular word.
            const int held = juce::roundToInt (value);
            return juce::String (held) + (held == 1 ? " sample" : " samples");
        }
        case DisplayUnit::decibels: return withSign (value, decimalsFor (spec.step, 1.0)) + " dB";
        case DisplayUnit::bars:
        {
            // The list mixes bar counts ("4 bars") and parts of a bar ("1/2").
            const juce::String label = spec.items[(size_t) choiceIndex (spec, value)];
            // A label without "bar" is a fraction of a bar, so "1/2" becomes "1/2 bar".
            return label.contains ("bar") ? label : label + " bar";
        }
        case DisplayUnit::beats:
        {
            const int index = choiceIndex (spec, value);
            // The same clamped index reads both choices::delayDivisions and spec.items, so the two
            // lists must stay in the same order.
            const double beats = choices::delayDivisions[index].value;
            return juce::String (spec.items[(size_t) index]) + " = " + shortNumber (beats)
                   + (beats == 1.0 ? " beat" : " beats");
        }
        case DisplayUnit::choice: return spec.items[(size_t) choiceIndex (spec, value)];
        // Anything above 0.5 reads as On.
        case DisplayUnit::onOff: return value > 0.5f ? "On" : "Off";
    }
    return {};
}

juce::String describeControl (const ParameterSpec& spec, float value)
{
    // Two lines: "Name: value", then the parameter's purpose.
    return juce::String (spec.name) + ": " + describeValue (spec, value) + "\n" + parameterPurpose (spec.index);
}

} // namespace mv
