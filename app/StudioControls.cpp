/*
 * Connects the title bar's Panic and record buttons, take label, meters and load readout to a
 * LiveRig, and builds the MIDI-learn right-click menus and the options menu's recording items. The
 * constructor adds the controls to the window, refreshes once and starts a 30 Hz timer. Each tick
 * feeds the meters from the live processor unless the title is shown, folds the audio thread's
 * load into a half-second peak, and calls refresh so the button and take label follow the
 * recording. Menu actions run only while their guard component exists, but they hold the rig by
 * pointer, so the rig must outlive them. place must be called before the controls have bounds.
 */
#include "StudioControls.h"

namespace mv::app
{
namespace
{
const juce::String kEllipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
const juce::Colour kRecordOn { 0xFFE04040 };
const juce::Colour kText { 0xFF8A93A0 };
const juce::Colour kBusy { 0xFFE0A030 };
// Sets the timer rate and, through kLoadTicks, the load window: 30 / 2 = 15 ticks.
constexpr int kTicksPerSecond = 30;
// The load shown is the highest of the last half second's blocks.
constexpr int kLoadTicks = kTicksPerSecond / 2;

// Runs action with the rig only while guard (the window) still exists.
std::function<void()> guarded (juce::Component* guard, LiveRig& rig, std::function<void (LiveRig&)> action)
{
    // The SafePointer turns null once the guarded component is deleted. The rig is held as a raw
    // pointer and the action as a copy.
    return [safe = juce::Component::SafePointer<juce::Component> (guard), s = &rig, action] {
        if (safe != nullptr)
            action (*s);
    };
}

juce::String folderText (const juce::File& folder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // With home directory H, the folder H/Music/Takes shows as "~/Music/Takes". A folder outside H
    // shows its full path.
    return folder.isAChildOf (home) ? "~/" + folder.getRelativePathFrom (home) : folder.getFullPathName();
}
} // namespace

//==============================================================================
void SwitchButton::mouseDown (const juce::MouseEvent& event)
{
    // The popup gesture goes only to onMenu and never reaches TextButton, so the button is not
    // pressed.
    if (event.mods.isPopupMenu())
    {
        if (onMenu != nullptr)
            onMenu();
        return;
    }
    juce::TextButton::mouseDown (event);
}

void SwitchButton::mouseUp (const juce::MouseEvent& event)
{
    // The matching release is kept from TextButton too, so a right-click cannot complete a click.
    if (! event.mods.isPopupMenu())
        juce::TextButton::mouseUp (event);
}

//==============================================================================
StudioControls::StudioControls (juce::Component& window, LiveRig& rigToShow, SwitchButton& bypass) : rig (rigToShow)
{
    // Each returned callback captures the window as guard, so its menu items do nothing once the
    // window is gone.
    const auto menuFor = [this, &window] (AppSwitch appSwitch) {
        return [this, appSwitch, guard = &window] {
            switchMenu (rig, appSwitch, guard).showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        };
    };
    bypass.onMenu = menuFor (AppSwitch::bypass);

    panicButton.setTooltip ("Silence the grains and the delay and reverb tails at once (no setting changes)");
    panicButton.onClick = [this] { rig.panic(); };
    panicButton.onMenu = menuFor (AppSwitch::panic);

    // The click only asks the recording to toggle. refresh then sets the lit state from
    // isRecording, so the button shows the recording's state rather than counting clicks.
    recordButton.setClickingTogglesState (false);
    recordButton.setColour (juce::TextButton::buttonOnColourId, kRecordOn);
    recordButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    recordButton.setTooltip ("Record what the app plays to a new file (the folder and format are in the options)");
    recordButton.onClick = [this] {
        rig.getRecording().toggle();
        refresh();
    };
    recordButton.onMenu = menuFor (AppSwitch::record);

    takeLabel.setFont (juce::Font (12.0f));
    takeLabel.setMinimumHorizontalScale (0.6f);
    takeLabel.setJustificationType (juce::Justification::centredLeft);
    takeLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    // Clicks pass through the label to the strip.
    takeLabel.setInterceptsMouseClicks (false, false);

    for (auto* meter : { &inputMeter, &outputMeter })
        meter->setMouseClickGrabsKeyboardFocus (false);

    loadLabel.setFont (juce::Font (12.0f));
    loadLabel.setJustificationType (juce::Justification::centredRight);
    loadLabel.setColour (juce::Label::textColourId, kText);
    loadLabel.setTooltip ("The audio thread's load: the share of each block's time it takes (the highest of the last "
                          "half second)");

    window.addAndMakeVisible (panicButton);
    window.addAndMakeVisible (recordButton);
    window.addAndMakeVisible (strip);
    // These are children of strip, so hiding the strip in showTitle hides them together, and place
    // positions them relative to the strip.
    for (auto* c : std::initializer_list<juce::Component*> { &takeLabel, &inputMeter, &outputMeter, &loadLabel })
        strip.addAndMakeVisible (c);

    // Seeding lastTick makes the first tick's elapsed about one interval rather than the time
    // since the counter started.
    lastTick = juce::Time::getMillisecondCounterHiRes() * 0.001;
    refresh();
    startTimerHz (kTicksPerSecond);
}

StudioControls::~StudioControls() { stopTimer(); }

void StudioControls::place (int left, int right, int top, int height)
{
    panicButton.setBounds (left, top, 52, height);
    recordButton.setBounds (left + 56, top, 44, height);

    // With left 10, right 400 and a strip width of 286: load sits at 238, output at 154, input at
    // 70, and the take gets 0 to 66. std::max keeps the widths from going negative when right is
    // too close.
    strip.setBounds (left + 104, top, std::max (0, right - (left + 104)), height);
    const int width = strip.getWidth();
    const int meterTop = 2, meterHeight = height - 4;
    loadLabel.setBounds (width - 48, 0, 48, height);
    outputMeter.setBounds (width - 48 - 84, meterTop, 80, meterHeight);
    inputMeter.setBounds (width - 48 - 168, meterTop, 80, meterHeight);
    takeLabel.setBounds (0, 0, std::max (0, width - 48 - 172), height);
}

void StudioControls::Strip::paint (juce::Graphics& g)
{
    // The colour the framework's look gives the title bar.
    if (auto* look = dynamic_cast<juce::LookAndFeel_V4*> (&getLookAndFeel()))
        g.fillAll (look->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::widgetBackground));
    else if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        g.fillAll (window->getBackgroundColour());
}

