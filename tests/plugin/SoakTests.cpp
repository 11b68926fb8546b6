#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

using mv::MistvaleProcessor;

// Drives the processor the way a careless host and a broken upstream plug-in would: random
// settings every block, random block sizes, every sample rate, both channel counts, repeated
// preparation, and bursts of NaN, infinities, huge and subnormal values in the input.
// MISTVALE_SOAK_SECONDS sets the seconds of audio of the long run (default 300).

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Burst
{
    nan,
    plusInf,
    minusInf,
    alternatingInf,
    huge,      // ±1e30
    largest,   // ±FLT_MAX, the largest finite floats
    subnormal, // between ±1e-45 and ±1e-38
    mixed      // any of the above, sample by sample
};

constexpr std::array<Burst, 8> kBursts { Burst::nan,  Burst::plusInf, Burst::minusInf,  Burst::alternatingInf,
                                         Burst::huge, Burst::largest, Burst::subnormal, Burst::mixed };

const char* nameOf (Burst b)
{
    switch (b)
    {
        case Burst::nan: return "NaN";
        case Burst::plusInf: return "+Inf";
        case Burst::minusInf: return "-Inf";
        case Burst::alternatingInf: return "alternating Inf";
        case Burst::huge: return "1e30";
        case Burst::largest: return "FLT_MAX";
        case Burst::subnormal: return "subnormal";
        case Burst::mixed: return "mixed";
    }
    return "?";
}

float burstValue (Burst b, long long n, std::mt19937& rng)
{
    const float sign = (n & 1) != 0 ? -1.0f : 1.0f;
    switch (b)
    {
        case Burst::nan: return kNaN;
        case Burst::plusInf: return kInf;
        case Burst::minusInf: return -kInf;
        case Burst::alternatingInf: return sign * kInf;
        case Burst::huge: return sign * 1.0e30f;
        case Burst::largest: return sign * FLT_MAX;
        case Burst::subnormal: return sign * std::uniform_real_distribution<float> (1.0e-45f, 1.0e-38f) (rng);
        case Burst::mixed: return burstValue (kBursts[(size_t) (rng() % (kBursts.size() - 1))], n, rng);
    }
    return 0.0f;
}

double soakSeconds()
{
    if (const char* text = std::getenv ("MISTVALE_SOAK_SECONDS"))
        return std::max (1.0, std::atof (text));
    return 300.0;
}

size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A normalised value for a parameter: often an end of its range, otherwise anywhere in it.
float randomNormalised (std::mt19937& rng)
{
    const float r = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
    if (r < 0.15f)
        return 0.0f;
    if (r < 0.3f)
        return 1.0f;
    return std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
}

int randomBlockSize (std::mt19937& rng)
{
    const auto r = rng() % 10;
    if (r < 3)
        return 1 + (int) (rng() % 64);
    if (r < 8)
        return 65 + (int) (rng() % 960);
    return 1025 + (int) (rng() % 7168);
}

void prepare (MistvaleProcessor& processor, double sampleRate, int numChannels, int announcedBlockSize)
{
    processor.releaseResources();
    const auto layout = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    processor.setBusesLayout ({ { layout }, { layout } });
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, announcedBlockSize);
    processor.prepareToPlay (sampleRate, announcedBlockSize);
}
} // namespace

