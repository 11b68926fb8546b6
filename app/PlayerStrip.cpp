/*
 * A row of controls for a SoundFilePlayer. Each control's callback writes straight to the player.
 * The constructor loads the player's current state into the controls without notifications, and
 * refresh later pulls the file name, position, play state and any pending player error back into
 * the strip. The level is shown in decibels and turned into a gain, with the lowest setting
 * meaning silence. Errors and notes from opening a file, and errors the player reports, go to the
 * tell callback.
 */
#include "PlayerStrip.h"

#include "ToolError.h"

#include <algorithm>
#include <cmath>

namespace mv::app
{

PlayerStrip::PlayerStrip (SoundFilePlayer& playerToShow, std::function<void (const juce::String&)> telling)
    : player (playerToShow), tell (std::move (telling))
{
    openButton.setTooltip ("Play a sound file into the effect (or drop one on the window)");
    openButton.onClick = [this] { askForFile(); };

    playButton.setTooltip ("Play the sound file, or stop it and go back to its start (right-click: MIDI)");
    // Refreshing at once makes the button read Stop or Play straight after the click.
    playButton.onClick = [this] {
        player.togglePlaying();
        refresh();
    };

    loopButton.setTooltip ("Play the file over and over");
    loopButton.onClick = [this] { player.setLooping (loopButton.getToggleState()); };

    inputUseBox.addItem ("Replace the input", 1);
    inputUseBox.addItem ("Mix with the input", 2);
    inputUseBox.setTooltip ("While the file plays: in place of the device's input, or added to it");
    // Item 2 means mix; any other selection means replace.
    inputUseBox.onChange = [this] {
        player.setInputUse (inputUseBox.getSelectedId() == 2 ? SoundFilePlayer::InputUse::mix
                                                             : SoundFilePlayer::InputUse::replace);
    };

    levelSlider.setRange (kLowestDecibels, kHighestDecibels, 0.1);
    levelSlider.setTextValueSuffix (" dB");
    // A double-click returns to 0 dB, which is unity gain.
    levelSlider.setDoubleClickReturnValue (true, 0.0);
    levelSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, kHeight - 8);
    levelSlider.setTooltip ("The file's level (all the way down: silent)");
    levelSlider.onValueChange = [this] { player.setLevel (gainForDecibels (levelSlider.getValue())); };

    nameLabel.setTooltip ("The sound file playing into the effect");
    nameLabel.setMinimumHorizontalScale (0.6f);
    positionLabel.setJustificationType (juce::Justification::centredRight);

    for (auto* control : std::initializer_list<juce::Component*> { &openButton, &playButton, &loopButton, &inputUseBox,
                                                                   &levelSlider, &nameLabel, &positionLabel })
        addAndMakeVisible (control);

    // dontSendNotification keeps these initial values from being written back into the player.
    loopButton.setToggleState (player.isLooping(), juce::dontSendNotification);
    inputUseBox.setSelectedId (player.getInputUse() == SoundFilePlayer::InputUse::mix ? 2 : 1,
                               juce::dontSendNotification);
    levelSlider.setValue (decibelsForGain (player.getLevel()), juce::dontSendNotification);
    refresh();
    startTimerHz (10);
}

// The timer is stopped before the controls it refreshes are destroyed.
PlayerStrip::~PlayerStrip() { stopTimer(); }

float PlayerStrip::gainForDecibels (double decibels)
{
    // At or below kLowestDecibels the gain is exactly 0; above the top it is clamped. -6 dB gives
    // 10^(-0.3), about 0.501.
    return decibels <= kLowestDecibels ? 0.0f : (float) std::pow (10.0, std::min (decibels, kHighestDecibels) / 20.0);
}

double PlayerStrip::decibelsForGain (float gain)
{
    // The inverse: a gain of 0 or below shows as the lowest setting, and 0.5 gives about -6.02 dB,
    // clamped to the slider's range.
    return gain <= 0.0f ? kLowestDecibels
                        : juce::jlimit (kLowestDecibels, kHighestDecibels, 20.0 * std::log10 ((double) gain));
}

juce::String PlayerStrip::describePosition (double seconds, double length)
{
    const auto text = [] (double s) {
        // Truncates to tenths and shows negatives as 0: 3725.46 s gives 37254 tenths, so 1 hour, 2
        // minutes and 5 s, shown as "1:02:05.4"; 65 s shows as "1:05.0".
        const auto tenths = (juce::int64) std::floor (std::max (0.0, s) * 10.0);
        const auto whole = tenths / 10;
        const auto hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
        const auto clock = hours > 0 ? juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2)
                                     : juce::String (minutes);
        return clock + ":" + juce::String (rest).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
    };
    return text (seconds) + " / " + text (length);
}

bool PlayerStrip::openFile (const juce::File& file)
{
    try
    {
        // A file that opens may still bring notes for the user; a refused one is told, returns
        // false and leaves the strip as it was.
        for (const auto& note : player.open (file))
            tell (note);
    }
    catch (const toolkit::Error& refused)
    {
        tell (juce::String::fromUTF8 (refused.what()));
        return false;
    }
    refresh();
    return true;
}

void PlayerStrip::askForFile()
{
    // Starts in the current file's folder, else in the user's music folder.
    const auto folder = player.hasFile() ? juce::File (player.fileName()).getParentDirectory()
                                         : juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    // The chooser is kept as a member so that it outlives this call while the dialog is open.
    chooser = std::make_unique<juce::FileChooser> ("Open a sound file", folder,
                                                   "*.wav;*.flac;*.ogg;*.opus;*.mp3;*.aif;*.aiff;*.aifc;*.w64;*.rf64");
    // The dialog may close after the strip is gone; the SafePointer is null then, and nothing is
    // opened.
    const juce::Component::SafePointer<PlayerStrip> strip (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [strip] (const juce::FileChooser& fc) {
                              // A cancelled dialog gives an empty File, which opens nothing.
                              if (strip != nullptr && fc.getResult() != juce::File())
                                  strip->openFile (fc.getResult());
                          });
}

void PlayerStrip::refresh()
{
    if (const auto error = player.takeError(); error.isNotEmpty())
        tell (error);

    const bool has = player.hasFile();
    // Play stays disabled until a file is open.
    playButton.setEnabled (has);
    playButton.setButtonText (player.isPlaying() ? "Stop" : "Play");
    nameLabel.setText (has ? juce::File (player.fileName()).getFileName() : juce::String ("No sound file"),
                       juce::dontSendNotification);
    positionLabel.setText (has ? describePosition (player.positionSeconds(), player.lengthSeconds()) : juce::String(),
                           juce::dontSendNotification);
}

void PlayerStrip::resized()
{
    // Fixed widths from the left; the position takes 130 pixels on the right, and the name gets
    // whatever is left between.
    auto area = getLocalBounds().reduced (6, 4);
    openButton.setBounds (area.removeFromLeft (140));
    area.removeFromLeft (6);
    playButton.setBounds (area.removeFromLeft (56));
    area.removeFromLeft (6);
    loopButton.setBounds (area.removeFromLeft (64));
    inputUseBox.setBounds (area.removeFromLeft (150));
    area.removeFromLeft (6);
    levelSlider.setBounds (area.removeFromLeft (190));
    positionLabel.setBounds (area.removeFromRight (130));
    nameLabel.setBounds (area);
}

void PlayerStrip::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).darker (0.2f));
}

} // namespace mv::app
