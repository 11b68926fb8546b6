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
// With --control two threads write one plain int instead, which must be reported: proof that the
// sanitizer is watching.

#include "MidiControl.h"
#include "LiveProcessor.h"
#include "TestHelpers.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
int unguarded = 0;

// The app's threads around one processor for the given time; returns whether each did its part.
bool runAppShell (double seconds)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    MistvaleProcessor processor;
    mv::app::TempoState tempo;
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
    mv::app::LiveProcessor live (tempo, &transport);
    live.setInner (&processor);
    live.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    live.prepareToPlay (sampleRate, blockSize);

    mv::app::MidiControl control (tempo, mv::parameterIds());
    control.setProcessor (&processor);
    control.loadMappings ("cc/1/74/mix cc14/1/7/delayFb note/1/36/freeze:toggleTime cc/1/64/freeze:holdTime");
    control.setClockInput (mv::app::kJackMidiInputId);
    control.start();

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 }, jackMessages { 0 }, deviceMessages { 0 };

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

    std::thread jackStorm ([&] {
        uint8_t value = 0;
        double time = 0.0;
        while (running.load())
        {
            const uint8_t cc[] { 0xB0, 74, (uint8_t) (value++ & 0x7F) }, clock[] { 0xF8 };
            const uint8_t note[] { (uint8_t) ((value & 8) ? 0x90 : 0x80), 36, 100 };
            control.receiveFromJack (cc, 3, time);
            control.receiveFromJack (note, 3, time);
            control.receiveFromJack (clock, 1, time);
            time += 60.0 / (24.0 * 120.0);
            jackMessages.fetch_add (3);
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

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

    std::mt19937 rng (5);
    auto& parameters = processor.getParameters();
    long actions = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        switch (rng() % 8)
        {
            case 0: control.learn ({ (int) (rng() % (unsigned) ids.size()), mv::app::FreezeAction::none }); break;
            case 1: control.forgetParameter ((int) (rng() % (unsigned) ids.size())); break;
            case 2: control.loadMappings (control.mappingsText() + " cc/2/80/revMix"); break;
            case 3:
                control.clearMappings();
                control.loadMappings ("cc/1/74/mix note/1/36/freeze:toggleTime");
                break;
            case 4:
                tempo.source.store ((int) (rng() % 4));
                tempo.ownBpm.store (60.0 + (double) (rng() % 100));
                break;
            case 5: live.bypassed.store (! live.bypassed.load()); break;
            case 6: control.setClockInput ((rng() % 2) != 0 ? mv::app::kJackMidiInputId : "other"); break;
            default: parameters[(int) (rng() % (unsigned) parameters.size())]->setValueNotifyingHost (0.5f); break;
        }
        control.takeCompletedLearn();
        ++actions;
        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    running.store (false);
    audio.join();
    jackStorm.join();
    deviceStorm.join();
    control.stop();
    live.setInner (nullptr);

    std::cout << "app live: " << actions << " message-thread actions, " << blocks.load() << " audio blocks, "
              << jackMessages.load() << " JACK and " << deviceMessages.load() << " device MIDI messages in " << seconds
              << " s\n";
    return actions > 0 && blocks.load() > 0 && jackMessages.load() > 0 && deviceMessages.load() > 0;
}

int runControl()
{
    std::thread other ([] { ++unguarded; });
    ++unguarded;
    other.join();
    std::cout << "control: " << unguarded << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--control")
        return runControl();

    juce::ScopedJuceInitialiser_GUI juce;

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

    running.store (false);
    audio.join();
    feed.join();

    std::cout << "threads: " << actions << " message-thread actions, " << blocks.load() << " audio blocks, "
              << feedReads.load() << " feed reads in " << seconds << " s\n";
    const bool appShellRan = runAppShell (seconds);
    return blocks.load() > 0 && feedReads.load() > 0 && actions > 0 && appShellRan ? 0 : 1;
}