void StudioControls::showTitle (bool titleMatters)
{
    // timerCallback reads this flag to skip meter updates while the strip is hidden.
    titleShown = titleMatters;
    strip.setVisible (! titleMatters);
}

void StudioControls::refresh()
{
    auto& recording = rig.getRecording();
    const bool on = recording.isRecording();
    recordButton.setToggleState (on, juce::dontSendNotification);

    const auto take = recording.takeFile();
    // When not recording the text is empty, which clears the label.
    const auto text = on ? formatTakeTime (recording.elapsedSeconds()) + "  " + take.getFileName() : juce::String();
    // refresh runs every tick, so the text and tooltip are reset only when the shown time or file
    // name changes.
    if (takeLabel.getText() != text)
    {
        takeLabel.setText (text, juce::dontSendNotification);
        takeLabel.setTooltip (on ? "Recording to " + take.getFullPathName() : juce::String());
    }
}

void StudioControls::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    // The meters get the real time since the previous tick, even if ticks arrive late.
    const double elapsed = now - lastTick;
    lastTick = now;

    auto& live = rig.getLiveProcessor();
    if (! titleShown)
    {
        inputMeter.update (live.inputLevels, elapsed);
        outputMeter.update (live.outputLevels, elapsed);
    }

    // Keeps the highest load read during the window. For example, readings of 0.4, 0.72 and 0.5
    // over the 15 ticks show "72 %" in the busy colour, since 72 >= 70.
    shownLoad = std::max (shownLoad, live.load.takeLoad());
    if (++loadTicks >= kLoadTicks)
    {
        const int percent = juce::roundToInt (100.0f * shownLoad);
        loadLabel.setText (juce::String (percent) + " %", juce::dontSendNotification);
        loadLabel.setColour (juce::Label::textColourId, percent >= 70 ? kBusy : kText);
        // Resetting both values starts each half-second window fresh.
        shownLoad = 0.0f;
        loadTicks = 0;
    }
    refresh();
}

