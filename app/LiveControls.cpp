/*
 * Builds the live-play controls around a LiveRig. LiveTitleBar adds the bypass, tap and tempo
 * widgets to the window, owns the StudioControls between them, and polls the rig ten times a
 * second through refresh, so changes made elsewhere (MIDI, menus) show up. LearnOverlay lies as an
 * always-on-top child of the current editor, lets everything but right-clicks on bound controls
 * through, and shows menuFor's popup. Every menu action is wrapped by guarded, so a menu shown
 * asynchronously does nothing once its guard component is gone.
 */
#include "LiveControls.h"

#include "Parameters.h"

namespace mv::app
{
namespace
{
const juce::String kEllipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
const juce::String kDot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));
const juce::Colour kBypassOn { 0xFFE0A030 };

// Runs action with the rig only while guard (the window) still exists.
std::function<void()> guarded (juce::Component* guard, LiveRig& rig, std::function<void (LiveRig&)> action)
{
    // The guard is held as a SafePointer, which turns null when its component is deleted; a
    // nullptr guard means the action never runs.
    return [safe = juce::Component::SafePointer<juce::Component> (guard), s = &rig, action] {
        if (safe != nullptr)
            action (*s);
    };
}
} // namespace

//==============================================================================
LiveTitleBar::LiveTitleBar (juce::Component& window, LiveRig& rigToShow,
                            std::function<void (const juce::String&)> titleSetter)
    : rig (rigToShow), setTitle (std::move (titleSetter))
{
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, kBypassOn);
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
    bypassButton.setTooltip ("Let the input through unchanged, to compare");
    // Clicking toggles the state first, so onClick forwards the new state.
    bypassButton.onClick = [this] { rig.setBypassed (bypassButton.getToggleState()); };

    tapButton.setTooltip ("Tap the tempo (the app follows its own tempo from then on)");
    // The tap counts at the press, not at the release.
    tapButton.setTriggeredOnMouseDown (true);
    tapButton.onClick = [this] {
        rig.tap();
        // Shows the new tempo at once instead of at the next timer tick.
        refresh();
    };

    tempoLabel.setJustificationType (juce::Justification::centredLeft);
    // Editable on double-click only; losing focus keeps what was typed.
    tempoLabel.setEditable (false, true, false);
    tempoLabel.setTooltip ("The tempo the delay and scan follow; double-click to type one (20-300 BPM)");
    tempoLabel.onEditorShow = [this] {
        if (auto* editor = tempoLabel.getCurrentTextEditor())
        {
            // At most six characters, digits and a point; the editor starts with the current
            // tempo, selected.
            editor->setInputRestrictions (6, "0123456789.");
            editor->setText (juce::String (rig.currentTempo(), 1), false);
            editor->selectAll();
        }
    };
    tempoLabel.onTextChange = [this] {
        rig.setOwnTempo (tempoLabel.getText());
        // Shows the tempo the rig ended up with after taking the typed text.
        refresh();
    };

    window.addAndMakeVisible (bypassButton);
    window.addAndMakeVisible (tapButton);
    window.addAndMakeVisible (tempoLabel);
    studio = std::make_unique<StudioControls> (window, rig, bypassButton);
    refresh();
    // Ten refreshes a second keep the controls in step with the rig.
    startTimerHz (10);
}

LiveTitleBar::~LiveTitleBar() { stopTimer(); }

void LiveTitleBar::place (int left, int right, int top, int height)
{
    // The tap sits 4 pixels left of the tempo; the studio controls run from 4 pixels past the
    // bypass switch to 4 pixels before the tap.
    bypassButton.setBounds (left, top, 64, height);
    tempoLabel.setBounds (right - 160, top, 160, height);
    tapButton.setBounds (right - 160 - 44, top, 40, height);
    studio->place (left + 68, right - 160 - 48, top, height);
}

void LiveTitleBar::editTempo() { tempoLabel.showEditor(); }

