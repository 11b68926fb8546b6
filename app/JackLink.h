#pragma once

// The app's place on a JACK server, kept when the server goes away and comes back. While joined it
// remembers the connections of its ports. When the server stops (the clients' shutdown callbacks),
// it says "JACK server stopped — waiting for it" and, a moment later (the clients' threads leaving),
// closes the framework's audio device and its own MIDI client on the message thread, in that order
// and before anything opens a client again (libjack frees every client still open when one is
// opened after its server has gone). When a
// server is back it opens the same device setup again, so the same ports, and makes the
// connections it remembered (waiting a while for ports of other clients to come back), without a
// restart.

#include "JackControl.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <set>

namespace mv::app
{

class JackLink
{
public:
    JackLink (JackControl& jack, juce::AudioDeviceManager& devices);

    // Message thread: on every device change and twice a second.
    void update();

    // What the user should know now: the server gone, or nothing.
    juce::String status() const;
    bool isWaitingForServer() const noexcept { return state == State::waiting; }
    std::function<void()> onStatusChange;

    static constexpr const char* kWaitingText = "JACK server stopped \xe2\x80\x94 waiting for it";

private:
    enum class State
    {
        off,    // not on JACK
        joined, // on a running server
        waiting // the server went away
    };

    JackControl& jack;
    juce::AudioDeviceManager& devices;
    State state = State::off;

    // The connections seen at the last update (not yet trusted: the server may have been going
    // away as they were read) and those seen the update before, trusted because the server was
    // still there after them.
    std::set<JackControl::Connection> seen, remembered;
    // Remembered connections not made again yet (a port of another client not back yet), until
    // restoreUntil.
    std::set<JackControl::Connection> pending;
    double restoreUntil = 0.0;
    double lostAt = 0.0;
    bool hasLeft = false;

    bool serverWentAway() const;
    void leave();
    bool rejoin();
    void restorePending();
    void setState (State newState);
};

} // namespace mv::app
