#include "JackControl.h"

#include "MidiControl.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <thread>

namespace mv::app
{
namespace
{
// libjack's functions, looked up once; all null when it cannot be loaded.
struct Jack
{
    decltype (&jack_client_open) clientOpen = nullptr;
    decltype (&jack_client_close) clientClose = nullptr;
    decltype (&jack_activate) activate = nullptr;
    decltype (&jack_deactivate) deactivate = nullptr;
    decltype (&jack_get_sample_rate) getSampleRate = nullptr;
    decltype (&jack_set_process_callback) setProcessCallback = nullptr;
    decltype (&jack_on_shutdown) onShutdown = nullptr;
    decltype (&jack_port_register) portRegister = nullptr;
    decltype (&jack_port_name) portName = nullptr;
    decltype (&jack_port_get_buffer) portGetBuffer = nullptr;
    decltype (&jack_midi_get_event_count) midiGetEventCount = nullptr;
    decltype (&jack_midi_event_get) midiEventGet = nullptr;
    decltype (&jack_last_frame_time) lastFrameTime = nullptr;
    decltype (&jack_transport_query) transportQuery = nullptr;

    bool loaded = false;
};

const Jack& jack()
{
    static const Jack functions = [] {
        Jack j;
        static juce::DynamicLibrary library;
        if (! library.open ("libjack.so.0"))
            return j;
        const auto find = [] (auto& pointer, const char* name) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype (pointer)>> (library.getFunction (name));
            return pointer != nullptr;
        };
        j.loaded = find (j.clientOpen, "jack_client_open") && find (j.clientClose, "jack_client_close")
                   && find (j.activate, "jack_activate") && find (j.deactivate, "jack_deactivate")
                   && find (j.getSampleRate, "jack_get_sample_rate")
                   && find (j.setProcessCallback, "jack_set_process_callback")
                   && find (j.onShutdown, "jack_on_shutdown") && find (j.portRegister, "jack_port_register")
                   && find (j.portName, "jack_port_name") && find (j.portGetBuffer, "jack_port_get_buffer")
                   && find (j.midiGetEventCount, "jack_midi_get_event_count")
                   && find (j.midiEventGet, "jack_midi_event_get") && find (j.lastFrameTime, "jack_last_frame_time")
                   && find (j.transportQuery, "jack_transport_query");
        return j;
    }();
    return functions;
}
} // namespace

bool JackControl::open()
{
    if (isOpen())
        return true;
    const auto& j = jack();
    if (! j.loaded)
        return false;

    jack_status_t status {};
    auto* c = j.clientOpen (kClientName, JackNoStartServer, &status);
    if (c == nullptr)
        return false;

    sampleRate = (double) j.getSampleRate (c);
    if (! (sampleRate > 0.0))
        sampleRate = 48000.0;
    port = j.portRegister (c, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
    shutDown.store (false);
    if (port == nullptr || j.setProcessCallback (c, &JackControl::process, this) != 0)
    {
        j.clientClose (c);
        port = nullptr;
        return false;
    }
    j.onShutdown (c, &JackControl::serverShutDown, this);
    portFullName = juce::String::fromUTF8 (j.portName (static_cast<jack_port_t*> (port)));

    if (j.activate (c) != 0)
    {
        j.clientClose (c);
        port = nullptr;
        return false;
    }
    client.store (c);
    return true;
}

void JackControl::close()
{
    auto* c = static_cast<jack_client_t*> (client.exchange (nullptr));
    if (c == nullptr)
        return;

    // The audio thread may be asking the transport this moment: wait until it is done with the client.
    while (readers.load() > 0)
        std::this_thread::yield();

    const auto& j = jack();
    if (! shutDown.load())
        j.deactivate (c);
    j.clientClose (c);
    port = nullptr;
    portFullName = {};
}

int JackControl::process (uint32_t numFrames, void* self)
{
    auto& control = *static_cast<JackControl*> (self);
    const auto& j = jack();
    auto* buffer = j.portGetBuffer (static_cast<jack_port_t*> (control.port), numFrames);
    auto* c = static_cast<jack_client_t*> (control.client.load());
    if (buffer == nullptr || c == nullptr)
        return 0;

    const uint32_t cycleStart = j.lastFrameTime (c);
    const uint32_t count = j.midiGetEventCount (buffer);
    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (j.midiEventGet (&event, buffer, i) == 0)
            control.midi.receiveFromJack (event.buffer, event.size,
                                          jackMidiSeconds (cycleStart, event.time, control.sampleRate));
    }
    return 0;
}

void JackControl::serverShutDown (void* self) { static_cast<JackControl*> (self)->shutDown.store (true); }

bool JackControl::readTransport (TransportReading& reading) noexcept MV_NONBLOCKING
{
    readers.fetch_add (1);
    auto* c = static_cast<jack_client_t*> (client.load());
    if (c == nullptr || shutDown.load())
    {
        readers.fetch_sub (1);
        return false;
    }

    jack_position_t position {};
    const auto state = jack().transportQuery (c, &position);
    readers.fetch_sub (1);

    reading = transportReadingOf (state, position);
    return true;
}

TransportReading transportReadingOf (jack_transport_state_t state, const jack_position_t& position) noexcept
{
    TransportReading reading;
    reading.rolling = state == JackTransportRolling;
    reading.frame = (int64_t) position.frame;
    if ((position.valid & JackPositionBBT) != 0 && position.beats_per_minute > 0.0 && position.beat_type > 0.0f
        && position.beats_per_bar > 0.0f && position.ticks_per_beat > 0.0 && position.bar >= 1 && position.beat >= 1)
    {
        const double quarterPerBeat = 4.0 / (double) position.beat_type;
        reading.hasTempo = true;
        reading.bpm = juce::jlimit (kMinTempo, kMaxTempo, position.beats_per_minute * quarterPerBeat);
        const double barStartBeats = (double) (position.bar - 1) * position.beats_per_bar;
        const double beats = barStartBeats + (position.beat - 1) + position.tick / position.ticks_per_beat;
        reading.quarterNotes = beats * quarterPerBeat;
        reading.barStartQuarterNotes = barStartBeats * quarterPerBeat;
        reading.numerator = juce::roundToInt (position.beats_per_bar);
        reading.denominator = juce::roundToInt (position.beat_type);
    }
    return reading;
}

double jackMidiSeconds (uint32_t periodStartFrame, uint32_t frameInPeriod, double sampleRate) noexcept
{
    return ((double) periodStartFrame + (double) frameInPeriod) / sampleRate;
}

} // namespace mv::app
