// The app's file player in-process, without a device: what comes out against what the file holds
// (at the device's rate and at another, mono, stereo and more channels, looped and once), hostile
// files refused with the command-line tool's reasons, a reader that stalls, a two-hour file, and
// the audio thread's side allocating nothing, play/stop from MIDI.

#include "AllocationCounter.h"
#include "MidiMappings.h"
#include "Parameters.h"
#include "PlayerStrip.h"
#include "SoundFilePlayer.h"
#include "SparseWav.h"
#include "ToolError.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace mv::app;

namespace
{
// Every block handed to the player has 256 frames, so the played lengths come in whole blocks:
// asking for 12000 frames gets 47 blocks, 12032 frames.
constexpr int kBlock = 256;
// Both channels are filled with it before each block, so the expected output is the file's sample
// alone in replace mode and 0.25 plus that sample in mix mode.
constexpr float kInput = 0.25f; // what the device's input holds in these tests
// Bounds both the play loop and the wait for a stalled read, so a player that never delivers fails
// the test instead of hanging it.
const auto kDeadline = std::chrono::seconds (60);

// Channel 0 a 441 Hz sine, channel 1 660 Hz, any further channel a loud constant that must never be heard.
float fileSample (int channel, juce::int64 frame, double rate)
{
    // The time in seconds at the file's own rate: frame 480 at 48000 Hz is 0.01 s, so a converted
    // file is checked against the same tone at the device's rate.
    const double t = (double) frame / rate;
    if (channel == 0)
        return (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * t));
    if (channel == 1)
        return (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * t));
    // Only files of more than two channels reach this; the checks expect only channels 0 and 1 to
    // be heard, so any trace of 0.9 in the output would show a third channel leaking in.
    return 0.9f;
}

// A scratch directory under a fresh temporary name; everything the test writes into it is removed
// with it.
struct Folder
{
    juce::File path = juce::File::createTempFile ("player-tests");
    Folder() { path.createDirectory(); }
    ~Folder() { path.deleteRecursively(); }
};

// A 32-bit float WAV of fileSample, which reads back exactly.
juce::File writeTones (const juce::File& file, int rate, int channels, juce::int64 frames)
{
    // Zeroed first: for writing, libsndfile takes the rate, channel count and format from this
    // struct, and the other fields must not hold stray values.
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    // 32-bit float samples are stored as written, which lets the same-rate checks compare output
    // to fileSample with exact equality.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // An expectation rather than an assertion because the function returns a value; the file is
    // still returned, and the caller's own checks then fail on it.
    EXPECT_NE (sound, nullptr) << sf_strerror (nullptr);
    if (sound == nullptr)
        return file;
    // One interleaved frame, refilled and written one frame at a time, so sample i of channel c is
    // exactly fileSample(c, i, rate).
    std::vector<float> frame ((size_t) channels);
    for (juce::int64 i = 0; i < frames; ++i)
    {
        for (int c = 0; c < channels; ++c)
            frame[(size_t) c] = fileSample (c, i, rate);
        sf_writef_float (sound, frame.data(), 1);
    }
    // Closing finishes the header with the final frame count, which the player's lengthSeconds is
    // later checked against.
    sf_close (sound);
    return file;
}

// What the player gave, block after block, with the blocks it found dry left out (they are checked
// to be silence as they come).
struct Played
{
    std::vector<float> left, right;
    bool stopped = false; // it stopped by itself, at the end of a sound played once
    // How many blocks came back dry; their samples are left out of left and right, so the two
    // vectors hold only frames that carried sound.
    int dryBlocks = 0;
};

