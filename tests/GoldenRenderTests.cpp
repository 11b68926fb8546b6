// Stored renders of the whole processor: five settings, from the defaults to everything at once,
// rendered from a synthesized stereo programme and compared sample by sample with the files in
// tests/golden. They pin what the engine computes, so a faster engine must still sound the same.
//
// Run with MISTVALE_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change of the sound.

#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kRenderFrames = 120000; // 2.5 seconds
constexpr int kSpectralFrame = 48000; // where the "Spectral" freeze is switched on
constexpr float kTolerance = 1.0e-5f;

using Settings = std::vector<std::pair<const char*, float>>;

struct Scenario
{
    const char* name;
    Settings settings;
    bool spectral;
    bool allVoicesBusy;
};

const Settings kDense { { "density", 200.0f }, { "grainSize", 500.0f }, { "spread", 1.0f }, { "pitchSpray", 12.0f } };
const Settings kShimmer { { "revShimmer", 1.0f }, { "revDecay", 1.0f } };

Settings everything()
{
    Settings all = kDense;
    all.insert (all.end(), kShimmer.begin(), kShimmer.end());
    all.insert (all.end(), { { "crushMix", 1.0f }, { "crushBits", 6.0f }, { "crushRate", 4.0f }, { "delaySync", 1.0f } });
    return all;
}

const std::vector<Scenario>& scenarios()
{
    static const std::vector<Scenario> list {
        { "init", {}, false, false },
        { "dense", kDense, false, true },
        { "spectral", {}, true, false },
        { "shimmer", kShimmer, false, false },
        { "everything", everything(), true, true },
    };
    return list;
}

// Two sines per side under a slow swell, plus a little hashed noise: deterministic, computed in
// double precision, and different on the two sides.
float programme (int channel, long long frame)
{
    const double t = (double) frame / kRate;
    const double twoPi = 6.283185307179586476925286766559;
    const double swell = 0.6 + 0.4 * std::sin (twoPi * 0.37 * t);
    const double low = channel == 0 ? 220.0 : 330.0;
    const double high = channel == 0 ? 1375.0 : 1650.0;

    auto noiseState = (uint32_t) (frame * 2 + channel + 1) * 2654435761u;
    noiseState ^= noiseState >> 15;
    const double noise = (double) (noiseState & 0xffffu) / 65536.0 - 0.5;

    return (float) (swell * (0.35 * std::sin (twoPi * low * t) + 0.12 * std::sin (twoPi * high * t)) + 0.02 * noise);
}

struct Render
{
    juce::AudioBuffer<float> audio;
    int activeGrains = 0;
    bool frozen = false;
};

// Renders the scenario in blocks whose sizes cycle through `blockSizes`; a block always ends
// where the freeze is switched on, so every block pattern switches it at the same frame.
Render render (const Scenario& scenario, const std::vector<int>& blockSizes)
{
    auto processor = mvtest::makePreparedProcessor (kRate, 512);
    for (const auto& [id, value] : scenario.settings)
        mvtest::setParameter (*processor, id, value);

    Render result;
    result.audio.setSize (2, kRenderFrames);
    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;

    size_t nextSize = 0;
    for (int start = 0; start < kRenderFrames;)
    {
        if (scenario.spectral && start == kSpectralFrame)
            mvtest::setParameter (*processor, "freezeMode", 2.0f);

        int n = std::min (blockSizes[nextSize++ % blockSizes.size()], kRenderFrames - start);
        if (start < kSpectralFrame)
            n = std::min (n, kSpectralFrame - start);

        block.setSize (2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, programme (c, start + i));
        processor->processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            result.audio.copyFrom (c, start, block, c, 0, n);
        start += n;
    }

    result.activeGrains = processor->engine.granular.activeCount;
    result.frozen = processor->frozen.load();
    return result;
}

juce::File goldenFile (const Scenario& scenario)
{
    return juce::File (MISTVALE_GOLDEN_DIR).getChildFile (juce::String (scenario.name) + ".wav");
}

