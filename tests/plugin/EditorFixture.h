#pragma once

// What the editor's tests share: a processor with its editor, the message loop run for a while, and
// the player's gestures made as the framework delivers them (mouse events, keys, typed text).

#include "MessageLoop.h"
#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace mvtest
{

using mv::MistvaleEditor;
using mv::MistvaleProcessor;

class EditorTest : public testing::Test
{
protected:
    void SetUp() override { openEditor(); }
    void TearDown() override { closeEditor(); }

    void openEditor()
    {
        auto* created = processor.createEditorIfNeeded();
        editor.reset (dynamic_cast<MistvaleEditor*> (created));
        ASSERT_NE (editor, nullptr) << "createEditor must make a MistvaleEditor";
    }

    void closeEditor()
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    MistvaleProcessor processor;
    std::unique_ptr<MistvaleEditor> editor;
};

// A mouse event at a point of the component, with the button held from where it went down.
inline juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::Point<float> down,
                                 juce::ModifierKeys modifiers, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, down, now, 1, dragged);
}

// Drags a knob from its middle, right and up by the given pixels (each counts towards the value),
// in steps as a mouse reports them, with the modifier keys held throughout.
inline void dragKnob (juce::Slider& knob, float pixels, juce::ModifierKeys held = {})
{
    const auto start = knob.getLocalBounds().toFloat().getCentre();
    const auto button = held.withFlags (juce::ModifierKeys::leftButtonModifier);
    knob.mouseDown (mouseAt (knob, start, start, button));
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i)
    {
        const float moved = pixels * (float) i / (float) steps;
        knob.mouseDrag (mouseAt (knob, start + juce::Point<float> (moved * 0.5f, -moved * 0.5f), start, button, true));
    }
    const auto end = start + juce::Point<float> (pixels * 0.5f, -pixels * 0.5f);
    knob.mouseUp (mouseAt (knob, end, start, held, true));
}

// The value box under a knob.
inline juce::Label& valueBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::runtime_error ("a knob without a value box");
}

// Types a value into a knob's value box and presses Return.
inline void typeInto (juce::Slider& knob, const juce::String& text)
{
    auto& box = valueBoxOf (knob);
    box.showEditor();
    if (auto* editor = box.getCurrentTextEditor())
        editor->setText (text, false);
    box.hideEditor (false);
}

inline void doubleClick (juce::Slider& knob)
{
    const auto middle = knob.getLocalBounds().toFloat().getCentre();
    knob.mouseDoubleClick (mouseAt (knob, middle, middle, juce::ModifierKeys::leftButtonModifier));
}

// Clicks a button as the mouse does, and waits for the click to arrive.
inline bool click (juce::Button& button)
{
    bool clicked = false;
    struct Watch : juce::Button::Listener
    {
        bool& flag;
        explicit Watch (bool& f) : flag (f) {}
        void buttonClicked (juce::Button*) override { flag = true; }
    } watch (clicked);
    button.addListener (&watch);
    button.triggerClick();
    const bool arrived = pumpUntil ([&] { return clicked; });
    button.removeListener (&watch);
    return arrived;
}

} // namespace mvtest
