#pragma once

// The app's tempo: where it comes from (none, its own typed or tapped tempo, JACK transport, MIDI
// clock), the tap-tempo and MIDI-clock arithmetic, and the play head the processor reads once a
// block. Only the app uses this; in a plug-in host the host is the play head.

#include "Tempo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace mv::app
{

enum class TempoSource
{
    none,      // 120 BPM, as the processor does without a play head
    own,       // typed in or tapped
    jack,      // JACK transport, when a timebase master publishes a tempo
    midiClock, // 24 pulses a quarter note from one MIDI input
};

const char* tempoSourceKey (TempoSource source);
// The source a settings value names; anything else is none.
TempoSource tempoSourceFromKey (const juce::String& key);

// A tempo the user typed or a file held, if it is one the app takes: a number from 20 to 300.
std::optional<double> parseTempo (const juce::String& text);

// Tap tempo: the average interval of the taps since the last pause of two seconds or more, over
// the last eight taps at most. A tempo once two taps are in; nothing for a first tap.
class TapTempo
{
public:
    std::optional<double> tap (double seconds) noexcept;

private:
    static constexpr int kMaxTaps = 8;
    std::array<double, kMaxTaps> taps {};
    int count = 0;
};

// The tempo of a MIDI clock from the times its pulses arrive: the slope of a line fitted through
// the last two beats of pulses (48), which averages out the arrival jitter of ordinary MIDI
// interfaces and drivers. A change of tempo large enough to push three pulses in a row well off
// the line restarts the fit from those pulses, so the new tempo is found within a quarter of a
// beat (six pulses) and is back to full precision after two beats. A pause of a quarter second
// (below 10 BPM) starts a new fit, from the pulses after it alone; until six of them give a new
// tempo the last one stands.
//
// Also counts the pulses as the position (Start, Continue, Stop, Song Position Pointer).
class MidiClockTracker
{
public:
    static constexpr int kPulsesPerQuarter = 24;
    static constexpr int kWindow = 2 * kPulsesPerQuarter;

    void pulse (double seconds) noexcept;
    void start() noexcept;
    void resume() noexcept;
    void stop() noexcept;
    void songPosition (int sixteenths) noexcept;
    void reset() noexcept;

    // 0 until a tempo has been found.
    double tempo() const noexcept { return bpm; }
    bool isPlaying() const noexcept { return playing; }
    // Quarter notes since the song's start, counted in pulses.
    double quarterNotes() const noexcept { return (double) pulses / kPulsesPerQuarter; }

private:
    static constexpr int kMinPulsesForTempo = 6;
    static constexpr int kOffPulsesToRelock = 3;
    static constexpr double kMaxGapSeconds = 0.25;

    std::array<double, kWindow> times {};
    int count = 0;   // pulses in the fit
    int newest = -1; // index of the newest pulse in times
    double period = 0.0;
    double bpm = 0.0;
    int offSide = 0; // consecutive pulses well off the line, signed by the side they fall on
    bool playing = false;
    int64_t pulses = 0;

    double fitPeriod() const noexcept;
};

// What the app's play head says about the tempo and the transport: written by the app's threads,
// read by the audio thread (atomics only).
struct TempoState
{
    std::atomic<int> source { (int) TempoSource::none };
    std::atomic<double> ownBpm { kFallbackTempo };
    // From the MIDI clock of the chosen input: 0 until one is found.
    std::atomic<double> clockBpm { 0.0 };
    std::atomic<bool> clockPlaying { false };
    std::atomic<double> clockQuarterNotes { 0.0 };
    // From JACK transport, as the audio thread last found it: 0 when no timebase master publishes.
    std::atomic<double> jackBpm { 0.0 };
    std::atomic<double> lastJackBpm { 0.0 };

    TempoSource getSource() const noexcept { return (TempoSource) source.load (std::memory_order_relaxed); }

    // The tempo the processor runs at: the source's, the last one it gave while it gives none, 120
    // before it ever gave one.
    double currentBpm() const noexcept;
};

// What JACK transport said for one block.
struct TransportReading
{
    bool rolling = false;
    int64_t frame = 0;
    bool hasTempo = false;
    double bpm = 0.0; // quarter notes a minute
    double quarterNotes = 0.0;
    double barStartQuarterNotes = 0.0;
    int numerator = 4, denominator = 4;
};

// Where the transport of an audio block comes from (JACK, or a test's stand-in). Called on the
// audio thread: it never allocates or locks.
class TransportSource
{
public:
    virtual ~TransportSource() = default;
    virtual bool readTransport (TransportReading& reading) noexcept = 0;
};

// The processor's play head in the app. The audio thread calls update() before each block and the
// processor reads getPosition() during it; neither allocates or locks.
class AppPlayHead : public juce::AudioPlayHead
{
public:
    explicit AppPlayHead (TempoState& stateToRead) : state (stateToRead) {}

    // transport: what JACK transport says now, when the app follows it and JACK is there.
    void update (int64_t samplePosition, const TransportReading* transport) noexcept;

    juce::Optional<PositionInfo> getPosition() const override { return info; }

private:
    TempoState& state;
    PositionInfo info;
};

} // namespace mv::app
