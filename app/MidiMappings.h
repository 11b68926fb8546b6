#pragma once

// MIDI learn: which controller or note moves which parameter, and what a switch does to the freeze.
// One thread owns a table (the app's MIDI control thread); nothing here is thread-safe by itself.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace mv::app
{

enum class MidiSourceKind
{
    cc,   // a 7-bit controller
    cc14, // a 14-bit controller pair: this number (0-31) the coarse part, number + 32 the fine part
    note,
};

// What a switch bound to the freeze does: toggle between Off and a freeze on each press, or hold a
// freeze while pressed.
enum class FreezeAction
{
    none, // the mapping moves a parameter instead
    toggleTime,
    toggleSpectral,
    holdTime,
    holdSpectral,
};

inline constexpr std::array<FreezeAction, 4> kFreezeActions { FreezeAction::toggleTime, FreezeAction::toggleSpectral,
                                                              FreezeAction::holdTime, FreezeAction::holdSpectral };

juce::String describe (FreezeAction action);

// A switch of the app's own that a note or controller works as its button does: each press
// toggles the bypass, the recording or the sound file's playing, or panics.
enum class AppSwitch
{
    none,
    bypass,
    record,
    panic,
    playStop,
};

inline constexpr std::array<AppSwitch, 4> kAppSwitches { AppSwitch::bypass, AppSwitch::record, AppSwitch::panic,
                                                         AppSwitch::playStop };

// "Bypass", "Record", "Panic", "Play/Stop".
juce::String describe (AppSwitch appSwitch);

struct MidiMapping
{
    MidiSourceKind kind = MidiSourceKind::cc;
    int channel = 0;    // 0-15
    int number = 0;     // controller or note
    int parameter = -1; // index in the parameter table, for a mapping that moves a parameter
    FreezeAction freeze = FreezeAction::none;
    // A switch's last state, so that a press acts once however many messages say "down".
    bool held = false;
    AppSwitch appSwitch = AppSwitch::none;

    bool isSwitch() const noexcept { return freeze != FreezeAction::none || appSwitch != AppSwitch::none; }
    bool sameTarget (const MidiMapping& other) const noexcept
    {
        if (appSwitch != AppSwitch::none || other.appSwitch != AppSwitch::none)
            return appSwitch == other.appSwitch;
        return freeze == FreezeAction::none ? other.freeze == FreezeAction::none && parameter == other.parameter
                                            : freeze == other.freeze;
    }
    // "CC 74 ch 1", "CC 7+39 ch 1", "note 36 ch 10"
    juce::String describeSource() const;
};

// What learning waits for: a parameter to bind a controller to, or a freeze action to bind a switch to.
struct LearnTarget
{
    int parameter = -1;
    FreezeAction freeze = FreezeAction::none;
    AppSwitch appSwitch = AppSwitch::none;

    bool isSwitch() const noexcept { return freeze != FreezeAction::none || appSwitch != AppSwitch::none; }
};

// What a message asks of the parameters.
struct MidiAction
{
    enum class Type
    {
        setValue, // parameter to a normalised value
        freezePress,
        freezeRelease,
        switchPress, // an app switch's button pressed
    };
    Type type = Type::setValue;
    int parameter = -1;
    float value = 0.0f;
    FreezeAction freeze = FreezeAction::none;
    AppSwitch appSwitch = AppSwitch::none;
};

class MidiMappings
{
public:
    static constexpr int kMaxMappings = 64;
    // The highest controller a mapping takes: 120-127 are channel mode messages.
    static constexpr int kLastController = 119;
    // How long learning waits for the fine half of a 14-bit pair after its coarse half.
    static constexpr double kPairSeconds = 0.3;

    explicit MidiMappings (int numParameters);

    // Learning: the next controller (or, for a freeze action, note or controller) is bound to target.
    void learn (LearnTarget target);
    void cancelLearn() noexcept { learning = false; }
    bool isLearning() const noexcept { return learning; }
    LearnTarget learnTarget() const noexcept { return target; }

    // Handles one short message (1 to 3 bytes) arriving at now (seconds); appends what it asks for
    // to actions. Returns true when it completed a learn.
    bool handle (const uint8_t* bytes, int size, double now, std::vector<MidiAction>& actions);
    // Completes a learn that waited in vain for the fine half of a pair. Returns true if it did.
    bool finishLearnIfDue (double now, std::vector<MidiAction>& actions);

    void forgetParameter (int parameter);
    void forgetFreeze();
    void forgetSwitch (AppSwitch appSwitch);
    void clear() noexcept { mappings.clear(); }

    const std::vector<MidiMapping>& all() const noexcept { return mappings; }
    const MidiMapping* forParameter (int parameter) const noexcept;
    const MidiMapping* forSwitch (AppSwitch appSwitch) const noexcept;

    // The table as the settings file keeps it, and back. Reading is bounded: at most kMaxMappings
    // entries, each checked (channel, number, a known parameter ID, freeze action or app switch); anything
    // else is left out. ids: the parameter IDs by index.
    juce::String toText (const juce::StringArray& ids) const;
    void fromText (const juce::String& text, const juce::StringArray& ids);

private:
    int numParameters;
    std::vector<MidiMapping> mappings;

    bool learning = false;
    LearnTarget target;
    // The controller learning saw first, while it waits for the other half of a pair.
    bool pending = false;
    int pendingChannel = 0, pendingNumber = 0, pendingValue = 0;
    double pendingSince = 0.0;

    // The last coarse and fine values of each 14-bit mapping's controllers, by channel and number.
    std::array<std::array<uint8_t, 64>, 16> controllerValues {};

    // A note or controller message: its kind (the status without the channel), channel and data.
    struct ChannelMessage
    {
        static constexpr uint8_t kNoteOff = 0x80, kNoteOn = 0x90, kController = 0xB0;
        uint8_t type = 0;
        int channel = 0, number = 0, value = 0;

        bool isController() const noexcept { return type == kController && number <= kLastController; }
        bool isNote() const noexcept { return type == kNoteOn || type == kNoteOff; }
        // A note on at velocity 0 is a note off.
        bool isNoteDown() const noexcept { return type == kNoteOn && value > 0; }
    };

    void add (MidiMapping mapping);
    bool complete (MidiMapping mapping, int value, std::vector<MidiAction>& actions);
    bool learnFrom (const ChannelMessage& message, double now, std::vector<MidiAction>& actions);
    bool learnPairHalf (const ChannelMessage& message, double now, std::vector<MidiAction>& actions);
    // The 14-bit value of the pair whose coarse half is controller coarse: coarse x 128 + fine.
    int pairValue (int channel, int coarse) const noexcept;
    void dispatch (MidiMapping& mapping, const ChannelMessage& message, std::vector<MidiAction>& actions);
    // A switch acts once on each press and each release, however many messages say so.
    static void press (MidiMapping& mapping, bool down, std::vector<MidiAction>& actions);
};

} // namespace mv::app
