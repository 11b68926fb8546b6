#pragma once

// The app's MIDI: messages from the MIDI inputs enabled in the Audio/MIDI settings and from the
// app's JACK MIDI port go, as they arrive, into lock-free queues; a thread of the app's own takes
// them out every two milliseconds, follows the MIDI clock of the chosen input and moves the
// parameters that controllers are learned for, as a host's automation would (a gesture around
// each movement, setValueNotifyingHost, so the editor follows). The processor itself still takes
// no MIDI.
//
// Threads: receiveFromJack runs on JACK's process thread and never allocates, locks or blocks; the
// device callback runs on the framework's MIDI thread; everything else is for the message thread,
// which asks after finished learns with takeCompletedLearn.

#include "AppTempo.h"
#include "MidiMappings.h"
#include "Nonblocking.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace mv::app
{

struct MidiEvent
{
    std::array<uint8_t, 3> bytes {};
    uint8_t size = 0;
    uint32_t source = 0; // which input: kJackMidiSource, or the hash of a device's identifier
    double seconds = 0.0;
};

// The app's JACK MIDI port, among the inputs a MIDI clock can come from.
inline constexpr const char* kJackMidiInputId = "jack";
uint32_t midiSourceOf (const juce::String& inputIdentifier) noexcept;

// Events from one thread to one other, in a fixed array: push and pop never allocate or lock. A
// full queue drops what does not fit.
class MidiQueue
{
public:
    static constexpr int kCapacity = 4096;

    bool push (const MidiEvent& event) noexcept MV_NONBLOCKING;
    // Pops up to max events into out; returns how many.
    int pop (MidiEvent* out, int max) noexcept;
    uint32_t dropped() const noexcept { return droppedCount.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo { kCapacity };
    std::array<MidiEvent, kCapacity> events {};
    std::atomic<uint32_t> droppedCount { 0 };
};

class MidiControl : private juce::Thread, private juce::MidiInputCallback
{
public:
    MidiControl (TempoState& tempoToFeed, const juce::StringArray& parameterIds);
    ~MidiControl() override;

    // The processor whose parameters the controllers move (nullptr for none), e.g. while the app
    // replaces it on a reset. Message thread.
    void setProcessor (juce::AudioProcessor* processorToControl);

    // Starts and stops the control thread.
    void start();
    void stop();

    // From JACK's process thread: one message (1 to 3 bytes; longer ones are ignored) at seconds.
    void receiveFromJack (const uint8_t* data, size_t size, double seconds) noexcept MV_NONBLOCKING;
    // For AudioDeviceManager::addMidiInputDeviceCallback: messages from the enabled MIDI inputs.
    juce::MidiInputCallback& deviceInput() noexcept { return *this; }

    // The input whose clock sets the tempo (an identifier from MidiInput, or kJackMidiInputId).
    void setClockInput (const juce::String& identifier);

    // Learning and the table, from the message thread.
    void learn (LearnTarget target);
    void cancelLearn();
    bool isLearning() const;
    LearnTarget learnTarget() const;
    void forgetParameter (int parameter);
    void forgetFreeze();
    void forgetSwitch (AppSwitch appSwitch);
    void clearMappings();
    std::vector<MidiMapping> mappings() const;
    juce::String mappingsText() const;
    void loadMappings (const juce::String& text);

    // Called on the control thread when a note or controller presses an app switch; set before start().
    std::function<void (AppSwitch)> onSwitch;

    // Whether a learn completed since the last call (the message thread then saves the table).
    bool takeCompletedLearn() noexcept { return learnCompleted.exchange (false); }

    // Takes the waiting messages out and acts on them: what the control thread does every two
    // milliseconds (public for the tests, which drive it without the thread).
    void processPending();

    uint32_t droppedMessages() const noexcept { return jackQueue.dropped() + deviceQueue.dropped(); }

private:
    static constexpr double kGestureSeconds = 0.25;

    TempoState& tempo;
    const juce::StringArray ids;
    const uint32_t jackSource = midiSourceOf (kJackMidiInputId); // worked out once: it takes a String
    MidiQueue jackQueue, deviceQueue;
    std::atomic<uint32_t> clockSource { 0 };
    uint32_t trackedClockSource = 0;
    MidiClockTracker clock;

    mutable std::mutex lock; // the table and the processor, between the control and message threads
    MidiMappings table;
    juce::AudioProcessor* processor = nullptr;

    // The control thread's own.
    std::vector<MidiEvent> batch;
    std::vector<MidiAction> actions;
    std::vector<float> pendingValues; // per parameter, NaN when none
    std::vector<double> gestureSince; // per parameter: last move while its gesture is open, or -1
    std::atomic<bool> learnCompleted { false };

    void run() override;
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void handleClock (const MidiEvent& event);
    void apply (double now);
    void setParameter (int index, float normalised, double now);
    void pressFreeze (FreezeAction action, bool down, double now);
};

} // namespace mv::app
