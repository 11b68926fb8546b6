/*
 * Brings a processor to the state a command asks for and turns ID=VALUE text into parameter
 * changes. Setup::applyTo loads a state file, then a user or factory preset, then each --set in
 * order, and after each step a local lambda records which step last switched the freeze on. Every
 * assignment finds its parameter by a case-insensitive ID and goes to the shared
 * parseParameterValue through valuesOf, which packs the parameter's range, text conversions and
 * kind; --at changes take the same path. A factory name or number always means the factory preset;
 * other names are looked up among the user presets first, and the factory lookup's error then
 * names the user preset folder. warnIfFrozenBeforeAudio adds the changes due at sample zero to the
 * cause that applyTo returns.
 */
#include "Setup.h"

#include "Diagnostics.h"
#include "ParameterAssignment.h"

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
// The parameter's own text-to-value conversion (private in the derived classes, public in the base).
float valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    return parameter.getValueForText (text);
}

// IDs are matched whatever their case; messages then use the parameter's own spelling.
juce::RangedAudioParameter* findParameter (mv::MistvaleProcessor& processor, const juce::String& id)
{
    // The first case-insensitive match wins; a parameter that isn't a RangedAudioParameter can
    // never match, and null means no match.
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ranged->paramID.equalsIgnoreCase (id))
            return ranged;
    return nullptr;
}

juce::StringArray parameterIds (mv::MistvaleProcessor& processor)
{
    juce::StringArray ids;
    // Feeds the closest-name hint in the unknown-ID error.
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
    // The lambdas capture the parameter by reference, so the returned values are only usable while
    // the processor lives.
    values.fromText = [&parameter] (const juce::String& text) { return valueForText (parameter, text); };
    // An index maps through the parameter's own range; for a choice of 4 entries, whose range is 0
    // to 3, index 2 gives 2/3.
    values.fromIndex = [&parameter] (int index) { return parameter.convertTo0to1 ((float) index); };
    values.toText = [&parameter] (float normalised) { return parameter.getText (normalised, 1024); };

    // Only these three kinds are recognised; any other parameter keeps the kind a default
    // ParameterValues starts with.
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

// The factory preset's index; for a name that is none, the usage error says where user presets are.
int findFactoryPreset (const juce::String& nameOrNumber)
{
    try
    {
        return toolkit::findPreset (nameOrNumber);
    }
    catch (const Error& error)
    {
        // Other failures and all-digit text pass through unchanged, because findUserPreset never
        // looks up a number, so the user preset folder is no help there.
        if (error.status != exitUsage || nameOrNumber.trim().containsOnly ("0123456789"))
            throw;
        throw usageError (juce::String::fromUTF8 (error.what()) + "; nor is it a user preset in "
                          + quoted (mv::defaultPresetFolder().getFullPathName()));
    }
}
} // namespace

ParameterChange parseParameterChange (mv::MistvaleProcessor& processor, const juce::String& assignment,
                                      const juce::String& option)
{
    const auto [id, text] = splitAssignment (assignment, option);
    auto* parameter = findParameter (processor, id);
    // The message suggests the closest known ID.
    if (parameter == nullptr)
        throw usageError ("unknown parameter ID " + quoted (id) + closestHint (id, parameterIds (processor))
                          + "; 'mistvale-cli params' lists them");

    ParameterChange change;
    change.parameter = parameter;
    // Values that need a warning, such as a clamped number, are reported through printWarning.
    change.normalised = parseParameterValue (valuesOf (*parameter), text, option, printWarning);
    return change;
}

mv::StateFileRead readStateFileOrThrow (const juce::File& file)
{
    const auto name = quoted (file.getFullPathName());
    auto read = mv::readStateFile (file);
    // Each refused outcome throws with its own wording; only an accepted read goes on.
    switch (read.outcome)
    {
        case mv::StateFileRead::Outcome::accepted: break;
        case mv::StateFileRead::Outcome::missing: throw Error ("no such state file: " + name);
        case mv::StateFileRead::Outcome::unreadable: throw Error ("can't read " + name + ": " + read.reason);
        case mv::StateFileRead::Outcome::notAState:
            throw Error (name + " is not a valid Mistvale state: " + read.reason);
    }

    // A different root element is still accepted, with a warning that only its PARAM entries
    // count.
    if (! read.tree.hasType ("PARAMS"))
        printWarning (name + " holds a <" + read.tree.getType().toString()
                      + "> element, not <PARAMS>; only its PARAM entries are read");
    return read;
}

