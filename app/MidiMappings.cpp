/*
 * Keeps the MIDI learn table and turns incoming messages into actions. handle records the last
 * value of controllers 0-63 on each channel, then either feeds learning (learnFrom, learnPairHalf,
 * complete) or passes the message to every mapping on its channel through dispatch and press,
 * which append setValue, freeze or switch actions. Learning binds the current target to the first
 * fitting source; a controller below 64 is held as pending so that its partner 32 apart can make a
 * 14-bit pair, and finishLearnIfDue binds a lone half once kPairSeconds have passed. add keeps at
 * most one mapping per source and per target, up to kMaxMappings. toText and fromText turn the
 * table into space-separated "kind/channel/number/target" entries and back.
 */
#include "MidiMappings.h"

#include <algorithm>

namespace mv::app
{
namespace
{
// The key that toText writes after "freeze:" and fromText matches against kFreezeActions; none has
// no key of its own.
const char* freezeKey (FreezeAction action)
{
    switch (action)
    {
        case FreezeAction::toggleTime: return "toggleTime";
        case FreezeAction::toggleSpectral: return "toggleSpectral";
        case FreezeAction::holdTime: return "holdTime";
        case FreezeAction::holdSpectral: return "holdSpectral";
        case FreezeAction::none: break;
    }
    return "";
}

// The key written after "switch:"; fromText matches it against kAppSwitches.
const char* switchKey (AppSwitch appSwitch)
{
    switch (appSwitch)
    {
        case AppSwitch::bypass: return "bypass";
        case AppSwitch::record: return "record";
        case AppSwitch::panic: return "panic";
        case AppSwitch::playStop: return "playStop";
        case AppSwitch::none: break;
    }
    return "";
}

// cc falls through to the final return, so every kind yields a key.
const char* kindKey (MidiSourceKind kind)
{
    switch (kind)
    {
        case MidiSourceKind::cc14: return "cc14";
        case MidiSourceKind::note: return "note";
        case MidiSourceKind::cc: break;
    }
    return "cc";
}

// The controllers (or the note) a mapping listens to overlap another's.
bool sameSource (const MidiMapping& a, const MidiMapping& b)
{
    // Different channels never overlap, and a note never overlaps a controller; cc and cc14 are
    // compared by the controller numbers they use.
    if (a.channel != b.channel || (a.kind == MidiSourceKind::note) != (b.kind == MidiSourceKind::note))
        return false;
    const auto uses = [] (const MidiMapping& m, int number) {
        return m.number == number || (m.kind == MidiSourceKind::cc14 && m.number + 32 == number);
    };
    // Checks b's number, and for a cc14 b also its fine number, against a's numbers: a cc on 39
    // overlaps a cc14 on 7 on the same channel, because uses (a, 7 + 32) holds.
    return uses (a, b.number) || (b.kind == MidiSourceKind::cc14 && uses (a, b.number + 32));
}

// Reads a whole decimal number from lo to hi; -1 for anything else.
int readNumber (const juce::String& text, int lo, int hi)
{
    // Signs, spaces and more than three digits are refused before conversion, so getIntValue never
    // sees a long number; "007" reads as 7.
    if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789"))
        return -1;
    const int value = text.getIntValue();
    return value >= lo && value <= hi ? value : -1;
}
} // namespace

juce::String describe (FreezeAction action)
{
    switch (action)
    {
        case FreezeAction::toggleTime: return "Toggle Off/Time";
        case FreezeAction::toggleSpectral: return "Toggle Off/Spectral";
        case FreezeAction::holdTime: return "Time freeze while held";
        case FreezeAction::holdSpectral: return "Spectral freeze while held";
        case FreezeAction::none: break;
    }
    return {};
}

juce::String describe (AppSwitch appSwitch)
{
    switch (appSwitch)
    {
        case AppSwitch::bypass: return "Bypass";
        case AppSwitch::record: return "Record";
        case AppSwitch::panic: return "Panic";
        case AppSwitch::playStop: return "Play/Stop";
        case AppSwitch::none: break;
    }
    return {};
}

juce::String MidiMapping::describeSource() const
{
    // channel is stored 0-15 and shown 1-16.
    const auto channelText = " ch " + juce::String (channel + 1);
    switch (kind)
    {
        case MidiSourceKind::cc14:
            // A pair shows both halves: number 7 gives "CC 7+39 ch 1".
            return "CC " + juce::String (number) + "+" + juce::String (number + 32) + channelText;
        case MidiSourceKind::note: return "note " + juce::String (number) + channelText;
        case MidiSourceKind::cc: break;
    }
    return "CC " + juce::String (number) + channelText;
}

// Reserves the cap, which add never exceeds, so push_back never reallocates.
MidiMappings::MidiMappings (int parameterCount) : numParameters (parameterCount) { mappings.reserve (kMaxMappings); }

void MidiMappings::learn (LearnTarget newTarget)
{
    target = newTarget;
    // An out-of-range parameter is stored as the target but starts no learning; pending is reset
    // so a half left over from an earlier learn cannot complete this one.
    learning = newTarget.isSwitch() || (newTarget.parameter >= 0 && newTarget.parameter < numParameters);
    pending = false;
}

const MidiMapping* MidiMappings::forParameter (int parameter) const noexcept
{
    // add keeps one mapping per target, so the first parameter mapping found is the only one.
    for (const auto& m : mappings)
        if (! m.isSwitch() && m.parameter == parameter)
            return &m;
    return nullptr;
}

// none never matches, so forSwitch (none) gives nullptr.
const MidiMapping* MidiMappings::forSwitch (AppSwitch appSwitch) const noexcept
{
    for (const auto& m : mappings)
        if (appSwitch != AppSwitch::none && m.appSwitch == appSwitch)
            return &m;
    return nullptr;
}

void MidiMappings::add (MidiMapping mapping)
{
    // A new mapping replaces any that shares its source or its target, so rebinding a knob or a
    // parameter leaves a single mapping.
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [&mapping] (const MidiMapping& m) {
                                        return sameSource (m, mapping) || m.sameTarget (mapping);
                                    }),
                    mappings.end());
    // A full table of 64 mappings unrelated to the new one drops the new one without notice.
    if ((int) mappings.size() < kMaxMappings)
        mappings.push_back (mapping);
}

