// The recorder in-process, on real files: what is pushed is what the file holds, in every format;
// a stalled writer loses whole blocks, counted, and never holds up the audio thread; a folder that
// is missing or read-only or a full disk (a small tmpfs) is told plainly; a take killed half-way
// (a child process, RecordUntilKilled.cpp) is a readable file up to what was written.

#include "ChildProcess.h"
#include "Recorder.h"
#include "TakeSignal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <thread>

using namespace mv::app;

namespace
{
constexpr double kRate = 48000.0;

struct ReadTake
{
    bool opened = false;
    int rate = 0, channels = 0, format = 0;
    std::vector<float> frames; // interleaved

    int64_t numFrames() const { return channels > 0 ? (int64_t) frames.size() / channels : 0; }
    float sample (int channel, int64_t frame) const { return frames[(size_t) (frame * channels + channel)]; }
};

ReadTake readTake (const juce::File& file)
{
    ReadTake take;
    SF_INFO info {};
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (sound == nullptr)
        return take;
    take.opened = true;
    take.rate = info.samplerate;
    take.channels = info.channels;
    take.format = info.format;
    // Read to the end, whatever the header claims (a killed FLAC may not know its length).
    std::vector<float> chunk ((size_t) (4096 * std::max (1, info.channels)));
    for (;;)
    {
        const auto n = sf_readf_float (sound, chunk.data(), 4096);
        if (n <= 0)
            break;
        take.frames.insert (take.frames.end(), chunk.begin(), chunk.begin() + n * info.channels);
    }
    sf_close (sound);
    return take;
}

// How far a sample read back may be from the one pushed: nothing in float; half a step of 24 bits
// (and a rounding's worth more) in integers, where anything past full scale is clipped.
float expected (RecordFormat format, float pushed)
{
    return format == RecordFormat::wavFloat ? pushed : juce::jlimit (-1.0f, 1.0f - 1.0f / 8388608.0f, pushed);
}
float tolerance (RecordFormat format) { return format == RecordFormat::wavFloat ? 0.0f : 1.0f / 8388608.0f; }

// The largest difference between the take and the signal from frame `from` of the signal on.
float largestError (const ReadTake& take, RecordFormat format, int64_t takeFrom, int64_t signalFrom, int64_t count)
{
    float largest = 0.0f;
    for (int64_t i = 0; i < count; ++i)
        for (int c = 0; c < take.channels; ++c)
            largest = std::max (largest, std::fabs (take.sample (c, takeFrom + i)
                                                    - expected (format, mvtest::takeSample (c, signalFrom + i))));
    return largest;
}

// Waits, at most a generous while, until the writer has written frames.
bool waitForWritten (const Recorder& recorder, int64_t frames)
{
    for (int i = 0; i < 3000 && recorder.framesWritten() < frames; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return recorder.framesWritten() >= frames;
}

juce::File freshFolder (const char* name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("mistvale-recorder-tests")
                      .getChildFile (name)
                      .getNonexistentSibling();
    folder.createDirectory();
    return folder;
}

// A tmpfs mounted over a fresh folder for the test's life, or the reason it could not be.
struct ScratchMount
{
    ScratchMount (const juce::File& where, unsigned long flags, const char* options) : folder (where)
    {
        folder.createDirectory();
        if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", flags, options) == 0)
            mounted = true;
        else
            refusal = std::strerror (errno);
    }
    ~ScratchMount()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
    }
    juce::File folder;
    bool mounted = false;
    juce::String refusal;
};
} // namespace