// Runs the player until `frames` frames of sound came out or it stopped; a dry block is waited out
// (the reading thread catches up), for at most the deadline.
Played play (SoundFilePlayer& player, juce::int64 frames,
             SoundFilePlayer::InputUse use = SoundFilePlayer::InputUse::replace)
{
    Played played;
    juce::AudioBuffer<float> buffer (2, kBlock);
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Whole blocks are appended, so the result overshoots to the next multiple of 256: asking for
    // 24077 frames gives 24320.
    while ((juce::int64) played.left.size() < frames)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ADD_FAILURE() << "the player gave " << played.left.size() << " of " << frames << " frames in time";
            break;
        }
        // Checked before each block, so a sound played once ends the loop with stopped set once
        // the player stops by itself, rather than running out the deadline.
        if (! player.isPlaying())
        {
            played.stopped = true;
            break;
        }
        // The player writes into the buffer in place, so the input has to be put back before every
        // block.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), kInput, kBlock);
        // A block counts as dry when the player's own counter rises across the call; the output
        // samples alone cannot tell a dry block from silence in the file.
        const auto dryBefore = player.dryBlocks();
        EXPECT_TRUE (player.process (buffer.getArrayOfWritePointers(), 2, kBlock));
        if (player.dryBlocks() != dryBefore)
        {
            ++played.dryBlocks;
            // A dry block must give silence in replace mode and leave the input untouched in mix
            // mode.
            const float heard = use == SoundFilePlayer::InputUse::replace ? 0.0f : kInput;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    if (buffer.getSample (c, i) != heard)
                    {
                        ADD_FAILURE() << "a dry block gave " << buffer.getSample (c, i) << " at " << i;
                        // Returns at the first wrong sample, so a broken dry block gives one
                        // failure and not 512.
                        return played;
                    }
            // A short pause lets the reading thread catch up; the dry block adds nothing to the
            // frames counted.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            continue;
        }
        played.left.insert (played.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + kBlock);
        played.right.insert (played.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + kBlock);
    }
    return played;
}

// The frequency of a tone from its zero crossings between frames from and to.
double frequencyOf (const std::vector<float>& samples, size_t from, size_t to, double rate)
{
    // Counts sign changes from frame from+1 up to to; the first and last crossings are crossings-1
    // half periods apart. For 441 Hz at 48000 Hz, 11 crossings span about 544.2 frames, and 10 ×
    // 0.5 × 48000 / 544.2 gives 441.
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to && i < samples.size(); ++i)
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f))
        {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    // Fewer than three crossings give 0 Hz, far enough from any expected tone that the frequency
    // check fails.
    return crossings < 3 ? 0.0 : (crossings - 1) * 0.5 * rate / (double) (last - first);
}
} // namespace

