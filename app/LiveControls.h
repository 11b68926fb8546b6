#pragma once

// The app window's controls for playing live: in the title bar a bypass switch, a tap button and
// the tempo (double-click to type one); over the editor, the right-click menu that learns MIDI for
// a control; the options menu's tempo, bypass and MIDI items.

#include "LiveRig.h"
#include "StudioControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace mv::app
{

class LiveTitleBar : private juce::Timer
{
public:
    // Adds its controls to the window; setTitle shows what learning waits for (empty: the usual title).
    LiveTitleBar (juce::Component& window, LiveRig& rig, std::function<void (const juce::String&)> setTitle);
    ~LiveTitleBar() override;

    // Places the bypass switch from left, and tap and tempo so that they end at right, in the
    // title bar's height.
    void place (int left, int right, int top, int height);
    void editTempo();
    void refresh();

    SwitchButton bypassButton { "Bypass" };
    juce::TextButton tapButton { "Tap" };
    juce::Label tempoLabel;
    // Panic, the record switch, the meters and the load, between the bypass and the tap.
    std::unique_ptr<StudioControls> studio;

private:
    LiveRig& rig;
    std::function<void (const juce::String&)> setTitle;
    juce::String shownTitle;

    void timerCallback() override { refresh(); }
};

// Lies over the editor and takes only right-clicks (everything else reaches the controls below):
// a right-click on a control bound to a parameter opens its MIDI menu.
class LearnOverlay : public juce::Component, private juce::ComponentListener
{
public:
    explicit LearnOverlay (LiveRig& rig);
    ~LearnOverlay() override;

    // Lays the overlay over this editor (nullptr: none); again for every new editor.
    void attachTo (juce::Component* editor);

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;

    // The parameter a control of the editor stands for: the component's ID, or its parent's.
    static int parameterAt (juce::Component* component, const juce::StringArray& ids);
    // The menu for a parameter's control (the freeze's has the switch items too).
    static juce::PopupMenu menuFor (LiveRig& rig, int parameter, juce::Component* guard);

private:
    LiveRig& rig;
    juce::Component::SafePointer<juce::Component> editor;
    bool probing = false;

    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentBeingDeleted (juce::Component&) override;
};

// The options menu's items: Bypass, the Tempo submenu and the MIDI mappings. guard: the window,
// which the items check before they act. editTempo opens the tempo for typing.
void addLiveItems (juce::PopupMenu& menu, LiveRig& rig, juce::Component* guard, std::function<void()> editTempo);

} // namespace mv::app