//==============================================================================
// Blocks of many sizes, through a ring that wraps many times over: the file holds exactly what was
// pushed, in order, both sides apart (float), or within 24-bit quantisation with what was past full
// scale clipped (24-bit WAV, FLAC).
TEST (Recorder, WhatWasPushedIsWhatTheFileHolds)
{
    const auto folder = freshFolder ("formats");
    const int blockSizes[] { 1, 7, 256, 1000, 4096 };

    for (const auto format : kRecordFormats)
    {
        SCOPED_TRACE (describe (format));
        Recorder recorder (0.05); // 4096 frames: the blocks wrap it again and again
        const auto file = folder.getChildFile ("take " + keyOf (format) + extensionOf (format));
        ASSERT_TRUE (recorder.start (file, format, kRate, 2).wasOk());
        EXPECT_TRUE (recorder.isRecording());

        juce::AudioBuffer<float> block (2, 4096);
        int64_t frame = 0;
        for (int round = 0; round < 12; ++round)
            for (const int size : blockSizes)
            {
                juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, size);
                mvtest::fillTake (part, frame);
                recorder.push (part.getArrayOfReadPointers(), 2, size);
                frame += size;
                // Each block waits for the writer, so none is lost to a full ring here.
                ASSERT_TRUE (waitForWritten (recorder, frame));
            }

        const auto report = recorder.stop();
        EXPECT_FALSE (recorder.isRecording());
        EXPECT_EQ (report.framesWritten, frame);
        EXPECT_EQ (report.overruns, 0);
        EXPECT_TRUE (report.problem.isEmpty()) << report.problem;

        const auto take = readTake (file);
        ASSERT_TRUE (take.opened);
        EXPECT_EQ (take.rate, 48000);
        EXPECT_EQ (take.channels, 2);
        EXPECT_EQ ((take.format & SF_FORMAT_TYPEMASK), format == RecordFormat::flac ? SF_FORMAT_FLAC : SF_FORMAT_WAV);
        EXPECT_EQ ((take.format & SF_FORMAT_SUBMASK),
                   format == RecordFormat::wavFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24);
        ASSERT_EQ (take.numFrames(), frame);
        EXPECT_LE (largestError (take, format, 0, 0, frame), tolerance (format));
    }
}

// A mono block goes to both sides of a stereo take; a mono take keeps the first channel.
TEST (Recorder, AMonoBlockIsHeardOnBothSides)
{
    const auto folder = freshFolder ("mono");
    struct Case
    {
        int takeChannels, blockChannels;
    };
    for (const auto c : { Case { 2, 1 }, Case { 1, 2 } })
    {
        Recorder recorder;
        const auto file = folder.getChildFile ("take " + juce::String (c.takeChannels) + ".wav");
        ASSERT_TRUE (recorder.start (file, RecordFormat::wavFloat, kRate, c.takeChannels).wasOk());
        juce::AudioBuffer<float> block (c.blockChannels, 512);
        mvtest::fillTake (block, 0);
        recorder.push (block.getArrayOfReadPointers(), c.blockChannels, 512);
        recorder.stop();

        const auto take = readTake (file);
        ASSERT_EQ (take.channels, c.takeChannels);
        ASSERT_EQ (take.numFrames(), 512);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < c.takeChannels; ++ch)
                ASSERT_EQ (take.sample (ch, i), mvtest::takeSample (0, i)) << "channel " << ch << " frame " << i;
    }
}

// A writer that takes nothing (a disk that stalls): the ring fills, and each block that no longer
// fits is dropped whole and counted, at once; the take goes on with the blocks that fit once the
// writer takes again.
TEST (Recorder, AStalledWriterCountsTheBlocksLostAndNeverHoldsUpTheAudio)
{
    const auto folder = freshFolder ("stalled");
    Recorder recorder (0.05); // 4096 frames
    const auto file = folder.getChildFile ("take.wav");
    ASSERT_TRUE (recorder.start (file, RecordFormat::wavFloat, kRate, 2).wasOk());
    recorder.holdWriter (true);

    juce::AudioBuffer<float> block (2, 1000);
    int64_t frame = 0;
    for (int i = 0; i < 10; ++i, frame += 1000)
    {
        mvtest::fillTake (block, frame);
        recorder.push (block.getArrayOfReadPointers(), 2, 1000);
    }
    // Four blocks fit in 4096 frames; the six after them were lost.
    EXPECT_EQ (recorder.framesPushed(), 4000);
    EXPECT_EQ (recorder.framesDropped(), 6000);
    EXPECT_EQ (recorder.framesWritten(), 0);

    recorder.holdWriter (false);
    ASSERT_TRUE (waitForWritten (recorder, 4000));
    for (int i = 0; i < 2; ++i, frame += 1000)
    {
        mvtest::fillTake (block, frame);
        recorder.push (block.getArrayOfReadPointers(), 2, 1000);
    }
    const auto report = recorder.stop();
    EXPECT_EQ (report.overruns, 6);
    EXPECT_EQ (report.framesDropped, 6000);
    EXPECT_EQ (report.framesWritten, 6000);
    EXPECT_TRUE (report.describe().contains ("6 blocks")) << report.describe();

    const auto take = readTake (file);
    ASSERT_EQ (take.numFrames(), 6000);
    EXPECT_EQ (largestError (take, RecordFormat::wavFloat, 0, 0, 4000), 0.0f);
    EXPECT_EQ (largestError (take, RecordFormat::wavFloat, 4000, 10000, 2000), 0.0f);
}