//==============================================================================
TEST (SoundFilePlayer, PlaysTheFileAtTheDevicesRateOrConverted)
{
    struct Case
    {
        int fileRate, deviceRate, channels;
        bool loop;
    };
    // Equal rates with 1, 2 and 4 channels, looped and once, then conversion up (44100 to 48000,
    // 22050 to 44100) and down (96000 to 48000), including a mono and a four-channel file that are
    // converted.
    const Case cases[] {
        { 48000, 48000, 1, false }, { 48000, 48000, 2, true }, { 48000, 48000, 4, false }, { 48000, 48000, 4, true },
        { 44100, 48000, 2, false }, { 44100, 48000, 1, true }, { 96000, 48000, 4, false }, { 22050, 44100, 2, true },
    };

    Folder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " Hz on " + juce::String (c.deviceRate) + " Hz, "
                      + juce::String (c.channels) + " channels, " + (c.loop ? "looped" : "once"));
        // At 48000 Hz this is 24077 frames, so the end of the file falls inside a block rather
        // than on a block boundary.
        const juce::int64 length = c.fileRate / 2 + 77; // half a second and a part block
        const auto file = writeTones (folder.path.getChildFile ("tones.wav"), c.fileRate, c.channels, length);

        SoundFilePlayer player;
        player.prepare (c.deviceRate);
        const auto notes = player.open (file);
        // One note is expected for a file of more than two channels and one for a rate unlike the
        // device's: the 96000 Hz four-channel file gives two, a 48000 Hz stereo file none.
        EXPECT_EQ (notes.size(), (c.channels > 2 ? 1 : 0) + (c.fileRate != c.deviceRate ? 1 : 0))
            << notes.joinIntoString ("\n");
        // The length is in seconds at the file's own rate, 24077 / 48000 for the first case,
        // whatever the device's rate.
        EXPECT_NEAR (player.lengthSeconds(), (double) length / c.fileRate, 1e-9);
        player.setLooping (c.loop);
        player.play();

        const double ratio = (double) c.deviceRate / c.fileRate;
        // The file's length in device frames: 22127 frames at 44100 Hz on a 48000 Hz device give
        // 22127 × 48000 / 44100 ≈ 24083.8, rounded to 24084.
        const auto converted = (juce::int64) std::llround ((double) length * ratio);
        // A looped file is asked for two and a half passes; a file played once is asked for four,
        // more than it holds, so reaching the end must stop it first.
        const auto played = play (player, c.loop ? converted * 5 / 2 : converted * 4);
        const bool mono = c.channels == 1;
        ASSERT_FALSE (played.left.empty());

        if (c.loop)
        {
            EXPECT_FALSE (played.stopped);
            // Looping never stops, so exactly the requested frames rounded up to whole blocks come
            // out: 24077 × 5 / 2 = 60192 becomes 236 blocks, 60416 frames.
            EXPECT_EQ ((juce::int64) played.left.size(), (converted * 5 / 2 + kBlock - 1) / kBlock * kBlock);
        }
        else
        {
            // Once through, then stopped: the last block padded with silence.
            EXPECT_TRUE (played.stopped);
            // Played once, the output is the converted length rounded up to whole blocks: 24077
            // frames end in the 95th block, 24320 frames.
            EXPECT_EQ ((juce::int64) played.left.size(), (converted + kBlock - 1) / kBlock * kBlock);
            EXPECT_FALSE (player.isPlaying());
        }

        if (c.fileRate == c.deviceRate)
        {
            // Sample for sample, looped seamlessly; after a sound played once, silence.
            int wrong = 0;
            // Stops after five mismatches so a shifted stream reports a few frames rather than
            // tens of thousands.
            for (size_t i = 0; i < played.left.size() && wrong < 5; ++i)
            {
                // Looped, every frame holds sound; played once, frames from the file's length
                // onward are the silent padding of the last block.
                const bool within = c.loop || (juce::int64) i < length;
                // The modulo maps each pass back to the file's start: frame 24077 of a 24077-frame
                // file is its frame 0 again, which checks that the loop has no gap.
                const auto frame = (juce::int64) i % length;
                const float left = within ? fileSample (0, frame, c.fileRate) : 0.0f;
                // A mono file is expected on both outputs, so the right channel is compared with
                // channel 0.
                const float right = within ? fileSample (mono ? 0 : 1, frame, c.fileRate) : 0.0f;
                if (played.left[i] != left || played.right[i] != right)
                {
                    ADD_FAILURE() << "frame " << i << ": " << played.left[i] << ", " << played.right[i]
                                  << " instead of " << left << ", " << right;
                    ++wrong;
                }
            }
        }
        else
        {
            // Converted: the tones keep their pitch at the device's rate, and a sound played once
            // ends where its length at that rate says.
            const auto span = (size_t) converted - 1000;
            // Measured from frame 1000 to 1000 short of the end, away from where the sound starts
            // and stops; 0.2% allows 441 ± 0.882 Hz.
            EXPECT_NEAR (frequencyOf (played.left, 1000, span, c.deviceRate), 441.0, 441.0 * 0.002);
            // For a mono file the right channel carries channel 0, so 441 Hz is expected there
            // too.
            EXPECT_NEAR (frequencyOf (played.right, 1000, span, c.deviceRate), mono ? 441.0 : 660.0, 660.0 * 0.002);
            if (! c.loop)
            {
                // Samples from 64 frames past the converted end must be exactly zero; the 64
                // frames allow for the conversion spreading the last samples slightly past the
                // end.
                float tail = 0.0f;
                for (size_t i = (size_t) converted + 64; i < played.left.size(); ++i)
                    tail = std::max (tail, std::abs (played.left[i]));
                EXPECT_EQ (tail, 0.0f) << "sound after the file's end";
                // The 136 frames before that margin span more than one period of the 441 Hz tone
                // at these device rates, so a sine of amplitude 0.5 that is still there peaks
                // above 0.3.
                float body = 0.0f;
                for (size_t i = (size_t) converted - 200; i < (size_t) converted - 64; ++i)
                    body = std::max (body, std::abs (played.left[i]));
                EXPECT_GT (body, 0.3f) << "the file's last moments are missing";
            }
            else
            {
                // Still playing after the second pass began.
                EXPECT_NEAR (frequencyOf (played.left, (size_t) converted + 1000, (size_t) converted * 2 - 1000,
                                          c.deviceRate),
                             441.0, 441.0 * 0.002);
            }
        }
    }
}

