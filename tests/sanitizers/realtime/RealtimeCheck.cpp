// Runs every realtime scenario under the realtime sanitizer, which aborts on any allocation, free,
// lock or blocking call made while processBlock (marked MV_NONBLOCKING) runs. Built only in
// the rtsan preset's build (cmake --workflow --preset rtsan).
//
// With --control it runs one block with a play head that allocates when asked for the tempo, and
// must be stopped: proof that processBlock is marked and the sanitizer is watching. With
// --control-app the app's live runs one block with a JACK transport that allocates when read:
// proof that the app's audio path is watched too.
//
// The app's scenario: its MIDI path under a storm. One thread pushes controller messages, notes and
// MIDI clock into the queue JACK's process thread fills (receiveFromJack, marked nonblocking), the
// app's MIDI control thread moves the learned parameters and the freeze, and the audio thread runs
// the app's live (play head on MIDI clock, then on JACK transport; the bypass switched on and off)
// around the processor, with a looped sound file converted from 44.1 kHz played into it, mixed with
// the input or in its place, stopped and started again; a take recorded all the while (its writer
// thread writing to a file), the meters and the load published, and the panic pressed now and then.

#include "MidiControl.h"
#include "RealtimeScenarios.h"
#include "LiveProcessor.h"
#include "Recorder.h"
#include "SoundFilePlayer.h"

#include <sndfile.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

using mv::MistvaleProcessor;

#if ! defined(MISTVALE_REALTIME_SANITIZER)
    #error "build this driver with the realtime sanitizer (cmake --workflow --preset rtsan)"
#endif

namespace
{
class AllocatingPlayHead : public mvtest::TempoPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        sink = new std::vector<float> (64);
        return TempoPlayHead::getPosition();
    }

    static inline std::vector<float>* volatile sink = nullptr;
};

// A JACK transport at 96 BPM, rolling; or one that allocates when read, for the control run.
class FakeTransport : public mv::app::TransportSource
{
public:
    explicit FakeTransport (bool allocateWhenRead) : allocates (allocateWhenRead) {}

    bool readTransport (mv::app::TransportReading& reading) noexcept override
    {
        if (allocates)
            sink = new std::vector<float> (64);
        reading = {};
        reading.rolling = true;
        reading.hasTempo = true;
        reading.bpm = 96.0;
        return true;
    }

    static inline std::vector<float>* volatile sink = nullptr;

private:
    bool allocates;
};

int runAppControl()
{
    MistvaleProcessor processor;
    mv::app::TempoState tempo;
    tempo.source = (int) mv::app::TempoSource::jack;
    FakeTransport transport (true);
    mv::app::LiveProcessor live (tempo, &transport);
    live.setInner (&processor);
    live.setPlayConfigDetails (2, 2, 48000.0, 256);
    live.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    live.processBlock (buffer, midi);
    live.setInner (nullptr);
    std::cout << "control: the allocation in the app's live went unnoticed\n";
    return 0;
}

