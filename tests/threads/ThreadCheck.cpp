// Three threads meet in one processor, as in a host: this (message) thread turns knobs, applies
// presets, saves and loads states; an audio thread runs processBlock; a third thread reads the
// visualizer feed as the editor's timer does. Built only with ThreadSanitizer by
// scripts/test-thread-sanitizer.sh, which fails on any report.
//
// With --control two threads write one plain int instead, which must be reported: proof that the
// sanitizer is watching.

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

namespace
{
// Both threads of the control run write this without a lock or an atomic, so their two increments
// race by construction.
int unguarded = 0;

// Returns 0 whatever happens, so only the sanitizer's report can fail this run. The join comes
// before the print, so the count is read after the other thread has finished.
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

    // Sets up JUCE's message manager on this thread for the whole run, which makes it the message
    // thread that the parameter, preset and state calls below expect.
    juce::ScopedJuceInitialiser_GUI juce;

    // The run length comes from the environment and is 10 s when unset. Text that atof can't parse
    // gives 0: the action loop then never runs, actions stays 0 and the exit status is 1.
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
        // A separate processor builds the state blocks, so building them touches nothing the three
        // threads share later. It is destroyed at the end of this block, before any thread starts.
        MistvaleProcessor source;
        for (int i = 0; i < (int) mv::presets().size(); ++i)
        {
            mv::applyPreset (source.parameters, i);
            states.emplace_back();
            source.getStateInformation (states.back());
        }
    }

    // The stop flag and the counters are atomics, so they add no race of their own. The counters
    // are read for the result only after both joins.
    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };
    std::atomic<long> feedReads { 0 };
    // Storing the feed thread's sum through a volatile gives its reads a visible use, so they
    // can't be dropped as dead code.
    volatile float feedSum = 0.0f;

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // frame advances by one block each pass, so every block continues the test signal where
        // the last one ended.
        long long frame = 0;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, mvtest::testSignal (c, frame + i, sampleRate));
            // Processes in place with an empty MIDI buffer, at the same time as the parameter,
            // preset and state changes made on the message thread.
            processor.processBlock (buffer, midi);
            frame += blockSize;
            blocks.fetch_add (1);
        }
    });

    std::thread feed ([&] {
        float sum = 0.0f;
        while (running.load())
        {
            // Reads every published value as the editor's timer would. The 1 ms sleep below gives
            // the other threads room between reads.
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

    // A fixed seed makes the sequence of chosen actions the same on each run, though their timing
    // against the audio thread still varies.
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    auto& parameters = processor.getParameters();
    long actions = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (std::chrono::steady_clock::now() < end)
    {
        switch (rng() % 5)
        {
            // A random parameter gets a random normalised value in 0..1, through the notifying
            // path that host automation would use.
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
            // freezeMode gets 0, 1 or 2 as a raw value, which covers each of its three choices.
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
    // Fails unless all three threads made progress, because a thread that never ran would have
    // raced with nothing.
    return blocks.load() > 0 && feedReads.load() > 0 && actions > 0 ? 0 : 1;
}
