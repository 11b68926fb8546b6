// The edit session through the editor: undo and redo of the player's gestures, A/B, the preset
// selector's reload and mark, and what automation and MIDI controllers do to none of it.

#include "EditorFixture.h"

#include <thread>

using mv::MistvaleProcessor;

namespace
{
using Slot = mv::EditSession::Slot;
using mvtest::click;
using mvtest::pumpMessages;

// Automation as a host plays it: the value set and the listeners told, with no gesture.
void automate (MistvaleProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValue (parameter->convertTo0to1 (value));
    parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

// A MIDI controller as the app moves one: a gesture around the value, from a thread of its own.
void moveByController (MistvaleProcessor& processor, const char* id, float value)
{
    std::thread controller ([&processor, id, value] {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    });
    controller.join();
}

const juce::KeyPress kUndo ('z', juce::ModifierKeys::commandModifier, 0);
const juce::KeyPress kRedo ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0);
const juce::KeyPress kRedoToo ('y', juce::ModifierKeys::commandModifier, 0);

class EditSessionTest : public mvtest::EditorTest
{
protected:
    mv::EditSession& session() { return processor.editSession; }
    juce::MemoryBlock state() { return mvtest::savedState (processor); }
    float value (const char* id) { return mvtest::getParameter (processor, id); }

    int undoAll()
    {
        int steps = 0;
        while (session().undo())
            ++steps;
        return steps;
    }
};
} // namespace