void LiveTitleBar::refresh()
{
    bypassButton.setToggleState (rig.isBypassed(), juce::dontSendNotification);

    // Skipped while the user types, so the timer does not overwrite the editor's text.
    if (! tempoLabel.isBeingEdited())
    {
        auto text = juce::String (rig.currentTempo(), 1) + " BPM";
        switch (rig.getTempoSource())
        {
            case TempoSource::own: text += kDot + "own"; break;
            // Without a tempo from the source, the label says so instead of naming it.
            case TempoSource::jack: text += rig.sourceHasTempo() ? kDot + "JACK" : kDot + "no JACK tempo"; break;
            case TempoSource::midiClock: text += rig.sourceHasTempo() ? kDot + "MIDI clock" : kDot + "no clock"; break;
            case TempoSource::none: break;
        }
        tempoLabel.setText (text, juce::dontSendNotification);
    }

    const auto learning = rig.learningText();
    // The title and the studio controls are told only when the learning text changes; empty text
    // gives the usual title.
    if (learning != shownTitle)
    {
        shownTitle = learning;
        setTitle (learning);
        studio->showTitle (learning.isNotEmpty());
    }
}

//==============================================================================
LearnOverlay::LearnOverlay (LiveRig& rigToUse) : rig (rigToUse)
{
    setAlwaysOnTop (true);
    // The overlay itself takes clicks; it has no children that would.
    setInterceptsMouseClicks (true, false);
}

LearnOverlay::~LearnOverlay() { attachTo (nullptr); }

void LearnOverlay::attachTo (juce::Component* newEditor)
{
    // Leaves the previous editor first; the SafePointer is null if that editor was already
    // deleted.
    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        editor->removeChildComponent (this);
    }
    editor = newEditor;
    if (newEditor != nullptr)
    {
        newEditor->addAndMakeVisible (this);
        newEditor->addComponentListener (this);
        // Covers the whole editor; componentMovedOrResized keeps it so.
        setBounds (newEditor->getLocalBounds());
    }
}

void LearnOverlay::componentMovedOrResized (juce::Component& component, bool, bool)
{
    setBounds (component.getLocalBounds());
}

void LearnOverlay::componentBeingDeleted (juce::Component&) { editor = nullptr; }

int LearnOverlay::parameterAt (juce::Component* component, const juce::StringArray& ids)
{
    // Walks up from the hit component, so a child inside a control resolves to that control's
    // parameter; -1 when nothing on the way, or a null component, has a listed ID.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (const int index = ids.indexOf (c->getComponentID()); index >= 0)
            return index;
    return -1;
}

bool LearnOverlay::hitTest (int x, int y)
{
    // Only a right-click on a control: the mouse otherwise goes to the editor as if this were not there.
    if (probing || editor == nullptr || ! juce::ModifierKeys::currentModifiers.isPopupMenu())
        return false;
    // getComponentAt on the editor asks this overlay's hitTest too; with probing set it answers
    // false, so the probe finds the control beneath instead of recursing.
    const juce::ScopedValueSetter<bool> probe (probing, true);
    return parameterAt (editor->getComponentAt (x, y), rig.parameterIds()) >= 0;
}

void LearnOverlay::mouseDown (const juce::MouseEvent& event)
{
    if (editor == nullptr)
        return;
    int parameter;
    {
        // The same probe as in hitTest, to find the control under the click.
        const juce::ScopedValueSetter<bool> probe (probing, true);
        parameter = parameterAt (editor->getComponentAt (event.getPosition()), rig.parameterIds());
    }
    if (parameter >= 0)
        menuFor (rig, parameter, this).showMenuAsync (juce::PopupMenu::Options().withMousePosition());
}