TEST (SoundFilePlayer, LevelInputUseAndStop)
{
    Folder folder;
    const juce::int64 length = 48000;
    const auto file = writeTones (folder.path.getChildFile ("tones.wav"), 48000, 2, length);

    struct Case
    {
        SoundFilePlayer::InputUse use;
        float level;
    };
    // Replace at half level, mix above unity gain, and mix at zero level, where only the input may
    // be heard.
    for (const auto& c : { Case { SoundFilePlayer::InputUse::replace, 0.5f },
                           Case { SoundFilePlayer::InputUse::mix, 1.5f }, Case { SoundFilePlayer::InputUse::mix, 0.0f } })
    {
        SCOPED_TRACE ((c.use == SoundFilePlayer::InputUse::replace ? "replace at " : "mix at ") + juce::String (c.level));
        SoundFilePlayer player;
        player.prepare (48000.0);
        player.open (file);
        player.setInputUse (c.use);
        player.setLevel (c.level);

        // Stopped, the input passes as it is.
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), kInput, kBlock);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), kInput, kBlock);
        EXPECT_TRUE (player.process (buffer.getArrayOfWritePointers(), 2, kBlock));
        // While stopped the player must leave the input exactly as it was; only the left channel
        // is checked.
        EXPECT_EQ (buffer.findMinMax (0, 0, kBlock), juce::Range<float> (kInput, kInput));

        player.play();
        const auto played = play (player, 4 * kBlock, c.use);
        // Exactly four blocks are expected: 1024 frames are far short of the file's 48000, so the
        // player neither stops nor gives a dry block here.
        ASSERT_EQ (played.left.size(), (size_t) 4 * kBlock);
        const float input = c.use == SoundFilePlayer::InputUse::mix ? kInput : 0.0f;
        for (size_t i = 0; i < played.left.size(); ++i)
        {
            // Input plus scaled file: in mix at 1.5 this is 0.25 + 1.5 × the file's sample, in
            // replace at 0.5 it is 0.5 × the sample alone.
            ASSERT_FLOAT_EQ (played.left[i], input + c.level * fileSample (0, (juce::int64) i, 48000.0)) << i;
            ASSERT_FLOAT_EQ (played.right[i], input + c.level * fileSample (1, (juce::int64) i, 48000.0)) << i;
        }

        // Stop goes back to the start: the next play begins with the file's first sample.
        player.stop();
        EXPECT_FALSE (player.isPlaying());
        player.play();
        // The one block after play again is compared with frames 0 to 255, which shows that stop
        // rewound the file.
        const auto again = play (player, kBlock, c.use);
        ASSERT_EQ (again.left.size(), (size_t) kBlock);
        for (int i = 0; i < kBlock; ++i)
            ASSERT_FLOAT_EQ (again.right[(size_t) i], input + c.level * fileSample (1, i, 48000.0)) << i;
    }
}

TEST (SoundFilePlayer, APositionWithinOnePass)
{
    Folder folder;
    // Half a second of mono sound, so a looped position passes the file's end within the second
    // call below.
    const auto file = writeTones (folder.path.getChildFile ("tones.wav"), 48000, 1, 24000);
    SoundFilePlayer player;
    player.prepare (48000.0);
    player.open (file);
    player.setLooping (true);
    player.play();
    play (player, 12000);
    EXPECT_NEAR (player.positionSeconds(), 12032.0 / 48000.0, 1e-9); // 47 blocks
    // Another 24000 frames come out as 94 blocks, 24064 frames; the total of 36096 less one pass
    // of 24000 leaves 12096, so the position is expected to wrap within the pass.
    play (player, 24000);
    EXPECT_NEAR (player.positionSeconds(), (24064.0 + 12032.0 - 24000.0) / 48000.0, 1e-9);
}