TEST (Soak, RandomEverythingKeepsFiniteInputsFiniteAndBounded)
{
    const double totalSeconds = soakSeconds();
    constexpr std::array<double, 6> rates { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    constexpr std::array<int, 7> announcedSizes { 1, 16, 64, 256, 512, 1024, 4096 };
    constexpr int kMaxBlock = 8192;

    std::mt19937 rng (20240611u);
    MistvaleProcessor processor;
    auto& parameters = processor.getParameters();
    auto* freezeMode = processor.parameters.getParameter ("freezeMode");

    juce::AudioBuffer<float> storage (2, kMaxBlock);
    std::vector<float> inputs[2] { std::vector<float> (kMaxBlock), std::vector<float> (kMaxBlock) };
    juce::MidiBuffer midi;

    // The largest buffers belong to 192 kHz: measure the heap there, before and after the run.
    prepare (processor, 192000.0, 2, 512);
    const auto heapBefore = heapInUse();

    // Twelve segments or more, so that every rate runs with both channel counts.
    const int numSegments = 12 * std::max (1, (int) (totalSeconds / 300.0));
    const double segmentSeconds = totalSeconds / numSegments;

    long long checkedSamples = 0;
    long long burstSamples = 0;
    int largestBlock = 0;
    int largestOverAnnounced = 0;
    std::array<int, kBursts.size()> burstsOfKind {};

    for (int segment = 0; segment < numSegments; ++segment)
    {
        const double rate = rates[(size_t) segment % rates.size()];
        const int numChannels = (segment / (int) rates.size()) % 2 == 0 ? 2 : 1;
        const int announced = announcedSizes[rng() % announcedSizes.size()];
        SCOPED_TRACE (testing::Message() << "segment " << segment << ": " << rate << " Hz, " << numChannels
                                         << " channel(s), " << announced << " announced");
        prepare (processor, rate, numChannels, announced);

        // The input: two sines and a little noise, sometimes hot, interrupted by bursts.
        const float level = std::uniform_real_distribution<float> (0.05f, 2.0f) (rng);
        const float hz = std::uniform_real_distribution<float> (40.0f, 3000.0f) (rng);
        long long burstLeft = 0;
        Burst burst = Burst::nan;
        int burstChannels = 3;

        const auto segmentSamples = (long long) (segmentSeconds * rate);
        for (long long frame = 0; frame < segmentSamples;)
        {
            const int n = randomBlockSize (rng);
            largestBlock = std::max (largestBlock, n);
            largestOverAnnounced = std::max (largestOverAnnounced, n - announced);

            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (randomNormalised (rng));
            freezeMode->setValueNotifyingHost (freezeMode->convertTo0to1 ((float) (rng() % 3)));

            for (int i = 0; i < n; ++i)
            {
                if (burstLeft == 0 && rng() % 20000 == 0)
                {
                    burst = kBursts[rng() % kBursts.size()];
                    burstLeft = 1 + (long long) (rng() % 4096);
                    burstChannels = 1 + (int) (rng() % 3);
                    ++burstsOfKind[(size_t) burst];
                }

                const auto t = (double) (frame + i) / rate;
                for (int c = 0; c < numChannels; ++c)
                {
                    float x = level
                                  * (float) (0.6 * std::sin (6.283185307 * hz * t * (c + 1))
                                             + 0.3 * std::sin (6.283185307 * 0.37 * hz * t))
                              + std::uniform_real_distribution<float> (-0.05f, 0.05f) (rng);
                    if (burstLeft > 0 && (burstChannels & (1 << c)) != 0)
                        x = burstValue (burst, frame + i, rng);
                    inputs[c][(size_t) i] = x;
                }
                if (burstLeft > 0)
                {
                    --burstLeft;
                    ++burstSamples;
                }
            }

            juce::AudioBuffer<float> buffer (storage.getArrayOfWritePointers(), numChannels, n);
            for (int c = 0; c < numChannels; ++c)
                std::copy (inputs[c].begin(), inputs[c].begin() + n, buffer.getWritePointer (c));

            processor.processBlock (buffer, midi);

            for (int c = 0; c < numChannels; ++c)
            {
                const float* out = buffer.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                {
                    if (! std::isfinite (inputs[c][(size_t) i]))
                        continue;
                    ++checkedSamples;
                    if (! (std::isfinite (out[i]) && std::fabs (out[i]) <= 1.0f))
                    {
                        FAIL() << "output " << out[i] << " for input " << inputs[c][(size_t) i] << " at channel " << c
                               << ", frame " << frame + i << " (block of " << n << ")";
                    }
                }
            }

            frame += n;
        }
    }

    prepare (processor, 192000.0, 2, 512);
    const auto heapAfter = heapInUse();

    std::cout << "soak: " << totalSeconds << " s of audio in " << numSegments << " segments, " << checkedSamples
              << " finite samples checked, " << burstSamples << " burst samples; blocks up to " << largestBlock << " ("
              << largestOverAnnounced << " over the announced size); heap " << heapBefore << " -> " << heapAfter
              << " bytes\n";
    std::cout << "soak: bursts";
    for (size_t k = 0; k < kBursts.size(); ++k)
        std::cout << " " << nameOf (kBursts[k]) << " " << burstsOfKind[k];
    std::cout << "\n";

    EXPECT_GT (largestOverAnnounced, 0);
    for (auto count : burstsOfKind)
        EXPECT_GT (count, 0);

    // Memory stays flat: the same preparation holds the same heap, give or take the framework's bookkeeping.
    EXPECT_LT ((long long) heapAfter - (long long) heapBefore, 256 * 1024);
}

namespace
{
struct Render
{
    std::vector<float> left, right;
};

// Eight seconds (or more) at 48 kHz stereo with default settings and a steady input, except for a
// burst over [5 s, 5.1 s); freezeMode may change to freezeAfter 100 ms after the burst.
Render renderAround (const std::function<float (long long)>& burst, double seconds = 8.0, float freezeAfter = 0.0f)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    constexpr long long burstStart = 240000;
    constexpr long long burstEnd = 244800;
    constexpr long long freezeAt = 249600;

    auto processor = mvtest::makePreparedProcessor (rate, blockSize);
    Render render;
    const auto frames = (long long) (seconds * rate);
    render.left.reserve ((size_t) frames);
    render.right.reserve ((size_t) frames);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (long long start = 0; start < frames; start += blockSize)
    {
        if (start == freezeAt)
            mvtest::setParameter (*processor, "freezeMode", freezeAfter);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = start + i;
                buffer.setSample (c, i, n >= burstStart && n < burstEnd ? burst (n) : mvtest::testSignal (c, n, rate));
            }

        processor->processBlock (buffer, midi);
        render.left.insert (render.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        render.right.insert (render.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + blockSize);
    }
    return render;
}

// The first frame from which the two renders stay within tolerance of each other to the end, or -1.
long long settlesAt (const Render& a, const Render& b, float tolerance)
{
    for (auto i = (long long) a.left.size(); --i >= 0;)
        if (! (std::fabs (a.left[(size_t) i] - b.left[(size_t) i]) <= tolerance
               && std::fabs (a.right[(size_t) i] - b.right[(size_t) i]) <= tolerance))
            return i + 1 == (long long) a.left.size() ? -1 : i + 1;
    return 0;
}
} // namespace