juce::PopupMenu LearnOverlay::menuFor (LiveRig& rig, int parameter, juce::Component* guard)
{
    const auto mappings = rig.getMidi().mappings();
    const MidiMapping* current = nullptr;
    // If several non-freeze mappings point at the parameter, the last one is shown.
    for (const auto& m : mappings)
        if (m.freeze == FreezeAction::none && m.parameter == parameter)
            current = &m;

    juce::PopupMenu menu;
    const auto target = rig.getMidi().learnTarget();
    // While this very parameter is being learned, the first item cancels instead.
    if (rig.getMidi().isLearning() && target.freeze == FreezeAction::none && target.parameter == parameter)
        menu.addItem ("Cancel learning", guarded (guard, rig, [] (LiveRig& s) { s.getMidi().cancelLearn(); }));
    else
        menu.addItem ("Learn MIDI" + kEllipsis,
                      guarded (guard, rig, [parameter] (LiveRig& s) { s.learn ({ parameter, FreezeAction::none }); }));

    // Disabled when the parameter has no mapping; otherwise names the current source.
    menu.addItem (current != nullptr ? "Forget MIDI (" + current->describeSource() + ")" : juce::String ("Forget MIDI"),
                  current != nullptr, false,
                  guarded (guard, rig, [parameter] (LiveRig& s) { s.forgetParameter (parameter); }));

    if (parameter == (int) ParameterIndex::freezeMode)
    {
        juce::PopupMenu switches;
        bool anySwitch = false;
        // One learn item per freeze action, each naming the sources already mapped to it; any such
        // mapping enables the forget item.
        for (auto action : kFreezeActions)
        {
            juce::String text = "Learn: " + describe (action);
            for (const auto& m : mappings)
                if (m.freeze == action)
                {
                    text += " (now " + m.describeSource() + ")";
                    anySwitch = true;
                }
            switches.addItem (text + kEllipsis,
                              guarded (guard, rig, [action] (LiveRig& s) { s.learn ({ -1, action }); }));
        }
        switches.addSeparator();
        switches.addItem ("Forget freeze switches", anySwitch, false,
                          guarded (guard, rig, [] (LiveRig& s) { s.forgetFreeze(); }));
        menu.addSubMenu ("Freeze switch (note or controller)", switches);
    }

    menu.addSeparator();
    // Disabled when there are no mappings.
    menu.addItem ("Clear all MIDI mappings", ! mappings.empty(), false,
                  guarded (guard, rig, [] (LiveRig& s) { s.clearMappings(); }));
    return menu;
}

//==============================================================================
void addLiveItems (juce::PopupMenu& menu, LiveRig& rig, juce::Component* guard, std::function<void()> editTempo)
{
    // Ticked while bypassed; choosing it flips the state.
    menu.addItem ("Bypass", true, rig.isBypassed(),
                  guarded (guard, rig, [] (LiveRig& s) { s.setBypassed (! s.isBypassed()); }));

    const auto source = rig.getTempoSource();
    juce::PopupMenu tempo;
    tempo.addItem ("None (120 BPM)", true, source == TempoSource::none,
                   guarded (guard, rig, [] (LiveRig& s) { s.setTempoSource (TempoSource::none); }));
    tempo.addItem ("Own tempo: " + juce::String (rig.getOwnTempo(), 1) + " BPM", true, source == TempoSource::own,
                   guarded (guard, rig, [] (LiveRig& s) { s.setTempoSource (TempoSource::own); }));
    // The editor opens through the guard, so only while the window exists.
    tempo.addItem ("Type a tempo" + kEllipsis, guarded (guard, rig, [editTempo] (LiveRig&) { editTempo(); }));
    tempo.addSeparator();
    tempo.addItem (rig.isOnJack() ? juce::String ("JACK transport")
                                  : juce::String ("JACK transport (when the app runs on JACK)"),
                   true, source == TempoSource::jack,
                   guarded (guard, rig, [] (LiveRig& s) { s.setTempoSource (TempoSource::jack); }));

    juce::PopupMenu clock;
    // One item per clock input, ticked only when MIDI clock is the source and that input is
    // chosen; choosing one sets the input before switching the source.
    for (const auto& input : rig.clockInputs())
        clock.addItem (input.name, true, source == TempoSource::midiClock && rig.getClockInput() == input.identifier,
                       guarded (guard, rig, [id = input.identifier] (LiveRig& s) {
                           s.setClockInput (id);
                           s.setTempoSource (TempoSource::midiClock);
                       }));
    // With no inputs, a disabled placeholder keeps the submenu from being empty.
    if (clock.getNumItems() == 0)
        clock.addItem ("No MIDI inputs", false, false, nullptr);
    // The submenu itself is ticked while MIDI clock is the source.
    tempo.addSubMenu ("MIDI clock from", clock, true, nullptr, source == TempoSource::midiClock);
    menu.addSubMenu ("Tempo", tempo);

    menu.addItem ("Clear all MIDI mappings", ! rig.getMidi().mappings().empty(), false,
                  guarded (guard, rig, [] (LiveRig& s) { s.clearMappings(); }));
}

} // namespace mv::app
