#include "MidiMappings.h"

#include <algorithm>

namespace mv::app
{
namespace
{
constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kController = 0xB0;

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
    if (a.channel != b.channel || (a.kind == MidiSourceKind::note) != (b.kind == MidiSourceKind::note))
        return false;
    const auto uses = [] (const MidiMapping& m, int number) {
        return m.number == number || (m.kind == MidiSourceKind::cc14 && m.number + 32 == number);
    };
    return uses (a, b.number) || (b.kind == MidiSourceKind::cc14 && uses (a, b.number + 32));
}

// Reads a whole decimal number from lo to hi; -1 for anything else.
int readNumber (const juce::String& text, int lo, int hi)
{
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

juce::String MidiMapping::describeSource() const
{
    const auto channelText = " ch " + juce::String (channel + 1);
    switch (kind)
    {
        case MidiSourceKind::cc14:
            return "CC " + juce::String (number) + "+" + juce::String (number + 32) + channelText;
        case MidiSourceKind::note: return "note " + juce::String (number) + channelText;
        case MidiSourceKind::cc: break;
    }
    return "CC " + juce::String (number) + channelText;
}

MidiMappings::MidiMappings (int parameterCount) : numParameters (parameterCount) { mappings.reserve (kMaxMappings); }

void MidiMappings::learn (LearnTarget newTarget)
{
    target = newTarget;
    learning = (newTarget.freeze != FreezeAction::none)
               || (newTarget.parameter >= 0 && newTarget.parameter < numParameters);
    pending = false;
}

const MidiMapping* MidiMappings::forParameter (int parameter) const noexcept
{
    for (const auto& m : mappings)
        if (m.freeze == FreezeAction::none && m.parameter == parameter)
            return &m;
    return nullptr;
}

void MidiMappings::add (MidiMapping mapping)
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [&mapping] (const MidiMapping& m) {
                                        return sameSource (m, mapping) || m.sameTarget (mapping);
                                    }),
                    mappings.end());
    if ((int) mappings.size() < kMaxMappings)
        mappings.push_back (mapping);
}

void MidiMappings::forgetParameter (int parameter)
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [parameter] (const MidiMapping& m) {
                                        return m.freeze == FreezeAction::none && m.parameter == parameter;
                                    }),
                    mappings.end());
}

void MidiMappings::forgetFreeze()
{
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [] (const MidiMapping& m) { return m.freeze != FreezeAction::none; }),
                    mappings.end());
}

bool MidiMappings::complete (MidiMapping mapping, int value, std::vector<MidiAction>& actions)
{
    mapping.parameter = target.freeze == FreezeAction::none ? target.parameter : -1;
    mapping.freeze = target.freeze;
    add (mapping);
    learning = false;
    pending = false;

    // The controller that was learned sets its parameter at once: the knob moving shows the learn took.
    if (mapping.freeze == FreezeAction::none)
    {
        const float normalised = mapping.kind == MidiSourceKind::cc14 ? (float) value / 16383.0f : (float) value / 127.0f;
        actions.push_back ({ MidiAction::Type::setValue, mapping.parameter, normalised, FreezeAction::none });
    }
    return true;
}

bool MidiMappings::finishLearnIfDue (double now, std::vector<MidiAction>& actions)
{
    if (! learning || ! pending || now - pendingSince < kPairSeconds)
        return false;
    return complete ({ MidiSourceKind::cc, pendingChannel, pendingNumber }, pendingValue, actions);
}