TEST_F (EditSessionTest, UndoAndRedoWalkThroughEveryGestureToTheSameBytes)
{
    auto& e = *editor;
    struct Gesture
    {
        const char* name;
        std::function<void()> make;
    };
    // clang-format off
    const Gesture gestures[] = {
        { "drag Mix", [&] { mvtest::dragKnob (e.mixKnob->slider, 60.0f); } },
        { "type a grain size", [&] { mvtest::typeInto (e.grainSizeKnob->slider, "250"); } },
        { "double-click Mix back to its default", [&] { mvtest::doubleClick (e.mixKnob->slider); } },
        { "choose Spectral", [&] { e.freezeModeCombo->box.setSelectedId (3, juce::sendNotificationSync); } },
        { "click Ping", [&] { ASSERT_TRUE (click (e.delayPingToggle)); } },
        { "load Glitch Stutter", [&] { e.presetBox.onPick (mv::findPreset ("Glitch Stutter")); } },
        { "switch to B", [&] { ASSERT_TRUE (click (e.slotBButton)); } },
        { "drag Output on B", [&] { mvtest::dragKnob (e.outGainKnob->slider, -40.0f); } },
        { "three arrow presses on Pitch", [&] {
              for (int i = 0; i < 3; ++i)
                  ASSERT_TRUE (e.pitchKnob->slider.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
              EXPECT_FLOAT_EQ (value ("pitch"), 3.0f) << "each press moves Pitch one semitone";
          } },
        { "switch back to A", [&] { ASSERT_TRUE (click (e.slotAButton)); } },
        { "copy A to B", [&] { ASSERT_TRUE (click (e.copyAToBButton)); } },
        { "switch to B again", [&] { ASSERT_TRUE (click (e.slotBButton)); } },
    };
    // clang-format on

    std::vector<juce::MemoryBlock> states { state() };
    std::vector<Slot> slots { session().activeSlot() };
    for (const auto& gesture : gestures)
    {
        SCOPED_TRACE (gesture.name);
        gesture.make();
        states.push_back (state());
        slots.push_back (session().activeSlot());
    }
    ASSERT_NE (states.back(), states.front());
    EXPECT_NE (states[8], states[9]) << "on B, Output was dragged and Pitch moved";
    EXPECT_EQ (states[10], states[6]) << "switching back to A brings back A's sound";
    EXPECT_EQ (states[12], states[10]) << "after copying A to B, B sounds as A";

    // Back, one step per gesture, with Ctrl+Z and the button taking turns.
    for (size_t k = std::size (gestures); k > 0; --k)
    {
        SCOPED_TRACE (gestures[k - 1].name);
        ASSERT_TRUE (e.undoButton.isEnabled());
        if (k % 2 == 0)
            ASSERT_TRUE (e.keyPressed (kUndo));
        else
            ASSERT_TRUE (click (e.undoButton));
        EXPECT_EQ (state(), states[k - 1]);
        EXPECT_EQ (session().activeSlot(), slots[k - 1]);
    }
    EXPECT_FALSE (session().canUndo()) << "every gesture was one step, the arrow presses one together";
    EXPECT_FALSE (e.undoButton.isEnabled());
    EXPECT_EQ (e.mixKnob->slider.getValue(), value ("mix")) << "the knobs follow";

    // And forth again, with either redo key and the button.
    for (size_t k = 1; k <= std::size (gestures); ++k)
    {
        SCOPED_TRACE (gestures[k - 1].name);
        if (k % 3 == 0)
            ASSERT_TRUE (click (e.redoButton));
        else
            ASSERT_TRUE (e.keyPressed (k % 3 == 1 ? kRedo : kRedoToo));
        EXPECT_EQ (state(), states[k]);
        EXPECT_EQ (session().activeSlot(), slots[k]);
    }
    EXPECT_FALSE (session().canRedo());
    EXPECT_FALSE (e.redoButton.isEnabled());

    // A new step after undoing drops what could have been redone.
    ASSERT_TRUE (session().undo());
    mvtest::dragKnob (e.sprayKnob->slider, 30.0f);
    EXPECT_FALSE (session().canRedo());
}

TEST_F (EditSessionTest, AutomationAndControllersAreNeitherRecordedNorUndone)
{
    auto& e = *editor;
    mvtest::dragKnob (e.mixKnob->slider, 50.0f);
    const float mixAfter = value ("mix");
    ASSERT_NE (mixAfter, 0.5f);

    // Meanwhile the host automates a knob, a box and a switch, and a controller moves a knob. The
    // editor follows each of them on screen without taking them for the player's.
    automate (processor, "spray", 0.8f);
    automate (processor, "freezeMode", 1.0f);
    automate (processor, "delaySync", 1.0f);
    moveByController (processor, "density", 150.0f);
    ASSERT_TRUE (mvtest::pumpUntil ([&] {
        return e.freezeModeCombo->box.getSelectedId() == 2 && e.delaySyncToggle.getToggleState()
               && e.densityKnob->slider.getValue() == 150.0;
    }));
    EXPECT_TRUE (session().undoName().startsWith ("Mix: ")) << session().undoName();

    // One undo takes back the player's Mix and nothing else; there is nothing before it.
    ASSERT_TRUE (session().undo());
    EXPECT_EQ (value ("mix"), 0.5f);
    EXPECT_FLOAT_EQ (value ("spray"), 0.8f);
    EXPECT_EQ (value ("freezeMode"), 1.0f);
    EXPECT_EQ (value ("delaySync"), 1.0f);
    EXPECT_EQ (value ("density"), 150.0f);
    EXPECT_FALSE (session().canUndo());
    ASSERT_TRUE (session().redo());
    EXPECT_EQ (value ("mix"), mixAfter);
    EXPECT_FLOAT_EQ (value ("spray"), 0.8f);

    // Automation during a drag of another knob: the step holds the dragged knob alone.
    auto& feedback = e.delayFbKnob->slider;
    const auto middle = feedback.getLocalBounds().toFloat().getCentre();
    const auto held = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    feedback.mouseDown (mvtest::mouseAt (feedback, middle, middle, held));
    feedback.mouseDrag (mvtest::mouseAt (feedback, middle.translated (0.0f, -20.0f), middle, held, true));
    automate (processor, "revSize", 0.1f);
    feedback.mouseUp (mvtest::mouseAt (feedback, middle.translated (0.0f, -20.0f), middle, {}, true));
    ASSERT_NE (value ("delayFb"), 0.4f);
    ASSERT_TRUE (session().undo());
    EXPECT_FLOAT_EQ (value ("delayFb"), 0.4f);
    EXPECT_FLOAT_EQ (value ("revSize"), 0.1f);

    // An A/B switch puts back only the parameters in which the two sounds differed.
    ASSERT_TRUE (click (e.slotBButton));
    mvtest::dragKnob (e.revMixKnob->slider, 40.0f);
    const float revMixOnB = value ("revMix");
    ASSERT_TRUE (click (e.slotAButton));
    EXPECT_FLOAT_EQ (value ("revMix"), 0.4f);
    automate (processor, "position", 0.9f);
    ASSERT_TRUE (session().undo()); // the switch back to A
    EXPECT_EQ (value ("revMix"), revMixOnB);
    EXPECT_FLOAT_EQ (value ("position"), 0.9f);
    EXPECT_EQ (session().activeSlot(), Slot::b);
}

TEST_F (EditSessionTest, AAndBHoldTwoCompleteSoundsExactly)
{
    auto& e = *editor;
    // Sound A, then sound B, each parameter of B away from A's: set as a host would, unrecorded.
    auto setEvery = [this] (float normalised) {
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (normalised);
    };
    setEvery (0.2f);
    const auto soundA = state();
    const auto valuesA = session().currentSound();

    ASSERT_TRUE (click (e.slotBButton));
    EXPECT_EQ (state(), soundA) << "B starts as a copy of A";
    setEvery (0.9f);
    const auto soundB = state();
    const auto valuesB = session().currentSound();
    for (int i = 0; i < mv::kNumParameters; ++i)
        ASSERT_NE (valuesA[(size_t) i], valuesB[(size_t) i]) << mv::parameterTable()[(size_t) i].id;

    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (click (e.slotAButton));
        EXPECT_EQ (state(), soundA);
        EXPECT_EQ (session().currentSound(), valuesA);
        EXPECT_TRUE (e.slotAButton.getToggleState());
        EXPECT_FALSE (e.slotBButton.getToggleState());
        ASSERT_TRUE (click (e.slotBButton));
        EXPECT_EQ (state(), soundB);
        EXPECT_EQ (session().currentSound(), valuesB);
        EXPECT_TRUE (e.slotBButton.getToggleState());
    }

    // On B: copying A over B sounds A at once; copying B over A changes only the stored A.
    ASSERT_TRUE (click (e.copyAToBButton));
    EXPECT_EQ (state(), soundA);
    ASSERT_TRUE (session().undo());
    EXPECT_EQ (state(), soundB);
    ASSERT_TRUE (click (e.copyBToAButton));
    EXPECT_EQ (state(), soundB);
    ASSERT_TRUE (click (e.slotAButton));
    EXPECT_EQ (state(), soundB) << "A now holds B's sound";
    ASSERT_TRUE (session().undo());
    ASSERT_TRUE (session().undo());
    ASSERT_TRUE (click (e.slotAButton));
    EXPECT_EQ (state(), soundA) << "undoing the copy gave A its own sound back";

    // The saved state is the sound alone: A and B live in the instance, not in the state.
    MistvaleProcessor other;
    other.setStateInformation (soundA.getData(), (int) soundA.getSize());
    EXPECT_EQ (mvtest::savedState (other), soundA);
}

