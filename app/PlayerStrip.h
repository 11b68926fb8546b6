#pragma once

// The file player's controls, in a strip of the app's window below the editor: a sound file opened
// from a dialog (or dropped on the window), play/stop, loop, whether it replaces the device's
// input or is mixed with it, its level, and where it is.

#include "SoundFilePlayer.h"
#include "StudioControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace mv::app
{

class PlayerStrip : public juce::Component, private juce::Timer
{
public:
    static constexpr int kHeight = 32;
    static constexpr double kLowestDecibels = -60.0;
    static constexpr double kHighestDecibels = 6.0;

    // tell: what the user must know (a file refused, with its reason; a note about a file that plays
    // converted), for the window's notices.
    PlayerStrip (SoundFilePlayer& player, std::function<void (const juce::String&)> tell);
    ~PlayerStrip() override;

    // Opens a file into the player; a file it refuses is told with its reason and changes nothing.
    // Returns whether it opened.
    bool openFile (const juce::File& file);
    void askForFile();
    void refresh();

    // "0:12.3 / 2:00:00.0"
    static juce::String describePosition (double seconds, double length);
    // The level slider's decibels as the player's gain (the bottom of the slider is silence), and back.
    static float gainForDecibels (double decibels);
    static double decibelsForGain (float gain);

    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::TextButton openButton { juce::String (juce::CharPointer_UTF8 ("Open a sound file\xe2\x80\xa6")) };
    // Its right-click learns MIDI for it (onMenu, set by the window).
    SwitchButton playButton { "Play" };
    juce::ToggleButton loopButton { "Loop" };
    juce::ComboBox inputUseBox;
    juce::Slider levelSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight };
    juce::Label nameLabel, positionLabel;

private:
    SoundFilePlayer& player;
    std::function<void (const juce::String&)> tell;
    std::unique_ptr<juce::FileChooser> chooser;

    void timerCallback() override { refresh(); }
};

} // namespace mv::app
