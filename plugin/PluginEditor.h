#pragma once

// The window content: section headers, knobs, choice boxes and toggles bound to the parameters,
// the preset selector, a display of what the engine is doing right now, and in the master row the
// A/B comparison, the undo history of the instance's edit session and the user's preset library.

#include "EditorControls.h"
#include "PluginProcessor.h"
#include "PresetActions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace mv
{

// Draws the feed the audio thread publishes: the capture buffer, recent grain starts, the output
// level, the number of sounding grains and the freeze state. Repainted by the editor's timer.
class Visualizer : public juce::Component
{
public:
    explicit Visualizer (MistvaleProcessor& processorToShow);
    ~Visualizer() override;

    void paint (juce::Graphics& g) override;

private:
    MistvaleProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Visualizer)
};

// The controls are laid out at 900 x 800 pixels; the editor shows that layout scaled as a whole,
// from 75 % to 200 %, with the aspect ratio kept. Dragging the bottom right corner scales it.
//
// Every control explains itself in a tooltip. Tab and Shift+Tab move the keyboard focus from
// control to control in reading order, the arrow keys turn a knob or step a box, Ctrl+Z undoes the
// player's last step and Ctrl+Shift+Z or Ctrl+Y redoes it.
class MistvaleEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kLayoutWidth = 900;
    static constexpr int kLayoutHeight = 800;
    static constexpr float kMinScale = 0.75f;
    static constexpr float kMaxScale = 2.0f;

    explicit MistvaleEditor (MistvaleProcessor& processorToEdit);
    ~MistvaleEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    // Shows what the edit session holds now: the preset's name and its mark, the active slot, what
    // undo and redo would do. Called after each of the editor's own actions and by its timer, which
    // also catches what automation changes.
    void refreshStatus();

    // Sizes the editor to the layout at this scale, limited to kMinScale ... kMaxScale (a value
    // that is no number gives 100 %). The processor keeps the scale for the next editor it makes.
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    // Holds every control at the layout's own size and draws the background and the title.
    class Layout : public juce::Component
    {
    public:
        explicit Layout (MistvaleEditor& editorToServe) : editor (editorToServe) {}
        void paint (juce::Graphics& g) override { editor.paintLayout (g); }
        void paintOverChildren (juce::Graphics& g) override { editor.paintFocusRing (g); }
        void resized() override { editor.layOutControls(); }

    private:
        MistvaleEditor& editor;
    };

    // The attachment comes last so it is destroyed while its control still exists.
    struct Knob
    {
        Knob (mv::EditSession& editSession, const mv::ParameterSpec& spec) : slider (editSession, spec) {}
        mv::KnobSlider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    struct Combo
    {
        explicit Combo (const mv::ParameterSpec& spec) : box (spec) {}
        mv::ChoiceBox box;
        juce::Label label;
        std::unique_ptr<mv::ControlAttachment> attachment;
    };

    // The controls are public so tests can find and drive them; the pointers are set once in the
    // constructor and stay valid for the editor's life, as nothing is ever removed from the vectors.
    MistvaleProcessor& processorRef;
    Layout layout { *this };
    Visualizer visualizer { processorRef };

    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<Combo>> combos;
    std::vector<std::unique_ptr<juce::Label>> headers;

    Knob* mixKnob = nullptr;
    Knob* positionKnob = nullptr;
    Knob* sprayKnob = nullptr;
    Knob* grainSizeKnob = nullptr;
    Knob* densityKnob = nullptr;
    Knob* pitchKnob = nullptr;
    Knob* pitchSprayKnob = nullptr;
    Knob* reverseKnob = nullptr;
    Knob* spreadKnob = nullptr;
    Knob* shimmerKnob = nullptr;
    Knob* scanKnob = nullptr;
    Knob* crushBitsKnob = nullptr;
    Knob* crushRateKnob = nullptr;
    Knob* crushMixKnob = nullptr;
    Knob* delayTimeKnob = nullptr;
    Knob* delayFbKnob = nullptr;
    Knob* delayToneKnob = nullptr;
    Knob* delayModKnob = nullptr;
    Knob* delayMixKnob = nullptr;
    Knob* revSizeKnob = nullptr;
    Knob* revDecayKnob = nullptr;
    Knob* revDampKnob = nullptr;
    Knob* revPredelayKnob = nullptr;
    Knob* revShimmerKnob = nullptr;
    Knob* revMixKnob = nullptr;
    Knob* outGainKnob = nullptr;

    juce::Label* granularHeader = nullptr;
    juce::Label* glitchHeader = nullptr;
    juce::Label* delayHeader = nullptr;
    juce::Label* reverbHeader = nullptr;
    juce::Label* masterHeader = nullptr;

    Combo* freezeModeCombo = nullptr;
    Combo* grainShapeCombo = nullptr;
    Combo* scanRateCombo = nullptr;
    Combo* delayDivCombo = nullptr;

    mv::SwitchButton delayPingToggle { "Ping", mv::parameterSpec (mv::ParameterIndex::delayPing) };
    mv::SwitchButton scanSyncToggle { "Scan Sync", mv::parameterSpec (mv::ParameterIndex::scanSync) };
    mv::SwitchButton delaySyncToggle { "Sync", mv::parameterSpec (mv::ParameterIndex::delaySync) };
    std::unique_ptr<mv::ControlAttachment> delayPingAttachment;
    std::unique_ptr<mv::ControlAttachment> scanSyncAttachment;
    std::unique_ptr<mv::ControlAttachment> delaySyncAttachment;

    mv::PresetSelector presetBox;
    juce::Label presetLabel;

    // The master row's tools, right of the Output knob: compare two sounds, and the history.
    juce::Label compareLabel;
    juce::TextButton slotAButton { "A" };
    juce::TextButton slotBButton { "B" };
    juce::TextButton copyAToBButton;
    juce::TextButton copyBToAButton;
    juce::Label historyLabel;
    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
    // Right of the history: the previous and next preset, saving the sound as a preset, and a line
    // that tells what the last of the library's actions did or why it failed.
    juce::Label libraryLabel;
    juce::TextButton previousPresetButton;
    juce::TextButton nextPresetButton;
    juce::TextButton savePresetButton;
    juce::Label libraryStatus;

private:
    // Asks with the framework's asynchronous dialogs (plug-in hosts allow no modal loops).
    class Dialogs;
    std::unique_ptr<mv::PresetActions::Prompter> dialogs;

public:
    // The library's actions, behind the selector's menu and the buttons above.
    mv::PresetActions presetActions;

private:
    // The resize grip, drawn only while the mouse is over it: until then the editor looks exactly
    // as its layout draws it.
    class Corner : public juce::ResizableCornerComponent
    {
    public:
        using juce::ResizableCornerComponent::ResizableCornerComponent;
        void paint (juce::Graphics& g) override;
    };

    float scale = 1.0f;
    std::unique_ptr<Corner> corner;

    mv::EditSession& session;
    juce::TooltipWindow tooltips { this, 700 };

    // Undo and redo also when the keyboard focus is elsewhere in the window (its title bar, or
    // nowhere after a typed value): the window that holds the editor passes its keys on to it.
    struct Shortcuts : juce::KeyListener
    {
        explicit Shortcuts (MistvaleEditor& editorToServe) : editor (editorToServe) {}
        bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return editor.handleShortcut (key); }
        MistvaleEditor& editor;
    };
    Shortcuts shortcuts { *this };
    juce::Component::SafePointer<juce::Component> shortcutSource;
    int shownPresetList = -1;
    // The focused control is outlined once the keyboard has moved the focus, until the next click.
    bool focusFromKeyboard = false;
    juce::Rectangle<int> focusRing;

    void timerCallback() override;
    bool handleShortcut (const juce::KeyPress& key);
    void paintLayout (juce::Graphics& g);
    void paintFocusRing (juce::Graphics& g);
    void layOutControls();
    void layOutMasterTools (juce::Rectangle<int> area);
    void addMasterTools();
    void setFocusOrder();
    void fillPresetList();
    void addPresetTools();
    void layOutPresetTools (juce::Rectangle<int> area);

    juce::Label* addHeader (const juce::String& text);
    Knob* addKnob (const juce::String& parameterId, const juce::String& labelText);
    Combo* addCombo (const juce::String& parameterId, const juce::String& labelText);
    void addSwitch (mv::SwitchButton& toggle, std::unique_ptr<mv::ControlAttachment>& attachment,
                    mv::ParameterIndex parameter);

    // Splits the area into equal columns, one knob each, label above slider.
    static void layoutKnobRow (juce::Rectangle<int> area, std::initializer_list<Knob*> row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MistvaleEditor)
};

} // namespace mv