// Returns whether the scenario got where it should: the controllers moved their parameters, the
// freeze was engaged, the clock set the tempo and the bypass faded in and out.
bool runAppScenario()
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int numBlocks = 1200;

    MistvaleProcessor processor;
    mv::app::TempoState tempo;
    tempo.source = (int) mv::app::TempoSource::midiClock;
    FakeTransport transport (false);
    mv::app::LiveProcessor live (tempo, &transport);
    live.setInner (&processor);

    // A second of a 330 Hz tone at 44.1 kHz, looped.
    const auto folder = juce::File::createTempFile ("realtime-player");
    folder.createDirectory();
    const auto soundFile = folder.getChildFile ("tone.wav");
    {
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* sound = sf_open (soundFile.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        for (int i = 0; sound != nullptr && i < 44100; ++i)
        {
            const float x = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * i / 44100.0);
            const float frame[] { x, -x };
            sf_writef_float (sound, frame, 1);
        }
        if (sound != nullptr)
            sf_close (sound);
    }
    mv::app::SoundFilePlayer player;
    live.setFilePlayer (&player);
    live.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    live.prepareToPlay (sampleRate, blockSize);
    player.open (soundFile);
    player.setLooping (true);
    player.play();

    mv::app::MidiControl control (tempo, mv::parameterIds());
    control.setProcessor (&processor);
    control.loadMappings ("cc/1/74/mix cc14/1/7/delayFb cc/1/75/grainSize cc/1/76/delayDiv note/1/36/freeze:toggleTime "
                          "note/1/38/freeze:holdSpectral");
    control.setClockInput (mv::app::kJackMidiInputId);
    control.start();

    const auto takeFolder = juce::File::createTempFile ("mistvale-realtime-take");
    takeFolder.createDirectory();
    mv::app::Recorder recorder;
    live.setRecorder (&recorder);
    const bool recording =
        recorder.start (takeFolder.getChildFile ("take.wav"), mv::app::RecordFormat::wavFloat, sampleRate, 2).wasOk();
    int panics = 0;

    std::atomic<bool> running { true };
    std::atomic<long> messages { 0 };
    std::thread storm ([&] {
        uint8_t value = 0;
        int step = 0;
        double seconds = 0.0;
        while (running.load())
        {
            for (int i = 0; i < 64; ++i, ++value)
            {
                const uint8_t cc[] { 0xB0, (uint8_t) (74 + (i % 3)), (uint8_t) (value & 0x7F) };
                control.receiveFromJack (cc, 3, seconds);
                const uint8_t coarse[] { 0xB0, 7, (uint8_t) ((value * 3) & 0x7F) }, fine[] { 0xB0, 39, value };
                control.receiveFromJack (coarse, 3, seconds);
                control.receiveFromJack (fine, 3, seconds);
            }
            // The toggle's note and the hold's note, pressed and released in turn.
            const uint8_t note[] { (uint8_t) ((step % 2) == 0 ? 0x90 : 0x80), (uint8_t) ((step % 4) < 2 ? 36 : 38), 100 };
            control.receiveFromJack (note, 3, seconds);
            ++step;
            const uint8_t clock[] { 0xF8 };
            control.receiveFromJack (clock, 1, seconds);
            seconds += 60.0 / (24.0 * 110.0);
            messages.fetch_add (196);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    long long frame = 0;
    bool everFrozen = false, mixMoved = false, bypassFaded = false;
    double furthestInFile = 0.0;
    for (int block = 0; block < numBlocks; ++block)
    {
        if (block == numBlocks / 2)
            tempo.source = (int) mv::app::TempoSource::jack;
        live.bypassed = (block / 100) % 2 == 1;
        if (block % 150 == 75)
        {
            live.panicRequested = true;
            ++panics;
        }
        // The file: mixed with the input, then in its place; stopped (back to its start) and played again.
        if (block % 150 == 0)
            player.setInputUse ((block / 150) % 2 == 0 ? mv::app::SoundFilePlayer::InputUse::mix
                                                       : mv::app::SoundFilePlayer::InputUse::replace);
        if (block % 300 == 290)
            player.stop();
        if (block % 300 == 295)
            player.play();

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, mvtest::testSignal (c, frame + i, sampleRate));
        live.processBlock (buffer, midi);
        frame += blockSize;

        everFrozen = everFrozen || processor.frozen.load();
        furthestInFile = std::max (furthestInFile, player.positionSeconds());
        mixMoved = mixMoved || processor.parameters.getRawParameterValue ("mix")->load() != 0.5f;
        bypassFaded = bypassFaded
                      || (live.bypassed
                          && buffer.getSample (0, blockSize - 1) == mvtest::testSignal (0, frame - 1, sampleRate));
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }

    running.store (false);
    storm.join();
    control.stop();
    // The file played through most blocks (a few find the ring dry after each stop, and the last
    // stop may leave it just restarting).
    const bool filePlayed = player.dryBlocks() < numBlocks / 10 && furthestInFile > 0.1;
    live.setFilePlayer (nullptr);
    folder.deleteRecursively();
    const auto take = recorder.stop();
    live.setRecorder (nullptr);
    takeFolder.deleteRecursively();
    const bool recorded = recording && take.framesWritten == (int64_t) numBlocks * blockSize;
    const bool metered = live.outputLevels.takePeak (0) > 0.0f && live.load.takeLoad() > 0.0f;
    const bool clockFound = tempo.clockBpm.load() > 100.0 && tempo.clockBpm.load() < 120.0;
    const bool jackFollowed = tempo.lastJackBpm.load() == 96.0;
    live.setInner (nullptr);

    std::cout << "app MIDI path: " << messages.load() << " messages pushed, " << control.droppedMessages()
              << " dropped by a full queue; frozen " << everFrozen << ", mix moved " << mixMoved << ", bypass "
              << bypassFaded << ", clock tempo " << tempo.clockBpm.load() << ", JACK tempo " << tempo.lastJackBpm.load()
              << ", file played " << filePlayed << " (" << player.dryBlocks() << " dry blocks), recorded "
              << take.framesWritten << " frames, " << panics << " panics, metered " << metered << "\n";
    return everFrozen && mixMoved && bypassFaded && clockFound && jackFollowed && filePlayed && recorded && panics > 0
           && metered;
}

int runControl()
{
    auto processor = mvtest::makePreparedProcessor();
    AllocatingPlayHead playHead;
    processor->setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    processor->setPlayHead (nullptr);
    std::cout << "control: the allocation went unnoticed\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc > 1 && std::strcmp (argv[1], "--control") == 0)
        return runControl();
    if (argc > 1 && std::strcmp (argv[1], "--control-app") == 0)
        return runAppControl();

    int failures = 0;
    for (const auto& s : mvtest::realtimeScenarios())
    {
        const auto outcome =
            mvtest::runRealtimeScenario (s, [] (MistvaleProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                juce::MidiBuffer& midi) { processor.processBlock (buffer, midi); });

        // A scenario that never got where it should proves nothing.
        const bool reached = outcome.reached (s);
        std::cout << (reached ? "ran      " : "MISSED   ") << s.name << "\n";
        failures += reached ? 0 : 1;
    }

    const bool appReached = runAppScenario();
    std::cout << (appReached ? "ran      " : "MISSED   ")
              << "the app's MIDI path under a storm of messages, recording a take\n";
    failures += appReached ? 0 : 1;
    return failures == 0 ? 0 : 1;
}
