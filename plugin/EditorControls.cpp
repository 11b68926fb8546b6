/*
 * Editor controls that pass the player's gestures on to an EditSession. KnobSlider brackets its
 * drags with beginEdit and endEdit, marks wheel and arrow-key moves as nudges, scales movement by
 * kFineFactor while Shift is down, and keeps a ValueBoxWatch on whichever value box the slider has
 * at the moment. ControlAttachment ties a combo box or a toggle to a parameter: it shows parameter
 * changes with followingParameter set, and records the player's picks through recordEdit.
 * PresetSelector builds its own popup, which ticks the loaded entry, reports every pick through
 * callbacks and adds preset actions numbered from kFirstActionId.
 */
#include "EditorControls.h"

#include "ControlHelp.h"

namespace mv
{

// Outlines the value box while the mouse is over it, and gives the knob the keyboard focus back
// when a typed value is done with (unless Tab has moved it on), so that the arrow keys and the
// editor's shortcuts keep working.
class KnobSlider::ValueBoxWatch : public juce::MouseListener, public juce::Label::Listener
{
public:
    explicit ValueBoxWatch (KnobSlider& knobToServe) : knob (knobToServe) {}
    void mouseEnter (const juce::MouseEvent&) override { knob.highlightValueBox (true); }
    void mouseExit (const juce::MouseEvent&) override { knob.highlightValueBox (false); }

    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override
    {
        // The focus is taken back later, once focus has settled. The SafePointer covers a knob
        // deleted in the meantime, and nothing happens if another component, reached with Tab, now
        // holds the focus.
        juce::MessageManager::callAsync ([safeKnob = juce::Component::SafePointer<KnobSlider> (&knob)] {
            if (safeKnob != nullptr && safeKnob->isShowing() && juce::Component::getCurrentlyFocusedComponent() == nullptr)
                safeKnob->grabKeyboardFocus();
        });
    }

private:
    KnobSlider& knob;
};

KnobSlider::KnobSlider (EditSession& sessionToRecordIn, const ParameterSpec& parameter)
    : session (sessionToRecordIn), spec (parameter), watch (std::make_unique<ValueBoxWatch> (*this))
{
    // The knob takes keyboard focus so that keyPressed receives the arrow keys.
    setWantsKeyboardFocus (true);
    watchValueBox();
}

KnobSlider::~KnobSlider()
{
    // watchedBox is null if the box was already deleted.
    if (watchedBox != nullptr)
    {
        watchedBox->removeMouseListener (watch.get());
        watchedBox->removeListener (watch.get());
    }
}

juce::String KnobSlider::getTooltip()
{
    return describeControl (spec, (float) getValue())
           + "\nDrag it (with Shift for fine steps), type into its value, or double-click it for the default.";
}

juce::Label* KnobSlider::valueBox() const
{
    // The first Label among the children is taken as the value box.
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

void KnobSlider::highlightValueBox (bool highlighted)
{
    if (auto* box = valueBox())
        box->setColour (juce::Label::outlineColourId,
                        highlighted ? findColour (juce::Slider::rotarySliderFillColourId).withAlpha (0.6f)
                                    : findColour (juce::Slider::textBoxOutlineColourId));
}

// The slider makes its value box anew whenever its look changes.
void KnobSlider::childrenChanged()
{
    juce::Slider::childrenChanged();
    watchValueBox();
}

void KnobSlider::watchValueBox()
{
    auto* box = valueBox();
    // When the box has been remade, the listeners move from the old box to the new one.
    if (box == watchedBox.getComponent())
        return;
    if (watchedBox != nullptr)
    {
        watchedBox->removeMouseListener (watch.get());
        watchedBox->removeListener (watch.get());
    }
    watchedBox = box;
    if (box != nullptr)
    {
        box->addMouseListener (watch.get(), false);
        box->addListener (watch.get());
        // The I-beam cursor shows that the box takes typing.
        box->setMouseCursor (juce::MouseCursor::IBeamCursor);
    }
}

void KnobSlider::valueChanged()
{
    // The value box has a tooltip of its own, which the slider sets only when it makes the box.
    if (auto* box = valueBox())
        box->setTooltip (getTooltip());
}

void KnobSlider::startedDragging() { session.beginEdit (spec.index); }

// The wheel and the arrow keys also pass through here, with nudging set, so those steps are
// recorded as nudges.
void KnobSlider::stoppedDragging() { session.endEdit (spec.index, nudging); }

void KnobSlider::mouseDown (const juce::MouseEvent& event)
{
    // Both positions restart at the press, so each drag begins where the mouse really is.
    lastMouse = followedMouse = event.position;
    juce::Slider::mouseDown (event);
}

void KnobSlider::mouseDrag (const juce::MouseEvent& event)
{
    // The slider measures a drag from where it began, so it is handed a position that moves as the
    // mouse does, a tenth as far while Shift is held: pressing or releasing Shift never jumps.
    followedMouse += (event.position - lastMouse) * (float) (event.mods.isShiftDown() ? kFineFactor : 1.0);
    lastMouse = event.position;
    juce::Slider::mouseDrag (event.withNewPosition (followedMouse));
}

void KnobSlider::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    auto turned = wheel;
    if (event.mods.isShiftDown())
    {
        turned.deltaX *= (float) kFineFactor;
        turned.deltaY *= (float) kFineFactor;
    }
    // The flag holds only while the wheel move runs, so the edit it ends is recorded as a nudge.
    const juce::ScopedValueSetter<bool> asNudge (nudging, true);
    juce::Slider::mouseWheelMove (event, turned);
}

bool KnobSlider::keyPressed (const juce::KeyPress& key)
{
    int direction = 0;
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
        direction = 1;
    else if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
        direction = -1;

    const auto modifiers = key.getModifiers();
    // Keys other than the arrows, arrows with modifiers other than Shift, and a disabled knob all
    // go to the slider itself, which keeps the editor's shortcuts working.
    if (direction == 0 || ! isEnabled()
        || modifiers.withoutFlags (juce::ModifierKeys::shiftModifier).isAnyModifierKeyDown())
        return juce::Slider::keyPressed (key);

    const double now = getValue();
    // The travel is a share of the knob's whole length, made finer while Shift is down.
    const double travel = direction * kKeyStep * (modifiers.isShiftDown() ? kFineFactor : 1.0);

    const juce::ScopedValueSetter<bool> asNudge (nudging, true);
    // Brackets the change with the slider's drag notifications, so the session records it as one
    // nudge step.
    const ScopedDragNotification gesture (*this);
    // The new position stays within the knob's range.
    setValue (proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (now) + travel)),
              juce::sendNotificationSync);
    // A move smaller than the parameter's step snaps back to where it was: then it takes one step.
    if (getValue() == now)
        setValue (now + direction * getInterval(), juce::sendNotificationSync);
    return true;
}