// A block at another rate than the take's (the device set up again, the take about to end) is left
// out: the file holds only audio at the rate its header gives.
TEST (Recorder, BlocksAtAnotherRateAreLeftOut)
{
    const auto folder = freshFolder ("rates");
    Recorder recorder;
    const auto file = folder.getChildFile ("take.wav");
    ASSERT_TRUE (recorder.start (file, RecordFormat::wavFloat, kRate, 2).wasOk());

    juce::AudioBuffer<float> block (2, 1000);
    const double rates[] { kRate, kRate * 2.0, kRate, 0.0 };
    int64_t frame = 0;
    for (const double rate : rates)
    {
        mvtest::fillTake (block, frame);
        recorder.push (block.getArrayOfReadPointers(), 2, 1000, rate);
        frame += 1000;
    }
    EXPECT_EQ (recorder.framesPushed(), 3000);
    const auto report = recorder.stop();
    EXPECT_EQ (report.framesDropped, 0);

    const auto take = readTake (file);
    ASSERT_EQ (take.numFrames(), 3000);
    EXPECT_EQ (largestError (take, RecordFormat::wavFloat, 0, 0, 1000), 0.0f);
    EXPECT_EQ (largestError (take, RecordFormat::wavFloat, 1000, 2000, 2000), 0.0f);
}

// Where a take can't be made it is refused with what to do about it, nothing is created or
// overwritten, and the audio thread's blocks go nowhere.
TEST (Recorder, AFolderThatCantTakeTheFileIsToldAndNoTakeStarts)
{
    const auto folder = freshFolder ("refused");
    const auto existing = folder.getChildFile ("earlier take.wav");
    existing.replaceWithText ("an earlier take");
    {
        ScratchMount readOnly (folder.getChildFile ("read-only"), MS_RDONLY, "size=64k");

        struct Case
        {
            const char* name;
            juce::File file;
            const char* message;
        };
        std::vector<Case> cases {
            { "a folder that does not exist", folder.getChildFile ("nowhere/take.wav"), "does not exist" },
            { "a file that exists", existing, "already exists" },
        };
        if (readOnly.mounted)
            cases.push_back ({ "a read-only folder", readOnly.folder.getChildFile ("take.wav"), "Read-only file system" });
        else
            std::cout << "[ SKIPPED  ] the read-only case: mounting a read-only tmpfs was refused (" << readOnly.refusal
                      << ")\n";

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            Recorder recorder;
            const auto result = recorder.start (c.file, RecordFormat::wavFloat, kRate, 2);
            ASSERT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains (c.message)) << result.getErrorMessage();
            EXPECT_TRUE (result.getErrorMessage().contains (c.file.getParentDirectory().getFullPathName()))
                << result.getErrorMessage();
            EXPECT_FALSE (recorder.isRecording());
            EXPECT_FALSE (recorder.hasTake());

            juce::AudioBuffer<float> block (2, 256);
            mvtest::fillTake (block, 0);
            recorder.push (block.getArrayOfReadPointers(), 2, 256);
            EXPECT_EQ (recorder.framesPushed(), 0);
            EXPECT_TRUE (recorder.stop().describe().isEmpty());
        }
    }
    EXPECT_EQ (existing.loadFileAsString(), "an earlier take");
    EXPECT_FALSE (folder.getChildFile ("nowhere").exists());
    folder.deleteRecursively();
}