bool updating()
{
    const char* flag = std::getenv ("MISTVALE_UPDATE_GOLDEN");
    return flag != nullptr && std::strcmp (flag, "1") == 0;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr) << file.getFullPathName();

    juce::WavAudioFormat wav;
    // 32 bits means IEEE float samples in a WAV file: stored exactly as rendered.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), kRate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio)
{
    if (! file.existsAsFile())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels != 2 || ! reader->usesFloatingPointData || reader->bitsPerSample != 32
        || reader->sampleRate != kRate)
        return false;

    audio.setSize (2, (int) reader->lengthInSamples);
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

// Every sample within the tolerance; on failure, names the first sample that is not. The largest
// difference is recorded as a test property (see --gtest_output=xml).
void expectMatches (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected,
                    const std::string& name)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels());
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples());

    float worst = 0.0f;
    int failures = 0;
    for (int c = 0; c < actual.getNumChannels(); ++c)
    {
        for (int i = 0; i < actual.getNumSamples(); ++i)
        {
            const float a = actual.getSample (c, i);
            const float e = expected.getSample (c, i);
            const float difference = std::fabs (a - e);
            worst = std::max (worst, difference);
            if (! (difference <= kTolerance) && failures++ == 0)
                ADD_FAILURE() << "first difference at channel " << c << ", frame " << i << " (" << (double) i / kRate
                              << " s): " << a << " instead of " << e;
        }
    }
    EXPECT_EQ (failures, 0) << "samples off by more than " << kTolerance << "; worst " << worst;
    auto key = "largest_difference_" + name;
    std::replace (key.begin(), key.end(), ' ', '_');
    testing::Test::RecordProperty (key, (testing::Message() << worst).GetString());
}

float rms (const juce::AudioBuffer<float>& audio, int channel, int from)
{
    double sum = 0.0;
    for (int i = from; i < audio.getNumSamples(); ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
    return (float) std::sqrt (sum / (audio.getNumSamples() - from));
}
} // namespace

TEST (GoldenRender, EveryScenarioMatchesItsStoredRender)
{
    for (const auto& scenario : scenarios())
    {
        SCOPED_TRACE (scenario.name);
        const auto result = render (scenario, { 512 });

        // The renders must show what their names promise before they can pin anything.
        EXPECT_GT (rms (result.audio, 0, kSpectralFrame), 0.02f);
        EXPECT_GT (rms (result.audio, 1, kSpectralFrame), 0.02f);
        EXPECT_EQ (result.frozen, scenario.spectral);
        if (scenario.allVoicesBusy)
        {
            EXPECT_EQ (result.activeGrains, 64);
        }

        const auto file = goldenFile (scenario);
        if (updating())
        {
            writeWav (file, result.audio);
            continue;
        }

        juce::AudioBuffer<float> expected;
        ASSERT_TRUE (readWav (file, expected))
            << "missing or unreadable " << file.getFullPathName() << " (MISTVALE_UPDATE_GOLDEN=1 records it)";
        expectMatches (result.audio, expected, scenario.name);
    }

    if (updating())
        GTEST_SKIP() << "rewrote the files in " << goldenFile (scenarios()[0]).getParentDirectory().getFullPathName();
}

TEST (GoldenRender, BlockSizesDoNotChangeTheRender)
{
    if (updating())
        GTEST_SKIP() << "the files are being rewritten";

    struct Case
    {
        const char* name;
        std::vector<int> blockSizes;
    };

    // Single frames, odd sizes that straddle every internal boundary, and blocks over 512.
    const Case cases[] = {
        { "ragged", { 1, 31, 512, 777, 64, 3, 1000 } },
        { "single frames then large", { 1, 1, 1, 1024 } },
    };

    const auto& scenario = scenarios().back();
    juce::AudioBuffer<float> expected;
    ASSERT_TRUE (readWav (goldenFile (scenario), expected));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectMatches (render (scenario, c.blockSizes).audio, expected, std::string (scenario.name) + "_" + c.name);
    }
}
