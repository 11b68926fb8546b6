// Output files in-process: a format that can't hold a sound is refused before a byte is written.

#include "AudioFiles.h"

#include "SoundFiles.h"

#include <gtest/gtest.h>

// A batch keeps each input's own format unless told otherwise, and a file can claim a rate its
// extension's format can't hold (a 384 kHz WAV named ".ogg"): such an output is refused, and neither
// it nor its partial file is left behind.
TEST (OutputFile, AFormatThatCantHoldTheSoundIsRefusedAndNothingIsWritten)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int channels;
        bool writable;
    };
    const Case cases[] = {
        { "a.ogg", 192000.0, 2, true },   { "a.ogg", 384000.0, 1, false }, { "a.flac", 384000.0, 2, true },
        { "a.flac", 768000.0, 1, false }, { "a.wav", 768000.0, 2, true },  { "a.aiff", 768000.0, 1, true },
    };

    const auto folder = mvtest::testFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " at " + juce::String (c.sampleRate));
        const auto target = folder.getChildFile (c.name);
        {
            cli::OutputFile output (target, true, {});
            auto& format = cli::outputFormatFor (target);
            const auto sampleFormat = cli::chooseSampleFormat (format, std::nullopt);
            try
            {
                auto writer = cli::createWriter (format, output, c.sampleRate, c.channels, sampleFormat);
                EXPECT_TRUE (c.writable);
                EXPECT_NE (writer, nullptr);
            }
            catch (const toolkit::Error& error)
            {
                EXPECT_FALSE (c.writable) << error.what();
                EXPECT_TRUE (juce::String (error.what()).startsWith ("can't write a " + format.getFormatName()))
                    << error.what();
            }
        }
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*").isEmpty())
            << "an output never committed leaves nothing behind";
    }
}
