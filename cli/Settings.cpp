/*
 * Turns command-line text into processor settings: parameter assignments, a saved state file, a
 * preset and timed changes. Each ID=VALUE is matched to a ranged parameter regardless of case. It
 * is then converted to a normalised value by the parameter kind, with choice, switch and integer
 * each checked before falling back to a float. Out-of-range values warn rather than fail.
 * Setup::applyTo layers the state, the preset and the single values in that order and records
 * which step left the freeze mode engaged. warnIfFrozenBeforeAudio uses that record to warn when
 * the freeze would capture only silence.
 */
#include "Settings.h"

#include "Diagnostics.h"
#include "SoundFileReader.h"
#include "StateReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli
{

namespace
{
// Compared against the first four bytes of a state file, read little-endian.
constexpr juce::uint32 kStateMagic = 0x21324356;

// The parameter's own text-to-value conversion (private in the derived classes, public in the base).
float valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    return parameter.getValueForText (text);
}

// IDs are matched whatever their case; messages then use the parameter's own spelling.
juce::RangedAudioParameter* findParameter (MistvaleProcessor& processor, const juce::String& id)
{
    // The first parameter whose ID matches wins, in the processor's parameter order.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ranged->paramID.equalsIgnoreCase (id))
            return ranged;
    return nullptr;
}

juce::StringArray parameterIds (MistvaleProcessor& processor)
{
    juce::StringArray ids;
    // Only parameters carrying an ID are listed, for use in suggestions.
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->paramID);
    return ids;
}

juce::String rangeText (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    return formatNumber (range.start) + " to " + formatNumber (range.end);
}

juce::String quotedList (const juce::StringArray& items)
{
    juce::StringArray list;
    for (const auto& item : items)
        list.add (quoted (item));
    return list.joinIntoString (", ");
}

// A number outside the range is what a host would clamp; say so, since the user probably meant something else.
void warnIfOutside (const juce::RangedAudioParameter& parameter, double value, float normalised)
{
    // Compared as the parameter holds it, so "0.95" is inside a range that ends at 0.95f.
    const auto& range = parameter.getNormalisableRange();
    // Here value is the number the user typed, not the clamped one, so the message shows what was
    // asked for.
    const auto held = (float) value;
    if (held < range.start || held > range.end)
        printWarning (parameter.paramID + "=" + formatNumber ((float) value) + " is outside its range "
                      + rangeText (parameter) + "; clamped to " + parameter.getText (normalised, 1024));
}

float parseSwitch (juce::AudioParameterBool& parameter, const juce::String& text)
{
    // Matching ignores case, so "ON" and "True" pass before the parameter's own conversion reads
    // them.
    static const juce::StringArray accepted { "on", "off", "yes", "no", "true", "false", "1", "0" };
    if (! accepted.contains (text, true))
        throw usageError (parameter.paramID + " is a switch: use on/off, yes/no, true/false or 1/0, not " + quoted (text));
    return valueForText (parameter, text);
}

float parseChoice (juce::AudioParameterChoice& parameter, const juce::String& text)
{
    // A choice name wins over an index, so a choice literally named "2" is picked by name first.
    if (const int index = parameter.choices.indexOf (text, true); index >= 0)
        return parameter.convertTo0to1 ((float) index);

    // Only whole numbers count as indices, e.g. "1.0" is index 1 but "1.5" falls through to the
    // error.
    if (const auto number = parseNumber (text); number && *number == std::floor (*number))
    {
        const float normalised = parameter.convertTo0to1 ((float) *number);
        warnIfOutside (parameter, *number, normalised);
        return normalised;
    }

    // The listed index range runs from 0 to choices.size() - 1, e.g. 0 to 3 for four choices.
    throw usageError ("no choice " + quoted (text) + " for " + parameter.paramID + closestHint (text, parameter.choices)
                      + "; choices: " + quotedList (parameter.choices) + " or their index 0 to "
                      + juce::String (parameter.choices.size() - 1));
}

float parseInteger (juce::AudioParameterInt& parameter, const juce::String& text)
{
    const auto number = parseNumber (text);
    // Scientific forms pass here if whole, e.g. "1e1" is 10.
    if (! number || *number != std::floor (*number))
        throw usageError (parameter.paramID + " takes a whole number, not " + quoted (text));

    const auto& range = parameter.getNormalisableRange();
    // With a range of 0 to 8, "12" is clamped to 8, converted from the text "8", and then warned
    // about with the original 12.
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, *number);
    // The int conversion reads digits only, so hand it the clamped whole number rather than "1e1" or 2^40.
    const float normalised = valueForText (parameter, juce::String ((juce::int64) clamped));
    warnIfOutside (parameter, *number, normalised);
    return normalised;
}

