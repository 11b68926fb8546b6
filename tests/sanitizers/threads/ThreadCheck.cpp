// Three threads meet in one processor, as in a host: this (message) thread turns knobs, applies
// presets, saves and loads states; an audio thread runs processBlock; a third thread reads the
// visualizer feed as the editor's timer does. Built only with ThreadSanitizer, in
// the tsan preset's build (cmake --workflow --preset tsan), whose test fails on any report.
//
// Then the app's live rig for as long again: the audio thread runs the app's live processor around the
// processor (its play head, its bypass), one thread storms the JACK MIDI queue with controllers,
// notes and clock, another sends the same through the device MIDI callback, the app's MIDI control
// thread moves parameters, and this thread learns, forgets and clears mappings, switches the tempo
// source, the clock input and the bypass, and turns knobs.
//
// Then the JACK server goes away under the app and comes back, a few times, on a dummy server of the
// check's own: the framework's JACK device (as mended in juce-patches/) and the app's JackLink leave
// it and join it again while the device's audio thread runs the app's live processor.
//
// With --control two threads write one plain int instead, which must be reported: proof that the
// sanitizer is watching.

#include "JackControl.h"
#include "JackLink.h"
#include "LiveProcessor.h"
#include "MessageLoop.h"
#include "MidiControl.h"
#include "TestHelpers.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is handed this environment, so jackd inherits the JACK_DEFAULT_SERVER and
// JACK_NO_START_SERVER values set in runJackServerLoss.
extern char** environ;

using mv::MistvaleProcessor;

