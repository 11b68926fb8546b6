/*
 * Builds the editor and keeps it current: a visualizer that reads the processor's atomics, knobs,
 * boxes and switches bound to parameters, A/B compare and undo/redo working on the shared edit
 * session, and a preset selector and buttons that drive preset actions, which ask the player
 * through Dialogs. Every control sits in a layout component of fixed design size, which a
 * transform scales to the editor's size; the scale is stored on the processor for the next editor.
 * A 33 ms timer repaints the visualizer and runs refreshStatus, which rebuilds the preset list
 * when its version changes and updates tooltips, toggles, enabled states and the focus ring.
 */
#include "PluginEditor.h"

#include "EditorFonts.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace mv
{

namespace
{
const juce::Colour kBg { 0xFF14171C };
const juce::Colour kPanel { 0xFF0E1014 };
const juce::Colour kAccent { 0xFF36D1C4 };
const juce::Colour kGrain { 0xFFE85AD0 };
const juce::Colour kText { 0xFF8A93A0 };
const juce::Colour kDim { 0xFF262B33 };
} // namespace

//==============================================================================
Visualizer::Visualizer (MistvaleProcessor& processorToShow) : processorRef (processorToShow) {}

Visualizer::~Visualizer() = default;

// Draws the panel, waveform, grain dots, a level meter on the right edge, the grain count and a
// frozen marker, each value read by one atomic load.
void Visualizer::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (kPanel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (kDim);
    // The outline is inset half a pixel so the 1-pixel stroke falls on whole pixels; jmax keeps
    // the size from going negative on a tiny component.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 8.0f, 1.0f);

    const float x0 = 10.0f;
    const float y0 = 10.0f;
    // The plot is the panel less a 10-pixel margin on every side.
    const float pw = juce::jmax (w - 20.0f, 0.0f);
    const float ph = juce::jmax (h - 20.0f, 0.0f);
    const float mid = y0 + ph * 0.5f;

    // Full scale reaches 0.42 of the plot height, leaving room above and below for the dots' spread.
    juce::Path wave;
    const int numPoints = (int) processorRef.waveform.size();
    for (int k = 0; k < numPoints; ++k)
    {
        // Samples beyond full scale are clamped, so the line never leaves the plot.
        const float v = juce::jlimit (-1.0f, 1.0f, processorRef.waveform[(size_t) k].load());
        // Points spread evenly from x0 to x0 + pw; with 5 points, point 2 lands at x0 + pw / 2.
        const float x = x0 + ((float) k / (float) (numPoints - 1)) * pw;
        // Positive samples go up: v = 1 draws at mid - 0.42 * ph, v = -1 as far below.
        const float y = mid - ph * v * 0.42f;
        if (k == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }
    g.setColour (kAccent.withAlpha ((juce::uint8) 0xD9));
    g.strokePath (wave, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // A dot's height is a fixed pseudo-random place per slot: it carries no data, it only keeps
    // the dots from piling up on one line.
    for (int i = 0; i < (int) processorRef.grainPositions.size(); ++i)
    {
        const float p = processorRef.grainPositions[(size_t) i].load();
        // Positions at or below 0.0001 are skipped, so a slot left at zero draws no dot.
        if (p <= 0.0001f)
            continue;

        g.setColour (kGrain.withAlpha ((juce::uint8) 0xB2));
        const float s = std::sin ((float) i * 12.9898f) * 43758.5453f;
        // The absolute fraction keeps f in [0, 1) also when the sine is negative.
        const float f = std::abs (s - std::trunc (s));
        // The position, 0 to 1, places the dot across the plot; f places it down the plot.
        const float cx = x0 + p * pw;
        const float cy = y0 + f * ph;
        g.fillEllipse (cx - 2.5f, cy - 2.5f, 5.0f, 5.0f);
    }

    // The fill grows up from 4 pixels above the bottom: on a 100-pixel panel the track is 92 high,
    // and level 0.5 fills 46 of it.
    const float level = juce::jlimit (0.0f, 1.0f, processorRef.peakLevel.load());
    const float trackHeight = juce::jmax (h - 8.0f, 0.0f);
    g.setColour (kDim);
    g.fillRoundedRectangle (w - 8.0f, 4.0f, 4.0f, trackHeight, 2.0f);
    const float bottom = h - 4.0f;
    const float top = bottom - (h - 8.0f) * level;
    g.setColour (kAccent);
    g.fillRoundedRectangle (w - 8.0f, top, 4.0f, juce::jmax (bottom - top, 0.0f), 2.0f);

    g.setFont (mv::editorFont (11.0f));
    g.setColour (kText);
    g.drawText (juce::String (processorRef.activeGrains.load()) + " grains",
                juce::Rectangle<int> (10, getHeight() - 18, 120, 14), juce::Justification::left, true);

    // The marker sits at the plot's top left, over the waveform.
    if (processorRef.frozen.load())
    {
        g.setColour (kGrain);
        g.setFont (mv::editorFont (12.0f, mv::FontStyle::bold));
        g.drawText ("FROZEN", juce::Rectangle<int> (10, 10, 80, 16), juce::Justification::left, true);
    }
}

//==============================================================================
// Each answer arrives only while the editor lives: a dialog still open when the editor closes is
// closed with it, and its answer dropped.
class MistvaleEditor::Dialogs : public mv::PresetActions::Prompter
{
public:
    // The editor is held through a SafePointer, which becomes null when the editor is deleted;
    // every callback checks it before answering.
    explicit Dialogs (MistvaleEditor& editorToServe) : editor (&editorToServe) {}

    // Only one name dialog exists at a time: a new request replaces window, and the old dialog's
    // callback then finds window no longer pointing at it and drops its answer.
    void askName (const juce::String& title, const mv::PresetActions::NameAndCategory& suggestion, bool withCategory,
                  std::function<void (std::optional<mv::PresetActions::NameAndCategory>)> answer) override
    {
        window = std::make_unique<juce::AlertWindow> (title, juce::String(), juce::MessageBoxIconType::NoIcon,
                                                      editor.getComponent());
        window->addTextEditor ("name", suggestion.name, "Name");
        if (withCategory)
            window->addTextEditor ("category", suggestion.category, "Category (optional; a / makes sub-categories)");
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        // The raw pointer lets the callback tell its own window from a later one without owning
        // it.
        auto* shown = window.get();
        shown->enterModalState (
            true, juce::ModalCallbackFunction::create ([this, alive = editor, shown, withCategory, answer] (int result) {
                if (alive == nullptr || window.get() != shown)
                    return;
                std::optional<mv::PresetActions::NameAndCategory> given;
                // Result 1 is the OK button or Return; Cancel or Escape gives 0 and answers with
                // an empty optional.
                if (result == 1)
                    given = mv::PresetActions::NameAndCategory { shown->getTextEditorContents ("name"),
                                                                 withCategory ? shown->getTextEditorContents ("category")
                                                                              : juce::String() };
                // Hidden, not destroyed: the window lives until a later request replaces it or
                // Dialogs itself goes.
                shown->setVisible (false);
                answer (given);
            }),
            false);
    }

    // The answer is true only for result 1; any other result answers false.
    void confirm (const juce::String& question, const juce::String& yesButton, std::function<void (bool)> answer) override
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                          .withTitle ("Mistvale")
                                          .withMessage (question)
                                          .withButton (yesButton)
                                          .withButton ("Cancel")
                                          .withAssociatedComponent (editor.getComponent()),
                                      [alive = editor, answer] (int result) {
                                          if (alive != nullptr)
                                              answer (result == 1);
                                      });
    }

    // The chooser is kept in a member because an async launch needs it to outlive this call; a new
    // request replaces the previous chooser.
    void chooseFileToImport (std::function<void (juce::File)> answer) override
    {
        // Both patterns are offered, joined by ";", so a preset file or a state file can be
        // picked.
        chooser = std::make_unique<juce::FileChooser> ("Import a preset", juce::File(),
                                                       juce::String ("*") + mv::kPresetFileExtension + ";"
                                                           + mv::kStateFilePattern);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [alive = editor, answer] (const juce::FileChooser& chosen) {
                                  if (alive != nullptr)
                                      answer (chosen.getResult());
                              });
    }

    void chooseFileToExport (const juce::String& suggestedName, std::function<void (juce::File)> answer) override
    {
        // The chooser opens in the home directory with the suggested name filled in.
        chooser = std::make_unique<juce::FileChooser> (
            "Export as a preset (.mvpreset) or a state file (.mistvale)",
            juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (suggestedName),
            juce::String ("*") + mv::kPresetFileExtension + ";" + mv::kStateFilePattern);
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [alive = editor, answer] (const juce::FileChooser& chosen) {
                                  if (alive != nullptr)
                                      answer (chosen.getResult());
                              });
    }

    void tellFailure (const juce::String& message) override
    {
        // No callback: the warning only needs dismissing.
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::WarningIcon)
                                          .withTitle ("Mistvale")
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (editor.getComponent()),
                                      nullptr);
    }

