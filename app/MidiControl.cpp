/*
 * Carries MIDI from two producers to one consumer thread. receiveFromJack and
 * handleIncomingMidiMessage copy messages of one to three bytes into separate queues, each tagged
 * with a source number. The control thread's processPending drains both queues every 2 ms while
 * holding the mutex, sends system messages to the clock tracker and all others to the mapping
 * table. apply then turns the resulting actions into parameter moves, switch presses and freeze
 * changes. Per-parameter gestures stay open until a controller rests, and stop and setProcessor
 * close them before the processor goes.
 */
#include "MidiControl.h"

#include "Parameters.h"

#include <cmath>
#include <limits>

namespace mv::app
{
namespace
{
// This is the wait between passes, so a controller move reaches its parameter within about this
// long plus the time of one pass.
constexpr int kPollMilliseconds = 2;
// NaN marks "no value this pass", since every float from 0 to 1 is a valid normalised value.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

double nowSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
} // namespace

uint32_t midiSourceOf (const juce::String& inputIdentifier) noexcept
{
    // 0 stands for "no input", so no identifier may hash to it.
    const auto hash = (uint32_t) inputIdentifier.hashCode();
    // An identifier whose hash is 0 is mapped to 1 instead.
    return hash == 0 ? 1u : hash;
}

//==============================================================================
bool MidiQueue::push (const MidiEvent& event) noexcept MV_NONBLOCKING
{
    int start1, size1, start2, size2;
    // When the queue is full, both sizes come back 0. The event is then counted and dropped rather
    // than waited on.
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
    {
        droppedCount.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    // Only one slot is asked for, so it lies in whichever of the two blocks has room.
    events[(size_t) (size1 > 0 ? start1 : start2)] = event;
    fifo.finishedWrite (1);
    return true;
}

int MidiQueue::pop (MidiEvent* out, int max) noexcept
{
    int start1, size1, start2, size2;
    // The readable events may wrap around the end of the array, so they arrive in two pieces. out
    // must hold max events.
    fifo.prepareToRead (max, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        out[i] = events[(size_t) (start1 + i)];
    for (int i = 0; i < size2; ++i)
        out[size1 + i] = events[(size_t) (start2 + i)];
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

//==============================================================================
MidiControl::MidiControl (TempoState& tempoToFeed, const juce::StringArray& parameterIds)
    : juce::Thread ("Mistvale MIDI control"), tempo (tempoToFeed), ids (parameterIds), table (parameterIds.size())
{
    // batch holds a whole queue, so one pop can empty a full queue. All per-pass storage is sized
    // here so the control thread does not grow it later.
    batch.resize ((size_t) MidiQueue::kCapacity);
    actions.reserve ((size_t) MidiQueue::kCapacity);
    pendingValues.assign ((size_t) ids.size(), kNoValue);
    // -1 marks a parameter with no open gesture.
    gestureSince.assign ((size_t) ids.size(), -1.0);
}

MidiControl::~MidiControl() { stop(); }

void MidiControl::start()
{
    if (! isThreadRunning())
        startThread();
}

void MidiControl::stop()
{
    // The thread is stopped before the lock is taken, so no pass is running while the gestures are
    // closed.
    stopThread (1000);
    // Any gesture still open ends with the thread.
    std::lock_guard<std::mutex> guard (lock);
    if (processor != nullptr)
        for (size_t i = 0; i < gestureSince.size(); ++i)
            if (gestureSince[i] >= 0.0)
                processor->getParameters()[(int) i]->endChangeGesture();
    std::fill (gestureSince.begin(), gestureSince.end(), -1.0);
}

void MidiControl::setProcessor (juce::AudioProcessor* processorToControl)
{
    std::lock_guard<std::mutex> guard (lock);
    // Every gesture left open on the outgoing processor is ended, so that processor is not left
    // mid-gesture.
    if (processor != nullptr)
        for (size_t i = 0; i < gestureSince.size(); ++i)
            if (gestureSince[i] >= 0.0)
                processor->getParameters()[(int) i]->endChangeGesture();
    std::fill (gestureSince.begin(), gestureSince.end(), -1.0);
    // A processor with a different parameter count is refused, since pendingValues, gestureSince
    // and the table's indexes assume the parameter order of ids. Controllers then move nothing.
    processor = processorToControl != nullptr && processorToControl->getParameters().size() == ids.size()
                    ? processorToControl
                    : nullptr;
}

void MidiControl::receiveFromJack (const uint8_t* data, size_t size, double seconds) noexcept MV_NONBLOCKING
{
    // System exclusive and other longer messages are dropped here without copying anything.
    if (size < 1 || size > 3)
        return;
    MidiEvent event;
    for (size_t i = 0; i < size; ++i)
        event.bytes[i] = data[i];
    event.size = (uint8_t) size;
    event.source = jackSource;
    event.seconds = seconds;
    jackQueue.push (event);
}

void MidiControl::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // The device manager calls this for every enabled input under one lock of its own, so the
    // queue has one writer at a time.
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return;
    MidiEvent event;
    for (int i = 0; i < size; ++i)
        event.bytes[(size_t) i] = message.getRawData()[i];
    event.size = (uint8_t) size;
    // A null input gets source 0, which stands for no input, so it never counts as the clock
    // input.
    event.source = source != nullptr ? midiSourceOf (source->getIdentifier()) : 0u;
    event.seconds = message.getTimeStamp();
    deviceQueue.push (event);
}

void MidiControl::setClockInput (const juce::String& identifier)
{
    // An empty identifier stores 0, which turns clock following off.
    clockSource.store (identifier.isEmpty() ? 0u : midiSourceOf (identifier));
}

void MidiControl::run()
{
    while (! threadShouldExit())
    {
        processPending();
        wait (kPollMilliseconds);
    }
}

void MidiControl::handleClock (const MidiEvent& event)
{
    const uint32_t wanted = clockSource.load();
    // clockSource is changed from the message thread. The change is noticed at the next system
    // message, and the old input's tempo, play state and position are cleared so none of them
    // lingers.
    if (wanted != trackedClockSource)
    {
        // Another input's pulses start a new fit and a new count.
        trackedClockSource = wanted;
        clock = {};
        tempo.clockBpm.store (0.0);
        tempo.clockPlaying.store (false);
        tempo.clockQuarterNotes.store (0.0);
    }
    if (wanted == 0 || event.source != wanted)
        return;

    switch (event.bytes[0])
    {
        case 0xF8: clock.pulse (event.seconds); break;
        case 0xFA: clock.start(); break;
        case 0xFB: clock.resume(); break;
        case 0xFC: clock.stop(); break;
        case 0xF2:
            if (event.size == 3)
                clock.songPosition ((event.bytes[1] & 0x7F) | ((event.bytes[2] & 0x7F) << 7));
            break;
        // Other system messages, such as active sensing, leave the tempo state untouched.
        default: return;
    }
    // The last tempo is kept until the tracker has a positive one, so a start or stop does not
    // publish zero.
    if (clock.tempo() > 0.0)
        tempo.clockBpm.store (clock.tempo());
    tempo.clockPlaying.store (clock.isPlaying());
    tempo.clockQuarterNotes.store (clock.quarterNotes());
}

void MidiControl::processPending()
{
    // One time stamp serves the whole pass, for the table's timing and for gesture ages.
    const double now = nowSeconds();
    std::lock_guard<std::mutex> guard (lock);
    actions.clear();

    bool learned = false;
    // The JACK queue is drained before the device queue, so events are ordered by queue, not by
    // time stamp.
    for (auto* queue : { &jackQueue, &deviceQueue })
    {
        const int count = queue->pop (batch.data(), (int) batch.size());
        for (int i = 0; i < count; ++i)
        {
            const auto& event = batch[(size_t) i];
            // Status bytes from 0xF0 up are system messages (clock, start, stop, song position).
            // Channel messages go to the mapping table.
            if (event.bytes[0] >= 0xF0)
                handleClock (event);
            else
                learned = table.handle (event.bytes.data(), event.size, now, actions) || learned;
        }
    }
    // A learn can also finish by time alone, in a pass with no new events.
    learned = table.finishLearnIfDue (now, actions) || learned;
    if (learned)
        learnCompleted.store (true);

    apply (now);
}

void MidiControl::apply (double now)
{
    // A burst of one controller moves its parameter once, to where the burst ended; a switch acts
    // at once, in order.
    for (const auto& action : actions)
    {
        if (action.type == MidiAction::Type::setValue)
        {
            // Each move overwrites the previous one. Three moves of one controller in a pass leave
            // only the last, clamped to 0..1, and out-of-range indexes are ignored.
            if (action.parameter >= 0 && action.parameter < (int) pendingValues.size())
                pendingValues[(size_t) action.parameter] = juce::jlimit (0.0f, 1.0f, action.value);
        }
        else if (action.type == MidiAction::Type::switchPress)
        {
            if (onSwitch != nullptr)
                onSwitch (action.appSwitch);
        }
        else
        {
            pressFreeze (action.freeze, action.type == MidiAction::Type::freezePress, now);
        }
    }

    for (size_t i = 0; i < pendingValues.size(); ++i)
    {
        if (! std::isnan (pendingValues[i]))
            setParameter ((int) i, pendingValues[i], now);
        // The slot is reset whether or not a value was set, so a value is never applied twice.
        pendingValues[i] = kNoValue;

        // A controller left alone for a moment ends its gesture.
        if (gestureSince[i] >= 0.0 && now - gestureSince[i] > kGestureSeconds)
        {
            if (processor != nullptr)
                processor->getParameters()[(int) i]->endChangeGesture();
            gestureSince[i] = -1.0;
        }
    }
}

void MidiControl::setParameter (int index, float normalised, double now)
{
    if (processor == nullptr)
        return;
    auto* parameter = processor->getParameters()[index];
    // A gesture begins only on the first move; later moves refresh its time and keep it open.
    if (gestureSince[(size_t) index] < 0.0)
        parameter->beginChangeGesture();
    gestureSince[(size_t) index] = now;
    // An unchanged value is not sent, so the host is not notified for nothing.
    if (parameter->getValue() != normalised)
        parameter->setValueNotifyingHost (normalised);
}

void MidiControl::pressFreeze (FreezeAction action, bool down, double now)
{
    if (processor == nullptr)
        return;
    // The freeze parameter must be a ranged parameter, because the freeze modes are converted to
    // and from normalised values.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (
        processor->getParameters()[(int) ParameterIndex::freezeMode]);
    if (parameter == nullptr)
        return;

    const bool spectral = action == FreezeAction::toggleSpectral || action == FreezeAction::holdSpectral;
    const bool toggle = action == FreezeAction::toggleTime || action == FreezeAction::toggleSpectral;
    const float engaged = parameter->convertTo0to1 ((float) (spectral ? FreezeMode::spectral : FreezeMode::time));
    const float off = parameter->convertTo0to1 ((float) FreezeMode::off);

    float target;
    if (toggle)
    {
        // A toggle acts on the press alone. It turns any non-off mode off; otherwise it engages
        // its own mode. For example, toggleSpectral while time freeze is on turns freeze off.
        if (! down)
            return;
        const bool isOff = juce::roundToInt (parameter->convertFrom0to1 (parameter->getValue())) == (int) FreezeMode::off;
        target = isOff ? engaged : off;
    }
    else
    {
        // A hold engages while the key is down and turns off on release.
        target = down ? engaged : off;
    }

    // A freeze is one gesture of its own, apart from a controller's movement of the same parameter.
    const auto index = (size_t) ParameterIndex::freezeMode;
    // A controller's gesture that is still open on this parameter is closed first, so the two
    // gestures never nest.
    if (gestureSince[index] >= 0.0)
    {
        parameter->endChangeGesture();
        gestureSince[index] = -1.0;
    }
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (target);
    parameter->endChangeGesture();
    juce::ignoreUnused (now);
}

//==============================================================================
void MidiControl::learn (LearnTarget target)
{
    std::lock_guard<std::mutex> guard (lock);
    table.learn (target);
}

void MidiControl::cancelLearn()
{
    std::lock_guard<std::mutex> guard (lock);
    table.cancelLearn();
}

bool MidiControl::isLearning() const
{
    std::lock_guard<std::mutex> guard (lock);
    return table.isLearning();
}

LearnTarget MidiControl::learnTarget() const
{
    std::lock_guard<std::mutex> guard (lock);
    return table.learnTarget();
}

void MidiControl::forgetParameter (int parameter)
{
    std::lock_guard<std::mutex> guard (lock);
    table.forgetParameter (parameter);
}

void MidiControl::forgetFreeze()
{
    std::lock_guard<std::mutex> guard (lock);
    table.forgetFreeze();
}

void MidiControl::forgetSwitch (AppSwitch appSwitch)
{
    std::lock_guard<std::mutex> guard (lock);
    table.forgetSwitch (appSwitch);
}

void MidiControl::clearMappings()
{
    std::lock_guard<std::mutex> guard (lock);
    table.clear();
}

std::vector<MidiMapping> MidiControl::mappings() const
{
    std::lock_guard<std::mutex> guard (lock);
    return table.all();
}

juce::String MidiControl::mappingsText() const
{
    std::lock_guard<std::mutex> guard (lock);
    return table.toText (ids);
}

void MidiControl::loadMappings (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);
    // The ids are passed along with the text, so mappings are looked up by parameter id rather
    // than by position.
    table.fromText (text, ids);
}

} // namespace mv::app
