#pragma once

// What one instance of the effect keeps of the player's work while it lives: the undo history of
// the player's own edits, the two sounds A and B to compare, and the preset that was loaded. It
// belongs to the processor, so it outlives the editor (closing and reopening the editor loses
// nothing), but it is not part of the saved state.
//
// Message thread only. The audio thread never reaches it, and it listens to no parameter: a step
// is recorded only when the editor reports one of the player's gestures (a knob taken and let go,
// a typed value, a double-click, a box choice, a switch, a preset, an A/B action). Host automation
// and MIDI controllers move the parameters without going through the editor, so they are never
// recorded, and a step holds only the parameters it changed: undoing it puts those back and leaves
// every other parameter where automation has since moved it.

#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mv
{

// An entry of the preset selector: a name and the values it sets, each in its parameter's own
// units. A parameter it does not list keeps its value when it is loaded. A user preset lists every
// parameter and names its file and category; a factory preset has neither.
struct PresetEntry
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values;
    juce::String category;
    juce::File file;

    bool isUserPreset() const { return file != juce::File(); }
    // What tells this entry from any other of the same name: its file, or a factory preset's name.
    juce::String key() const { return isUserPreset() ? file.getFullPathName() : name; }
};

class EditSession
{
public:
    // Undo reaches back this many steps; older ones are forgotten.
    static constexpr int kHistorySteps = 200;

    enum class Slot
    {
        a,
        b
    };

    explicit EditSession (juce::AudioProcessorValueTreeState& parameters);
    ~EditSession();

    //==============================================================================
    // A gesture on one parameter: begun when the player takes hold of a control, ended when they
    // let go. It becomes one step if the value changed. Nudges (an arrow key, a turn of the wheel)
    // that follow one another on the same parameter make one step together.
    void beginEdit (ParameterIndex index);
    void endEdit (ParameterIndex index, bool nudge = false);

    template <typename Change>
    void recordEdit (ParameterIndex index, Change&& change)
    {
        beginEdit (index);
        change();
        endEdit (index);
    }

    bool canUndo() const { return history.canUndo(); }
    bool canRedo() const { return history.canRedo(); }
    juce::String undoName() const { return history.getUndoDescription(); }
    juce::String redoName() const { return history.getRedoDescription(); }
    bool undo();
    bool redo();

    //==============================================================================
    // A/B: the sound the parameters hold is the active slot's; the other slot's is kept here. Until
    // the first A/B action both slots hold the same sound. Each action is one undo step.
    Slot activeSlot() const noexcept { return comparison.active; }
    void switchTo (Slot slot);
    void copy (Slot from, Slot to);

    //==============================================================================
    // The preset selector's entries: the factory presets, then those a preset library adds.
    const std::vector<PresetEntry>& presetEntries() const noexcept { return entries; }
    void setLibraryPresets (const std::vector<PresetEntry>& libraryEntries);
    // Counts changes of the list, so that a selector knows when to read it again.
    int presetListVersion() const noexcept { return listVersion; }

    // Loads an entry as one undo step, also when it is the one loaded already.
    void loadPreset (int entry);
    // The active slot's loaded preset, empty when none was loaded; and whether the sound has since
    // moved away from what it loaded.
    juce::String loadedPresetName() const { return comparison.live.name; }
    bool differsFromLoadedPreset() const;
    // The loaded entry among presetEntries(), -1 when none is loaded or it is no longer listed.
    int loadedEntry() const;

    // Marks the entry as the loaded preset with the sound as it is now (after the sound was saved as
    // that preset, or the loaded preset renamed); no undo step, as the sound does not change.
    void markLoaded (int entry);

    // Every parameter's value now, in its own units.
    ParameterSnapshot currentSound() const;

private:
    struct Change
    {
        int index;
        float before;
        float after;
    };

    // A loaded preset and the sound it gave.
    struct PresetMark
    {
        juce::String name;
        juce::String key; // PresetEntry::key()
        ParameterSnapshot sound {};
    };

    struct Comparison
    {
        Slot active = Slot::a;
        std::optional<ParameterSnapshot> other; // the inactive slot's sound, once there is one
        PresetMark live, otherMark;

        bool operator== (const Comparison& that) const;
    };

    class Step;

    juce::AudioProcessorValueTreeState& parameters;
    std::array<juce::RangedAudioParameter*, kNumParameters> ranged {};
    std::array<std::atomic<float>*, kNumParameters> values {};

    juce::UndoManager history;
    std::array<std::optional<float>, kNumParameters> openEdits {};
    int lastNudged = -1;          // the parameter of the newest step, if it was a nudge
    float firstNudgeValue = 0.0f; // and its value before the first nudge of the row

    Comparison comparison;
    std::vector<PresetEntry> entries;
    int numFactoryPresets = 0;
    int listVersion = 0;

    float valueOf (int index) const;
    // Sets each parameter to its value before or after the changes, as a gesture the host sees.
    void apply (const std::vector<Change>& changes, bool after);
    std::vector<Change> changesTo (const ParameterSnapshot& target) const;
    void record (std::unique_ptr<Step> step, const juce::String& name, bool joinPrevious);
    void recordComparison (std::vector<Change> changes, const Comparison& after, const juce::String& name);
    ParameterSnapshot otherSound() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditSession)
};

} // namespace mv
