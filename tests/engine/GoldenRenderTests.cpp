// Stored renders of the whole engine: five settings, from the defaults to everything at once,
// rendered from a synthesized stereo programme and compared sample by sample with the files in
// tests/golden. They pin what the engine computes, so a faster engine must still sound the same.
// The engine is set as the plug-in sets it: a snapshot of the parameters (the defaults, then the
// scenario's values) at the fallback tempo.
//
// Run with MISTVALE_UPDATE_GOLDEN=1 to rewrite the files after a deliberate change of the sound.

#include "Engine.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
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

// Two channels of audio, one vector each.
using Audio = std::array<std::vector<float>, 2>;

struct Render
{
    Audio audio;
    int activeGrains = 0;
    bool frozen = false;
};

// Renders the scenario in blocks whose sizes cycle through `blockSizes`; a block always ends
// where the freeze is switched on, so every block pattern switches it at the same frame.
Render render (const Scenario& scenario, const std::vector<int>& blockSizes)
{
    mv::Engine engine;
    engine.prepare ({ kRate, 1024 });
    auto snapshot = mv::defaultSnapshot();
    for (const auto& [id, value] : scenario.settings)
        snapshot[(size_t) mv::findParameter (id)] = value;

    Render result;
    for (auto& channel : result.audio)
        channel.assign ((size_t) kRenderFrames, 0.0f);

    size_t nextSize = 0;
    for (int start = 0; start < kRenderFrames;)
    {
        if (scenario.spectral && start == kSpectralFrame)
            snapshot[(size_t) mv::ParameterIndex::freezeMode] = 2.0f;

        int n = std::min (blockSizes[nextSize++ % blockSizes.size()], kRenderFrames - start);
        if (start < kSpectralFrame)
            n = std::min (n, kSpectralFrame - start);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                result.audio[(size_t) c][(size_t) (start + i)] = programme (c, start + i);
        engine.setSettings (mv::settingsFor (snapshot, 120.0));
        engine.process (result.audio[0].data() + start, result.audio[1].data() + start, n);
        start += n;
    }

    result.activeGrains = engine.granular.activeCount();
    result.frozen = engine.frozen();
    return result;
}

std::string goldenFile (const Scenario& scenario)
{
    return std::string (MISTVALE_GOLDEN_DIR) + "/" + scenario.name + ".wav";
}

bool updating()
{
    const char* flag = std::getenv ("MISTVALE_UPDATE_GOLDEN");
    return flag != nullptr && std::strcmp (flag, "1") == 0;
}

// 32-bit float WAV: the samples stored exactly as rendered.
void writeWav (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.samplerate = (int) kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr) << path << ": " << sf_strerror (nullptr);
    std::vector<float> frames;
    for (size_t i = 0; i < audio[0].size(); ++i)
        frames.insert (frames.end(), { audio[0][i], audio[1][i] });
    EXPECT_EQ (sf_writef_float (file, frames.data(), (sf_count_t) audio[0].size()), (sf_count_t) audio[0].size());
    sf_close (file);
}

bool readWav (const std::string& path, Audio& audio)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return false;
    const bool expected = info.channels == 2 && info.samplerate == (int) kRate
                          && info.format == (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> frames ((size_t) info.frames * 2);
    const bool read = expected && sf_readf_float (file, frames.data(), info.frames) == info.frames;
    sf_close (file);
    for (size_t c = 0; c < 2; ++c)
    {
        audio[c].resize ((size_t) info.frames);
        for (size_t i = 0; i < audio[c].size(); ++i)
            audio[c][i] = frames[2 * i + c];
    }
    return read;
}

// Every sample within the tolerance; on failure, names the first sample that is not. The largest
// difference is recorded as a test property (see --gtest_output=xml).
void expectMatches (const Audio& actual, const Audio& expected, const std::string& name)
{
    float worst = 0.0f;
    int failures = 0;
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ (actual[c].size(), expected[c].size());
        for (size_t i = 0; i < actual[c].size(); ++i)
        {
            const float a = actual[c][i];
            const float e = expected[c][i];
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

float rms (const Audio& audio, int channel, int from)
{
    const auto& samples = audio[(size_t) channel];
    double sum = 0.0;
    for (size_t i = (size_t) from; i < samples.size(); ++i)
        sum += (double) samples[i] * samples[i];
    return (float) std::sqrt (sum / (double) (samples.size() - (size_t) from));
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

        Audio expected;
        ASSERT_TRUE (readWav (file, expected))
            << "missing or unreadable " << file << " (MISTVALE_UPDATE_GOLDEN=1 records it)";
        expectMatches (result.audio, expected, scenario.name);
    }

    if (updating())
        GTEST_SKIP() << "rewrote the files in " << MISTVALE_GOLDEN_DIR;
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
    Audio expected;
    ASSERT_TRUE (readWav (goldenFile (scenario), expected));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectMatches (render (scenario, c.blockSizes).audio, expected, std::string (scenario.name) + "_" + c.name);
    }
}