TEST_F (EditSessionTest, ThePresetShownLoadsAgainAndIsMarkedWhileTheSoundDiffers)
{
    auto& box = editor->presetBox;
    const auto fresh = state();
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getText(), "") << "the placeholder shows";

    const int pad = mv::findPreset ("Endless Shimmer Pad");
    box.onPick (pad);
    const auto loaded = state();
    EXPECT_EQ (box.getText(), "Endless Shimmer Pad");
    EXPECT_EQ (box.getSelectedId(), pad + 1);
    EXPECT_TRUE (session().undoName().contains ("Endless Shimmer Pad"));

    // The editor's timer shows what changed.
    mvtest::dragKnob (editor->mixKnob->slider, -30.0f);
    editor->refreshStatus();
    EXPECT_EQ (box.getText(), "Endless Shimmer Pad *");
    EXPECT_EQ (box.getLoadedEntry(), pad);

    // Automation that changes the sound marks it too; moved back, the mark goes.
    mvtest::doubleClick (editor->mixKnob->slider);
    automate (processor, "mix", 0.85f);
    editor->refreshStatus();
    EXPECT_EQ (box.getText(), "Endless Shimmer Pad");
    automate (processor, "revDamp", 0.9f);
    editor->refreshStatus();
    EXPECT_EQ (box.getText(), "Endless Shimmer Pad *");

    // Picking the entry shown loads it again, as one step.
    box.onPick (pad);
    EXPECT_EQ (state(), loaded);
    EXPECT_EQ (box.getText(), "Endless Shimmer Pad");
    ASSERT_TRUE (session().undo());
    editor->refreshStatus();
    EXPECT_EQ (box.getText(), "Endless Shimmer Pad *");
    EXPECT_FLOAT_EQ (value ("revDamp"), 0.9f);
    ASSERT_TRUE (session().undo()); // the double-click
    ASSERT_TRUE (session().undo()); // the drag
    ASSERT_TRUE (session().undo()); // the first load
    editor->refreshStatus();
    EXPECT_EQ (box.getText(), "");
    EXPECT_FALSE (session().canUndo());
    automate (processor, "revDamp", 0.5f);
    EXPECT_EQ (state(), fresh);

    // A change of the box's selection (its arrow keys) loads too.
    box.setSelectedId (mv::findPreset ("Frozen Spectra") + 1, juce::sendNotificationSync);
    EXPECT_EQ (value ("freezeMode"), 2.0f);
    EXPECT_EQ (box.getText(), "Frozen Spectra");

    // The session belongs to the instance: a new editor shows the loaded preset and undoes its load.
    closeEditor();
    openEditor();
    EXPECT_EQ (editor->presetBox.getText(), "Frozen Spectra");
    EXPECT_TRUE (editor->undoButton.isEnabled());
    ASSERT_TRUE (editor->keyPressed (kUndo));
    EXPECT_EQ (state(), fresh);
    EXPECT_EQ (editor->presetBox.getText(), "");
}

