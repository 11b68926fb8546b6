/*
 * Runs the app's own JACK client through a libjack looked up at runtime, so every call goes
 * through the function table that jack() fills. open() registers a MIDI input and a process
 * callback; the callback timestamps each incoming event and passes it to MidiControl. The client
 * pointer is an atomic shared with the audio thread. readTransport counts itself in readers before
 * touching the client, and close() clears the pointer and waits for that count to reach zero
 * before closing. The connection helpers find the framework's audio client and this client by
 * name, list their connections, and remake them. transportReadingOf turns JACK's bar/beat/tick
 * into quarter notes.
 */
#include "JackControl.h"

#include "MidiControl.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <cerrno>
#include <memory>
#include <thread>

#include <unistd.h>

namespace mv::app
{
namespace
{
// libjack's functions, looked up once; all null when it cannot be loaded.
struct Jack
{
    // Each pointer has the exact type of the libjack function it is called in place of, so the
    // arguments of every call are checked at compile time.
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
    decltype (&jack_get_ports) getPorts = nullptr;
    decltype (&jack_port_by_name) portByName = nullptr;
    decltype (&jack_port_get_all_connections) portGetAllConnections = nullptr;
    decltype (&jack_port_flags) portFlags = nullptr;
    decltype (&jack_connect) connect = nullptr;
    decltype (&jack_disconnect) disconnect = nullptr;
    decltype (&jack_free) free = nullptr;
    decltype (&jack_get_client_name) getClientName = nullptr;
    // Only for finding the framework's client when it was renamed; may be missing.
    decltype (&jack_get_client_pid) getClientPid = nullptr;

