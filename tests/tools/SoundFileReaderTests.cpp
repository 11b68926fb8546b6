// The tools' reader of sound files in-process: the bounds it holds every file to, and the length a
// header declares, read the way each format counts it.

#include "SoundFileReader.h"
#include "SoundFiles.h"

#include <gtest/gtest.h>

namespace
{
// The reader's refusal, or "" when it opens the file.
std::string refusalOf (const juce::File& file)
{
    try
    {
        toolkit::SoundFileReader reader (file);
        return {};
    }
    catch (const toolkit::Error& error)
    {
        return error.what();
    }
}
} // namespace

TEST (SoundFileReader, TakesEightTo768KilohertzAndRefusesAHertzBeyond)
{
    const auto folder = mvtest::testFolder();
    struct Case
    {
        int rate;
        bool accepted;
    };
    const Case cases[] = { { 7999, false },  { 8000, true },   { 44100, true },
                           { 767999, true }, { 768000, true }, { 768001, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto file = folder.getChildFile (juce::String (c.rate) + ".wav");
        ASSERT_TRUE (mvtest::writeSoundFile (file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.rate, 1, 100));

        const auto refusal = refusalOf (file);
        if (c.accepted)
        {
            EXPECT_EQ (refusal, "");
            toolkit::SoundFileReader reader (file);
            EXPECT_EQ (reader.sampleRate(), (double) c.rate);
        }
        else
        {
            EXPECT_NE (refusal.find ("has a sample rate of " + std::to_string (c.rate)
                                     + " Hz; this tool takes 8000 to 768000 Hz"),
                       std::string::npos)
                << refusal;
        }
    }
}

// W64 counts its chunk sizes with the chunk's own 24-byte header (a GUID and a 64-bit size), unlike
// WAV: the declared length is the data chunk's size less those 24 bytes, in whole frames.
TEST (SoundFileReader, ReadsTheLengthAHeaderDeclaresAsItsFormatCountsIt)
{
    const auto folder = mvtest::testFolder();
    struct Case
    {
        const char* name;
        int format;
        int channels;
        int frameBytes;
    };
    const Case cases[] = {
        { "mono16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 2 },
        { "stereo24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 6 },
        { "stereofloat.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2, 8 },
        { "mono16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 2 },
        { "stereo24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 6 },
    };
    constexpr int frames = 1000, cutFrames = 300;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (mvtest::writeSoundFile (file, c.format, 44100, c.channels, frames));

        // Whole, then with its last frames cut off (the data chunk is the file's last).
        for (const bool cut : { false, true })
        {
            if (cut)
            {
                juce::MemoryBlock bytes;
                ASSERT_TRUE (file.loadFileAsData (bytes));
                ASSERT_TRUE (
                    file.replaceWithData (bytes.getData(), bytes.getSize() - (size_t) (cutFrames * c.frameBytes)));
            }

            toolkit::SoundFileReader reader (file);
            EXPECT_EQ (reader.expectedLength(), frames) << (cut ? "cut" : "whole");

            juce::AudioBuffer<float> buffer (c.channels, 4096);
            while (reader.read (buffer, 4096) == 4096)
            {
            }
            EXPECT_EQ (reader.samplesRead(), cut ? frames - cutFrames : frames);
            const auto warnings = reader.warnings();
            EXPECT_EQ (warnings.size(), cut ? 1 : 0) << warnings.joinIntoString ("\n");
            if (cut)
            {
                EXPECT_TRUE (warnings[0].contains ("its header declares")) << warnings[0];
            }
        }
    }
}
