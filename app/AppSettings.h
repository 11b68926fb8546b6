#pragma once

// What the app keeps in its settings file (~/.config/Mistvale.settings) beside the framework's
// device setup and processor state: the input mute chosen for JACK and for other devices, the
// tempo source and own tempo, the MIDI clock input, the learned MIDI mappings. Values read back
// are checked and bounded like anything else from outside. Also the names the state dialogs
// propose.

#include "AppTempo.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

namespace mv::app
{

namespace keys
{
inline constexpr const char* muteInputJack = "muteInputJack";
inline constexpr const char* muteInputOther = "muteInputOther";
// The framework's own: the mute as it was when the app last closed, whatever the device.
inline constexpr const char* frameworkMuteInput = "shouldMuteInput";
inline constexpr const char* tempoSource = "tempoSource";
inline constexpr const char* tempoBpm = "tempoBpm";
inline constexpr const char* midiClockInput = "midiClockInput";
inline constexpr const char* midiMappings = "midiMappings";
inline constexpr const char* lastStateFile = "lastStateFile";
} // namespace keys

// A MIDI input identifier from the settings file, if it is a plausible one.
juce::String readMidiInputId (const juce::PropertySet& settings);

// The tempo source and own tempo from the settings file (bounded: an unknown source is none, a
// tempo outside 20-300 BPM or no number is 120).
void loadTempo (const juce::PropertySet& settings, TempoState& tempo);
void saveTempo (juce::PropertySet& settings, const TempoState& tempo);

// The input mute follows the device: under JACK every connection is made on purpose, so the input
// is on unless the user mutes it there; on any other device (a laptop's microphone may hear its
// speakers) the framework's guard stays, muted until the user unmutes it. Each choice is kept for
// its kind of device. The framework's own key, written at every close, seeds the choice for other
// devices once, from the days before the two were kept apart.
class InputMuteChoice : private juce::Value::Listener, private juce::ChangeListener
{
public:
    InputMuteChoice (juce::PropertySet& settings, juce::AudioDeviceManager& devices, juce::Value& muteInput);
    ~InputMuteChoice() override;

    static bool isJack (const juce::String& deviceTypeName) { return deviceTypeName == "JACK"; }

private:
    juce::PropertySet& settings;
    juce::AudioDeviceManager& devices;
    juce::Value mute;
    bool onJack = false;

    void apply();
    void valueChanged (juce::Value&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
};

// The folder the state dialogs open in: the last state file's, if it still exists, else the
// Documents folder, else the home folder.
juce::File stateFileFolder (const juce::String& lastStateFile, const juce::File& documents, const juce::File& home);

// The file the save dialog proposes: the last state file again where its folder still exists;
// otherwise "Mistvale state.mistvale" ("Mistvale state (2).mistvale" and so on when taken) in the folder above.
juce::File proposedStateFile (const juce::String& lastStateFile, const juce::File& documents, const juce::File& home);

} // namespace mv::app