private:
    juce::Component::SafePointer<MistvaleEditor> editor;
    std::unique_ptr<juce::AlertWindow> window;
    // One chooser at a time, shared by import and export.
    std::unique_ptr<juce::FileChooser> chooser;
};

// presetActions is handed *dialogs, so dialogs must be built first, which holds only while it is
// declared before presetActions.
MistvaleEditor::MistvaleEditor (MistvaleProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      processorRef (processorToEdit),
      dialogs (std::make_unique<Dialogs> (*this)),
      presetActions (processorToEdit, mv::PresetLibrary(), *dialogs),
      session (processorToEdit.editSession)
{
    // Every control goes into layout rather than the editor, so the one transform set in resized
    // scales them all.
    addAndMakeVisible (layout);
    layout.addAndMakeVisible (visualizer);

    granularHeader = addHeader ("GRANULAR");
    glitchHeader = addHeader ("GLITCH");
    delayHeader = addHeader ("DELAY");
    reverbHeader = addHeader ("REVERB");
    masterHeader = addHeader ("MASTER");

    // Each ID is looked up in the parameter table by specOf; the label text is only the caption
    // above the knob.
    mixKnob = addKnob ("mix", "Mix");
    positionKnob = addKnob ("position", "Position");
    sprayKnob = addKnob ("spray", "Spray");
    grainSizeKnob = addKnob ("grainSize", "Size");
    densityKnob = addKnob ("density", "Density");
    pitchKnob = addKnob ("pitch", "Pitch");
    pitchSprayKnob = addKnob ("pitchSpray", "Pitch Spray");
    reverseKnob = addKnob ("reverse", "Reverse");
    spreadKnob = addKnob ("spread", "Spread");
    shimmerKnob = addKnob ("shimmer", "Shimmer");
    scanKnob = addKnob ("scan", "Scan");
    crushBitsKnob = addKnob ("crushBits", "Bits");
    crushRateKnob = addKnob ("crushRate", "Downsample");
    crushMixKnob = addKnob ("crushMix", "Crush Mix");
    delayTimeKnob = addKnob ("delayTime", "Time");
    delayFbKnob = addKnob ("delayFb", "Feedback");
    delayToneKnob = addKnob ("delayTone", "Tone");
    delayModKnob = addKnob ("delayMod", "Mod");
    delayMixKnob = addKnob ("delayMix", "Delay Mix");
    revSizeKnob = addKnob ("revSize", "Size");
    revDecayKnob = addKnob ("revDecay", "Decay");
    revDampKnob = addKnob ("revDamp", "Damp");
    revPredelayKnob = addKnob ("revPredelay", "Predelay");
    revShimmerKnob = addKnob ("revShimmer", "Shimmer");
    revMixKnob = addKnob ("revMix", "Rev Mix");
    outGainKnob = addKnob ("outGain", "Output");

    // The combo-box attachment matches items to choices by position, so the items are the
    // parameters' own choice lists.
    freezeModeCombo = addCombo ("freezeMode", "Freeze");
    grainShapeCombo = addCombo ("grainShape", "Shape");
    scanRateCombo = addCombo ("scanRate", "Scan Rate");
    delayDivCombo = addCombo ("delayDiv", "Division");

    // The switches are editor members; addSwitch fills in each one's attachment.
    addSwitch (delayPingToggle, delayPingAttachment, mv::ParameterIndex::delayPing);
    addSwitch (scanSyncToggle, scanSyncAttachment, mv::ParameterIndex::scanSync);
    addSwitch (delaySyncToggle, delaySyncAttachment, mv::ParameterIndex::delaySync);

    presetLabel.setText ("Preset", juce::dontSendNotification);
    presetLabel.setFont (mv::editorFont (12.0f));
    presetLabel.setColour (juce::Label::textColourId, kText);
    layout.addAndMakeVisible (presetLabel);

    // The selector is an action menu, not a parameter: picking an entry loads that preset, as one
    // undo step, also when it is the entry shown. The user's presets are read again each time it
    // opens.
    presetActions.onChange = [this] { refreshStatus(); };
    // Rescanning before the first fill puts the user's presets in the list from the start.
    presetActions.rescan();
    fillPresetList();
    presetBox.setTextWhenNothingSelected (juce::String (juce::CharPointer_UTF8 ("Presets\xe2\x80\xa6")));
    presetBox.onOpen = [this] { presetActions.rescan(); };
    // Entries outside the session's list count as not user presets.
    presetBox.isUserPreset = [this] (int entry) {
        const auto& entries = session.presetEntries();
        return entry >= 0 && entry < (int) entries.size() && entries[(size_t) entry].isUserPreset();
    };
    // The pick's entry index goes straight to presetActions, which does the load.
    presetBox.onPick = [this] (int entry) { presetActions.load (entry); };
    presetBox.onAction = [this] (mv::PresetSelector::Action action) {
        using Action = mv::PresetSelector::Action;
        switch (action)
        {
            case Action::save: presetActions.save(); break;
            case Action::rename: presetActions.rename(); break;
            case Action::remove: presetActions.remove(); break;
            case Action::import: presetActions.importFile(); break;
            case Action::exportFile: presetActions.exportFile(); break;
        }
    };
    // A pick from the keyboard (the arrow keys on the box) changes the selection without the menu.
    presetBox.onChange = [this] {
        // Item IDs are entry index + 1, so ID 0, nothing selected, loads nothing.
        if (presetBox.getSelectedId() > 0)
            presetBox.onPick (presetBox.getSelectedId() - 1);
    };
    layout.addAndMakeVisible (presetBox);

    // These need every control built: the focus order lists them, and refreshStatus sets toggles,
    // tooltips and the loaded mark before the first paint.
    addMasterTools();
    addPresetTools();
    setFocusOrder();
    refreshStatus();

    // The size of the processor's last editor, 100 % for its first.
    const float initialScale = processorRef.editorScale;
    // The layout always keeps its design size; only its transform changes with the editor's size.
    layout.setBounds (0, 0, kLayoutWidth, kLayoutHeight);

    // The grip resizes through the editor's constrainer, which the limits below set up.
    corner = std::make_unique<Corner> (this, getConstrainer());
    corner->setRepaintsOnMouseActivity (true);
    corner->setAlwaysOnTop (true);
    addAndMakeVisible (*corner);
    // The editor starts at the design size; setScale below then applies the remembered scale
    // within the limits.
    setSize (kLayoutWidth, kLayoutHeight);

    setResizable (true, false);
    setResizeLimits (juce::roundToInt (kLayoutWidth * kMinScale), juce::roundToInt (kLayoutHeight * kMinScale),
                     juce::roundToInt (kLayoutWidth * kMaxScale), juce::roundToInt (kLayoutHeight * kMaxScale));
    // A fixed ratio makes the grip and the constrainer scale width and height by one factor.
    getConstrainer()->setFixedAspectRatio ((double) kLayoutWidth / (double) kLayoutHeight);

    // A stored scale of 1.25 gives an editor 1.25 times the design size; resized then sets the
    // transform.
    setScale (initialScale);
    // Roughly 30 ticks a second for the visualizer and the status.
    startTimer (33);
}

// The timer stops first so no tick runs during destruction; the key listener leaves the top-level
// window, which can outlive the editor.
MistvaleEditor::~MistvaleEditor()
{
    stopTimer();
    if (shortcutSource != nullptr)
        shortcutSource->removeKeyListener (&shortcuts);
}

// headers owns each label; the pointer returned stays valid while the editor lives, since the
// vector moves the unique_ptr, not the label.
juce::Label* MistvaleEditor::addHeader (const juce::String& text)
{
    auto header = std::make_unique<juce::Label>();
    header->setText (text, juce::dontSendNotification);
    header->setFont (mv::editorFont (12.0f, mv::FontStyle::bold));
    header->setColour (juce::Label::textColourId, kAccent);
    layout.addAndMakeVisible (*header);

    headers.push_back (std::move (header));
    return headers.back().get();
}

namespace
{
// The ID must be in the parameter table; the assertion checks that in debug builds.
const mv::ParameterSpec& specOf (const juce::String& parameterId)
{
    const int index = mv::findParameter (parameterId.toStdString());
    jassert (index >= 0);
    return mv::parameterSpec ((mv::ParameterIndex) index);
}
} // namespace

// A Knob bundles slider, label and attachment; knobs owns them, and the returned pointer stays
// valid like those of addHeader.
MistvaleEditor::Knob* MistvaleEditor::addKnob (const juce::String& parameterId, const juce::String& labelText)
{
    auto knob = std::make_unique<Knob> (session, specOf (parameterId));

    auto& slider = knob->slider;
    // Each control carries its parameter's ID, so that the app can tell what a click landed on.
    slider.setComponentID (parameterId);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The value box sits below the knob, 66 by 16, and can be typed into.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 66, 16);
    slider.setColour (juce::Slider::rotarySliderFillColourId, kAccent);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    layout.addAndMakeVisible (slider);

    auto& label = knob->label;
    label.setText (labelText, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (mv::editorFont (12.0f));
    label.setColour (juce::Label::textColourId, kText);
    layout.addAndMakeVisible (label);

    // From here on the slider takes its range, skew, default and value texts from the parameter.
    knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.parameters,
                                                                                               parameterId, slider);

    knobs.push_back (std::move (knob));
    return knobs.back().get();
}