//==============================================================================
juce::PopupMenu StudioControls::switchMenu (LiveRig& rig, AppSwitch appSwitch, juce::Component* guard)
{
    juce::PopupMenu menu;
    // auto makes a local copy, and current points into it only within this function. If several
    // mappings match, the last one wins.
    const auto mappings = rig.getMidi().mappings();
    const MidiMapping* current = nullptr;
    for (const auto& m : mappings)
        if (m.appSwitch == appSwitch)
            current = &m;

    const auto target = rig.getMidi().learnTarget();
    // While this switch is the one waiting for MIDI, the learn item becomes a cancel item.
    if (rig.getMidi().isLearning() && target.appSwitch == appSwitch)
        menu.addItem ("Cancel learning", guarded (guard, rig, [] (LiveRig& s) { s.getMidi().cancelLearn(); }));
    else
        menu.addItem ("Learn MIDI for " + describe (appSwitch) + kEllipsis, guarded (guard, rig, [appSwitch] (LiveRig& s) {
                          LearnTarget learn;
                          learn.appSwitch = appSwitch;
                          s.learn (learn);
                      }));
    // The item is disabled when no mapping exists. Otherwise its label names the mapped source.
    menu.addItem (current != nullptr ? "Forget MIDI (" + current->describeSource() + ")" : juce::String ("Forget MIDI"),
                  current != nullptr, false,
                  guarded (guard, rig, [appSwitch] (LiveRig& s) { s.forgetSwitch (appSwitch); }));
    return menu;
}

void StudioControls::addMenuItems (juce::PopupMenu& menu, LiveRig& rig, juce::Component* guard,
                                   std::unique_ptr<juce::FileChooser>& chooser)
{
    auto& recording = rig.getRecording();
    // The item is ticked while a recording is running.
    menu.addItem ("Record", true, recording.isRecording(),
                  guarded (guard, rig, [] (LiveRig& s) { s.getRecording().toggle(); }));
    menu.addItem ("Panic", guarded (guard, rig, [] (LiveRig& s) { s.panic(); }));

    juce::PopupMenu options;
    // One item per format in kRecordFormats, with the current format ticked.
    for (const auto format : kRecordFormats)
        options.addItem (describe (format), true, recording.getFormat() == format,
                         guarded (guard, rig, [format] (LiveRig& s) { s.getRecording().setFormat (format); }));
    options.addSeparator();
    // Disabled and without an action: it only displays the folder.
    options.addItem ("Folder: " + folderText (recording.getFolder()), false, false, nullptr);
    // The chooser lives in the caller's unique_ptr so it survives the asynchronous dialog. It is
    // captured by reference, so that pointer must outlive the menu. Launching again replaces any
    // earlier chooser.
    options.addItem ("Choose the folder" + kEllipsis, guarded (guard, rig, [&chooser, guard] (LiveRig& s) {
                         const auto start = s.getRecording().getFolder();
                         chooser = std::make_unique<juce::FileChooser> ("Record takes into",
                                                                        start.isDirectory() ? start
                                                                                            : start.getParentDirectory());
                         const juce::Component::SafePointer<juce::Component> safe (guard);
                         chooser->launchAsync (juce::FileBrowserComponent::openMode
                                                   | juce::FileBrowserComponent::canSelectDirectories,
                                               [safe, target = &s] (const juce::FileChooser& fc) {
                                                   // The result is applied only if the window still
                                                   // exists and the result is a directory, so a
                                                   // cancelled dialog changes nothing.
                                                   if (safe != nullptr && fc.getResult().isDirectory())
                                                       target->getRecording().setFolder (fc.getResult());
                                               });
                     }));
    // The item is enabled only while a folder other than the default is set.
    options.addItem ("Use the default folder (" + folderText (recording.defaultFolder()) + ")",
                     ! recording.isDefaultFolder(), false,
                     guarded (guard, rig, [] (LiveRig& s) { s.getRecording().setFolder ({}); }));
    menu.addSubMenu ("Recording", options);
}

} // namespace mv::app