void MidiMappings::forgetParameter (int parameter)
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [parameter] (const MidiMapping& m) {
                                        return ! m.isSwitch() && m.parameter == parameter;
                                    }),
                    mappings.end());
}

// Removes every freeze mapping, whatever its action.
void MidiMappings::forgetFreeze()
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [] (const MidiMapping& m) { return m.freeze != FreezeAction::none; }),
                    mappings.end());
}

void MidiMappings::forgetSwitch (AppSwitch appSwitch)
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [appSwitch] (const MidiMapping& m) {
                                        // Passing none removes nothing.
                                        return appSwitch != AppSwitch::none && m.appSwitch == appSwitch;
                                    }),
                    mappings.end());
}

bool MidiMappings::complete (MidiMapping mapping, int value, std::vector<MidiAction>& actions)
{
    // A switch mapping never carries a parameter index, so isSwitch and the parameter lookups stay
    // apart.
    mapping.parameter = target.isSwitch() ? -1 : target.parameter;
    mapping.freeze = target.freeze;
    mapping.appSwitch = target.appSwitch;
    add (mapping);
    // Learning ends here whichever path completed it; complete always returns true.
    learning = false;
    pending = false;

    // The controller that was learned sets its parameter at once: the knob moving shows the learn took.
    if (! mapping.isSwitch())
    {
        // value is 0-127 for a cc and 0-16383 for a pair: a pair value of 8192 sends 8192 / 16383,
        // about 0.5.
        const float normalised = mapping.kind == MidiSourceKind::cc14 ? (float) value / 16383.0f : (float) value / 127.0f;
        actions.push_back ({ MidiAction::Type::setValue, mapping.parameter, normalised, FreezeAction::none });
    }
    return true;
}

bool MidiMappings::finishLearnIfDue (double now, std::vector<MidiAction>& actions)
{
    // With a first half seen at 1.0 s, a call at 1.25 s returns false and one at 1.3 s binds it.
    if (! learning || ! pending || now - pendingSince < kPairSeconds)
        return false;
    // A half that found no partner binds as a plain 7-bit controller with the last value it sent.
    return complete ({ MidiSourceKind::cc, pendingChannel, pendingNumber }, pendingValue, actions);
}