MistvaleEditor::Combo* MistvaleEditor::addCombo (const juce::String& parameterId, const juce::String& labelText)
{
    const auto& spec = specOf (parameterId);
    auto combo = std::make_unique<Combo> (spec);

    // IDs start at 1, so the item at index k has ID k + 1; ControlAttachment reads the selected
    // index as the choice.
    combo->box.addItemList (choiceLabels (spec), 1);
    combo->box.setComponentID (parameterId);
    combo->box.setColour (juce::ComboBox::backgroundColourId, kPanel);
    layout.addAndMakeVisible (combo->box);

    auto& label = combo->label;
    label.setText (labelText, juce::dontSendNotification);
    label.setFont (mv::editorFont (12.0f));
    label.setColour (juce::Label::textColourId, kText);
    label.setJustificationType (juce::Justification::centredLeft);
    layout.addAndMakeVisible (label);

    // The attachment is made after the items are in, since it shows the parameter's value by
    // selecting one of them.
    combo->attachment = std::make_unique<mv::ControlAttachment> (processorRef.parameters, session, spec, combo->box);

    combos.push_back (std::move (combo));
    return combos.back().get();
}

void MistvaleEditor::addSwitch (mv::SwitchButton& toggle, std::unique_ptr<mv::ControlAttachment>& attachment,
                                mv::ParameterIndex parameter)
{
    const auto& spec = mv::parameterSpec (parameter);
    toggle.setComponentID (spec.id);
    layout.addAndMakeVisible (toggle);
    // The toggle's text and tooltip come from the SwitchButton itself; here it only gets its ID,
    // parent and attachment.
    attachment = std::make_unique<mv::ControlAttachment> (processorRef.parameters, session, spec, toggle);
}