//==============================================================================
juce::String ChoiceBox::getTooltip() { return describeControl (spec, (float) getSelectedItemIndex()); }

juce::String SwitchButton::getTooltip() { return describeControl (spec, getToggleState() ? 1.0f : 0.0f); }

//==============================================================================
ControlAttachment::ControlAttachment (juce::AudioProcessorValueTreeState& parameters, EditSession& sessionToRecordIn,
                                      const ParameterSpec& spec, juce::ComboBox& boxToControl)
    : ControlAttachment (parameters, sessionToRecordIn, spec, &boxToControl, nullptr)
{
}

ControlAttachment::ControlAttachment (juce::AudioProcessorValueTreeState& parameters, EditSession& sessionToRecordIn,
                                      const ParameterSpec& spec, juce::Button& toggleToControl)
    : ControlAttachment (parameters, sessionToRecordIn, spec, nullptr, &toggleToControl)
{
}

// Exactly one of box and toggle is set. The attachment shows each parameter change through show.
ControlAttachment::ControlAttachment (juce::AudioProcessorValueTreeState& parameters, EditSession& sessionToRecordIn,
                                      const ParameterSpec& spec, juce::ComboBox* boxToControl,
                                      juce::Button* toggleToControl)
    : box (boxToControl),
      toggle (toggleToControl),
      session (sessionToRecordIn),
      index (spec.index),
      attachment (*parameters.getParameter (spec.id), [this] (float value) { show (value); }, nullptr)
{
    // The current value is shown before the listener is added.
    attachment.sendInitialUpdate();
    if (box != nullptr)
        box->addListener (this);
    else
        toggle->addListener (this);
}

ControlAttachment::~ControlAttachment()
{
    if (box != nullptr)
        box->removeListener (this);
    else
        toggle->removeListener (this);
}

void ControlAttachment::show (float value)
{
    // The control tells its listeners of the change; it is the parameter's, not the player's.
    const juce::ScopedValueSetter<bool> following (followingParameter, true);
    // A choice's value is rounded to an item index; a switch is on from 0.5 up.
    if (box != nullptr)
        box->setSelectedItemIndex (juce::roundToInt (value), juce::sendNotificationSync);
    else
        toggle->setToggleState (value >= 0.5f, juce::sendNotificationSync);
}