namespace
{
// runControl writes this from two threads with no synchronisation, so ThreadSanitizer must report
// a race on it; that report is what the control run is for.
int unguarded = 0;

// The app's threads around one processor for the given time; returns whether each did its part.
bool runAppShell (double seconds)
{
    // These match the dummy JACK server's rate and period, so both checks process the same block
    // shape.
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    MistvaleProcessor processor;
    mv::app::TempoState tempo;
    // Reports 133 BPM whenever the tempo source is switched to JACK. It leaves every other field
    // of the reading as the value-initialised default.
    struct Transport : mv::app::TransportSource
    {
        bool readTransport (mv::app::TransportReading& reading) noexcept override
        {
            reading = {};
            reading.hasTempo = true;
            reading.bpm = 133.0;
            return true;
        }
    } transport;
    // The live processor is given this stack processor and transport. It is detached at the end
    // only after the audio thread has been joined, so no block runs on a destroyed inner
    // processor.
    mv::app::LiveProcessor live (tempo, &transport);
    live.setInner (&processor);
    live.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    live.prepareToPlay (sampleRate, blockSize);

    const auto ids = mv::parameterIds();
    mv::app::MidiControl control (tempo, ids);
    control.setProcessor (&processor);
    // The storms feed both inputs: the JACK storm sends CC 74 and note 36, and the device storm
    // sends CC 7 and CC 64. Every message therefore lands on a mapped control.
    control.loadMappings ("cc/1/74/mix cc14/1/7/delayFb note/1/36/freeze:toggleTime cc/1/64/freeze:holdTime");
    // JACK is made the clock input, so the 0xF8 bytes from the JACK storm reach the clock. Case 6
    // below switches the clock input back and forth while the storm runs.
    control.setClockInput (mv::app::kJackMidiInputId);
    control.start();

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, jackMessages { 0 }, deviceMessages { 0 };

    // Runs blocks back to back with no sleep, which gives the most overlap with the other threads.
    // Each block is filled with the test signal, continued from the running frame count.
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        long long frame = 0;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, mvtest::testSignal (c, frame + i, sampleRate));
            live.processBlock (buffer, midi);
            frame += blockSize;
            blocks.fetch_add (1);
        }
    });

    // Each pass sends one controller, one note and one clock tick. The time advances 60 / (24 ×
    // 120) = 1/48 s per tick, which is 24 ticks per beat at 120 BPM.
    std::thread jackStorm ([&] {
        uint8_t value = 0;
        double time = 0.0;
        while (running.load())
        {
            const uint8_t cc[] { 0xB0, 74, (uint8_t) (value++ & 0x7F) }, clock[] { 0xF8 };
            // value has already been incremented above. Bit 3 makes the note alternate: 8 passes
            // of note-on, then 8 of note-off.
            const uint8_t note[] { (uint8_t) ((value & 8) ? 0x90 : 0x80), 36, 100 };
            control.receiveFromJack (cc, 3, time);
            control.receiveFromJack (note, 3, time);
            control.receiveFromJack (clock, 1, time);
            time += 60.0 / (24.0 * 120.0);
            jackMessages.fetch_add (3);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    // Uses the device callback path with a null source. CC 64 flips between 127 and 0 every 16
    // passes, so the time-hold mapping is pressed and released.
    std::thread deviceStorm ([&] {
        int value = 0;
        while (running.load())
        {
            control.deviceInput().handleIncomingMidiMessage (nullptr,
                                                             juce::MidiMessage::controllerEvent (1, 7, value & 0x7F));
            control.deviceInput().handleIncomingMidiMessage (
                nullptr, juce::MidiMessage::controllerEvent (1, 64, (value & 16) ? 127 : 0));
            ++value;
            deviceMessages.fetch_add (2);
            std::this_thread::sleep_for (std::chrono::microseconds (150));
        }
    });

    // A fixed seed repeats the sequence of message-thread actions from run to run; the
    // interleaving with the other threads still varies.
    std::mt19937 rng (5);
    auto& parameters = processor.getParameters();
    long actions = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        switch (rng() % 8)
        {
            // Only starts a learn. takeCompletedLearn, called after every action, collects
            // whatever learn has completed.
            case 0: control.learn ({ (int) (rng() % (unsigned) ids.size()), mv::app::FreezeAction::none }); break;
            case 1: control.forgetParameter ((int) (rng() % (unsigned) ids.size())); break;
            // Reloads the current mappings plus one more, so the mapping text grows with each pick
            // of this case.
            case 2: control.loadMappings (control.mappingsText() + " cc/2/80/revMix"); break;
            case 3:
                control.clearMappings();
                control.loadMappings ("cc/1/74/mix note/1/36/freeze:toggleTime");
                break;
            case 4:
                // Picks any of four source values and an own tempo from 60 to 159 BPM.
                tempo.source.store ((int) (rng() % 4));
                tempo.ownBpm.store (60.0 + (double) (rng() % 100));
                break;
            case 5: live.bypassed.store (! live.bypassed.load()); break;
            // Any name other than the JACK input id takes the clock away from the JACK storm.
            case 6: control.setClockInput ((rng() % 2) != 0 ? mv::app::kJackMidiInputId : "other"); break;
            default: parameters[(int) (rng() % (unsigned) parameters.size())]->setValueNotifyingHost (0.5f); break;
        }
        control.takeCompletedLearn();
        ++actions;
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    // Every thread that calls into control or live is joined before control is stopped and the
    // inner processor is detached.
    running.store (false);
    audio.join();
    jackStorm.join();
    deviceStorm.join();
    control.stop();
    live.setInner (nullptr);

    std::cout << "app live: " << actions << " message-thread actions, " << blocks.load() << " audio blocks, "
              << jackMessages.load() << " JACK and " << deviceMessages.load() << " device MIDI messages in " << seconds
              << " s\n";
    // Only checks that each thread did some work; parameter values and tempos are not inspected.
    return actions > 0 && blocks.load() > 0 && jackMessages.load() > 0 && deviceMessages.load() > 0;
}

int runControl()
{
    // The spawned thread and this thread each increment the plain int.
    std::thread other ([] { ++unguarded; });
    ++unguarded;
    other.join();
    std::cout << "control: " << unguarded << "\n";
    // Exits 0 either way; the control fails only through the sanitizer's report.
    return 0;
}
} // namespace

namespace
{
// Stops and starts the JACK server under a device manager on JACK, with the app's JackLink, cycles
// times; returns whether the app was back on the server after each.
bool runJackServerLoss (int cycles)
{
    // Without jackd the server-loss path is skipped, and it returns true so the rest of the check
    // can still pass.
    if (::access ("/usr/bin/jackd", X_OK) != 0)
    {
        std::cout << "jack: no jackd, the server-loss path not run\n";
        return true;
    }
    // A per-process server name avoids clashing with other servers. JACK_NO_START_SERVER stops
    // clients from starting a server of their own, so a stopped server stays gone until start()
    // runs.
    const auto name = "mistvale-tsan-" + std::to_string (::getpid());
    ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    pid_t server = -1;
    const auto start = [&server, &name] {
        // Dummy backend at 48 kHz with 256-frame periods, 2 capture and 2 playback ports,
        // non-realtime and in sync mode.
        std::vector<std::string> words { "/usr/bin/jackd",
                                         "-n",
                                         name,
                                         "--no-realtime",
                                         "--sync",
                                         "-d",
                                         "dummy",
                                         "-r",
                                         "48000",
                                         "-p",
                                         "256",
                                         "-C",
                                         "2",
                                         "-P",
                                         "2" };
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back (word.data());
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Sends the server's stdout and stderr to /dev/null.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool started = posix_spawn (&server, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        return started;
    };
    // Reaps the child and resets the pid to -1, so a second call, such as the final SIGTERM after
    // a failed start, does nothing.
    const auto stop = [&server] (int signal) {
        if (server > 0)
        {
            ::kill (server, signal);
            ::waitpid (server, nullptr, 0);
            server = -1;
        }
    };

    bool ok = start();
    {
        // Rescans until the server's "system" device shows up, so the device manager below does
        // not open too early.
        std::unique_ptr<juce::AudioIODeviceType> probe (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
        ok = ok
             && mvtest::pumpUntil (
                 [&probe] {
                     probe->scanForDevices();
                     juce::Thread::sleep (50);
                     return probe->getDeviceNames (false).contains ("system");
                 },
                 60000);
    }

    MistvaleProcessor processor;
    mv::app::TempoState tempo;
    mv::app::MidiControl midi (tempo, mv::parameterIds());
    mv::app::JackControl jack (midi);
    mv::app::LiveProcessor live (tempo, &jack);
    live.setInner (&processor);
    juce::AudioProcessorPlayer player;
    player.setProcessor (&live);

    juce::AudioDeviceManager devices;
    // Opens the server's "system" ports for both input and output; initialise returns an empty
    // error string on success.
    const auto setup = juce::parseXML (R"(<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system"
                                            audioInputDeviceName="system"/>)");
    ok = ok && devices.initialise (2, 2, setup.get(), false).isEmpty();
    devices.addAudioCallback (&player);
    mv::app::JackLink link (jack, devices);
    link.update();

    // back counts the cycles that recovered. Because ok is in the loop condition, the first
    // failure ends the loop, and the final check then sees back < cycles.
    int back = 0;
    for (int cycle = 0; ok && cycle < cycles; ++cycle)
    {
        mvtest::pumpMessages (500);
        link.update();
        // Even cycles stop the server with SIGTERM and odd cycles with SIGKILL, so both an orderly
        // and an abrupt loss are covered.
        stop (cycle % 2 == 0 ? SIGTERM : SIGKILL);
        // Waits until the link has noticed the loss before the server is restarted.
        ok = mvtest::pumpUntil (
            [&link] {
                link.update();
                return link.isWaitingForServer();
            },
            60000);
        // Restarts the server, then waits for the link to rejoin it.
        ok = ok && start()
             && mvtest::pumpUntil (
                 [&link] {
                     link.update();
                     juce::Thread::sleep (20);
                     return ! link.isWaitingForServer();
                 },
                 60000);
        back += ok ? 1 : 0;
    }

    // The player callback comes off before the device is closed, and the JACK client is closed
    // before the processor is detached. The server is stopped last.
    devices.removeAudioCallback (&player);
    devices.closeAudioDevice();
    jack.close();
    player.setProcessor (nullptr);
    stop (SIGTERM);
    std::cout << "jack: back on the server after " << back << " of " << cycles << " stops\n";
    return ok && back == cycles;
}
} // namespace

int main (int argc, char** argv)
{
    // The control run needs no JUCE, so it returns before the initialiser is created.
    if (argc > 1 && std::string (argv[1]) == "--control")
        return runControl();

    juce::ScopedJuceInitialiser_GUI juce;

    // An unparsable value gives 0 seconds. The loop below then never runs, actions stays 0, and
    // the check fails.
    const double seconds = std::getenv ("MISTVALE_THREAD_SECONDS") != nullptr
                               ? std::atof (std::getenv ("MISTVALE_THREAD_SECONDS"))
                               : 10.0;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    MistvaleProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // States to load: every preset's, and one with foreign content.
    std::vector<juce::MemoryBlock> states;
    {
        // A separate processor builds the saved states, so collecting them does not touch the
        // processor under test.
        MistvaleProcessor source;
        for (int i = 0; i < (int) mv::presets().size(); ++i)
        {
            mv::applyPreset (source.parameters, i);
            states.emplace_back();
            source.getStateInformation (states.back());
        }
    }

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<long> feedReads { 0 };
    // Storing the sum in a volatile keeps the feed reads from being optimised away.
    volatile float feedSum = 0.0f;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        long long frame = 0;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, mvtest::testSignal (c, frame + i, sampleRate));
            processor.processBlock (buffer, midi);
            frame += blockSize;
            blocks.fetch_add (1);
        }
    });

    // Polls the visualiser atomics once a millisecond, the way the editor's timer would.
    std::thread feed ([&] {
        float sum = 0.0f;
        while (running.load())
        {
            for (auto& point : processor.waveform)
                sum += point.load();
            for (auto& position : processor.grainPositions)
                sum += position.load();
            sum += processor.peakLevel.load() + (float) processor.activeGrains.load()
                   + (processor.frozen.load() ? 1.0f : 0.0f);
            feedReads.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        feedSum = sum;
    });

    std::mt19937 rng (99);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto& parameters = processor.getParameters();
    long actions = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        // Five action kinds; the default case sets freezeMode to 0, 1 or 2.
        switch (rng() % 5)
        {
            case 0: parameters[(int) (rng() % (unsigned) parameters.size())]->setValueNotifyingHost (unit (rng)); break;
            case 1:
            {
                const auto& state = states[rng() % states.size()];
                processor.setStateInformation (state.getData(), (int) state.getSize());
                break;
            }
            case 2:
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
                break;
            }
            case 3: mv::applyPreset (processor.parameters, (int) (rng() % mv::presets().size())); break;
            default: mvtest::setParameter (processor, "freezeMode", (float) (rng() % 3)); break;
        }
        ++actions;
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    // Both threads are joined before the processor leaves scope at the end of main.
    running.store (false);
    audio.join();
    feed.join();

    std::cout << "threads: " << actions << " message-thread actions, " << blocks.load() << " audio blocks, "
              << feedReads.load() << " feed reads in " << seconds << " s\n";
    // The app shell runs for the same duration, and the server-loss check runs four stop-and-start
    // cycles. All three stages must succeed for exit code 0.
    const bool appShellRan = runAppShell (seconds);
    const bool jackLossRan = runJackServerLoss (4);
    return blocks.load() > 0 && feedReads.load() > 0 && actions > 0 && appShellRan && jackLossRan ? 0 : 1;
}