void MistvaleEditor::addMasterTools()
{
    using Slot = mv::EditSession::Slot;
    const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));

    for (auto* caption : { &compareLabel, &historyLabel })
    {
        caption->setFont (mv::editorFont (12.0f));
        caption->setColour (juce::Label::textColourId, kText);
        caption->setJustificationType (juce::Justification::centredLeft);
        layout.addAndMakeVisible (*caption);
    }
    compareLabel.setText ("Compare", juce::dontSendNotification);
    historyLabel.setText ("History", juce::dontSendNotification);

    copyAToBButton.setButtonText ("A" + arrow + "B");
    copyBToAButton.setButtonText ("B" + arrow + "A");

    for (auto* button : { &slotAButton, &slotBButton, &copyAToBButton, &copyBToAButton, &undoButton, &redoButton })
    {
        button->setColour (juce::TextButton::buttonColourId, kPanel);
        button->setColour (juce::TextButton::buttonOnColourId, kAccent);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        button->setColour (juce::TextButton::textColourOnId, kBg);
        layout.addAndMakeVisible (*button);
    }
    // A and B read as one switch of two halves.
    slotAButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    slotBButton.setConnectedEdges (juce::Button::ConnectedOnLeft);

    slotAButton.setTooltip ("A: switches to sound A, one of two sounds to compare. The other is kept while the "
                            "effect runs, but not saved.");
    slotBButton.setTooltip ("B: switches to sound B, one of two sounds to compare. The other is kept while the "
                            "effect runs, but not saved.");
    copyAToBButton.setTooltip ("Copies sound A over sound B.");
    copyBToAButton.setTooltip ("Copies sound B over sound A.");

    // Each button acts on the session and calls refreshStatus at once, so the toggles and tooltips
    // need not wait for the next tick.
    slotAButton.onClick = [this] {
        session.switchTo (Slot::a);
        refreshStatus();
    };
    slotBButton.onClick = [this] {
        session.switchTo (Slot::b);
        refreshStatus();
    };
    copyAToBButton.onClick = [this] {
        session.copy (Slot::a, Slot::b);
        refreshStatus();
    };
    copyBToAButton.onClick = [this] {
        session.copy (Slot::b, Slot::a);
        refreshStatus();
    };
    undoButton.onClick = [this] {
        session.undo();
        refreshStatus();
    };
    redoButton.onClick = [this] {
        session.redo();
        refreshStatus();
    };

    // Clicks anywhere on the background focus the layout, where the keys reach the editor but no
    // control: so arrow keys after such a click step nothing by surprise.
    layout.setWantsKeyboardFocus (true);
    // The listener is deep (true), so clicks on any control in layout also reach mouseDown, which
    // hides the focus ring.
    layout.addMouseListener (this, true);
    // Tab then moves only among this editor's controls, in the order given by the traverser from
    // createKeyboardFocusTraverser.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