    // True only when every function except getClientPid was found; open() refuses to run without
    // it.
    bool loaded = false;
};

const Jack& jack()
{
    // The lookup runs once, on the first call, as a function-local static; the library is static
    // too, so its functions stay loaded for the rest of the program.
    static const Jack functions = [] {
        Jack j;
        static juce::DynamicLibrary library;
        if (! library.open ("libjack.so.0"))
            return j;
        const auto find = [] (auto& pointer, const char* name) {
            // Each address is cast to the type of the pointer it is stored in.
            pointer = reinterpret_cast<std::remove_reference_t<decltype (pointer)>> (library.getFunction (name));
            return pointer != nullptr;
        };
        // The && chain stops at the first missing function, so later pointers may stay null;
        // loaded is then false.
        j.loaded = find (j.clientOpen, "jack_client_open") && find (j.clientClose, "jack_client_close")
                   && find (j.activate, "jack_activate") && find (j.deactivate, "jack_deactivate")
                   && find (j.getSampleRate, "jack_get_sample_rate")
                   && find (j.setProcessCallback, "jack_set_process_callback")
                   && find (j.onShutdown, "jack_on_shutdown") && find (j.portRegister, "jack_port_register")
                   && find (j.portName, "jack_port_name") && find (j.portGetBuffer, "jack_port_get_buffer")
                   && find (j.midiGetEventCount, "jack_midi_get_event_count")
                   && find (j.midiEventGet, "jack_midi_event_get") && find (j.lastFrameTime, "jack_last_frame_time")
                   && find (j.transportQuery, "jack_transport_query") && find (j.getPorts, "jack_get_ports")
                   && find (j.portByName, "jack_port_by_name")
                   && find (j.portGetAllConnections, "jack_port_get_all_connections")
                   && find (j.portFlags, "jack_port_flags") && find (j.connect, "jack_connect")
                   && find (j.disconnect, "jack_disconnect") && find (j.free, "jack_free")
                   && find (j.getClientName, "jack_get_client_name");
        // Looked up on its own, so its absence does not affect loaded.
        find (j.getClientPid, "jack_get_client_pid");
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
    // JackNoStartServer makes the call fail when no server is running, instead of starting one.
    auto* c = j.clientOpen (kClientName, JackNoStartServer, &status);
    if (c == nullptr)
        return false;

    sampleRate = (double) j.getSampleRate (c);
    // A reported rate of 0 or less falls back to 48000, which keeps the division in
    // jackMidiSeconds away from 0.
    if (! (sampleRate > 0.0))
        sampleRate = 48000.0;
    port = j.portRegister (c, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput | JackPortIsTerminal, 0);
    // Cleared before the callbacks are installed, so a shutdown from an earlier client does not
    // carry over.
    shutDown.store (false);
    // On failure the client is closed before it is ever stored, so isOpen() stays false.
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
    // The client is stored only after activation succeeds. Process cycles that run before this see
    // a null client and drop their events.
    client.store (c);
    clientName = juce::String::fromUTF8 (j.getClientName (c));
    return true;
}

void JackControl::close()
{
    // Swapping in null makes a second close() return at once and stops new transport readers from
    // finding the client.
    auto* c = static_cast<jack_client_t*> (client.exchange (nullptr));
    if (c == nullptr)
        return;

    // The audio thread may be asking the transport this moment: wait until it is done with the client.
    while (readers.load() > 0)
        std::this_thread::yield();

    const auto& j = jack();
    // After a server shutdown the client is not deactivated, but it is still closed so it is
    // released.
    if (! shutDown.load())
        j.deactivate (c);
    j.clientClose (c);
    port = nullptr;
    portFullName = {};
    clientName = {};
}

//==============================================================================
namespace
{
struct FreeNames
{
    // Releases the name arrays that jack_get_ports and jack_port_get_all_connections return.
    void operator() (const char** names) const noexcept { jack().free (static_cast<void*> (names)); }
};
using Names = std::unique_ptr<const char*, FreeNames>;

// A client's name in the regular expression jack_get_ports takes.
juce::String regexEscaped (const juce::String& text)
{
    // Each regex metacharacter gets a backslash, so "a.b" becomes "a\.b"; other characters,
    // including "-", are copied unchanged.
    juce::String escaped;
    for (auto c = text.getCharPointer(); ! c.isEmpty(); ++c)
    {
        if (juce::String (".[]()*+?{}|^$\\").containsChar (*c))
            escaped << '\\';
        escaped << *c;
    }
    return escaped;
}

juce::StringArray toArray (const Names& names)
{
    juce::StringArray array;
    // A null array gives an empty list; at most 4096 names are copied.
    if (names != nullptr)
        for (auto** n = names.get(); *n != nullptr && array.size() < 4096; ++n)
            array.add (juce::String::fromUTF8 (*n));
    return array;
}
} // namespace

juce::String JackControl::audioClientName() const
{
    auto* c = static_cast<jack_client_t*> (client.load());
    if (c == nullptr)
        return {};
    const auto& j = jack();

    // The framework's client is "Mistvale", or a name the server gave it when that was taken: the
    // audio client of this process.
    juce::StringArray candidates;
    // Lists every audio port on the server and keeps the client part of each name, the text before
    // ":".
    for (const auto& name : toArray (Names (j.getPorts (c, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0))))
        candidates.addIfNotAlreadyThere (name.upToFirstOccurrenceOf (":", false, false));
    // When the pid lookup exists, a renamed client is recognised as one whose name starts with
    // "Mistvale", is not this client, and belongs to this process.
    if (j.getClientPid != nullptr)
        for (const auto& name : candidates)
            if (name != clientName && name.startsWith (kAudioClientName)
                && j.getClientPid (name.toRawUTF8()) == (int) ::getpid())
                return name;
    // Otherwise only the exact name "Mistvale" is accepted; without it the result is empty.
    return candidates.contains (kAudioClientName) ? juce::String (kAudioClientName) : juce::String();
}

std::vector<JackControl::Connection> JackControl::appConnections() const
{
    std::vector<Connection> connections;
    auto* c = static_cast<jack_client_t*> (client.load());
    if (c == nullptr)
        return connections;
    const auto& j = jack();

    const auto audio = audioClientName();
    for (const auto& [owner, role] :
         { std::pair (audio, juce::String ("audio")), std::pair (clientName, juce::String ("midi")) })
    {
        // An empty owner means the audio client was not found, so it contributes no connections.
        if (owner.isEmpty())
            continue;
        // Anchoring the name and the colon keeps "^Mistvale:" from matching this client's
        // "Mistvale-midi:in".
        const auto pattern = "^" + regexEscaped (owner) + ":";
        for (const auto& portName : toArray (Names (j.getPorts (c, pattern.toRawUTF8(), nullptr, 0))))
        {
            auto* p = j.portByName (c, portName.toRawUTF8());
            if (p == nullptr)
                continue;
            // The output flag decides which end is the source when the connection is made again.
            const bool output = (j.portFlags (p) & JackPortIsOutput) != 0;
            for (const auto& other : toArray (Names (j.portGetAllConnections (c, p))))
                connections.push_back ({ role, portName.fromFirstOccurrenceOf (":", false, false), other, output });
        }
    }
    return connections;
}

juce::String JackControl::portOf (const Connection& connection) const
{
    // Example: {"audio", "p"} becomes "Mistvale:p", or the renamed client's name followed by ":p".
    const auto owner = connection.client == "midi" ? clientName : audioClientName();
    return owner.isEmpty() ? juce::String() : owner + ":" + connection.port;
}

bool JackControl::hasPort (const juce::String& name) const
{
    auto* c = static_cast<jack_client_t*> (client.load());
    return c != nullptr && name.isNotEmpty() && jack().portByName (c, name.toRawUTF8()) != nullptr;
}

bool JackControl::setConnected (const Connection& connection, bool connected)
{
    auto* c = static_cast<jack_client_t*> (client.load());
    const auto own = portOf (connection);
    if (c == nullptr || own.isEmpty())
        return false;
    const auto& source = connection.output ? own : connection.other;
    const auto& destination = connection.output ? connection.other : own;
    const auto& j = jack();
    // JACK takes the output port first, so the app's port is the source only when it is an output.
    const int result = connected ? j.connect (c, source.toRawUTF8(), destination.toRawUTF8())
                                 : j.disconnect (c, source.toRawUTF8(), destination.toRawUTF8());
    // Connecting an already connected pair counts as success; disconnecting a pair that is not
    // connected does not.
    return result == 0 || (connected && result == EEXIST);
}

// Called by JACK on its process thread once per cycle. It returns 0 on every path, including when
// the client is not stored yet or has already been closed.
int JackControl::process (uint32_t numFrames, void* self)
{
    auto& control = *static_cast<JackControl*> (self);
    const auto& j = jack();
    auto* buffer = j.portGetBuffer (static_cast<jack_port_t*> (control.port), numFrames);
    auto* c = static_cast<jack_client_t*> (control.client.load());
    if (buffer == nullptr || c == nullptr)
        return 0;

    // The frame time of the cycle's start, plus each event's frame offset within the cycle, gives
    // that event's own timestamp.
    const uint32_t cycleStart = j.lastFrameTime (c);
    const uint32_t count = j.midiGetEventCount (buffer);
    for (uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        // An event that cannot be read is skipped; the remaining events are still delivered.
        if (j.midiEventGet (&event, buffer, i) == 0)
            control.midi.receiveFromJack (event.buffer, event.size,
                                          jackMidiSeconds (cycleStart, event.time, control.sampleRate));
    }
    return 0;
}

// Only sets the flag; the client itself is closed later by close().
void JackControl::serverShutDown (void* self) { static_cast<JackControl*> (self)->shutDown.store (true); }

bool JackControl::readTransport (TransportReading& reading) noexcept MV_NONBLOCKING
{
    // The count goes up before the client is loaded, so close() waits for any reader that may
    // still hold the old pointer.
    readers.fetch_add (1);
    auto* c = static_cast<jack_client_t*> (client.load());
    if (c == nullptr || shutDown.load())
    {
        readers.fetch_sub (1);
        return false;
    }

    jack_position_t position {};
    const auto state = jack().transportQuery (c, &position);
    // Released right after the query, because the conversion below never touches the client.
    readers.fetch_sub (1);

    reading = transportReadingOf (state, position);
    return true;
}

TransportReading transportReadingOf (jack_transport_state_t state, const jack_position_t& position) noexcept
{
    TransportReading reading;
    reading.rolling = state == JackTransportRolling;
    reading.frame = (int64_t) position.frame;
    // Any missing, zero or negative field, or a bar or beat below 1, leaves only the play state
    // and frame.
    if ((position.valid & JackPositionBBT) != 0 && position.beats_per_minute > 0.0 && position.beat_type > 0.0f
        && position.beats_per_bar > 0.0f && position.ticks_per_beat > 0.0 && position.bar >= 1 && position.beat >= 1)
    {
        // Example: 6/8 at 180 beats a minute gives 0.5 quarter notes per beat, so 90 BPM. Bar 3,
        // beat 2, tick 960 of 1920 gives 12 + 1 + 0.5 = 13.5 beats, which is 6.75 quarter notes,
        // with the bar starting at 6.
        const double quarterPerBeat = 4.0 / (double) position.beat_type;
        reading.hasTempo = true;
        // Clamped to the app's tempo range rather than refused.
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
    // Example: a period starting at frame 48000, an event at frame 240, and a rate of 48000 give
    // 1.005 s.
    return ((double) periodStartFrame + (double) frameInPeriod) / sampleRate;
}

} // namespace mv::app
