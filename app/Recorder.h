#pragma once

// Records what the app sends to its audio device. The audio thread hands each block to push(),
// which copies it into a ring allocated when the take starts and never waits: a block that does
// not fit (the disk is too slow) is dropped and counted. A writer thread of the take's own takes
// the ring's frames out and writes them with libsndfile, bringing the file's header up to date
// after every write, so that a take cut off by a crash or a kill is readable up to what was
// written. A full disk or a failed write ends the take; what was written stays.

#include "Nonblocking.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace mv::app
{

enum class RecordFormat
{
    wavFloat, // WAV, 32-bit float: every sample as the app made it
    wav24,    // WAV, 24-bit integer
    flac,     // FLAC, 24-bit
};

inline constexpr RecordFormat kRecordFormats[] { RecordFormat::wavFloat, RecordFormat::wav24, RecordFormat::flac };

// "WAV 32-bit float", "WAV 24-bit", "FLAC 24-bit".
juce::String describe (RecordFormat format);
// ".wav" or ".flac".
juce::String extensionOf (RecordFormat format);
// The name the settings file keeps ("wav32f", "wav24", "flac"), and back (nothing for anything else).
juce::String keyOf (RecordFormat format);
std::optional<RecordFormat> recordFormatFromKey (const juce::String& key);
// A take's length as the title bar shows it: "0:07", "12:30", "1:02:03".
juce::String formatTakeTime (double seconds);

// What became of a take, once it has ended.
struct TakeReport
{
    juce::File file;
    double sampleRate = 0.0;
    int64_t framesWritten = 0;
    int64_t framesDropped = 0; // lost to a full ring
    int overruns = 0;          // the blocks they came in
    juce::String problem;      // why the take ended by itself (a full disk, a write error); empty otherwise

    // For the player: "Recorded 1:02 to Mistvale 2026-12-14 19-40-05.wav", with what went wrong.
    juce::String describe() const;
};

class Recorder
{
public:
    // The ring holds this much audio: how long the disk may stall before frames are lost.
    static constexpr double kRingSeconds = 4.0;
    // The writer takes at most this much from the ring between two header updates.
    static constexpr double kBatchSeconds = 0.1;
    // A WAV file's sizes are 32-bit: a take in WAV ends a little before 4 GiB.
    static constexpr int64_t kMaxWavBytes = 0xFFFFFFFFLL - (1 << 20);

    explicit Recorder (double ringSeconds = kRingSeconds);
    ~Recorder();

    // Message thread. Creates file (which must not exist yet, in a folder that does) and starts a
    // take on the next block pushed. Fails with a message the player can act on, and then nothing
    // was created.
    juce::Result start (const juce::File& file, RecordFormat format, double sampleRate, int numChannels);

    // Message thread. Ends the take: the ring's frames are written and the file closed. Returns the
    // take's report (an empty one when there was no take).
    TakeReport stop();

    // Whether a take is on and the audio thread's blocks go into it.
    bool isRecording() const noexcept { return armed.load (std::memory_order_acquire); }
    // Whether a take is open (on, or ended by itself and waiting for stop() to collect it).
    bool hasTake() const noexcept { return writer.joinable(); }
    // Whether the take ended by itself (a full disk, a write error, the size limit); stop() says why.
    bool endedByItself() const noexcept { return writerEnded.load (std::memory_order_acquire); }

    // Audio thread: one block as it goes to the device. Never waits, allocates or locks. A block at
    // another rate than the take's (the device was set up again; the take is about to end) is left
    // out rather than written at the wrong speed; 0 means the take's rate.
    void push (const float* const* channels, int numChannels, int numSamples,
               double blockRate = 0.0) noexcept MV_NONBLOCKING;

    // While a take is open (any thread).
    int64_t framesPushed() const noexcept { return writePosition.load (std::memory_order_acquire); }
    int64_t framesWritten() const noexcept { return written.load (std::memory_order_acquire); }
    int64_t framesDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }
    double sampleRate() const noexcept { return rate; }
    const juce::File& file() const noexcept { return takeFile; }

    // The writer takes nothing from the ring while held: how the tests stall it as a slow disk would.
    void holdWriter (bool shouldHold) noexcept { held.store (shouldHold); }

private:
    const double ringSeconds;

    // The take, set by start() before the audio thread may see it.
    juce::File takeFile;
    double rate = 0.0;
    int channels = 0;
    RecordFormat format = RecordFormat::wavFloat;
    void* sound = nullptr; // the libsndfile handle, the writer's alone while it runs
    int descriptor = -1;   // the file it writes
    int64_t frameLimit = 0;

    // The ring: frames interleaved; its size in frames a power of two.
    std::vector<float> ring;
    int64_t ringFrames = 0;
    std::atomic<int64_t> writePosition { 0 }; // frames pushed (the audio thread's)
    std::atomic<int64_t> readPosition { 0 };  // frames taken out (the writer's)

    std::atomic<bool> armed { false };
    std::atomic<bool> pushing { false };
    std::atomic<int64_t> dropped { 0 };
    std::atomic<int> overrunCount { 0 };

    std::thread writer;
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> writerEnded { false };
    std::atomic<bool> held { false };
    std::atomic<int64_t> written { 0 };
    juce::String problem; // the writer's, read after it has ended

    void write();
    // Writes what the ring holds, at most kBatchSeconds of it; false when writing failed.
    bool writeBatch (int64_t& available);
    void endTake (const juce::String& why);

    JUCE_DECLARE_NON_COPYABLE (Recorder)
};

// The file a take started now goes to: "Mistvale 2026-12-14 19-40-05.wav" in folder, with " (2)"
// and so on when that name is taken.
juce::File takeFileFor (const juce::File& folder, const juce::Time& when, RecordFormat format);

// The folder takes go to by default: the XDG music folder (XDG_MUSIC_DIR in user-dirs.dirs in the
// configuration folder, "$HOME/..." or an absolute path), else ~/Music, with "Mistvale" in it.
juce::File defaultRecordFolder (const juce::File& home, const juce::File& configFolder);

} // namespace mv::app