void MistvaleEditor::addPresetTools()
{
    libraryLabel.setText ("Presets", juce::dontSendNotification);
    libraryLabel.setFont (mv::editorFont (12.0f));
    libraryLabel.setColour (juce::Label::textColourId, kText);
    libraryLabel.setJustificationType (juce::Justification::centredLeft);
    layout.addAndMakeVisible (libraryLabel);

    previousPresetButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xe2\x97\x80")));
    nextPresetButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb6")));
    savePresetButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("Save\xe2\x80\xa6")));
    for (auto* button : { &previousPresetButton, &nextPresetButton, &savePresetButton })
    {
        button->setColour (juce::TextButton::buttonColourId, kPanel);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        layout.addAndMakeVisible (*button);
    }
    previousPresetButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    nextPresetButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    previousPresetButton.setTooltip ("Loads the previous preset: the factory presets, then yours.");
    nextPresetButton.setTooltip ("Loads the next preset: the factory presets, then yours.");
    savePresetButton.setTooltip ("Saves the sound as one of your presets, by name and category. Rename, delete, "
                                 "import and export are in the preset menu.");

    // Rescanning first makes the step count over the current list, user presets included.
    previousPresetButton.onClick = [this] {
        presetActions.rescan();
        presetActions.step (-1);
    };
    nextPresetButton.onClick = [this] {
        presetActions.rescan();
        presetActions.step (1);
    };
    savePresetButton.onClick = [this] { presetActions.save(); };

    libraryStatus.setFont (mv::editorFont (11.0f));
    libraryStatus.setJustificationType (juce::Justification::centredLeft);
    // A scale of 1 keeps the status text from being squeezed to fit.
    libraryStatus.setMinimumHorizontalScale (1.0f);
    layout.addAndMakeVisible (libraryStatus);
}

void MistvaleEditor::setFocusOrder()
{
    // Reading order: the preset, the knobs row by row, each row's boxes and switches from the left,
    // then the master row.
    std::vector<juce::Component*> order { &presetBox };
    for (auto* knob : { mixKnob, positionKnob, sprayKnob, grainSizeKnob, densityKnob, pitchKnob, pitchSprayKnob,
                        reverseKnob, spreadKnob, shimmerKnob, scanKnob })
        order.push_back (&knob->slider);
    for (auto* control : std::initializer_list<juce::Component*> { &freezeModeCombo->box, &grainShapeCombo->box,
                                                                   &scanSyncToggle, &scanRateCombo->box })
        order.push_back (control);
    for (auto* knob : { crushBitsKnob, crushRateKnob, crushMixKnob, delayTimeKnob, delayFbKnob, delayToneKnob,
                        delayModKnob, delayMixKnob })
        order.push_back (&knob->slider);
    for (auto* control :
         std::initializer_list<juce::Component*> { &delaySyncToggle, &delayDivCombo->box, &delayPingToggle })
        order.push_back (control);
    for (auto* knob : { revSizeKnob, revDecayKnob, revDampKnob, revPredelayKnob, revShimmerKnob, revMixKnob, outGainKnob })
        order.push_back (&knob->slider);
    for (auto* control : std::initializer_list<juce::Component*> {
             &slotAButton, &slotBButton, &copyAToBButton, &copyBToAButton, &undoButton, &redoButton,
             &previousPresetButton, &nextPresetButton, &savePresetButton })
        order.push_back (control);

    // Explicit focus orders start at 1; a control left out of this vector has no place in the
    // sequence.
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->setExplicitFocusOrder ((int) i + 1);
}

