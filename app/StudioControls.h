#pragma once

// The title bar's controls for keeping and watching what the app plays: Panic, the record switch
// with the take's length and file name, the input and output meters and the audio thread's load;
// their MIDI learn on a right-click (the bypass switch's too); and the options menu's recording
// items (the format, the folder).

#include "LevelMeters.h"
#include "LiveRig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace mv::app
{

// A button whose right-click opens a menu (onMenu) instead of pressing it.
class SwitchButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    std::function<void()> onMenu;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
};

class StudioControls : private juce::Timer
{
public:
    // Adds its controls to the window; bypass: the title bar's bypass switch, for its MIDI menu.
    StudioControls (juce::Component& window, LiveRig& rig, SwitchButton& bypass);
    ~StudioControls() override;

    // Lays the controls out between left and right in the title bar's height.
    void place (int left, int right, int top, int height);
    // While the title says what MIDI learning waits for, the take and the meters make room for it.
    void showTitle (bool titleMatters);
    void refresh();

    SwitchButton panicButton { "Panic" };
    SwitchButton recordButton { "Rec" };
    // The take, the meters and the load, on the title bar's colour over the window's title.
    struct Strip : juce::Component
    {
        void paint (juce::Graphics& g) override;
    } strip;
    juce::Label takeLabel;
    LevelMeter inputMeter { "IN" }, outputMeter { "OUT" };
    juce::Label loadLabel;

    // The right-click menu of an app switch's button: learn a note or controller for it, forget it.
    static juce::PopupMenu switchMenu (LiveRig& rig, AppSwitch appSwitch, juce::Component* guard);
    // The options menu's items: Record, Panic and the Recording submenu. guard: the window.
    static void addMenuItems (juce::PopupMenu& menu, LiveRig& rig, juce::Component* guard,
                              std::unique_ptr<juce::FileChooser>& chooser);

private:
    LiveRig& rig;
    double lastTick = 0.0;
    float shownLoad = 0.0f;
    int loadTicks = 0;
    bool titleShown = false;

    void timerCallback() override;
};

} // namespace mv::app