//==============================================================================
TEST (SoundFilePlayer, HostileFilesAreRefusedWithTheToolsReasonsAndTheFileBeforeStays)
{
    Folder folder;
    const auto good = writeTones (folder.path.getChildFile ("good.wav"), 48000, 2, 4800);
    const auto text = folder.path.getChildFile ("notes.wav");
    // Text under a sound file's name, so the refusal has to come from the contents and not the
    // extension.
    text.replaceWithText ("not a sound at all, whatever the name says\n");
    const auto fifo = folder.path.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto empty = folder.path.getChildFile ("empty.wav");
    // A file of zero bytes, expected to be refused with the same reason as the text.
    empty.create();

    // A WAV header that claims 3 MHz, and one that claims 300 channels.
    auto header = [&] (const char* name, uint32_t rate, uint16_t channels) {
        // A minimal 16-bit PCM WAV: a 16-byte format chunk with format 1, then a data chunk of 8
        // zero bytes; only the rate and channel count differ between the two files.
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt (36 + 8);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort ((short) channels);
        out.writeInt ((int) rate);
        // The byte rate and block align follow from the claimed values: 3000000 Hz stereo gives
        // 12000000 bytes per second, 300 channels give frames of 600 bytes.
        out.writeInt ((int) (rate * channels * 2u));
        out.writeShort ((short) (channels * 2));
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt (8);
        out.writeInt64 (0);
        const auto file = folder.path.getChildFile (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    };
    const auto fast = header ("fast.wav", 3000000, 2);
    const auto wide = header ("wide.wav", 48000, 300);

    struct Case
    {
        juce::File file;
        const char* reason;
    };
    // Each refusal is matched on the reason text the player's error carries, not on the type of
    // error alone.
    const Case cases[] {
        { text, "is not a sound file this tool can read" },
        { fifo, "is a FIFO (named pipe), not a regular file" },
        { folder.path, "is a folder, not a regular file" },
        { folder.path.getChildFile ("missing.wav"), "no such input file" },
        { empty, "is not a sound file this tool can read" },
        { fast, "has a sample rate of 3000000 Hz" },
        { wide, "has 300 channels; at most 256 can be played" },
    };

    SoundFilePlayer player;
    player.prepare (48000.0);
    // A good file is open before the hostile ones, so each refusal can be checked to leave it in
    // place.
    player.open (good);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        try
        {
            player.open (c.file);
            ADD_FAILURE() << "opened";
        }
        catch (const toolkit::Error& refused)
        {
            const juce::String message (refused.what());
            EXPECT_TRUE (message.contains (c.reason)) << message;
            // Each reason is expected on a single line.
            EXPECT_FALSE (message.containsChar ('\n')) << message;
        }
        // After each refused open the player still names the good file.
        EXPECT_EQ (player.fileName(), good.getFullPathName());
    }

    // The file before plays on.
    player.play();
    const auto played = play (player, 4800);
    ASSERT_GE (played.left.size(), (size_t) 4800);
    // Same rate and a float WAV, so frame 1000 of the output equals the file's sample exactly.
    EXPECT_EQ (played.right[1000], fileSample (1, 1000, 48000.0));
}

//==============================================================================
namespace
{
// A stereo sound of a constant, whose reads wait while it is stalled.
class StallingSource final : public PlayerSource
{
public:
    // A source that never ends: it reports 48000 Hz stereo and ten seconds, 480000 frames, and
    // each read fills the whole request with 0.5.
    double sampleRate() const override { return 48000.0; }
    int numChannels() const override { return 2; }
    juce::int64 expectedLength() const override { return 480000; }
    // Rewinding always succeeds, so stopping or looping never ends the stall.
    bool rewind() override { return true; }

    // Each read first records that it began, then blocks until release; the reading thread stays
    // inside it, which is what the stall tests need.
    int read (juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        std::unique_lock<std::mutex> guard (lock);
        // Counted and announced before the wait, so waitForStalledRead can see a read has begun
        // while that read is still blocked.
        ++reads;
        changed.notify_all();
        // Bounded, should the test fail before it lets the read go.
        changed.wait_for (guard, std::chrono::seconds (120), [this] { return ! stalled; });
        // Every channel gets 0.5 and the whole request is reported read, so released reads give a
        // steady constant.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.5f, numSamples);
        return numSamples;
    }

    // Blocks the test until the first read has started, so the blocks that follow meet a reader
    // that is known to be stuck.
    void waitForStalledRead()
    {
        std::unique_lock<std::mutex> guard (lock);
        EXPECT_TRUE (changed.wait_for (guard, kDeadline, [this] { return reads > 0; }));
    }

