#pragma once

// A sound file played into the effect, in place of the device's input or mixed with it: looped or
// once, with play/stop, a position and a level. The file is read through the command-line tool's
// reader (the same formats, bounds and one-line reasons), a block at a time on a thread of the
// player's own, converted to the device's rate with libsamplerate when the rates differ, and
// handed to the audio thread through a lock-free ring sized when the player is prepared. A mono
// file plays on both channels; of a file with more than two, the first two play.
//
// Threads: process() is the audio thread's and never waits, allocates, frees, locks or logs; a ring
// that runs dry gives silence for that block. prepare() runs while no audio goes through
// process(); everything else is the message thread's.

#include "Nonblocking.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace mv::app
{

// What the player streams from: a sound read from its start, block after block.
class PlayerSource
{
public:
    virtual ~PlayerSource() = default;
    virtual double sampleRate() const = 0;
    virtual int numChannels() const = 0; // 1 or 2
    virtual juce::int64 expectedLength() const = 0;
    // As toolkit::SoundInput::read; may throw toolkit::Error for a file that fails to read.
    virtual int read (juce::AudioBuffer<float>& buffer, int numSamples) = 0;
    // Back to the first sample; false if the sound can't go back.
    virtual bool rewind() = 0;
};

// Opens a sound file for the player; throws toolkit::Error with the tool's reason for one it refuses.
// notes: what the player does differently from the file (its other channels left out).
std::unique_ptr<PlayerSource> openSoundFile (const juce::File& file, juce::StringArray& notes);

class SoundFilePlayer : private juce::Thread
{
public:
    enum class InputUse
    {
        replace, // while the file plays, the device's input is not heard
        mix      // the file is added to the input
    };

    // The ring holds about this much of the sound at the device's rate.
    static constexpr double kRingSeconds = 1.0;
    // The largest level, +6 dB.
    static constexpr float kHighestLevel = 2.0f;

    SoundFilePlayer();
    ~SoundFilePlayer() override;

    // Sizes the ring for the device; stops the sound and takes it back to its start when the rate changes.
    void prepare (double deviceRate);

    // Opens a file in place of the one before, stopped at its start; throws toolkit::Error for a file
    // it refuses (the one before then stays). Returns the notes about it (left-out channels, the
    // rate converted to the device's).
    juce::StringArray open (const juce::File& file);
    // The same for a source of any kind, named name.
    juce::StringArray open (std::unique_ptr<PlayerSource> source, const juce::String& nameToShow);
    void close();
    bool hasFile() const noexcept { return loaded.load(); }
    juce::String fileName() const { return name; }

    // Plays from where it stands (the start, after a stop, after opening, after a once-through end).
    void play() noexcept;
    // Stops and goes back to the start.
    void stop() noexcept;
    bool isPlaying() const noexcept { return playing.load() || armed.load(); }
    // Stops a playing file, or plays a stopped one: what a MIDI switch does, from any thread but the audio thread.
    void togglePlaying() noexcept;
    // Starts the file on the first block that finds it ready, and until then holds the effect
    // (process() returns false): what the command line's --play does.
    void playFromFirstReadyBlock() noexcept;

    void setLooping (bool shouldLoop) noexcept;
    bool isLooping() const noexcept { return looping.load(); }
    // A gain from 0 to kHighestLevel.
    void setLevel (float gain) noexcept;
    float getLevel() const noexcept { return level.load(); }
    void setInputUse (InputUse use) noexcept { inputUse.store ((int) use); }
    InputUse getInputUse() const noexcept { return (InputUse) inputUse.load(); }

    // Where the sound is, within one pass of it, and its length, in seconds of the file.
    double positionSeconds() const noexcept;
    double lengthSeconds() const noexcept { return length; }

    // Blocks that found the ring dry while the file played, since opening.
    uint32_t dryBlocks() const noexcept { return dryCount.load(); }
    // A file that failed while it was read (it then stops); empty when none. Message thread.
    juce::String takeError();

    // Audio thread: puts the file into the first two channels, replacing the input or mixed with it
    // at the level; while stopped, the input stays. Returns false while the effect waits for a file
    // that plays from the first ready block (the channels then hold silence).
    bool process (float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING;

    // Frames of audio the effect has run (every block process() did not hold), and at what rate.
    int64_t framesRun() const noexcept { return runFrames.load(); }
    double getDeviceRate() const noexcept { return deviceRate.load(); }

private:
    struct Converter;

    // The message thread's.
    juce::String name;
    double length = 0.0;
    std::atomic<bool> loaded { false }; // read by togglePlaying() on the MIDI thread too

    // Shared by all three threads.
    std::atomic<bool> playing { false }, armed { false }, looping { false };
    std::atomic<float> level { 1.0f };
    std::atomic<int> inputUse { (int) InputUse::replace };
    std::atomic<double> deviceRate { 0.0 };
    // A restart (back to the start, with what the ring holds thrown away) asked for and carried
    // out by the reading thread, which then marks where in the ring's stream the new sound begins
    // and, for a sound played once, where it ends.
    std::atomic<uint32_t> restartRequested { 0 }, restartDone { 0 };
    std::atomic<int64_t> validFrom { 0 }, endsAt { INT64_MAX };
    // One pass of the sound in device frames, once the reading thread has reached its end (0 before).
    std::atomic<int64_t> passFrames { 0 };
    // Whether the ring has been filled (or the sound read to its end) since the last restart.
    std::atomic<bool> primed { false };
    std::atomic<int64_t> playedFrames { 0 };
    std::atomic<uint32_t> dryCount { 0 };
    std::atomic<int64_t> runFrames { 0 };

    // The ring: the reading thread writes, the audio thread reads.
    std::mutex ringLock; // the reading thread and prepare(), never the audio thread
    juce::AudioBuffer<float> ring;
    std::unique_ptr<juce::AbstractFifo> fifo;

    // The audio thread's.
    int64_t readTotal = 0;
    float currentGain = 1.0f;

    // Handed from the message thread to the reading thread.
    std::mutex sourceLock;
    std::unique_ptr<PlayerSource> pendingSource;
    juce::String pendingName;
    bool sourcePending = false;
    juce::String error;

    // The reading thread's.
    std::unique_ptr<PlayerSource> source;
    juce::String sourceName;
    std::unique_ptr<Converter> converter;
    int64_t readSinceRewind = 0;
    int64_t written = 0;
    uint32_t restartHandled = 0;
    bool atEnd = false;
    bool converterDrained = false; // told the sound's end: reset before it takes more

    bool fill (float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING;
    void run() override;
    void takePendingSource();
    void restart (uint32_t request);
    // Reads, converts and writes one chunk; false when there was nothing to do.
    bool streamChunk();
    // Writes interleaved stereo frames into the ring, waiting for room; false if a restart or the
    // thread's end came first.
    bool push (const float* frames, int count);
    void fail (const juce::String& message);
    void requestRestart() noexcept { restartRequested.fetch_add (1); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoundFilePlayer)
};

} // namespace mv::app