void ControlAttachment::choose (float value)
{
    // Changes that show itself makes are not recorded. A pick becomes one host gesture and one
    // session step.
    if (! followingParameter)
        session.recordEdit (index, [this, value] { attachment.setValueAsCompleteGesture (value); });
}

//==============================================================================
void PresetSelector::showLoaded (int entry, bool changed)
{
    // An entry the box has no item for counts as none loaded, and the box is cleared.
    loadedEntry = entry >= 0 && entry < getNumItems() ? entry : -1;
    if (loadedEntry < 0)
    {
        setSelectedId (0, juce::dontSendNotification);
        return;
    }

    if (! changed)
    {
        // Item ids are entry indices plus 1, as id 0 means no selection.
        setSelectedId (loadedEntry + 1, juce::dontSendNotification);
        return;
    }

    // A text that names no entry leaves none selected; the menu still ticks the loaded one.
    const auto text = getItemText (loadedEntry) + " *";
    // The text is set only when it differs from the current one.
    if (getText() != text)
        setText (text, juce::dontSendNotification);
}

juce::PopupMenu PresetSelector::menuToShow()
{
    // onOpen runs before the items are copied, so the menu shows the items as they are once it
    // returns.
    if (onOpen)
        onOpen();

    // The framework's box only reports a pick that changes the selection, and while the sound is
    // changed nothing is selected; this menu reports every pick and ticks the loaded entry.
    auto menu = *getRootMenu();
    for (juce::PopupMenu::MenuItemIterator item (menu, true); item.next();)
        if (item.getItem().itemID != 0)
            item.getItem().isTicked = item.getItem().itemID == loadedEntry + 1;

    // Rename and Delete are offered only for a loaded user preset, and only when an isUserPreset
    // callback is set.
    const bool userPresetLoaded = loadedEntry >= 0 && isUserPreset && isUserPreset (loadedEntry);
    menu.addSeparator();
    menu.addItem (kFirstActionId + (int) Action::save, juce::String (juce::CharPointer_UTF8 ("Save preset\xe2\x80\xa6")));
    menu.addItem (kFirstActionId + (int) Action::rename, juce::String (juce::CharPointer_UTF8 ("Rename\xe2\x80\xa6")),
                  userPresetLoaded);
    menu.addItem (kFirstActionId + (int) Action::remove, juce::String (juce::CharPointer_UTF8 ("Delete\xe2\x80\xa6")),
                  userPresetLoaded);
    menu.addItem (kFirstActionId + (int) Action::import, juce::String (juce::CharPointer_UTF8 ("Import\xe2\x80\xa6")));
    menu.addItem (kFirstActionId + (int) Action::exportFile,
                  juce::String (juce::CharPointer_UTF8 ("Export\xe2\x80\xa6")));
    return menu;
}

void PresetSelector::pick (int menuResult)
{
    // Results from kFirstActionId up are actions, 0 means the menu was dismissed, and any other
    // result is an entry index plus 1.
    if (menuResult >= kFirstActionId)
    {
        if (onAction)
            onAction ((Action) (menuResult - kFirstActionId));
    }
    else if (menuResult > 0 && onPick)
        onPick (menuResult - 1);
}

void PresetSelector::showPopup()
{
    auto menu = menuToShow();

    juce::PopupMenu::Options options;
    // The look-and-feel builds the options from the box's text label; without a label the default
    // options are used.
    for (auto* child : getChildren())
        if (auto* text = dynamic_cast<juce::Label*> (child))
            options = getLookAndFeel().getOptionsForComboBoxPopupMenu (*this, *text);
    // With no entry loaded this passes 0, which is no item.
    options = options.withTargetComponent (this)
                  .withInitiallySelectedItem (loadedEntry + 1)
                  .withItemThatMustBeVisible (loadedEntry + 1);

    menu.setLookAndFeel (&getLookAndFeel());
    menu.showMenuAsync (options, juce::ModalCallbackFunction::forComponent (
                                     +[] (int result, PresetSelector* selector) {
                                         // The callback is given null if the selector was deleted
                                         // while the menu was open.
                                         if (selector == nullptr)
                                             return;
                                         selector->hidePopup();
                                         selector->pick (result);
                                     },
                                     this));
}

} // namespace mv