    // Clears the stall under the lock and wakes every waiting read; reads after this return at
    // once.
    void release()
    {
        const std::lock_guard<std::mutex> guard (lock);
        stalled = false;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    // Starts true, so the first read blocks until release.
    bool stalled = true;
    int reads = 0;
};
} // namespace

TEST (SoundFilePlayer, AStalledReaderGivesSilenceAndNeverHoldsTheAudioThread)
{
    for (const auto use : { SoundFilePlayer::InputUse::replace, SoundFilePlayer::InputUse::mix })
    {
        SoundFilePlayer player;
        player.prepare (48000.0);
        auto source = std::make_unique<StallingSource>();
        // The reference is taken before the unique_ptr is moved into the player, after which
        // source holds nothing.
        auto& stalling = *source;
        player.open (std::move (source), "stalling");
        player.setInputUse (use);
        player.play();
        // Waiting here makes sure the reading thread is already stuck before any block is
        // processed.
        stalling.waitForStalledRead();

        // Every block comes back at once, dry: silence in place of the file, or the input alone.
        const float heard = use == SoundFilePlayer::InputUse::replace ? 0.0f : kInput;
        juce::AudioBuffer<float> buffer (2, kBlock);
        // Fifty blocks in a row must each return with dry output while the read stays blocked.
        for (int block = 0; block < 50; ++block)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), kInput, kBlock);
            EXPECT_TRUE (player.process (buffer.getArrayOfWritePointers(), 2, kBlock));
            EXPECT_EQ (buffer.findMinMax (0, 0, kBlock), juce::Range<float> (heard, heard));
            EXPECT_EQ (buffer.findMinMax (1, 0, kBlock), juce::Range<float> (heard, heard));
        }
        // Every one of the 50 blocks was dry, and playback was not given up on because of them.
        EXPECT_EQ (player.dryBlocks(), 50u);
        EXPECT_TRUE (player.isPlaying());

        // Let go, the sound arrives.
        stalling.release();
        // After release the play helper waits out any further dry blocks; the first frame is 0.5
        // in replace mode and 0.75 in mix mode.
        const auto played = play (player, kBlock, use);
        ASSERT_EQ (played.left.size(), (size_t) kBlock);
        EXPECT_EQ (played.left[0], heard + 0.5f);
    }
}