// A disk that fills half-way through a take (a tmpfs of 256 kB, about two thirds of a second of
// stereo float): the take ends by itself with a message, and the file holds what was written.
TEST (Recorder, AFullDiskEndsTheTakeWithAMessageAndKeepsWhatWasWritten)
{
    const auto folder = freshFolder ("full");
    ScratchMount disk (folder.getChildFile ("disk"), 0, "size=256k");
    if (! disk.mounted)
        GTEST_SKIP() << "mounting a small tmpfs was refused (" << disk.refusal << ")";

    for (const auto format : kRecordFormats)
    {
        SCOPED_TRACE (describe (format));
        const auto file = disk.folder.getChildFile ("take " + keyOf (format) + extensionOf (format));
        Recorder recorder;
        ASSERT_TRUE (recorder.start (file, format, kRate, 2).wasOk());

        // Four seconds at most (far more than the disk holds), each block once the last is written.
        juce::AudioBuffer<float> block (2, 512);
        int64_t frame = 0;
        while (! recorder.endedByItself() && frame < 4 * (int64_t) kRate)
        {
            mvtest::fillTake (block, frame);
            recorder.push (block.getArrayOfReadPointers(), 2, 512);
            frame += 512;
            for (int i = 0; i < 3000 && recorder.framesWritten() < frame && ! recorder.endedByItself(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        ASSERT_TRUE (recorder.endedByItself());
        EXPECT_FALSE (recorder.isRecording());

        const auto report = recorder.stop();
        EXPECT_TRUE (report.problem.contains ("disk is full")) << report.problem;
        EXPECT_TRUE (report.describe().contains (file.getFullPathName())) << report.describe();
        EXPECT_GT (report.framesWritten, 0);

        const auto take = readTake (file);
        ASSERT_TRUE (take.opened);
        EXPECT_GT (take.numFrames(), (int64_t) (0.2 * kRate));
        EXPECT_LE (take.numFrames(), report.framesWritten);
        EXPECT_LE (largestError (take, format, 0, 0, take.numFrames()), tolerance (format));
        file.deleteFile();
    }
}

// A take whose process is killed (SIGKILL) while it records: the file opens and holds, sample for
// sample, everything the recorder had reported written before the kill (in FLAC, all but the
// encoder's last block), and at least its last full second.
TEST (Recorder, ATakeKilledHalfWayIsReadableUpToWhatWasWritten)
{
    const auto folder = freshFolder ("killed");
    for (const auto format : kRecordFormats)
    {
        SCOPED_TRACE (describe (format));
        const auto file = folder.getChildFile ("take " + keyOf (format) + extensionOf (format));
        const auto out = folder.getChildFile ("child.out");
        const pid_t child = mvtest::startProgram (MISTVALE_RECORD_CHILD,
                                                  juce::StringArray { file.getFullPathName(), keyOf (format) }, folder,
                                                  out.getFullPathName(),
                                                  folder.getChildFile ("child.err").getFullPathName());
        ASSERT_GT (child, 0);

        // Until the child says it has written two and a half seconds (it writes in real time).
        int64_t reported = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        int raw = 0;
        bool exited = false;
        while (reported < (int64_t) (2.5 * kRate) && std::chrono::steady_clock::now() < deadline && ! exited)
        {
            exited = ::waitpid (child, &raw, WNOHANG) == child;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            juce::StringArray lines;
            lines.addLines (out.loadFileAsString());
            lines.removeEmptyStrings();
            if (! lines.isEmpty() && lines[lines.size() - 1].startsWith ("written "))
                reported = lines[lines.size() - 1].fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        }
        if (! exited)
        {
            ::kill (child, SIGKILL);
            mvtest::ProgramRun run;
            mvtest::waitForProgram (child, 30.0, run);
        }
        ASSERT_FALSE (exited) << "the recording process ended before it was killed";
        ASSERT_GE (reported, (int64_t) (2.5 * kRate)) << folder.getChildFile ("child.err").loadFileAsString();

        const auto take = readTake (file);
        ASSERT_TRUE (take.opened) << sf_strerror (nullptr);
        EXPECT_EQ (take.channels, 2);
        // A FLAC encoder holds back the block it is filling (4096 frames); a WAV holds every frame.
        const int64_t heldBack = format == RecordFormat::flac ? 4096 : 0;
        EXPECT_GE (take.numFrames(), reported - heldBack);
        EXPECT_GE (take.numFrames(), reported / (int64_t) kRate * (int64_t) kRate); // its last full second
        EXPECT_LE (largestError (take, format, 0, 0, take.numFrames()), tolerance (format));
        std::cout << describe (format) << ": killed after " << reported << " frames reported written; the file holds "
                  << take.numFrames() << "\n";
    }
    folder.deleteRecursively();
}

//==============================================================================
TEST (Recorder, TakesAreNamedByDateAndTimeAndNeverReplaceOne)
{
    const auto folder = freshFolder ("names");
    const juce::Time when (2026, 11, 14, 19, 40, 5); // months count from 0
    const auto first = takeFileFor (folder, when, RecordFormat::wavFloat);
    EXPECT_EQ (first.getFileName(), "Mistvale 2026-12-14 19-40-05.wav");
    first.create();
    EXPECT_EQ (takeFileFor (folder, when, RecordFormat::wav24).getFileName(), "Mistvale 2026-12-14 19-40-05 (2).wav");
    EXPECT_EQ (takeFileFor (folder, when, RecordFormat::flac).getFileName(), "Mistvale 2026-12-14 19-40-05.flac");
    folder.deleteRecursively();
}

TEST (Recorder, TheDefaultFolderIsTheMusicFolderOfUserDirs)
{
    const auto home = freshFolder ("home");
    const auto config = home.getChildFile (".config");
    config.createDirectory();
    struct Case
    {
        const char* dirs; // user-dirs.dirs, or null for none
        juce::String folder;
    };
    const Case cases[] {
        { nullptr, home.getFullPathName() + "/Music/Mistvale" },
        { "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
          home.getFullPathName() + "/Musik/Mistvale" },
        { "# a comment\n  XDG_MUSIC_DIR=\"/srv/sound\"\n", "/srv/sound/Mistvale" },
        { "XDG_MUSIC_DIR=\"$HOME/\"\n", home.getFullPathName() + "/Music/Mistvale" }, // no music folder
        { "XDG_MUSIC_DIR=\"relative/Music\"\n", home.getFullPathName() + "/Music/Mistvale" },
        { "XDG_MUSIC_DIRECTORY=\"/elsewhere\"\n", home.getFullPathName() + "/Music/Mistvale" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dirs != nullptr ? c.dirs : "no user-dirs.dirs");
        const auto dirs = config.getChildFile ("user-dirs.dirs");
        dirs.deleteFile();
        if (c.dirs != nullptr)
            dirs.replaceWithText (c.dirs);
        EXPECT_EQ (defaultRecordFolder (home, config).getFullPathName(), c.folder);
    }

    // A file far larger than any user-dirs.dirs is not read.
    juce::String huge = "XDG_MUSIC_DIR=\"/srv/sound\"\n";
    huge += juce::String::repeatedString ("#", 100000);
    config.getChildFile ("user-dirs.dirs").replaceWithText (huge);
    EXPECT_EQ (defaultRecordFolder (home, config).getFullPathName(), home.getFullPathName() + "/Music/Mistvale");
    home.deleteRecursively();
}

TEST (Recorder, FormatsRoundTripThroughTheirSettingsKey)
{
    for (const auto format : kRecordFormats)
        EXPECT_EQ (recordFormatFromKey (keyOf (format)), format);
    for (const char* key : { "", "wav", "WAV24", "flac ", "mp3" })
        EXPECT_FALSE (recordFormatFromKey (key).has_value()) << key;

    struct Case
    {
        double seconds;
        const char* text;
    };
    for (const auto& c :
         { Case { 0.0, "0:00" }, Case { 7.9, "0:07" }, Case { 750.0, "12:30" }, Case { 3723.5, "1:02:03" } })
        EXPECT_EQ (formatTakeTime (c.seconds), c.text);
}