bool MidiMappings::handle (const uint8_t* bytes, int size, double now, std::vector<MidiAction>& actions)
{
    if (size < 3 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return false;

    const uint8_t type = bytes[0] & 0xF0;
    const int channel = bytes[0] & 0x0F;
    const int number = bytes[1] & 0x7F;
    const int value = bytes[2] & 0x7F;
    const bool isController = type == kController && number <= kLastController;
    const bool isNote = type == kNoteOn || type == kNoteOff;

    if (isController && number < 64)
        controllerValues[(size_t) channel][(size_t) number] = (uint8_t) value;

    if (learning)
    {
        if (target.freeze != FreezeAction::none)
        {
            if (isController)
                return complete ({ MidiSourceKind::cc, channel, number }, value, actions);
            if (type == kNoteOn && value > 0)
                return complete ({ MidiSourceKind::note, channel, number }, value, actions);
            return false;
        }
        if (! isController)
            return false;

        // Controllers 0-63 may be the two halves of a 14-bit pair: wait a moment for the other.
        if (number >= 64)
            return complete ({ MidiSourceKind::cc, channel, number }, value, actions);
        if (! pending)
        {
            pending = true;
            pendingChannel = channel;
            pendingNumber = number;
            pendingValue = value;
            pendingSince = now;
            return finishLearnIfDue (now, actions);
        }
        if (channel == pendingChannel && (number == pendingNumber + 32 || number + 32 == pendingNumber))
        {
            const int coarse = std::min (number, pendingNumber);
            const int combined = controllerValues[(size_t) channel][(size_t) coarse] * 128
                                 + controllerValues[(size_t) channel][(size_t) coarse + 32];
            return complete ({ MidiSourceKind::cc14, channel, coarse }, combined, actions);
        }
        if (channel == pendingChannel && number == pendingNumber)
            pendingValue = value;
        return finishLearnIfDue (now, actions);
    }

    for (auto& m : mappings)
    {
        if (m.channel != channel)
            continue;

        if (m.kind == MidiSourceKind::note)
        {
            if (! isNote || m.number != number)
                continue;
            const bool down = type == kNoteOn && value > 0;
            if (down != m.held)
            {
                m.held = down;
                actions.push_back (
                    { down ? MidiAction::Type::freezePress : MidiAction::Type::freezeRelease, -1, 0.0f, m.freeze });
            }
            continue;
        }
        if (! isController)
            continue;

        if (m.kind == MidiSourceKind::cc14 && (number == m.number || number == m.number + 32))
        {
            // A new coarse value starts with its fine half at 0, as the pair's sender means it.
            auto& values = controllerValues[(size_t) channel];
            if (number == m.number)
                values[(size_t) m.number + 32] = 0;
            const float normalised = (float) (values[(size_t) m.number] * 128 + values[(size_t) m.number + 32])
                                     / 16383.0f;
            actions.push_back ({ MidiAction::Type::setValue, m.parameter, normalised, FreezeAction::none });
        }
        else if (m.kind == MidiSourceKind::cc && number == m.number)
        {
            if (m.freeze == FreezeAction::none)
            {
                actions.push_back (
                    { MidiAction::Type::setValue, m.parameter, (float) value / 127.0f, FreezeAction::none });
            }
            else
            {
                // A footswitch sends 127 down and 0 up; a knob crossing the middle does the same.
                const bool down = value >= 64;
                if (down != m.held)
                {
                    m.held = down;
                    actions.push_back (
                        { down ? MidiAction::Type::freezePress : MidiAction::Type::freezeRelease, -1, 0.0f, m.freeze });
                }
            }
        }
    }
    return false;
}

juce::String MidiMappings::toText (const juce::StringArray& ids) const
{
    juce::StringArray entries;
    for (const auto& m : mappings)
    {
        const juce::String targetText = m.freeze != FreezeAction::none ? juce::String ("freeze:") + freezeKey (m.freeze)
                                                                       : ids[m.parameter];
        entries.add (juce::String (kindKey (m.kind)) + "/" + juce::String (m.channel + 1) + "/"
                     + juce::String (m.number) + "/" + targetText);
    }
    return entries.joinIntoString (" ");
}

void MidiMappings::fromText (const juce::String& text, const juce::StringArray& ids)
{
    mappings.clear();
    // Each entry takes about 20 characters; a longer text is no table the app wrote.
    constexpr int kMaxTextLength = kMaxMappings * 40;
    if (text.length() > kMaxTextLength)
        return;

    juce::StringArray entries;
    entries.addTokens (text, " ", "");
    entries.removeEmptyStrings();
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
        const int highest = m.kind == MidiSourceKind::note ? 127
                                                           : (m.kind == MidiSourceKind::cc14 ? 31 : kLastController);
        m.number = readNumber (fields[2], 0, highest);
        if (channel < 0 || m.number < 0)
            continue;
        m.channel = channel - 1;

        if (fields[3].startsWith ("freeze:"))
        {
            for (auto action : kFreezeActions)
                if (fields[3].substring (7) == freezeKey (action))
                    m.freeze = action;
            if (m.freeze == FreezeAction::none || m.kind == MidiSourceKind::cc14)
                continue;
        }
        else
        {
            m.parameter = ids.indexOf (fields[3]);
            if (m.parameter < 0 || m.parameter >= numParameters || m.kind == MidiSourceKind::note)
                continue;
        }
        add (m);
    }
}

} // namespace mv::app