void MistvaleEditor::fillPresetList()
{
    // The factory presets, then the user's under a heading for each category (the top level first).
    shownPresetList = session.presetListVersion();
    // No notification, so clearing and refilling never fires onChange and loads nothing.
    presetBox.clear (juce::dontSendNotification);
    const auto& entries = session.presetEntries();
    std::optional<juce::String> category;
    for (int i = 0; i < (int) entries.size(); ++i)
    {
        const auto& entry = entries[(size_t) i];
        // A heading is added whenever a user entry's category differs from the previous one, so
        // only neighbouring entries share it; the optional starts empty, so an empty top-level
        // category still gets "My presets". Categories "", "", "Pads" give two headings.
        if (entry.isUserPreset() && category != entry.category)
        {
            category = entry.category;
            presetBox.addSectionHeading (entry.category.isEmpty() ? juce::String ("My presets")
                                                                  : "My presets: " + entry.category);
        }
        // Factory entries add no heading and come before the user's in the list.
        presetBox.addItem (entry.name, i + 1);
    }
}

//==============================================================================
void MistvaleEditor::refreshStatus()
{
    // A save, rename, delete or import changes the version, and the list is made again.
    if (shownPresetList != session.presetListVersion())
        fillPresetList();

    const int loaded = session.loadedEntry();
    presetBox.showLoaded (loaded, session.differsFromLoadedPreset());
    // getText here is what showLoaded just put in the box, " *" mark included.
    presetBox.setTooltip (
        "Preset: " + (loaded >= 0 ? presetBox.getText() : juce::String ("none loaded"))
        + "\nLoads a preset as one step you can undo; pick the one shown to load it again. A * after its name "
          "means the sound has changed since.");

    // Set only on change, so an unchanged status is not set again every tick.
    if (libraryStatus.getText() != presetActions.status())
    {
        libraryStatus.setText (presetActions.status(), juce::dontSendNotification);
        libraryStatus.setTooltip (presetActions.status());
    }
    // A failed action shows its status in the grain colour.
    libraryStatus.setColour (juce::Label::textColourId, presetActions.failed() ? kGrain : kText);

    const bool onA = session.activeSlot() == mv::EditSession::Slot::a;
    slotAButton.setToggleState (onA, juce::dontSendNotification);
    slotBButton.setToggleState (! onA, juce::dontSendNotification);

    // The tooltips name the step that would be undone or redone, read from the session.
    undoButton.setEnabled (session.canUndo());
    redoButton.setEnabled (session.canRedo());
    undoButton.setTooltip (session.canUndo() ? "Undo " + session.undoName() + " (Ctrl+Z)"
                                             : juce::String ("Nothing to undo (Ctrl+Z)"));
    redoButton.setTooltip (session.canRedo() ? "Redo " + session.redoName() + " (Ctrl+Shift+Z or Ctrl+Y)"
                                             : juce::String ("Nothing to redo (Ctrl+Shift+Z or Ctrl+Y)"));

    // The control that holds the keyboard focus, as a child of the layout.
    juce::Rectangle<int> ring;
    // Walks up from the focused component to the ancestor that is a direct child of layout; the
    // ring stays empty when the focus came by mouse or lies outside layout.
    if (focusFromKeyboard)
        for (auto* c = juce::Component::getCurrentlyFocusedComponent(); c != nullptr; c = c->getParentComponent())
            if (c->getParentComponent() == &layout)
            {
                ring = c->getBounds().expanded (2);
                break;
            }
    // Repaints the old and new ring areas, widened by 2 more for the stroke, only when the ring
    // has moved.
    if (ring != focusRing)
    {
        layout.repaint (focusRing.expanded (2));
        focusRing = ring;
        layout.repaint (focusRing.expanded (2));
    }
}

bool MistvaleEditor::keyPressed (const juce::KeyPress& key)
{
    // Shortcuts go first, so Ctrl+Z reaches the session even while the editor has the focus.
    if (handleShortcut (key))
        return true;

    // Left to the window, which moves the focus on.
    if (key.isKeyCode (juce::KeyPress::tabKey))
        focusFromKeyboard = true;
    return false;
}

bool MistvaleEditor::handleShortcut (const juce::KeyPress& key)
{
    // commandModifier is Cmd on macOS and Ctrl elsewhere.
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    if (key == juce::KeyPress ('z', command, 0))
    {
        session.undo();
        refreshStatus();
        return true;
    }
    // Redo answers both Shift+Z and Y with the command key.
    if (key == juce::KeyPress ('z', command | shift, 0) || key == juce::KeyPress ('y', command, 0))
    {
        session.redo();
        refreshStatus();
        return true;
    }
    // Other keys are left to the caller, which passes them on.
    return false;
}

// Shortcuts listen on the top-level window, so undo and redo work whichever control holds the
// focus; the listener follows the editor when it is moved to another window.
void MistvaleEditor::parentHierarchyChanged()
{
    auto* top = getTopLevelComponent();
    // When the editor is its own top level, keyPressed already gets the keys, so no listener is
    // added.
    if (top == this)
        top = nullptr;
    // Same window as before: the listener is already in place.
    if (top == shortcutSource.getComponent())
        return;
    if (shortcutSource != nullptr)
        shortcutSource->removeKeyListener (&shortcuts);
    shortcutSource = top;
    if (top != nullptr)
        top->addKeyListener (&shortcuts);
}

// A click anywhere in the layout ends keyboard focus display until the next Tab.
void MistvaleEditor::mouseDown (const juce::MouseEvent&)
{
    if (focusFromKeyboard)
    {
        focusFromKeyboard = false;
        refreshStatus();
    }
}

