#include "Setup.h"

#include "Diagnostics.h"
#include "ParameterAssignment.h"
#include "SoundFileReader.h"
#include "StateReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli
{

using namespace toolkit;

namespace
{
constexpr juce::uint32 kStateMagic = 0x21324356;

// The parameter's own text-to-value conversion (private in the derived classes, public in the base).
float valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    return parameter.getValueForText (text);
}

// IDs are matched whatever their case; messages then use the parameter's own spelling.
juce::RangedAudioParameter* findParameter (mv::MistvaleProcessor& processor, const juce::String& id)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ranged->paramID.equalsIgnoreCase (id))
            return ranged;
    return nullptr;
}

juce::StringArray parameterIds (mv::MistvaleProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->paramID);
    return ids;
}

// What the shared reader of "ID=VALUE" needs to know of one of the processor's parameters.
ParameterValues valuesOf (juce::RangedAudioParameter& parameter)
{
    using Kind = ParameterValues::Kind;
    ParameterValues values;
    values.id = parameter.paramID;
    values.minimum = parameter.getNormalisableRange().start;
    values.maximum = parameter.getNormalisableRange().end;
    values.fromText = [&parameter] (const juce::String& text) { return valueForText (parameter, text); };
    values.fromIndex = [&parameter] (int index) { return parameter.convertTo0to1 ((float) index); };
    values.toText = [&parameter] (float normalised) { return parameter.getText (normalised, 1024); };

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        values.kind = Kind::choice;
        values.choices = choice->choices;
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        values.kind = Kind::toggle;
    else if (dynamic_cast<juce::AudioParameterInt*> (&parameter) != nullptr)
        values.kind = Kind::wholeNumber;
    return values;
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
    return "it cannot be read";
}

} // namespace

ParameterChange parseParameterChange (mv::MistvaleProcessor& processor, const juce::String& assignment,
                                      const juce::String& option)
{
    const auto [id, text] = splitAssignment (assignment, option);
    auto* parameter = findParameter (processor, id);
    if (parameter == nullptr)
        throw usageError ("unknown parameter ID " + quoted (id) + closestHint (id, parameterIds (processor))
                          + "; 'mistvale-cli params' lists them");

    ParameterChange change;
    change.parameter = parameter;
    change.normalised = parseParameterValue (valuesOf (*parameter), text, option, printWarning);
    return change;
}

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
    if (block.getSize() <= 8 || juce::ByteOrder::littleEndianInt (block.getData()) != kStateMagic)
        throw Error (name + " is not a valid Mistvale state: it lacks the state block header");

    // The processor ignores a block it refuses without a word: say why here.
    const auto read = mv::readStateBlock (block.getData(), (int) block.getSize());
    if (read.check != mv::StateCheck::accepted)
        throw Error (name + " is not a valid Mistvale state: " + describe (read.check) + " (" + read.error + ")");

    if (! read.tree.hasType ("PARAMS"))
        printWarning (name + " holds a <" + read.tree.getType().toString()
                      + "> element, not <PARAMS>; only its PARAM entries are read");

    return block;
}

int findPresetOrThrow (const juce::String& nameOrIndex)
{
    juce::StringArray names;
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

juce::String Setup::applyTo (mv::MistvaleProcessor& processor) const
{
    // Which setting left the freeze engaged, if one did.
    auto* freeze = processor.parameters.getParameter (kFreezeModeId);
    jassert (freeze != nullptr);
    juce::String freezeCause;
    float freezeBefore = freeze->getValue();
    const auto note = [&] (const juce::String& what) {
        if (freeze->getValue() != freezeBefore)
            freezeCause = freeze->getValue() > 0.0f ? what : juce::String();
        freezeBefore = freeze->getValue();
    };

    // A saved state first, then the preset over it, then single values over both, as the user would
    // load a state, pick a preset and turn knobs.
    if (stateFile)
    {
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
        applyChange (parseParameterChange (processor, assignment, setOption.name));
        note ("--set " + assignment);
    }

    return freeze->getValue() > 0.0f ? freezeCause : juce::String();
}

std::vector<TimedChange> parseTimedChanges (mv::MistvaleProcessor& processor, const juce::StringArray& texts,
                                            double sampleRate)
{
    std::vector<TimedChange> changes;
    for (const auto& text : texts)
    {
        const auto timed = toolkit::parseTimedAssignment (text);
        changes.push_back ({ samplesFor (timed.seconds, sampleRate),
                             parseParameterChange (processor, timed.assignment, "--at"), text });
    }

    // Changes due at the same block keep their command-line order.
    std::stable_sort (changes.begin(), changes.end(),
                      [] (const TimedChange& a, const TimedChange& b) { return a.sample < b.sample; });
    return changes;
}

void warnIfFrozenBeforeAudio (mv::MistvaleProcessor& processor, juce::String cause,
                              const std::vector<TimedChange>& changes)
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

    if (value <= 0.0f || cause.isEmpty())
        return;

    const auto mode = freeze->getText (value, 1024);
    printWarning (juce::String (kFreezeModeId) + "=" + mode + " is engaged by " + cause
                  + " before any audio is recorded, so the freeze holds silence; engage it later with --set "
                  + kFreezeModeId + "=Off --at SECONDS:" + kFreezeModeId + "=" + mode);
}

juce::String kindName (const juce::RangedAudioParameter& parameter)
{
    if (dynamic_cast<const juce::AudioParameterChoice*> (&parameter) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "bool";
    if (dynamic_cast<const juce::AudioParameterInt*> (&parameter) != nullptr)
        return "int";
    return "float";
}

} // namespace cli