float parseFloat (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto number = parseNumber (text);
    if (! number)
        throw usageError (parameter.paramID + " takes a number, not " + quoted (text));

    // The original text goes to the parameter's own conversion, while the parsed number is used
    // only for the range warning.
    const float normalised = valueForText (parameter, text);
    warnIfOutside (parameter, *number, normalised);
    return normalised;
}

// Why a state file is refused, in the user's words.
juce::String describe (mv::StateCheck check)
{
    switch (check)
    {
        case mv::StateCheck::accepted: return "it is accepted";
        case mv::StateCheck::notAState: return "it lacks the state block header or its text";
        case mv::StateCheck::tooLarge: return "its text is larger than a state can be";
        case mv::StateCheck::declaration: return "its XML holds a document type declaration";
        case mv::StateCheck::badReference:
            return "its XML holds an undeclared entity or an invalid character reference";
        case mv::StateCheck::tooDeep: return "its XML is nested too deeply";
        case mv::StateCheck::badBinary: return "its XML holds binary data that claims more than it holds";
        case mv::StateCheck::malformed: return "its XML text does not parse (it must be well-formed UTF-8)";
    }
    // Reached only for a value outside the listed cases.
    return "it cannot be read";
}

} // namespace

ParameterChange parseParameterChange (MistvaleProcessor& processor, const juce::String& assignment,
                                      const juce::String& option)
{
    const int separator = assignment.indexOfChar ('=');
    // A separator at index 0 means an empty ID and -1 means no '=' at all; both are rejected.
    if (separator <= 0)
        throw usageError (option + " expects ID=VALUE, not " + quoted (assignment));

    const auto id = assignment.substring (0, separator).trim();
    const auto text = assignment.substring (separator + 1).trim();

    auto* parameter = findParameter (processor, id);
    if (parameter == nullptr)
        throw usageError ("unknown parameter ID " + quoted (id) + closestHint (id, parameterIds (processor))
                          + "; 'mistvale-cli params' lists them");
    // The ID is checked before the value, so an unknown ID is reported even when the value is also
    // missing.
    if (text.isEmpty())
        throw usageError (option + " " + parameter->paramID + "= has no value");

    ParameterChange change;
    change.parameter = parameter;

    // Any ranged parameter that is not a choice, switch or integer is read as a float.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        change.normalised = parseChoice (*choice, text);
    else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
        change.normalised = parseSwitch (*toggle, text);
    else if (auto* integer = dynamic_cast<juce::AudioParameterInt*> (parameter))
        change.normalised = parseInteger (*integer, text);
    else
        change.normalised = parseFloat (*parameter, text);

    return change;
}

// The value is already normalised to 0–1, as the host-facing setter expects.
void applyChange (const ParameterChange& change) { change.parameter->setValueNotifyingHost (change.normalised); }

juce::MemoryBlock readStateFile (const juce::File& file)
{
    // A state is a few kilobytes, and its text never more than the reader's limit.
    constexpr juce::int64 kLargestStateFile = 1 << 20;
    requireRegularFile (file, "state file");
    if (file.getSize() > kLargestStateFile)
        throw Error (quoted (file.getFullPathName()) + " is not a valid Mistvale state: it is larger than any state");

    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        throw Error ("can't read " + quoted (file.getFullPathName()));

    // The processor ignores a block it can't parse without a word, so the check has to happen here.
    const auto name = quoted (file.getFullPathName());
    // Needs more than 8 bytes, so a file holding only a header is refused.
    if (block.getSize() <= 8 || juce::ByteOrder::littleEndianInt (block.getData()) != kStateMagic)
        throw Error (name + " is not a valid Mistvale state: it lacks the state block header");

    // The processor ignores a block it refuses without a word: say why here.
    const auto read = mv::readStateBlock (block.getData(), (int) block.getSize());
    if (read.check != mv::StateCheck::accepted)
        throw Error (name + " is not a valid Mistvale state: " + describe (read.check) + " (" + read.error + ")");

    // A wrong root element only warns, because the entries can still be read.
    if (! read.tree.hasType ("PARAMS"))
        printWarning (name + " holds a <" + read.tree.getType().toString()
                      + "> element, not <PARAMS>; only its PARAM entries are read");

    // The raw bytes are returned unchanged, ready for setStateInformation.
    return block;
}