// Tab passes over the layout itself, which only holds the focus after a click on the background.
std::unique_ptr<juce::ComponentTraverser> MistvaleEditor::createKeyboardFocusTraverser()
{
    struct Traverser : juce::KeyboardFocusTraverser
    {
        explicit Traverser (juce::Component& layoutToSkip) : skipped (layoutToSkip) {}

        juce::Component* getNextComponent (juce::Component* current) override
        {
            auto* next = juce::KeyboardFocusTraverser::getNextComponent (current);
            // When a step lands on layout, one more step skips over it.
            return next == &skipped ? juce::KeyboardFocusTraverser::getNextComponent (next) : next;
        }

        juce::Component* getPreviousComponent (juce::Component* current) override
        {
            auto* previous = juce::KeyboardFocusTraverser::getPreviousComponent (current);
            return previous == &skipped ? juce::KeyboardFocusTraverser::getPreviousComponent (previous) : previous;
        }

        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            // The first control of the filtered list, so layout never takes the focus by default.
            const auto all = getAllComponents (parent);
            return all.empty() ? nullptr : all.front();
        }

        std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
        {
            auto all = juce::KeyboardFocusTraverser::getAllComponents (parent);
            all.erase (std::remove (all.begin(), all.end(), &skipped), all.end());
            return all;
        }

        juce::Component& skipped;
    };
    return std::make_unique<Traverser> (layout);
}

//==============================================================================
void MistvaleEditor::setScale (float newScale)
{
    // A non-finite scale, NaN for example, becomes 1; any other is clamped to the limits.
    const float limited = std::isfinite (newScale) ? juce::jlimit (kMinScale, kMaxScale, newScale) : 1.0f;
    // setSize leads to resized, which sets the transform and stores the scale.
    setSize (juce::roundToInt ((float) kLayoutWidth * limited), juce::roundToInt ((float) kLayoutHeight * limited));
}

// The smaller ratio keeps the whole layout inside the editor: if width allows 1.5 and height 1.4,
// the scale is 1.4 and a strip is left at the right.
void MistvaleEditor::resized()
{
    // A host may hand over a size slightly off the aspect ratio: the layout fits inside it.
    scale = juce::jlimit (kMinScale, kMaxScale,
                          juce::jmin ((float) getWidth() / (float) kLayoutWidth,
                                      (float) getHeight() / (float) kLayoutHeight));
    // The next editor of this processor opens at this scale.
    processorRef.editorScale = scale;
    layout.setTransform (juce::AffineTransform::scale (scale));

    // The grip is made partway through the constructor; the check covers a resize before then.
    if (corner != nullptr)
        corner->setBounds (getLocalBounds().removeFromRight (18).removeFromBottom (18));
}

// The grip is drawn only while hovered or dragged; setRepaintsOnMouseActivity makes that repaint
// happen.
void MistvaleEditor::Corner::paint (juce::Graphics& g)
{
    if (isMouseOverOrDragging())
        getLookAndFeel().drawCornerResizer (g, getWidth(), getHeight(), true, isMouseButtonDown());
}

void MistvaleEditor::paint (juce::Graphics& g)
{
    // Covers what a size off the aspect ratio leaves beside the layout.
    g.fillAll (kBg);
}

// The rectangles are in the layout's design coordinates, which its transform scales.
void MistvaleEditor::paintLayout (juce::Graphics& g)
{
    g.fillAll (kBg);

    g.setColour (juce::Colours::white);
    g.setFont (mv::editorFont (22.0f, mv::FontStyle::bold));
    g.drawText ("Mistvale", juce::Rectangle<int> (14, 8, 240, 26), juce::Justification::left, true);

    g.setColour (kAccent);
    g.setFont (mv::editorFont (11.0f));
    g.drawText ("granular atmosphere processor", juce::Rectangle<int> (150, 15, 320, 16), juce::Justification::left,
                true);
}

// The ring is in layout coordinates; reducing by half a pixel keeps the stroke on whole pixels.
void MistvaleEditor::paintFocusRing (juce::Graphics& g)
{
    if (focusRing.isEmpty())
        return;
    g.setColour (kAccent.withAlpha (0.8f));
    g.drawRoundedRectangle (focusRing.toFloat().reduced (0.5f), 4.0f, 1.5f);
}

// A 700-pixel row of six gets columns of 116, with 4 pixels spare at the right.
void MistvaleEditor::layoutKnobRow (juce::Rectangle<int> area, std::initializer_list<Knob*> row)
{
    // Rounding the column down leaves the spare pixels at the right end of the row.
    const int columnWidth = area.getWidth() / (int) row.size();
    for (auto* knob : row)
    {
        // Each cell keeps a 6-pixel gap on either side, a 15-pixel label on top and the knob
        // below.
        auto cell = area.removeFromLeft (columnWidth).reduced (6, 0);
        knob->label.setBounds (cell.removeFromTop (15));
        knob->slider.setBounds (cell);
    }
}