std::optional<mv::UserPreset> findUserPreset (const juce::String& nameOrPath)
{
    // A factory preset's name or number means the factory preset, even where a user preset has the
    // same name.
    juce::StringArray factory;
    for (const auto& p : mv::presets())
        factory.add (p.name);
    const auto trimmed = nameOrPath.trim();
    // The factory name matches in any case; the number test trims first, so " 3 " counts as a
    // number and never as a user preset.
    if (factory.contains (nameOrPath, true) || (trimmed.isNotEmpty() && trimmed.containsOnly ("0123456789")))
        return std::nullopt;

    // The folder is scanned anew on every call.
    const auto scan = mv::PresetLibrary().scan();
    const auto* found = scan.find (nameOrPath);
    if (found == nullptr)
    {
        // Skipped files are reported only when nothing matched, since one of them may be the
        // preset that was meant.
        warnAboutSkipped (scan);
        return std::nullopt;
    }
    warnAboutNotes (*found);
    return *found;
}

void warnAboutSkipped (const mv::PresetScan& scan)
{
    for (const auto& skipped : scan.skipped)
        printWarning ("skipped the preset file " + quoted (skipped.file.getFullPathName()) + ": " + skipped.reason);
}

void warnAboutNotes (const mv::UserPreset& entry)
{
    for (const auto& text : entry.notes)
        printWarning (quoted (entry.file.getFullPathName()) + ": " + text);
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
    // The note lambda compares the freeze value before and after a step: a step that switches the
    // freeze on becomes the cause, a step that switches it off clears it, and a step that leaves
    // it alone keeps the earlier cause; a preset that freezes, followed by --set revMix=0.3, still
    // names the preset.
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
        // A relative path resolves against the current directory.
        const auto read = readStateFileOrThrow (juce::File::getCurrentWorkingDirectory().getChildFile (*stateFile));
        processor.setStateInformation (read.data.getData(), (int) read.data.getSize());
        note ("the state file " + quoted (*stateFile));
    }

    if (preset)
    {
        if (const auto user = findUserPreset (*preset))
        {
            // A user preset sets every parameter, as it does in the editor.
            mv::loadPreset (processor, user->preset);
            note ("the user preset " + quoted (user->path()));
        }
        else
        {
            // Throws a usage error when the name is neither a user preset nor a factory preset.
            const int index = findFactoryPreset (*preset);
            mv::applyPreset (processor.parameters, index);
            note ("the preset " + quoted (mv::presets()[(size_t) index].name));
        }
    }

    // Each assignment applies at once, so a later --set of the same ID overrides an earlier one.
    for (const auto& assignment : sets)
    {
        parseParameterChange (processor, assignment, setOption.name).apply();
        note ("--set " + assignment);
    }

    // A freeze that is on but was never switched on by any step gives an empty cause.
    return freeze->getValue() > 0.0f ? freezeCause : juce::String();
}

std::vector<TimedChange> parseTimedChanges (mv::MistvaleProcessor& processor, const juce::StringArray& texts,
                                            double sampleRate)
{
    // --at uses the same ID=VALUE parser, with "--at" named in its messages.
    return toolkit::parseTimedChanges (texts, sampleRate, [&processor] (const juce::String& assignment) {
        return parseParameterChange (processor, assignment, "--at");
    });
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

    // Silent when the freeze ends up off, or when it is on with no step to blame, such as a
    // default.
    if (value <= 0.0f || cause.isEmpty())
        return;

    // The mode's display text goes into both the warning and the suggested command.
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
    // Every parameter not matched above is listed as a float.
    return "float";
}

} // namespace cli
