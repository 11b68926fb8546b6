#pragma once

// The editor's controls: the framework's knob, box and switch, made to record each of the player's
// gestures in the instance's edit session (one undo step each) and to explain themselves in a
// tooltip (name, value with its unit, what it does). The knob also turns ten times finer with Shift
// held, moves with the arrow keys, and shows on hover that its value can be typed.

#include "EditSession.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace mv
{

class KnobSlider : public juce::Slider
{
public:
    // With Shift held, a drag, an arrow key or the wheel moves the knob this much of its usual way.
    static constexpr double kFineFactor = 0.1;
    // An arrow key moves the knob this much of its travel (at least one step of its parameter).
    static constexpr double kKeyStep = 0.01;

    KnobSlider (EditSession& session, const ParameterSpec& spec);
    ~KnobSlider() override;

    juce::String getTooltip() override;

    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // The box under the knob that shows the value and takes a typed one.
    juce::Label* valueBox() const;
    // Outlines the value box, as the mouse over it does, to show that it can be typed into.
    void highlightValueBox (bool highlighted);

private:
    class ValueBoxWatch;

    EditSession& session;
    const ParameterSpec& spec;
    bool nudging = false;
    // A drag's position as the knob follows it: the mouse's own movement, scaled while Shift is held.
    juce::Point<float> lastMouse, followedMouse;
    std::unique_ptr<ValueBoxWatch> watch;
    juce::Component::SafePointer<juce::Label> watchedBox;

    void startedDragging() override;
    void stoppedDragging() override;
    void valueChanged() override;
    void childrenChanged() override;
    void watchValueBox();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobSlider)
};

// A choice parameter's box, its tooltip naming the choice.
class ChoiceBox : public juce::ComboBox
{
public:
    explicit ChoiceBox (const ParameterSpec& parameter) : spec (parameter) {}
    juce::String getTooltip() override;

private:
    const ParameterSpec& spec;
};

// A switch parameter's toggle, its tooltip saying whether it is on.
class SwitchButton : public juce::ToggleButton
{
public:
    SwitchButton (const juce::String& buttonText, const ParameterSpec& parameter)
        : juce::ToggleButton (buttonText), spec (parameter)
    {
    }
    juce::String getTooltip() override;

private:
    const ParameterSpec& spec;
};

// Keeps a choice parameter and its box, or a switch and its toggle, in step: the control shows
// each value the parameter takes, and each choice or click of the player is one step.
class ControlAttachment : private juce::ComboBox::Listener, private juce::Button::Listener
{
public:
    ControlAttachment (juce::AudioProcessorValueTreeState& parameters, EditSession& session, const ParameterSpec& spec,
                       juce::ComboBox& box);
    ControlAttachment (juce::AudioProcessorValueTreeState& parameters, EditSession& session, const ParameterSpec& spec,
                       juce::Button& toggle);
    ~ControlAttachment() override;

private:
    juce::ComboBox* const box;
    juce::Button* const toggle;
    EditSession& session;
    const ParameterIndex index;
    juce::ParameterAttachment attachment;
    bool followingParameter = false;

    ControlAttachment (juce::AudioProcessorValueTreeState& parameters, EditSession& session, const ParameterSpec& spec,
                       juce::ComboBox* box, juce::Button* toggle);
    void show (float value);
    void choose (float value);
    void comboBoxChanged (juce::ComboBox*) override { choose ((float) box->getSelectedItemIndex()); }
    void buttonClicked (juce::Button*) override { choose (toggle->getToggleState() ? 1.0f : 0.0f); }

    JUCE_DECLARE_NON_COPYABLE (ControlAttachment)
};

// The preset selector: picking an entry loads it, and picking the entry shown loads it again. While
// the sound differs from the loaded preset, its name is shown with a trailing " *". Below the
// entries its menu holds the preset library's actions.
class PresetSelector : public juce::ComboBox
{
public:
    enum class Action
    {
        save = 1,
        rename,
        remove,
        import,
        exportFile
    };
    // Menu results from here on are actions, below it entries (their index + 1).
    static constexpr int kFirstActionId = 100000;

    // Called with the entry's index (from 0) when the player picks one.
    std::function<void (int entry)> onPick;
    // Called when the player picks one of the actions.
    std::function<void (Action action)> onAction;
    // Called as the menu opens, before it is made: the entries may be filled in anew.
    std::function<void()> onOpen;
    // Whether an entry is one of the user's presets, which can be renamed and deleted.
    std::function<bool (int entry)> isUserPreset;

    // The menu as it opens: the entries (the loaded one ticked), then the actions.
    juce::PopupMenu menuToShow();
    // What a pick from that menu does (0: nothing was picked).
    void pick (int menuResult);

    // Shows the loaded entry (-1 for none), marked as changed or not.
    void showLoaded (int entry, bool changed);
    int getLoadedEntry() const noexcept { return loadedEntry; }

    void showPopup() override;

private:
    int loadedEntry = -1;
};

} // namespace mv