// Rows are cut from the top one after another, so each row's height and each gap are fixed, and
// changing one moves every row below it.
void MistvaleEditor::layOutControls()
{
    auto r = layout.getLocalBounds().reduced (12, 12);
    // Three eighths of the width go to the glitch section, the rest to the delay, in the header,
    // knob and control rows alike.
    const int splitWidth = r.getWidth() * 3 / 8;

    auto topBar = r.removeFromTop (28);
    auto presetArea = topBar.removeFromRight (250);
    presetLabel.setBounds (presetArea.removeFromLeft (50));
    presetBox.setBounds (presetArea.reduced (0, 2));

    visualizer.setBounds (r.removeFromTop (148));
    r.removeFromTop (8);

    granularHeader->setBounds (r.removeFromTop (18));
    layoutKnobRow (r.removeFromTop (82), { mixKnob, positionKnob, sprayKnob, grainSizeKnob, densityKnob, pitchKnob });
    layoutKnobRow (r.removeFromTop (82), { pitchSprayKnob, reverseKnob, spreadKnob, shimmerKnob, scanKnob });

    auto choiceRow = r.removeFromTop (40);
    const int choiceTop = choiceRow.getY();
    auto placeCombo = [&choiceRow] (Combo& combo, int width) {
        auto cell = choiceRow.removeFromLeft (width);
        combo.label.setBounds (cell.removeFromTop (15));
        combo.box.setBounds (cell.removeFromTop (24));
    };
    placeCombo (*freezeModeCombo, 150);
    choiceRow.removeFromLeft (10);
    placeCombo (*grainShapeCombo, 150);
    choiceRow.removeFromLeft (16);
    // Level with the boxes beside it rather than with their labels.
    const auto syncStrip = choiceRow.removeFromLeft (96);
    // Starting 15 below the row's top skips the boxes' label height, so the toggle lines up with
    // the boxes.
    scanSyncToggle.setBounds (syncStrip.getX(), choiceTop + 15, syncStrip.getWidth(), 24);
    placeCombo (*scanRateCombo, 120);

    r.removeFromTop (6);
    auto headerRow = r.removeFromTop (18);
    glitchHeader->setBounds (headerRow.removeFromLeft (splitWidth));
    delayHeader->setBounds (headerRow);

    auto effectsRow = r.removeFromTop (82);
    layoutKnobRow (effectsRow.removeFromLeft (splitWidth), { crushBitsKnob, crushRateKnob, crushMixKnob });
    layoutKnobRow (effectsRow, { delayTimeKnob, delayFbKnob, delayToneKnob, delayModKnob, delayMixKnob });

    auto delayControls = r.removeFromTop (30);
    delayControls.removeFromLeft (splitWidth);
    // The delay's switches and box sit under the delay knobs, past the glitch section's width.
    delaySyncToggle.setBounds (delayControls.removeFromLeft (78).reduced (2, 2));
    // The box speaks for itself next to "Sync" and "Ping"; its label would not fit the row.
    delayDivCombo->label.setVisible (false);
    delayDivCombo->box.setBounds (delayControls.removeFromLeft (88).reduced (2, 3));
    delayPingToggle.setBounds (delayControls.removeFromLeft (66).reduced (2, 2));

    r.removeFromTop (6);
    reverbHeader->setBounds (r.removeFromTop (18));
    layoutKnobRow (r.removeFromTop (82),
                   { revSizeKnob, revDecayKnob, revDampKnob, revPredelayKnob, revShimmerKnob, revMixKnob });

    r.removeFromTop (6);
    masterHeader->setBounds (r.removeFromTop (18));
    auto masterRow = r.removeFromTop (82);
    // The output knob gets a cell about a sixth of the layout's width, near the width of a
    // six-knob row's cell.
    layoutKnobRow (masterRow.removeFromLeft (layout.getWidth() / 6), { outGainKnob });
    layOutMasterTools (masterRow);
}

void MistvaleEditor::layOutMasterTools (juce::Rectangle<int> area)
{
    // Captions level with the knob's label, buttons level with the knob's middle.
    auto place = [] (juce::Rectangle<int> group, juce::Label& caption) {
        // The 15-pixel caption and a 13-pixel gap put the 24-pixel buttons 28 pixels down the row.
        caption.setBounds (group.removeFromTop (15));
        group.removeFromTop (13);
        return group.removeFromTop (24);
    };

    area.removeFromLeft (24);
    auto compare = place (area.removeFromLeft (200), compareLabel);
    slotAButton.setBounds (compare.removeFromLeft (30));
    slotBButton.setBounds (compare.removeFromLeft (30));
    compare.removeFromLeft (10);
    copyAToBButton.setBounds (compare.removeFromLeft (62));
    compare.removeFromLeft (6);
    copyBToAButton.setBounds (compare.removeFromLeft (62));

    area.removeFromLeft (32);
    auto history = place (area.removeFromLeft (132), historyLabel);
    undoButton.setBounds (history.removeFromLeft (63));
    history.removeFromLeft (6);
    redoButton.setBounds (history.removeFromLeft (63));

    area.removeFromLeft (32);
    layOutPresetTools (area);
}

void MistvaleEditor::layOutPresetTools (juce::Rectangle<int> area)
{
    // The label and the buttons are fixed at 140 wide, 28 pixels apart, like the master tools
    // beside them.
    libraryLabel.setBounds (area.getX(), area.getY(), 140, 15);
    auto buttons = juce::Rectangle<int> (area.getX(), area.getY() + 28, 140, 24);
    previousPresetButton.setBounds (buttons.removeFromLeft (30));
    nextPresetButton.setBounds (buttons.removeFromLeft (30));
    buttons.removeFromLeft (8);
    savePresetButton.setBounds (buttons);
    // What the last action did: beside the buttons, up to four short lines.
    libraryStatus.setBounds (area.withTrimmedLeft (146).withTrimmedTop (15));
}

// Each tick also runs refreshStatus, so changes made by anything other than the editor's own
// handlers show within about 33 ms.
void MistvaleEditor::timerCallback()
{
    visualizer.repaint();
    refreshStatus();
}

} // namespace mv
