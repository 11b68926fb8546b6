#pragma once

// The app's own JACK client, beside the framework's audio client "Mistvale" (which keeps its JACK
// client to itself): "Mistvale-midi", with one MIDI input port, "in", for controllers and MIDI
// clock, and the handle through which the audio thread asks JACK transport for the tempo. libjack
// is loaded when the client first opens, as the framework loads it, so the app still starts on a
// machine without it.

#include "AppTempo.h"
#include "Nonblocking.h"

#include <jack/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace mv::app
{

class MidiControl;

// What JACK transport's state and position say, in the processor's terms: JACK counts its tempo
// and position in beats of the meter's note value (eighth notes in 6/8), the processor in quarter
// notes. A position without a valid bar, beat and tick gives no tempo.
TransportReading transportReadingOf (jack_transport_state_t state, const jack_position_t& position) noexcept;

// When a message in a JACK period arrived, in seconds on JACK's clock: each keeps its own frame
// within the period, so clock pulses spread over a long period keep their spacing.
double jackMidiSeconds (uint32_t periodStartFrame, uint32_t frameInPeriod, double sampleRate) noexcept;

class JackControl : public TransportSource
{
public:
    static constexpr const char* kClientName = "Mistvale-midi";
    static constexpr const char* kPortName = "in";
    // The framework's audio client.
    static constexpr const char* kAudioClientName = "Mistvale";

    explicit JackControl (MidiControl& midiToFeed) : midi (midiToFeed) {}
    ~JackControl() override { close(); }

    // Joins the running server (never starts one). Message thread. Returns whether it is open.
    bool open();
    void close();
    bool isOpen() const noexcept { return client.load() != nullptr; }
    // The server went away under the client: close() it.
    bool wasShutDown() const noexcept { return shutDown.load(); }
    // "Mistvale-midi:in", or as the server renamed it.
    juce::String midiPortName() const { return portFullName; }

    // The connections of the app's ports, its audio client's ("audio") and its own ("midi"), each by
    // the port's short name, so that they can be made again on another server (message thread; none
    // without a client).
    struct Connection
    {
        juce::String client, port, other;
        bool output = false;
        bool operator== (const Connection& o) const
        {
            return client == o.client && port == o.port && other == o.other && output == o.output;
        }
        bool operator< (const Connection& o) const
        {
            return std::tie (client, port, other, output) < std::tie (o.client, o.port, o.other, o.output);
        }
    };
    std::vector<Connection> appConnections() const;
    // The app's port of a connection, by its full name now ("" when its client is not there).
    juce::String portOf (const Connection& connection) const;
    bool hasPort (const juce::String& fullName) const;
    bool setConnected (const Connection& connection, bool connected);
    // The framework's audio client's name on the server ("Mistvale", or as the server renamed it).
    juce::String audioClientName() const;

    // What JACK transport says now; false without a client. Any thread; never allocates or locks.
    bool readTransport (TransportReading& reading) noexcept MV_NONBLOCKING override;

private:
    MidiControl& midi;
    std::atomic<void*> client { nullptr }; // jack_client_t*
    std::atomic<int> readers { 0 };
    std::atomic<bool> shutDown { false };
    void* port = nullptr; // jack_port_t*
    double sampleRate = 48000.0;
    juce::String portFullName;
    juce::String clientName;

    static int process (uint32_t numFrames, void* self);
    static void serverShutDown (void* self);
};

} // namespace mv::app