TEST (SoundFilePlayer, AFileWaitingForItsFirstBlockHoldsTheEffectThenStartsAtItsFirstSample)
{
    SoundFilePlayer player;
    player.prepare (48000.0);
    auto source = std::make_unique<StallingSource>();
    auto& stalling = *source;
    player.open (std::move (source), "stalling");
    // Playing is reported at once, though no block of the file has been read yet.
    player.playFromFirstReadyBlock();
    EXPECT_TRUE (player.isPlaying());
    stalling.waitForStalledRead();

    juce::AudioBuffer<float> buffer (2, kBlock);
    for (int block = 0; block < 10; ++block)
    {
        // Cleared with one input sample at index 3 in each block, so the check below shows whether
        // any input gets through.
        buffer.clear();
        buffer.setSample (0, 3, kInput);
        // While the first block is awaited, process returns false and the left channel comes back
        // all zero, the single input sample included.
        EXPECT_FALSE (player.process (buffer.getArrayOfWritePointers(), 2, kBlock));
        EXPECT_EQ (buffer.getMagnitude (0, kBlock), 0.0f);
    }

    stalling.release();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // Retried until the first block that returns true; that block must be 0.5 from its first frame
    // to its last, so nothing of the file was skipped while waiting.
    while (! player.process (buffer.getArrayOfWritePointers(), 2, kBlock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_EQ (buffer.findMinMax (0, 0, kBlock), juce::Range<float> (0.5f, 0.5f));
    // The blocks spent waiting for the first read are not counted as dry.
    EXPECT_EQ (player.dryBlocks(), 0u);
}

//==============================================================================
namespace
{
// A two-hour 16-bit stereo WAV at 48 kHz, written in a moment: a second of tones at its start, the rest
// a hole in the file that reads as silence.
juce::File writeTwoHours (const juce::File& file)
{
    // One second of interleaved 16-bit tones, scaled by 32767 and rounded, so they read back
    // within one step of fileSample.
    std::vector<int16_t> tones;
    for (int i = 0; i < 48000; ++i)
        for (int c = 0; c < 2; ++c)
            tones.push_back ((int16_t) std::lround (fileSample (c, i, 48000.0) * 32767.0f));
    // The frame count is two hours at 48000 Hz: 2 × 3600 × 48000 = 345600000 frames.
    const auto written = mvtest::writeSparseWav (file, 2LL * 3600 * 48000, 48000, tones);
    EXPECT_EQ (written, file);
    return written;
}
} // namespace

TEST (SoundFilePlayer, ATwoHourFileOpensAtOnceAndStreams)
{
    Folder folder;
    const auto file = writeTwoHours (folder.path.getChildFile ("two-hours.wav"));

    SoundFilePlayer player;
    player.prepare (48000.0);
    player.open (file);
    // 345600000 frames at 48000 Hz are exactly 7200 seconds.
    EXPECT_EQ (player.lengthSeconds(), 7200.0);
    player.play();
    const auto played = play (player, 3 * 48000);
    // 144000 frames need 562.5 blocks, so 563 blocks come out: 144128 frames, 128 past the three
    // seconds asked for.
    ASSERT_EQ (played.left.size(), (size_t) 3 * 48000 + 128);
    // Every seventh frame of the first second is checked against the tone, within one 16-bit step.
    for (int i = 0; i < 48000; i += 7)
        ASSERT_NEAR (played.right[(size_t) i], fileSample (1, i, 48000.0), 1.0 / 32767.0) << i;
    // Everything after the first second is the silent remainder of the file and must read as exact
    // zero.
    for (size_t i = 48000; i < played.left.size(); ++i)
        ASSERT_EQ (played.left[i], 0.0f) << i;
    EXPECT_TRUE (player.isPlaying());
}

//==============================================================================
// The same path under the realtime sanitizer: tests/sanitizers/realtime (the rtsan preset).
TEST (SoundFilePlayer, TheAudioThreadsSideAllocatesNothing)
{
    // Skipped rather than failed in builds without the counters, since counting needs them.
    if (! alloc::available())
        GTEST_SKIP() << "no allocation counters in this build";

    Folder folder;
    // A 44100 Hz file on a 48000 Hz device, so the counted blocks include conversion; 4410 frames
    // loop every tenth of a second.
    const auto file = writeTones (folder.path.getChildFile ("tones.wav"), 44100, 2, 4410);
    SoundFilePlayer player;
    player.prepare (48000.0);
    player.open (file);
    player.setLooping (true);
    player.play();
    // One block is played before counting, so anything the first block needs is not counted.
    play (player, kBlock); // the ring is filled

    juce::AudioBuffer<float> buffer (2, kBlock);
    int dry = 0;
    // Changes of input use, stop, play and level all happen inside the counted span, so each is
    // shown to allocate nothing.
    const auto counts = alloc::countDuring ([&] {
        for (int block = 0; block < 400; ++block)
        {
            if (block == 100)
                player.setInputUse (SoundFilePlayer::InputUse::mix);
            if (block == 200)
                player.stop(); // back to the start: what the ring held is thrown away
            if (block == 210)
                player.play();
            if (block == 300)
                player.setLevel (0.3f);
            const auto before = player.dryBlocks();
            player.process (buffer.getArrayOfWritePointers(), 2, kBlock);
            dry += player.dryBlocks() != before ? 1 : 0;
            // Once a block has come back dry, every fourth block pauses 200 microseconds so the
            // reading thread can catch up.
            if (dry > 0 && block % 4 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    // Not one allocation and not one release may happen during the 400 blocks.
    EXPECT_TRUE (counts.none()) << counts.allocations << " allocations, " << counts.releases << " releases";
}

//==============================================================================
// Play/stop learned like the app's other switches: a pad's press plays the file, the next stops it
// (back at its start), a release does nothing; the mapping is kept in the settings' text.
TEST (SoundFilePlayer, PlayStopIsLearnedFromMidiAndTogglesThePlayer)
{
    Folder folder;
    const auto file = writeTones (folder.path.getChildFile ("tones.wav"), 48000, 2, 48000);
    SoundFilePlayer player;
    player.prepare (48000.0);
    player.open (file);

    MidiMappings table (mv::kNumParameters);
    std::vector<MidiAction> actions;
    double now = 0.0;
    // Each message clears the last actions and advances the time by 10 ms; only a switch press for
    // playStop toggles the player, and the return value is whether handle reported the message as
    // learned.
    const auto send = [&] (uint8_t status, uint8_t number, uint8_t value) {
        actions.clear();
        const uint8_t bytes[] { status, number, value };
        const bool learned = table.handle (bytes, 3, now += 0.01, actions);
        for (const auto& action : actions)
            if (action.type == MidiAction::Type::switchPress && action.appSwitch == AppSwitch::playStop)
                player.togglePlaying();
        return learned;
    };
    LearnTarget target;
    target.appSwitch = AppSwitch::playStop;
    table.learn (target);
    // Status 0x99 is a note-on on MIDI channel 10, note 36, velocity 100; with learning armed this
    // press is reported as learned.
    EXPECT_TRUE (send (0x99, 36, 100));
    send (0x89, 36, 0);
    // The press that taught the mapping does not also play the file.
    EXPECT_FALSE (player.isPlaying()) << "the learning press played the file";

    struct Step
    {
        uint8_t status, number, value;
        bool playing;
    };
    // A press plays, a release (0x89) does nothing, another pad does nothing, the next press
    // stops; a note-on at velocity 0 counts as a release, and a press at velocity 64 plays again.
    const Step steps[] {
        { 0x99, 36, 90, true },  { 0x89, 36, 0, true },  { 0x99, 37, 90, true }, // another pad
        { 0x99, 36, 90, false }, { 0x99, 36, 0, false }, { 0x99, 36, 64, true },
    };
    for (const auto& step : steps)
    {
        send (step.status, step.number, step.value);
        EXPECT_EQ (player.isPlaying(), step.playing)
            << std::hex << (int) step.status << " " << std::dec << (int) step.number;
    }
    // Played again after a stop, from the start.
    const auto played = play (player, kBlock);
    ASSERT_EQ (played.left.size(), (size_t) kBlock);
    // Frame 5 is exactly the file's frame 5, so playing after a stop began at the file's start.
    EXPECT_EQ (played.left[5], fileSample (0, 5, 48000.0));

    const auto ids = mv::parameterIds();
    const auto text = table.toText (ids);
    // The mapping is stored as note, channel 10, note 36, with the switch's name, matching status
    // 0x99.
    EXPECT_TRUE (text.contains ("note/10/36/switch:playStop")) << text;
    MidiMappings again (mv::kNumParameters);
    // Reading the text back gives a table whose playStop switch is again mapped to note 36.
    again.fromText (text, ids);
    ASSERT_NE (again.forSwitch (AppSwitch::playStop), nullptr);
    EXPECT_EQ (again.forSwitch (AppSwitch::playStop)->number, 36);
}

//==============================================================================
// The strip below the editor: a refused file is told with the reader's reason and the strip keeps
// showing the file before; a file at another rate is told as converted; the position and level
// read as a musician reads them.
TEST (PlayerStrip, TellsWhatItRefusesAndShowsTheFile)
{
    Folder folder;
    const auto good = writeTones (folder.path.getChildFile ("good.wav"), 44100, 2, 4410);
    const auto text = folder.path.getChildFile ("notes.wav");
    text.replaceWithText ("no sound here\n");

    SoundFilePlayer player;
    player.prepare (48000.0);
    juce::StringArray told;
    PlayerStrip strip (player, [&told] (const juce::String& message) { told.add (message); });
    // The play button stays disabled until a file is open.
    EXPECT_FALSE (strip.playButton.isEnabled());

    EXPECT_TRUE (strip.openFile (good));
    ASSERT_EQ (told.size(), 1);
    // A file at another rate opens and the user is told it plays converted to the device's rate.
    EXPECT_TRUE (told[0].contains ("is at 44100 Hz; it plays converted to 48000 Hz")) << told[0];
    EXPECT_EQ (strip.nameLabel.getText(), "good.wav");
    EXPECT_TRUE (strip.playButton.isEnabled());

    // A refused file returns false and the reader's reason is told, while the label and the player
    // keep the file before.
    EXPECT_FALSE (strip.openFile (text));
    ASSERT_EQ (told.size(), 2);
    EXPECT_TRUE (told[1].contains ("is not a sound file this tool can read")) << told[1];
    EXPECT_EQ (strip.nameLabel.getText(), "good.wav");
    EXPECT_EQ (player.fileName(), good.getFullPathName());

    struct Position
    {
        double seconds, length;
        const char* shown;
    };
    // Positions show minutes, seconds and tenths, with hours only from an hour on; tenths are cut,
    // not rounded, so 3599.99 shows as 59:59.9 and 12.34 as 0:12.3.
    for (const auto& p : { Position { 0.0, 0.1, "0:00.0 / 0:00.1" }, Position { 12.34, 61.0, "0:12.3 / 1:01.0" },
                           Position { 3599.99, 7200.0, "59:59.9 / 2:00:00.0" } })
        EXPECT_EQ (PlayerStrip::describePosition (p.seconds, p.length), p.shown);

    struct Level
    {
        double decibels;
        float gain;
    };
    // Decibels to gain as 10^(dB/20): −6 dB gives 0.501187, +6 dB gives 1.995262, and the lowest
    // setting gives silence.
    for (const auto& l : { Level { 0.0, 1.0f }, Level { -6.0, 0.501187f }, Level { 6.0, 1.995262f },
                           Level { PlayerStrip::kLowestDecibels, 0.0f } })
    {
        EXPECT_NEAR (PlayerStrip::gainForDecibels (l.decibels), l.gain, 1e-5f) << l.decibels;
        // The inverse: a gain of 0 maps back to the lowest decibel setting instead of minus
        // infinity.
        EXPECT_NEAR (PlayerStrip::decibelsForGain (l.gain), l.decibels, 1e-4) << l.decibels;
    }
}