TEST_F (EditSessionTest, APresetLibrarysEntriesFollowTheFactoryOnes)
{
    // A library's entry lists every parameter; loading it sets them all, as one step.
    mv::PresetEntry mine { "My Drone", {}, {}, {} };
    for (const auto& spec : mv::parameterTable())
        mine.values.emplace_back (spec.id, spec.kind == mv::ParameterKind::floating ? spec.max : spec.min);
    session().setLibraryPresets ({ mine });
    editor->refreshStatus();

    auto& box = editor->presetBox;
    const int factory = (int) mv::presets().size();
    ASSERT_EQ (box.getNumItems(), factory + 1);
    EXPECT_EQ (box.getItemText (factory), "My Drone");

    const auto before = state();
    box.onPick (factory);
    for (const auto& spec : mv::parameterTable())
        EXPECT_EQ (value (spec.id), spec.kind == mv::ParameterKind::floating ? spec.max : spec.min) << spec.id;
    EXPECT_EQ (box.getText(), "My Drone");
    ASSERT_TRUE (session().undo());
    EXPECT_EQ (state(), before);

    // Replacing the library keeps the factory presets.
    session().setLibraryPresets ({});
    editor->refreshStatus();
    EXPECT_EQ (box.getNumItems(), factory);
}

TEST_F (EditSessionTest, TheHistoryKeepsItsNewestStepsAndNudgesInARowMakeOne)
{
    // Steps made as the controls make them, alternating between two knobs so none joins another.
    constexpr int kept = mv::EditSession::kHistorySteps;
    static_assert (kept >= 100);
    for (int i = 0; i < kept + 25; ++i)
    {
        const auto* id = i % 2 == 0 ? "mix" : "spray";
        const auto index = (mv::ParameterIndex) mv::findParameter (id);
        session().recordEdit (index, [&] { mvtest::setParameter (processor, id, (float) (i % 100) / 100.0f); });
    }
    EXPECT_EQ (undoAll(), kept);

    // Arrow keys and the wheel on one knob make one step until another step comes between.
    auto& knob = editor->revDecayKnob->slider;
    const auto up = juce::KeyPress (juce::KeyPress::upKey);
    const auto middle = knob.getLocalBounds().toFloat().getCentre();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.1f;
    const float start = value ("revDecay");
    knob.keyPressed (up);
    knob.mouseWheelMove (mvtest::mouseAt (knob, middle, middle, {}), wheel);
    knob.keyPressed (up);
    mvtest::dragKnob (editor->mixKnob->slider, 10.0f);
    knob.keyPressed (up);
    EXPECT_EQ (undoAll(), 3);
    EXPECT_EQ (value ("revDecay"), start);
}