bool MidiMappings::handle (const uint8_t* bytes, int size, double now, std::vector<MidiAction>& actions)
{
    // Refuses messages shorter than three bytes, a data byte in the status position, and system
    // messages (0xF0 up).
    if (size < 3 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return false;

    // Splits the status into type and channel, and keeps the data bytes to 7 bits.
    const ChannelMessage message { (uint8_t) (bytes[0] & 0xF0), bytes[0] & 0x0F, bytes[1] & 0x7F, bytes[2] & 0x7F };
    // Both halves of every pair-capable controller are recorded, even while learning or with no
    // mapping, so pairValue always has the newest coarse and fine values.
    if (message.isController() && message.number < 64)
        controllerValues[(size_t) message.channel][(size_t) message.number] = (uint8_t) message.value;

    // While learning, no mapping acts on the message.
    if (learning)
        return learnFrom (message, now, actions);

    // Dispatching never completes a learn, hence false.
    for (auto& mapping : mappings)
        if (mapping.channel == message.channel)
            dispatch (mapping, message, actions);
    return false;
}

bool MidiMappings::learnFrom (const ChannelMessage& message, double now, std::vector<MidiAction>& actions)
{
    // A switch target takes any controller, including 0-63 without waiting for a pair, or a
    // note-on with velocity above 0; note-offs are ignored.
    if (target.isSwitch())
    {
        if (message.isController())
            return complete ({ MidiSourceKind::cc, message.channel, message.number }, message.value, actions);
        if (message.isNoteDown())
            return complete ({ MidiSourceKind::note, message.channel, message.number }, message.value, actions);
        return false;
    }
    // A parameter target is learned only from controllers.
    if (! message.isController())
        return false;

    // Controllers 0-63 may be the two halves of a 14-bit pair: wait a moment for the other.
    if (message.number >= 64)
        return complete ({ MidiSourceKind::cc, message.channel, message.number }, message.value, actions);
    return learnPairHalf (message, now, actions);
}

bool MidiMappings::learnPairHalf (const ChannelMessage& message, double now, std::vector<MidiAction>& actions)
{
    if (! pending)
    {
        // The first controller starts the wait and is remembered with its value and time.
        pending = true;
        pendingChannel = message.channel;
        pendingNumber = message.number;
        pendingValue = message.value;
        pendingSince = now;
    }
    else if (message.channel == pendingChannel
             && (message.number == pendingNumber + 32 || message.number + 32 == pendingNumber))
    {
        // The lower number is the coarse half whichever came first: 39 then 7 on one channel binds
        // a cc14 on 7, with the value from controllerValues.
        const int coarse = std::min (message.number, pendingNumber);
        return complete ({ MidiSourceKind::cc14, message.channel, coarse }, pairValue (message.channel, coarse), actions);
    }
    else if (message.channel == pendingChannel && message.number == pendingNumber)
    {
        // The same controller again only refreshes the value a lone half will bind with.
        pendingValue = message.value;
    }
    // Any message that is not the partner also checks the wait, so one arriving after kPairSeconds
    // binds the pending half, and that message itself is not learned.
    return finishLearnIfDue (now, actions);
}

int MidiMappings::pairValue (int channel, int coarse) const noexcept
{
    const auto& values = controllerValues[(size_t) channel];
    // Coarse 64 and fine 0 give 8192; the top is 127 x 128 + 127 = 16383. coarse must be 0-31 so
    // that coarse + 32 stays in the table.
    return values[(size_t) coarse] * 128 + values[(size_t) coarse + 32];
}

void MidiMappings::dispatch (MidiMapping& mapping, const ChannelMessage& message, std::vector<MidiAction>& actions)
{
    // A note mapping answers note-on and note-off on its number; a note-on at velocity 0 counts as
    // a release.
    if (mapping.kind == MidiSourceKind::note)
    {
        if (message.isNote() && message.number == mapping.number)
            press (mapping, message.isNoteDown(), actions);
        return;
    }
    if (! message.isController())
        return;

    // A pair mapping answers either half and sends the whole pair's value each time.
    if (mapping.kind == MidiSourceKind::cc14)
    {
        if (message.number != mapping.number && message.number != mapping.number + 32)
            return;
        // A new coarse value starts with its fine half at 0, as the pair's sender means it.
        if (message.number == mapping.number)
            controllerValues[(size_t) message.channel][(size_t) mapping.number + 32] = 0;
        actions.push_back ({ MidiAction::Type::setValue, mapping.parameter,
                             (float) pairValue (message.channel, mapping.number) / 16383.0f, FreezeAction::none });
    }
    else if (message.number == mapping.number)
    {
        // A switch is down from the middle up: a footswitch sends 127 down and 0 up, and a knob
        // crossing the middle does the same.
        if (mapping.isSwitch())
            press (mapping, message.value >= 64, actions);
        else
            actions.push_back (
                { MidiAction::Type::setValue, mapping.parameter, (float) message.value / 127.0f, FreezeAction::none });
    }
}

// Switch mappings are the only ones that reach here: note mappings are made only for switch
// targets, and dispatch calls it for a cc only when isSwitch holds.
void MidiMappings::press (MidiMapping& mapping, bool down, std::vector<MidiAction>& actions)
{
    // Repeated downs or ups change nothing, so a switch acts once per press and once per release.
    if (down == mapping.held)
        return;
    mapping.held = down;
    // An app switch acts on the press alone; its release only resets held.
    if (mapping.appSwitch != AppSwitch::none)
    {
        if (down)
            actions.push_back ({ MidiAction::Type::switchPress, -1, 0.0f, FreezeAction::none, mapping.appSwitch });
        return;
    }
    // A freeze mapping sends both press and release, so a hold action can end when the switch goes
    // up.
    actions.push_back (
        { down ? MidiAction::Type::freezePress : MidiAction::Type::freezeRelease, -1, 0.0f, mapping.freeze });
}

juce::String MidiMappings::toText (const juce::StringArray& ids) const
{
    juce::StringArray entries;
    for (const auto& m : mappings)
    {
        // A switch target wins over a freeze one; otherwise the parameter is written by its ID,
        // not its index.
        const juce::String targetText = m.appSwitch != AppSwitch::none
                                            ? juce::String ("switch:") + switchKey (m.appSwitch)
                                        : m.freeze != FreezeAction::none
                                            ? juce::String ("freeze:") + freezeKey (m.freeze)
                                            : ids[m.parameter];
        // The channel is written 1-16, giving entries such as "cc14/1/7/mix" or
        // "note/10/36/freeze:holdTime".
        entries.add (juce::String (kindKey (m.kind)) + "/" + juce::String (m.channel + 1) + "/"
                     + juce::String (m.number) + "/" + targetText);
    }
    return entries.joinIntoString (" ");
}

void MidiMappings::fromText (const juce::String& text, const juce::StringArray& ids)
{
    // The table is emptied first, so text that is refused as a whole leaves no mappings.
    mappings.clear();
    // Each entry takes about 20 characters; a longer text is no table the app wrote.
    constexpr int kMaxTextLength = kMaxMappings * 40;
    // 64 x 40 = 2560 characters at most.
    if (text.length() > kMaxTextLength)
        return;

    juce::StringArray entries;
    entries.addTokens (text, " ", "");
    // Repeated spaces give empty tokens, which are dropped before counting.
    entries.removeEmptyStrings();
    // Only the first 64 entries are looked at, counting those refused later.
    for (int i = 0; i < entries.size() && i < kMaxMappings; ++i)
    {
        juce::StringArray fields;
        fields.addTokens (entries[i], "/", "");
        if (fields.size() != 4)
            continue;

        MidiMapping m;
        if (fields[0] == "cc")
            m.kind = MidiSourceKind::cc;
        else if (fields[0] == "cc14")
            m.kind = MidiSourceKind::cc14;
        else if (fields[0] == "note")
            m.kind = MidiSourceKind::note;
        else
            continue;

        const int channel = readNumber (fields[1], 1, 16);
        // The number's range follows the kind: notes 0-127, a pair's coarse half 0-31, a cc 0-119.
        const int highest = m.kind == MidiSourceKind::note ? 127
                                                           : (m.kind == MidiSourceKind::cc14 ? 31 : kLastController);
        m.number = readNumber (fields[2], 0, highest);
        if (channel < 0 || m.number < 0)
            continue;
        m.channel = channel - 1;

        if (fields[3].startsWith ("switch:"))
        {
            // substring (7) skips "switch:"; an unknown key leaves none and the entry is dropped,
            // as is a switch on a pair.
            for (auto appSwitch : kAppSwitches)
                if (fields[3].substring (7) == switchKey (appSwitch))
                    m.appSwitch = appSwitch;
            if (m.appSwitch == AppSwitch::none || m.kind == MidiSourceKind::cc14)
                continue;
        }
        else if (fields[3].startsWith ("freeze:"))
        {
            // Same check after "freeze:": unknown actions and freezes on a pair are dropped.
            for (auto action : kFreezeActions)
                if (fields[3].substring (7) == freezeKey (action))
                    m.freeze = action;
            if (m.freeze == FreezeAction::none || m.kind == MidiSourceKind::cc14)
                continue;
        }
        else
        {
            // An ID not in ids gives -1 and is dropped; a note cannot move a parameter.
            m.parameter = ids.indexOf (fields[3]);
            if (m.parameter < 0 || m.parameter >= numParameters || m.kind == MidiSourceKind::note)
                continue;
        }
        // Going through add means a later entry with the same source or target replaces an earlier
        // one.
        add (m);
    }
}

} // namespace mv::app
