#include "JackLink.h"

namespace mv::app
{
namespace
{
// How long a remembered connection to another client's port is waited for after a rejoin.
constexpr double kRestoreSeconds = 60.0;
// How long the clients of a server that has gone are left before they are closed: libjack cancels a
// client's threads as it closes it, and they may still be on their way out (the framework's device
// closes its own after half a second).
constexpr double kLeaveAfterSeconds = 0.75;

double now() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

bool isJack (const juce::String& typeName) { return typeName == "JACK"; }
} // namespace

JackLink::JackLink (JackControl& jackToUse, juce::AudioDeviceManager& devicesToUse)
    : jack (jackToUse), devices (devicesToUse)
{
}

juce::String JackLink::status() const
{
    return state == State::waiting ? juce::String::fromUTF8 (kWaitingText) : juce::String();
}

void JackLink::setState (State newState)
{
    const auto before = status();
    state = newState;
    if (status() != before && onStatusChange)
        onStatusChange();
}

bool JackLink::serverWentAway() const
{
    if (jack.wasShutDown())
        return true;
    // The framework's device says so too (its shutdown callback), also while the app's own client is not open.
    auto* device = devices.getCurrentAudioDevice();
    return device != nullptr && ! device->isOpen() && device->getLastError() == "JACK server stopped";
}

void JackLink::update()
{
    if (! isJack (devices.getCurrentAudioDeviceType()))
    {
        jack.close();
        seen.clear();
        remembered.clear();
        pending.clear();
        setState (State::off);
        return;
    }

    if (state == State::waiting)
    {
        if (! hasLeft && now() - lostAt >= kLeaveAfterSeconds)
        {
            leave();
            hasLeft = true;
        }
        else if (hasLeft && rejoin())
        {
            setState (State::joined);
        }
        return;
    }

    if (serverWentAway())
    {
        // Said at once; the clients are closed a moment later, and nothing opens one before.
        lostAt = now();
        hasLeft = false;
        setState (State::waiting);
        return;
    }

    if (devices.getCurrentAudioDevice() == nullptr)
    {
        jack.close();
        setState (State::off);
        return;
    }

    if (! jack.isOpen() && ! jack.open())
        return;
    setState (State::joined);

    restorePending();
    remembered = seen;
    remembered.insert (pending.begin(), pending.end());
    const auto connections = jack.appConnections();
    seen = { connections.begin(), connections.end() };
}

void JackLink::leave()
{
    // Both clients are closed here, on the message thread, before anything opens a client: the
    // framework's first (its device goes), then the app's own.
    devices.closeAudioDevice();
    jack.close();
    seen.clear();
    pending.clear();
}

bool JackLink::rejoin()
{
    // The app's own client is the probe: it opens only on a running server.
    if (! jack.open())
        return false;

    if (auto* type = devices.getCurrentDeviceTypeObject())
        type->scanForDevices();
    devices.restartLastAudioDevice();
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
    {
        // A server that is still starting: again at the next update, from nothing open.
        devices.closeAudioDevice();
        jack.close();
        return false;
    }

    // The device connects its ports as it does on any start; the connections the app had replace those.
    for (const auto& connection : jack.appConnections())
        if (remembered.count (connection) == 0)
            jack.setConnected (connection, false);
    pending = remembered;
    restoreUntil = now() + kRestoreSeconds;
    restorePending();
    return true;
}

void JackLink::restorePending()
{
    if (pending.empty())
        return;
    if (now() > restoreUntil)
    {
        pending.clear();
        return;
    }
    for (auto it = pending.begin(); it != pending.end();)
    {
        if (jack.hasPort (jack.portOf (*it)) && jack.hasPort (it->other) && jack.setConnected (*it, true))
            it = pending.erase (it);
        else
            ++it;
    }
}

} // namespace mv::app
