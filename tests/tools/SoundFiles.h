#pragma once

// For the in-process tests of the tools: a fresh folder for each test, and sound files written with
// libsndfile in any format and at any rate it takes, whatever the framework's writers would refuse.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sndfile.h>

#include <vector>

namespace mvtest
{

// An empty folder named after the running test, under the tests' output folder.
inline juce::File testFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = juce::File (MISTVALE_TEST_OUTPUT_DIR).getChildFile ("tool-units").getChildFile (info->name());
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// A quiet ramp of `frames` frames; returns false when libsndfile refuses the format or the rate.
inline bool writeSoundFile (const juce::File& file, int format, int sampleRate, int channels, int frames)
{
    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sound == nullptr)
        return false;

    std::vector<short> samples ((size_t) frames * (size_t) channels);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (short) ((int) (i % 2000) - 1000);
    const auto written = sf_writef_short (sound, samples.data(), frames);
    sf_close (sound);
    return written == frames;
}

} // namespace mvtest
