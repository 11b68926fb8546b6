#pragma once

// Everything the app adds around the plug-in's processor for playing live, tied to the framework's
// standalone player: the tempo and its sources, the MIDI inputs and MIDI learn, the JACK client
// for transport and MIDI, the bypass and the input mute that follows the device. Its settings
// live in the app's settings file, never in the processor's saved state.

#include "AppSettings.h"
#include "AppTempo.h"
#include "JackControl.h"
#include "JackLink.h"
#include "MidiControl.h"
#include "LiveProcessor.h"
#include "RecordingControl.h"
#include "SoundFilePlayer.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>
#include <vector>

namespace mv::app
{

class LiveRig : private juce::Timer, private juce::ChangeListener
{
public:
    // muteInput: the framework's "Mute audio input" value.
    LiveRig (juce::PropertySet& settings, juce::AudioDeviceManager& devices, juce::AudioProcessorPlayer& player,
             juce::Value& muteInput);
    ~LiveRig() override;

    // Puts the processor (nullptr: none) into the player, behind the app's play head and bypass,
    // and under MIDI control. Again after every new processor (a reset makes one).
    void attach (juce::AudioProcessor* processor);
    // The same, with the effect started as a new one starts: its levels fade in from silence, as
    // mistvale-cli's do, so that a piece started from the command line sounds as the tool renders it.
    void attachAfresh (juce::AudioProcessor* processor);

    // Tempo.
    TempoSource getTempoSource() const noexcept { return tempo.getSource(); }
    void setTempoSource (TempoSource source);
    double getOwnTempo() const noexcept { return tempo.ownBpm.load(); }
    // Sets the own tempo (20-300) and follows it; false for anything else.
    bool setOwnTempo (const juce::String& text);
    void tap();
    double currentTempo() const noexcept { return tempo.currentBpm(); }
    // Whether the chosen source gives a tempo now (JACK: a timebase master; MIDI clock: pulses).
    bool sourceHasTempo() const noexcept;

    // MIDI clock inputs: the app's JACK MIDI port (while on JACK) and the system's MIDI inputs.
    struct MidiInputChoice
    {
        juce::String identifier, name;
    };
    std::vector<MidiInputChoice> clockInputs() const;
    juce::String getClockInput() const { return clockInput; }
    void setClockInput (const juce::String& identifier);

    bool isOnJack() const;
    bool isJackOpen() const noexcept { return jack.isOpen(); }
    juce::String jackMidiPort() const { return jack.midiPortName(); }
    // The app's place on the JACK server, kept over the server's going away.
    JackLink& getJackLink() noexcept { return link; }

    void setBypassed (bool shouldBypass) noexcept { liveProcessor.bypassed.store (shouldBypass); }
    bool isBypassed() const noexcept { return liveProcessor.bypassed.load(); }

    // The sound file that plays into the effect.
    SoundFilePlayer& getFilePlayer() noexcept { return filePlayer; }

    // Recording, the levels and load the audio thread publishes, and the panic, which silences the
    // grains and the tails at the next block without moving a parameter.
    RecordingControl& getRecording() noexcept { return recording; }
    LiveProcessor& getLiveProcessor() noexcept { return liveProcessor; }
    void panic() noexcept { liveProcessor.panicRequested.store (true); }
    void forgetSwitch (AppSwitch appSwitch);

    // MIDI learn; the table is saved after each change.
    MidiControl& getMidi() noexcept { return midi; }
    void learn (LearnTarget target) { midi.learn (target); }
    void forgetParameter (int parameter);
    void forgetFreeze();
    void clearMappings();
    // "Learning Mix: move a controller", or empty while not learning.
    juce::String learningText() const;

    const juce::StringArray& parameterIds() const noexcept { return ids; }
    juce::String parameterName (int index) const;

private:
    juce::PropertySet& settings;
    juce::AudioDeviceManager& devices;
    juce::AudioProcessorPlayer& player;
    const juce::StringArray ids;
    TempoState tempo;
    TapTempo tapTempo;
    juce::String clockInput;
    MidiControl midi;
    JackControl jack;
    JackLink link { jack, devices };
    SoundFilePlayer filePlayer;
    LiveProcessor liveProcessor;
    InputMuteChoice mute;
    RecordingControl recording { settings, liveProcessor };

    void followDevice();
    void saveMappings();
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
};

} // namespace mv::app