// After a burst of values that are no audio (NaN, infinities, subnormals) the processor sounds
// exactly as if the burst had been silence, from the first sample after it: none of it is kept in
// the capture buffer, the spectral freeze or the effects, also when a freeze holds on to it.
TEST (Soak, AfterANonFiniteBurstTheOutputIsAsAfterSilence)
{
    struct Case
    {
        const char* what;
        Burst burst;
        float freezeAfter;
    };

    const Case cases[] = {
        { "NaN", Burst::nan, 0.0f },
        { "+Inf", Burst::plusInf, 0.0f },
        { "alternating Inf", Burst::alternatingInf, 0.0f },
        { "subnormal", Burst::subnormal, 0.0f },
        { "NaN, then Time freeze", Burst::nan, 1.0f },
        { "-Inf, then Spectral freeze", Burst::minusInf, 2.0f },
    };

    const auto silence = [] (long long) { return 0.0f; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::mt19937 rng (7);
        const auto withBurst = renderAround ([&] (long long n) { return burstValue (c.burst, n, rng); }, 8.0,
                                             c.freezeAfter);
        const auto withSilence = renderAround (silence, 8.0, c.freezeAfter);

        // The burst ends at 5.1 s, frame 244800; while it lasts, a NaN or an infinity reaches the output
        // through the dry path.
        const auto settled = settlesAt (withBurst, withSilence, 0.0f);
        EXPECT_GE (settled, 0);
        EXPECT_LE (settled, 244800);
    }
}

// A burst of 1e30 is finite, so it is kept and played like any other sound: the output stays within
// [-1, 1] throughout and returns to what silence would have given once the four-second capture
// buffer has been overwritten and the delay's repeats (40 % each) have died away.
TEST (Soak, AfterAHugeBurstTheOutputReturnsOnceTheBuffersHaveForgottenIt)
{
    struct Case
    {
        const char* what;
        Burst burst;
    };

    const Case cases[] = { { "1e30", Burst::huge }, { "FLT_MAX", Burst::largest } };
    const auto silence = [] (long long) { return 0.0f; };
    const auto withSilence = renderAround (silence, 60.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::mt19937 rng (7);
        const auto withBurst = renderAround ([&] (long long n) { return burstValue (c.burst, n, rng); }, 60.0);

        for (size_t i = 0; i < withBurst.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (withBurst.left[i]) && std::fabs (withBurst.left[i]) <= 1.0f) << "frame " << i;
            ASSERT_TRUE (std::isfinite (withBurst.right[i]) && std::fabs (withBurst.right[i]) <= 1.0f) << "frame " << i;
        }

        const auto settled = settlesAt (withBurst, withSilence, 1.0e-4f);
        std::cout << c.what << " burst: the output is back within 1e-4 of the silent burst's "
                  << (double) (settled - 244800) / 48000.0 << " s after the burst\n";
        EXPECT_GT (settled, 244800 + 4 * 48000); // the capture buffer keeps it four seconds
        EXPECT_GT (settled, 0);
    }
}

// A host that sends NaN for a parameter gets it read as 0, which every stage then clamps.
TEST (Soak, NaNAutomationNeverReachesTheAudio)
{
    auto processor = mvtest::makePreparedProcessor();
    mvtest::setParameter (*processor, "density", 200.0f);
    bool allFinite = true;
    mvtest::runFrames (
        *processor, 96000, 512, 2, [] (int c, long long n) { return mvtest::testSignal (c, n, 48000.0); },
        [&] (const juce::AudioBuffer<float>& buffer, long long start) {
            if (start == 48128)
                for (auto* parameter : processor->getParameters())
                    parameter->setValueNotifyingHost (kNaN);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    allFinite = allFinite && std::isfinite (buffer.getSample (c, i));
        });
    EXPECT_TRUE (std::isnan (mvtest::getParameter (*processor, "grainSize")));
    EXPECT_TRUE (allFinite);
}