int findPresetOrThrow (const juce::String& nameOrIndex)
{
    juce::StringArray names;
    // Names are collected in presets() order, so the returned index matches presets()[index] used
    // by applyTo.
    for (const auto& preset : mv::presets())
        names.add (preset.name);
    return findByNameOrNumber (nameOrIndex, names, "preset");
}

Setup Setup::from (const Arguments& arguments)
{
    Setup setup;
    setup.stateFile = arguments.value (stateOption.name);
    setup.preset = arguments.value (presetOption.name);
    setup.sets = arguments.values (setOption.name);
    return setup;
}

juce::String Setup::applyTo (MistvaleProcessor& processor) const
{
    // Which setting left the freeze engaged, if one did.
    auto* freeze = processor.parameters.getParameter (kFreezeModeId);
    jassert (freeze != nullptr);
    juce::String freezeCause;
    float freezeBefore = freeze->getValue();
    // A step that changes the freeze value becomes the cause if it engaged it, or clears the cause
    // if it turned it off. A step that leaves the value alone keeps the earlier cause; e.g. a
    // state engages it, a preset leaves it, then a --set turns it off, and the cause ends empty.
    const auto note = [&] (const juce::String& what) {
        if (freeze->getValue() != freezeBefore)
            freezeCause = freeze->getValue() > 0.0f ? what : juce::String();
        freezeBefore = freeze->getValue();
    };

    // A saved state first, then the preset over it, then single values over both, as the user would
    // load a state, pick a preset and turn knobs.
    if (stateFile)
    {
        // A relative state path is resolved against the current working directory.
        const auto block = readStateFile (juce::File::getCurrentWorkingDirectory().getChildFile (*stateFile));
        processor.setStateInformation (block.getData(), (int) block.getSize());
        note ("the state file " + quoted (*stateFile));
    }

    if (preset)
    {
        const int index = findPresetOrThrow (*preset);
        mv::applyPreset (processor.parameters, index);
        note ("the preset " + quoted (mv::presets()[(size_t) index].name));
    }

    for (const auto& assignment : sets)
    {
        // Each assignment is parsed and applied in turn, so a later --set to the same ID overrides
        // an earlier one.
        applyChange (parseParameterChange (processor, assignment, setOption.name));
        note ("--set " + assignment);
    }

    // The cause is reported only if the freeze is still engaged after every step.
    return freeze->getValue() > 0.0f ? freezeCause : juce::String();
}

std::vector<TimedChange> parseTimedChanges (MistvaleProcessor& processor, const juce::StringArray& texts,
                                            double sampleRate)
{
    std::vector<TimedChange> changes;
    for (const auto& text : texts)
    {
        const auto timed = tooling::parseTimedAssignment (text);
        // Each assignment is checked against the processor now, so a bad --at fails before any
        // rendering starts.
        changes.push_back ({ samplesFor (timed.seconds, sampleRate),
                             parseParameterChange (processor, timed.assignment, "--at"), text });
    }

    // Changes due at the same block keep their command-line order.
    std::stable_sort (changes.begin(), changes.end(),
                      [] (const TimedChange& a, const TimedChange& b) { return a.sample < b.sample; });
    return changes;
}

// cause is taken by value so a change at sample zero can replace it locally.
void warnIfFrozenBeforeAudio (MistvaleProcessor& processor, juce::String cause, const std::vector<TimedChange>& changes)
{
    auto* freeze = processor.parameters.getParameter (kFreezeModeId);
    float value = freeze->getValue();

    // Changes due at the very start come before the first block too.
    for (const auto& change : changes)
        if (change.sample == 0 && change.change.parameter == freeze)
        {
            value = change.change.normalised;
            cause = value > 0.0f ? "--at " + change.text : juce::String();
        }

    // An empty cause means the freeze was on by default rather than set by the user, which gets no
    // warning.
    if (value <= 0.0f || cause.isEmpty())
        return;

    const auto mode = freeze->getText (value, 1024);
    // The hint tells the user to start with the freeze off and switch it to the same mode at a
    // later time.
    printWarning (juce::String (kFreezeModeId) + "=" + mode + " is engaged by " + cause
                  + " before any audio is recorded, so the freeze holds silence; engage it later with --set "
                  + kFreezeModeId + "=Off --at SECONDS:" + kFreezeModeId + "=" + mode);
}

juce::String kindName (const juce::RangedAudioParameter& parameter)
{
    // Checked in the same order as parseParameterChange, so the reported kind matches how values
    // are parsed.
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "bool";
    if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
        return "int";
    return "float";
}

} // namespace cli
