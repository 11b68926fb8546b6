#pragma once

// Runs the message loop from a test for a while. The framework's public step,
// MessageManager::runDispatchLoopUntil, exists only where modal loops are permitted, which plug-ins
// must not be; the tests link the very library the plug-ins and the app are built from, so they
// take the step the framework's own loop takes on Linux.

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The framework's message loop step on Linux (juce_linux_Messaging.cpp): dispatches one message,
// or returns false at once when none is waiting.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace mvtest
{

// Runs the message loop until done() holds or the time is up; returns done().
inline bool pumpUntil (const std::function<bool()>& done, int milliseconds = 1000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    return done();
}

inline void pumpMessages (int milliseconds)
{
    pumpUntil ([] { return false; }, milliseconds);
}

} // namespace mvtest
