// The engine's loops have a portable form and, on processors with AVX2, a second form compiled for
// it; both must give the same bits. One table: every stage of the chain, and the whole chain, busy
// enough to run its wide loops, in every instruction set this processor runs, against the portable
// set. The stages come from the engine itself (Engine::forEachStage), so a stage added to the
// chain is a row here, and one without a drive below does not compile.

#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFrames = 48000 * 3;
const int kBlockSizes[] = { 777, 333, 64, 1 };

float signal (int channel, int frame)
{
    return (float) (0.6 * std::sin (frame * (channel == 0 ? 0.0100 : 0.0173) + channel) + 0.1 * std::sin (frame * 0.31));
}

// Runs `block` over the input in blocks of the sizes above, in turn, and keeps what it writes.
std::vector<float> run (const std::function<void (float*, float*, int)>& block)
{
    std::vector<float> out, left, right;
    size_t next = 0;
    for (int start = 0; start < kFrames;)
    {
        const int n = std::min (kBlockSizes[next++ % std::size (kBlockSizes)], kFrames - start);
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            left[(size_t) i] = signal (0, start + i);
            right[(size_t) i] = signal (1, start + i);
        }
        block (left.data(), right.data(), n);
        out.insert (out.end(), left.begin(), left.end());
        out.insert (out.end(), right.begin(), right.end());
        start += n;
    }
    return out;
}

// Each stage with the settings that keep its wide loops busy.
std::vector<float> drive (mv::SpectralFreeze& freeze)
{
    int done = 0;
    return run ([&] (float* left, float*, int n) {
        freeze.setActive (done >= kFrames / 3); // the spectrum of a second of input, then held
        freeze.process (left, n);
        done += n;
    });
}

std::vector<float> drive (mv::Granular& granular)
{
    granular.setParameters (
        { .cloud = { .grainSize = 500.0f, .density = 200.0f, .pitchSpray = 12.0f, .reverse = 0.3f, .spread = 1.0f },
          .scan = 0.4f });
    std::vector<float> outLeft, outRight;
    return run ([&] (float* left, float* right, int n) {
        outLeft.resize ((size_t) n);
        outRight.resize ((size_t) n);
        granular.process (left, right, outLeft.data(), outRight.data(), n);
        std::copy (outLeft.begin(), outLeft.end(), left);
        std::copy (outRight.begin(), outRight.end(), right);
    });
}

std::vector<float> drive (mv::Crusher& crusher)
{
    crusher.setParameters ({ .bits = 6.0f, .holdSamples = 3.0f, .mix = 1.0f });
    return run ([&] (float* left, float* right, int n) { crusher.process (left, right, n); });
}

std::vector<float> drive (mv::Delay& delay)
{
    delay.setParameters ({ .timeMs = 30.0f, .feedback = 0.9f, .tone = 0.3f, .modulation = 1.0f });
    std::vector<float> mix;
    return run ([&] (float* left, float* right, int n) {
        mix.assign ((size_t) n, 0.7f);
        delay.process (left, right, mix.data(), n);
    });
}

std::vector<float> drive (mv::Reverb& reverb)
{
    reverb.setParameters ({ .decay = 1.0f, .damp = 0.3f, .predelayMs = 5.0f, .shimmer = 1.0f });
    std::vector<float> outLeft, outRight;
    return run ([&] (float* left, float* right, int n) {
        outLeft.resize ((size_t) n);
        outRight.resize ((size_t) n);
        reverb.process (left, right, outLeft.data(), outRight.data(), n);
        std::copy (outLeft.begin(), outLeft.end(), left);
        std::copy (outRight.begin(), outRight.end(), right);
    });
}

// The whole chain with every stage busy, the spectral freeze engaged a third of the way in.
std::vector<float> drive (mv::Engine& engine)
{
    auto snapshot = mv::defaultSnapshot();
    const std::pair<mv::ParameterIndex, float> busy[] = {
        { mv::ParameterIndex::density, 200.0f }, { mv::ParameterIndex::grainSize, 500.0f },
        { mv::ParameterIndex::spread, 1.0f },    { mv::ParameterIndex::pitchSpray, 12.0f },
        { mv::ParameterIndex::reverse, 0.3f },   { mv::ParameterIndex::revShimmer, 1.0f },
        { mv::ParameterIndex::revDecay, 1.0f },  { mv::ParameterIndex::crushMix, 1.0f },
        { mv::ParameterIndex::crushBits, 6.0f }, { mv::ParameterIndex::crushRate, 4.0f },
        { mv::ParameterIndex::delaySync, 1.0f }, { mv::ParameterIndex::delayMod, 1.0f },
        { mv::ParameterIndex::mix, 1.0f },
    };
    for (const auto& [index, value] : busy)
        snapshot[(size_t) index] = value;

    int done = 0;
    return run ([&] (float* left, float* right, int n) {
        snapshot[(size_t) mv::ParameterIndex::freezeMode] = done >= kFrames / 3 ? 2.0f : 0.0f;
        engine.setSettings (mv::settingsFor (snapshot, 97.0));
        engine.process (left, right, n);
        done += n;
    });
}

// Stage number k of an engine, handed to fn with its name.
template <typename Fn>
void withStage (mv::Engine& engine, int k, Fn&& fn)
{
    int i = 0;
    engine.forEachStage ([&] (auto& stage, const char* name) {
        if (i++ == k)
            fn (stage, name);
    });
}

long differingSamples (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return (long) std::max (a.size(), b.size());
    long differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += std::memcmp (&a[i], &b[i], sizeof (float)) != 0 ? 1 : 0;
    return differing;
}
} // namespace

TEST (InstructionSets, EveryStageAndTheWholeChainRenderTheSameBitsInEverySet)
{
    const auto sets = mv::supportedInstructionSets();
    if (sets.size() == 1)
        GTEST_SKIP() << "this processor runs the portable set only";

    int stages = 0;
    mv::Engine().forEachStage ([&stages] (auto&, const char*) { ++stages; });
    ASSERT_EQ (stages, 6);

    for (const auto set : sets)
    {
        if (set == mv::InstructionSet::portable)
            continue;

        // Each engine prepares its stages itself, from the one set in its spec.
        const auto prepared = [] (mv::InstructionSet instructionSet) {
            auto engine = std::make_unique<mv::Engine>();
            engine->prepare ({ .sampleRate = kRate, .maximumBlockSize = 1024, .instructionSet = instructionSet });
            return engine;
        };

        for (int k = 0; k <= stages; ++k)
        {
            auto portable = prepared (mv::InstructionSet::portable);
            auto other = prepared (set);
            std::vector<float> expected, actual;
            std::string name = "the whole chain";
            if (k == stages)
            {
                expected = drive (*portable);
                actual = drive (*other);
                EXPECT_GT (other->granular.activeCount(), 60) << "the voices' common case ran";
                EXPECT_TRUE (other->spectralLeft.active);
            }
            else
            {
                withStage (*portable, k, [&] (auto& stage, const char* stageName) {
                    expected = drive (stage);
                    name = stageName;
                });
                withStage (*other, k, [&] (auto& stage, const char*) { actual = drive (stage); });
            }

            SCOPED_TRACE (name + " in " + mv::nameOf (set));
            ASSERT_FALSE (expected.empty());
            EXPECT_EQ (differingSamples (expected, actual), 0);
        }
    }
}
