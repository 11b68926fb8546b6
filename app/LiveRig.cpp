/*
 * Builds and wires the app's live setup around the framework's player. The constructor loads the
 * tempo, the MIDI mappings and the clock input from the settings, moves device MIDI from the
 * player to the app's MIDI control, routes its switch presses, starts the control thread and then
 * polls every half second. attach and attachAfresh always take the processor out of the player
 * before changing what liveProcessor and the MIDI control point at. Tempo and mapping changes are
 * written to the settings as they happen. The destructor undoes the wiring, ending with the JACK
 * client and the control thread.
 */
#include "LiveRig.h"

#include "Parameters.h"
#include "PluginProcessor.h"

namespace mv::app
{

LiveRig::LiveRig (juce::PropertySet& settingsToUse, juce::AudioDeviceManager& devicesToUse,
                  juce::AudioProcessorPlayer& playerToUse, juce::Value& muteInput)
    : settings (settingsToUse),
      devices (devicesToUse),
      player (playerToUse),
      ids (mv::parameterIds()),
      midi (tempo, ids),
      jack (midi),
      liveProcessor (tempo, &jack),
      mute (settingsToUse, devicesToUse, muteInput)
{
    // Set before any processor is attached, because setFilePlayer may only be called while no
    // audio runs through liveProcessor.
    liveProcessor.setFilePlayer (&filePlayer);
    loadTempo (settings, tempo);
    midi.loadMappings (settings.getValue (keys::midiMappings));
    // The remembered clock input goes to the MIDI control as well, so that handleClock filters
    // pulses by it from the first event on.
    clockInput = readMidiInputId (settings);
    midi.setClockInput (clockInput);

    // The processor takes no MIDI: the framework's player would only queue it (taking a lock on the
    // audio thread for it); the app's MIDI control takes it instead.
    devices.removeMidiInputDeviceCallback ({}, &player);
    // An empty identifier registers the callback for every enabled MIDI input, so the MIDI control
    // hears all of them.
    devices.addMidiInputDeviceCallback ({}, &midi.deviceInput());
    devices.addChangeListener (this);
    // The control thread's presses: the bypass, the panic and the file's play/stop at once, the
    // recording on the message thread.
    midi.onSwitch = [this] (AppSwitch appSwitch) {
        switch (appSwitch)
        {
            case AppSwitch::bypass: liveProcessor.bypassed.store (! liveProcessor.bypassed.load()); break;
            case AppSwitch::record: recording.requestToggle(); break;
            case AppSwitch::panic: panic(); break;
            case AppSwitch::playStop: filePlayer.togglePlaying(); break;
            case AppSwitch::none: break;
        }
    };
    // The thread starts only after onSwitch is set, as MidiControl requires.
    midi.start();
    // Called once here so that the JACK link matches the current device before the first timer
    // tick.
    followDevice();
    startTimer (500);
}

LiveRig::~LiveRig()
{
    stopTimer();
    devices.removeChangeListener (this);
    attach (nullptr);
    devices.removeMidiInputDeviceCallback ({}, &midi.deviceInput());
    jack.close();
    midi.stop();
}

void LiveRig::attach (juce::AudioProcessor* processor)
{
    // Taking the processor out first stops the player's processBlock calls, which setInner
    // requires.
    player.setProcessor (nullptr);
    // The MIDI control gets the same processor, or nullptr; it accepts a processor only if its
    // parameter count matches the ids.
    liveProcessor.setInner (processor);
    midi.setProcessor (processor);
    // With nullptr the player stays empty, so no audio runs until a processor is attached again.
    if (processor != nullptr)
        player.setProcessor (&liveProcessor);
}

void LiveRig::attachAfresh (juce::AudioProcessor* processor)
{
    // Nothing runs through the effect once the player has let it go.
    player.setProcessor (nullptr);
    // Only the Mistvale effect has an engine to reset; any other processor is attached unchanged.
    // The reset happens after the player has let go, so it never overlaps a block.
    if (auto* effect = dynamic_cast<MistvaleProcessor*> (processor))
        effect->engine.restartLevelsFromSilence();
    attach (processor);
}

//==============================================================================
bool LiveRig::isOnJack() const
{
    // A JACK device type chosen in the settings but with no open device counts as not on JACK.
    return InputMuteChoice::isJack (devices.getCurrentAudioDeviceType()) && devices.getCurrentAudioDevice() != nullptr;
}

void LiveRig::followDevice() { link.update(); }

void LiveRig::changeListenerCallback (juce::ChangeBroadcaster*) { followDevice(); }

void LiveRig::timerCallback()
{
    // The server may have gone, or come back.
    followDevice();
    // takeCompletedLearn clears the flag it reads, so each completed learn saves the table once.
    if (midi.takeCompletedLearn())
        saveMappings();
}

//==============================================================================
void LiveRig::setTempoSource (TempoSource source)
{
    // The source is stored as an int in an atomic, which the audio thread reads through
    // currentBpm.
    tempo.source.store ((int) source);
    saveTempo (settings, tempo);
}

bool LiveRig::setOwnTempo (const juce::String& text)
{
    // parseTempo gives an empty result for text it rejects; then neither the tempo nor the source
    // changes.
    const auto bpm = parseTempo (text);
    if (! bpm)
        return false;
    tempo.ownBpm.store (*bpm);
    setTempoSource (TempoSource::own);
    return true;
}

void LiveRig::tap()
{
    // The time is given in seconds. Only some taps yield a tempo; otherwise nothing changes. A tap
    // that yields one also switches the source to the app's own tempo.
    if (const auto bpm = tapTempo.tap (juce::Time::getMillisecondCounterHiRes() * 0.001))
    {
        tempo.ownBpm.store (*bpm);
        setTempoSource (TempoSource::own);
    }
}

bool LiveRig::sourceHasTempo() const noexcept
{
    switch (tempo.getSource())
    {
        // Zero means no tempo has arrived yet, because no timebase master or no clock pulses.
        case TempoSource::jack: return tempo.jackBpm.load() > 0.0;
        case TempoSource::midiClock: return tempo.clockBpm.load() > 0.0;
        case TempoSource::none:
        case TempoSource::own: break;
    }
    // The app's own tempo and "none" always count as having one.
    return true;
}

std::vector<LiveRig::MidiInputChoice> LiveRig::clockInputs() const
{
    std::vector<MidiInputChoice> inputs;
    // The JACK MIDI port is offered first, and only while the JACK client is open.
    if (isJackOpen())
        inputs.push_back ({ kJackMidiInputId, "JACK MIDI (" + jack.midiPortName() + ")" });
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        inputs.push_back ({ device.identifier, device.name });
    return inputs;
}

void LiveRig::setClockInput (const juce::String& identifier)
{
    clockInput = identifier;
    midi.setClockInput (identifier);
    settings.setValue (keys::midiClockInput, identifier);
    // A system MIDI input sends nothing until it is enabled.
    if (identifier.isNotEmpty() && identifier != kJackMidiInputId)
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            if (device.identifier == identifier)
                devices.setMidiInputDeviceEnabled (identifier, true);
}

//==============================================================================
void LiveRig::saveMappings() { settings.setValue (keys::midiMappings, midi.mappingsText()); }

void LiveRig::forgetParameter (int parameter)
{
    midi.forgetParameter (parameter);
    saveMappings();
}

void LiveRig::forgetFreeze()
{
    midi.forgetFreeze();
    saveMappings();
}

void LiveRig::forgetSwitch (AppSwitch appSwitch)
{
    midi.forgetSwitch (appSwitch);
    saveMappings();
}

void LiveRig::clearMappings()
{
    // The learn is cancelled first, so a pending learn cannot add a mapping to the freshly cleared
    // table.
    midi.cancelLearn();
    midi.clearMappings();
    saveMappings();
}

juce::String LiveRig::parameterName (int index) const
{
    // Any index outside the table, such as -1, gives an empty name.
    return index >= 0 && index < (int) parameterTable().size() ? juce::String (parameterTable()[(size_t) index].name)
                                                               : juce::String();
}

juce::String LiveRig::learningText() const
{
    if (! midi.isLearning())
        return {};
    // A target names at most one thing: an app switch is checked first, then a freeze, and
    // otherwise it is a parameter.
    const auto target = midi.learnTarget();
    if (target.appSwitch != AppSwitch::none)
        return "Learning the " + describe (target.appSwitch) + " switch: press a pedal, pad or key";
    if (target.freeze != FreezeAction::none)
        return "Learning the freeze switch (" + describe (target.freeze) + "): press a pedal, pad or key";
    return "Learning " + parameterName (target.parameter) + ": move a controller";
}

} // namespace mv::app
