/*
 * Reads and writes the app's own settings: the MIDI clock input, the tempo source and own tempo,
 * and the input mute kept separately for JACK and for other devices. It also picks the folder and
 * file name that the state dialogs propose. InputMuteChoice shares the caller's mute Value. It
 * seeds the key for other devices once, sets the Value from the key for the current kind of device
 * before it starts listening, and then writes each change back to that kind's key. A device change
 * re-applies the mute only when the kind of device changes.
 */
#include "AppSettings.h"

#include "StateFile.h"

namespace mv::app
{

juce::String readMidiInputId (const juce::PropertySet& settings)
{
    // The framework's identifiers are short ("client-port" numbers on ALSA).
    const auto id = settings.getValue (keys::midiClockInput);
    // A longer identifier is dropped as implausible, which leaves no MIDI clock input selected.
    return id.length() <= 256 ? id : juce::String();
}

void loadTempo (const juce::PropertySet& settings, TempoState& tempo)
{
    tempo.source.store ((int) tempoSourceFromKey (settings.getValue (keys::tempoSource)));
    // Text that parseTempo does not accept falls back to kFallbackTempo.
    tempo.ownBpm.store (parseTempo (settings.getValue (keys::tempoBpm)).value_or (kFallbackTempo));
}

void saveTempo (juce::PropertySet& settings, const TempoState& tempo)
{
    settings.setValue (keys::tempoSource, tempoSourceKey (tempo.getSource()));
    // Saved with two decimals, so 123.456 BPM is stored as "123.46".
    settings.setValue (keys::tempoBpm, juce::String (tempo.ownBpm.load(), 2));
}

//==============================================================================
InputMuteChoice::InputMuteChoice (juce::PropertySet& settingsToUse, juce::AudioDeviceManager& devicesToFollow,
                                  juce::Value& muteInput)
    : settings (settingsToUse), devices (devicesToFollow)
{
    // The key is written only while it is missing, so the framework's key seeds the choice once
    // and is ignored on later launches.
    if (! settings.containsKey (keys::muteInputOther))
        settings.setValue (keys::muteInputOther, settings.getBoolValue (keys::frameworkMuteInput, true));

    mute.referTo (muteInput);
    // Runs before the listener is added, so setting the initial value does not write it back as
    // though the user had chosen it.
    apply();
    mute.addListener (this);
    devices.addChangeListener (this);
}

InputMuteChoice::~InputMuteChoice()
{
    devices.removeChangeListener (this);
    mute.removeListener (this);
}

void InputMuteChoice::apply()
{
    onJack = isJack (devices.getCurrentAudioDeviceType());
    const bool muted = onJack ? settings.getBoolValue (keys::muteInputJack, false)
                              : settings.getBoolValue (keys::muteInputOther, true);
    if ((bool) mute.getValue() != muted)
        mute = muted;
}

void InputMuteChoice::valueChanged (juce::Value&)
{
    // The user ticked or unticked "Mute audio input" (or apply() set it, to what the key holds).
    settings.setValue (onJack ? keys::muteInputJack : keys::muteInputOther, (bool) mute.getValue());
}

void InputMuteChoice::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Switching between two devices that are not JACK keeps the current mute.
    if (isJack (devices.getCurrentAudioDeviceType()) != onJack)
        apply();
}

//==============================================================================
juce::File stateFileFolder (const juce::String& lastStateFile, const juce::File& documents, const juce::File& home)
{
    // A relative or empty path skips straight to Documents or home.
    if (juce::File::isAbsolutePath (lastStateFile))
    {
        const juce::File last (lastStateFile);
        if (last.isDirectory())
            return last;
        if (last.getParentDirectory().isDirectory())
            return last.getParentDirectory();
    }
    return documents.isDirectory() ? documents : home;
}

juce::File proposedStateFile (const juce::String& lastStateFile, const juce::File& documents, const juce::File& home)
{
    const auto folder = stateFileFolder (lastStateFile, documents, home);
    if (juce::File::isAbsolutePath (lastStateFile))
    {
        const juce::File last (lastStateFile);
        if (! last.isDirectory() && last.getParentDirectory() == folder && last.getFileName().isNotEmpty())
            return withStateFileExtension (last);
    }
    // Tries "Mistvale state" first, then numbers 2 to 999. If all of those names exist, the plain
    // name is proposed again.
    for (int number = 1; number < 1000; ++number)
    {
        const auto name = number == 1 ? juce::String ("Mistvale state")
                                      : "Mistvale state (" + juce::String (number) + ")";
        const auto file = folder.getChildFile (name + kStateFileExtension);
        if (! file.exists())
            return file;
    }
    return folder.getChildFile (juce::String ("Mistvale state") + kStateFileExtension);
}

} // namespace mv::app
