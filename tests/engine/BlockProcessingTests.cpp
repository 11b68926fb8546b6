// The block driver runs every stage a block at a time. Each stage's block path must give exactly
// what its frame-by-frame path gives, bit for bit, whatever the block size: checked here on long
// stretches of a changing input with the settings that take each block path off its common case.

#include "Crusher.h"
#include "Delay.h"
#include "Granular.h"
#include "GranularReference.h"
#include "Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
using Reference = mvtest::GranularReference;
using S = Reference::SchedulerSettings;

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Two channels that differ and never repeat within a run.
float signal (int channel, int frame)
{
    return (float) (0.6 * std::sin (frame * (channel == 0 ? 0.0100 : 0.0173) + channel) + 0.1 * std::sin (frame * 0.31));
}

// Counts the frames where two renders differ in any bit, on either side.
struct Comparison
{
    void add (float blockLeft, float blockRight, float frameLeft, float frameRight)
    {
        if (! sameBits (blockLeft, frameLeft) || ! sameBits (blockRight, frameRight))
        {
            if (differences == 0)
                first = frames;
            ++differences;
        }
        ++frames;
    }

    long frames = 0;
    long differences = 0;
    long first = -1;
};
} // namespace

//==============================================================================
TEST (BlockProcessing, GrainsRenderedVoiceByVoiceMatchFrameByFrameToTheBit)
{
    struct Case
    {
        const char* name;
        float pitch, pitchSpray, reverse, shimmer, spray, grainSize, density, scan;
        int shape;
        float freezeAt; // fraction of the run, 0 for never
        int blockSize;
    };

    const Case cases[] = {
        { "defaults", 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 80.0f, 40.0f, 0.0f, 0, 0.0f, 512 },
        // Four times the speed: reads overtake the write point and meet frames recorded later in
        // the same block.
        { "fast grains past the write point", 24.0f, 12.0f, 0.0f, 1.0f, 0.5f, 500.0f, 200.0f, 0.3f, 1, 0.0f, 256 },
        { "frozen halfway", 24.0f, 0.0f, 0.0f, 1.0f, 0.0f, 200.0f, 200.0f, 0.0f, 2, 0.5f, 100 },
        // Frozen with the write point 30 ms before the ring's end while the scan brings the start
        // points to the newest material: those grains read on across the end, far from any recording.
        { "frozen at the ring's end, reading across it", 24.0f, 0.0f, 0.0f, 0.0f, 0.0f, 40.0f, 300.0f, -0.504f, 0,
          0.794f, 160 },
        { "tiny reversed grains, scanning back", -24.0f, 12.0f, 1.0f, 0.0f, 1.0f, 5.0f, 200.0f, -1.0f, 3, 0.0f, 37 },
        // A spawn attempt every frame, and voices reused within one block.
        { "a grain every frame, single frames", 12.0f, 12.0f, 0.5f, 0.5f, 0.3f, 5.0f, 1.0e9f, 0.7f, 4, 0.0f, 1 },
        { "a grain every frame, long blocks", 12.0f, 12.0f, 0.5f, 0.5f, 0.3f, 50.0f, 1.0e9f, 0.7f, 4, 0.0f, 700 },
        { "unknown shape, odd blocks", 7.0f, 3.0f, 0.2f, 0.1f, 0.9f, 300.0f, 150.0f, 1.0f, 7, 0.0f, 513 },
    };

    constexpr int kFrames = (int) kRate * 5;
    std::vector<float> inLeft (kFrames), inRight (kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        inLeft[(size_t) i] = signal (0, i);
        inRight[(size_t) i] = signal (1, i);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Reference blockwise; // run by its block path alone
        Reference framewise;
        for (Reference* engine : { &blockwise, &framewise })
        {
            engine->prepare ({ kRate });
            engine->set (&S::pitch, c.pitch);
            engine->set (&S::pitchSpray, c.pitchSpray);
            engine->set (&S::reverse, c.reverse);
            engine->set (&S::shimmer, c.shimmer);
            engine->set (&S::spray, c.spray);
            engine->set (&S::grainSize, c.grainSize);
            engine->set (&S::density, c.density);
            engine->grainVoices.setShape (c.shape);
            engine->set (&S::spread, 1.0f);
            engine->set (&S::scanIncrement, mv::GrainScheduler::scanIncrementFor (c.scan, false, 8.0, 120.0, kRate));
            engine->grainVoices.setGain (0.3f);
        }

        Comparison comparison;
        long stateDifferences = 0;
        int mostVoices = 0;
        std::vector<float> outLeft ((size_t) c.blockSize), outRight ((size_t) c.blockSize);
        for (int start = 0; start < kFrames; start += c.blockSize)
        {
            // Block settings change between blocks, as the driver changes them.
            if (c.freezeAt > 0.0f && start >= (int) (c.freezeAt * (float) kFrames))
                blockwise.freeze = framewise.freeze = true;
            if (start >= (kFrames * 3) / 4)
            {
                for (Reference* engine : { &blockwise, &framewise })
                {
                    engine->grainVoices.setShape ((c.shape + 1) % 5);
                    engine->set (&S::grainSize, c.grainSize * 0.7f);
                }
            }

            const int n = std::min (c.blockSize, kFrames - start);
            blockwise.process (&inLeft[(size_t) start], &inRight[(size_t) start], outLeft.data(), outRight.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const auto out = framewise.processFrame (inLeft[(size_t) (start + i)], inRight[(size_t) (start + i)]);
                comparison.add (outLeft[(size_t) i], outRight[(size_t) i], out.left, out.right);
            }

            const auto& blockScheduler = blockwise.scheduler();
            const auto& frameScheduler = framewise.scheduler();
            mostVoices = std::max (mostVoices, framewise.activeVoices);
            stateDifferences += blockwise.activeCount() != framewise.activeVoices;
            stateDifferences += blockScheduler.randomState() != frameScheduler.randomState();
            stateDifferences += blockScheduler.countdown() != frameScheduler.countdown();
            stateDifferences += blockScheduler.nextRecent() != frameScheduler.nextRecent();
            for (int v = 0; v < framewise.voices().size(); ++v)
            {
                const auto& a = blockwise.voices()[v];
                const auto& b = framewise.voices()[v];
                stateDifferences += a.active != b.active || a.age != b.age || a.length != b.length
                                    || ! sameBits (a.readPos, b.readPos) || ! sameBits (a.increment, b.increment);
            }
        }

        EXPECT_EQ (comparison.differences, 0) << "first at frame " << comparison.first;
        EXPECT_EQ (stateDifferences, 0);
        EXPECT_EQ (blockwise.ring().frames(), framewise.ring().frames());
        EXPECT_GT (mostVoices, 0); // the case really played grains
    }
}

//==============================================================================
// Four positions at a time are one vector apart where every single-precision step adds the same
// exact amount; wherever that does not hold (a binade edge, a step halfway between two multiples
// of the spacing, a change of sign) the positions must still step one by one. One voice, placed
// by hand in a frozen ring, reads from each such place.
TEST (BlockProcessing, GrainPositionsStepAsSingleFramesDoAtEveryEdge)
{
    struct Case
    {
        const char* name;
        float readPos, increment;
    };

    // Between 65536 and 131072 floats are 1/128 apart.
    constexpr float kSpacing = 1.0f / 128.0f;
    const Case cases[] = {
        { "inside one binade", 70000.3f, 1.2345f },
        { "a step halfway between two multiples of the spacing", 70000.0f, 96.5f * kSpacing },
        { "a step just past halfway", 70000.0f, 96.5f * kSpacing + 1.0f / 65536.0f },
        { "up across 131072", 131072.0f - 300.0f, 1.7f },
        // 256 steps of 78 spacings reach 65536 at the end of the first chunk, but the last
        // exact sum lies below it, where the spacing halves: it rounds to 65536 - 1/256.
        { "down onto 65536, the last step rounding below it", 65536.0f + 256.0f * 78.0f * kSpacing, -78.45f * kSpacing },
        { "down across 65536", 65536.0f + 100.0f, -0.7f },
        { "below the ring, stepping up", -150000.25f, 1.1f },
        { "below the ring, reversed", -70000.0f, -0.9f },
        { "a step smaller than the spacing", 100000.0f, 0.3f * kSpacing },
        { "across zero", -40.0f, 0.37f },
    };

    constexpr int kGrainFrames = 3000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Reference blockwise; // run by its block path alone
        Reference framewise;
        for (Reference* engine : { &blockwise, &framewise })
        {
            engine->prepare ({ kRate });
            engine->grainVoices.setGain (0.5f);
            engine->set (&S::grainSize, (float) kGrainFrames * 1000.0f / (float) kRate);
            for (int i = 0; i < engine->captureRing.captureLength(); ++i)
                engine->captureRing.push (signal (0, i), signal (1, i));
            engine->freeze = true;

            // No grain starts by itself: the slowest countdown, 10 s, started now.
            engine->set (&S::density, 0.0f);
            engine->grainScheduler.restartCountdown();
            ASSERT_GT (engine->scheduler().countdown(), kGrainFrames);

            auto& voice = engine->grainVoices[5];
            voice = { true, c.readPos, c.increment, kGrainFrames, 0, 0.8f, 0.3f };
        }

        Comparison comparison;
        std::vector<float> outLeft (256), outRight (256), silence (256);
        for (int start = 0; start < kGrainFrames; start += 256)
        {
            blockwise.process (silence.data(), silence.data(), outLeft.data(), outRight.data(), 256);
            for (int i = 0; i < 256; ++i)
            {
                const auto out = framewise.processFrame (0.0f, 0.0f);
                comparison.add (outLeft[(size_t) i], outRight[(size_t) i], out.left, out.right);
            }
            ASSERT_TRUE (sameBits (blockwise.voices()[5].readPos, framewise.voices()[5].readPos))
                << "after frame " << start + 255;
        }
        EXPECT_EQ (comparison.differences, 0) << "first at frame " << comparison.first;
        EXPECT_FALSE (blockwise.voices()[5].active);
    }
}

// The voices' common case has a portable form and one for processors with AVX2; each must give
// exactly what the frame-by-frame path gives. Here every set this processor runs is held to it.
TEST (BlockProcessing, EveryInstructionSetRendersTheVoicesFrameByFrameToTheBit)
{
    constexpr int kFrames = (int) kRate * 6;
    for (const auto set : mv::supportedInstructionSets())
    {
        SCOPED_TRACE (mv::nameOf (set));
        Reference framewise;
        Reference blockwise; // run by its block path alone
        for (Reference* engine : { &framewise, &blockwise })
        {
            engine->prepare ({ .sampleRate = kRate, .instructionSet = set });
            engine->set (&S::density, 200.0f);
            engine->set (&S::grainSize, 500.0f);
            engine->set (&S::pitchSpray, 12.0f);
            engine->set (&S::reverse, 0.3f);
            engine->set (&S::spread, 1.0f);
            engine->grainVoices.setGain (0.3f);
            engine->set (&S::scanIncrement, mv::GrainScheduler::scanIncrementFor (0.4f, false, 8.0, 120.0, kRate));
        }

        Comparison toFrames;
        std::vector<float> inLeft (512), inRight (512), outLeft (512), outRight (512);
        for (int start = 0; start < kFrames; start += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                inLeft[(size_t) i] = signal (0, start + i);
                inRight[(size_t) i] = signal (1, start + i);
            }
            blockwise.process (inLeft.data(), inRight.data(), outLeft.data(), outRight.data(), 512);
            for (int i = 0; i < 512; ++i)
            {
                const auto out = framewise.processFrame (inLeft[(size_t) i], inRight[(size_t) i]);
                toFrames.add (outLeft[(size_t) i], outRight[(size_t) i], out.left, out.right);
            }
        }

        EXPECT_EQ (toFrames.differences, 0) << "first at frame " << toFrames.first;
        EXPECT_EQ (framewise.activeVoices, 64); // all voices busy: the common case ran throughout
    }
}

TEST (BlockProcessing, EffectBlocksMatchFrameByFrameToTheBit)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int blockSize;
        bool shimmer;
    };

    // At 100 Hz the reverb lines are shorter than the stretch the block path reads ahead of its
    // writes, so it must fall back to one frame at a time.
    const Case cases[] = {
        { "48 kHz, blocks of 512", kRate, 512, false },
        { "48 kHz, odd blocks, shimmer", kRate, 77, true },
        { "48 kHz, single frames", kRate, 1, true },
        { "100 Hz, short lines", 100.0, 64, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int frames = std::max (4096, (int) (c.sampleRate * 3.0));

        mv::Crusher crusherA, crusherB;
        mv::Delay delayA, delayB;
        mv::Reverb reverbA, reverbB;
        for (auto* crusher : { &crusherA, &crusherB })
            crusher->setParameters ({ 6.0f, 3.0f, 1.0f });
        // The frame-by-frame side runs the portable forms; the block side runs the forms this
        // processor prefers, so the two forms are held to the same bits too.
        const mv::ProcessSpec blockSpec { .sampleRate = c.sampleRate };
        const mv::ProcessSpec frameSpec { .sampleRate = c.sampleRate, .instructionSet = mv::InstructionSet::portable };
        for (auto* delay : { &delayA, &delayB })
        {
            delay->prepare (delay == &delayA ? blockSpec : frameSpec);
            delay->lfoIncrement = 0.001f;
            delay->setParameters ({ false, 0.5, 30.0f, 0.9f, 0.3f, true, 1.0f, 120.0 });
        }
        for (auto* reverb : { &reverbA, &reverbB })
        {
            reverb->prepare (reverb == &reverbA ? blockSpec : frameSpec);
            if (c.sampleRate > 1000.0)
                reverb->setParameters ({ 0.6f, 1.0f, 0.3f, 5.0f, c.shimmer ? 1.0f : 0.0f });
        }

        Comparison crushed, delayed, reverberated;
        std::vector<float> left ((size_t) c.blockSize), right ((size_t) c.blockSize), mix ((size_t) c.blockSize);
        std::vector<float> outLeft ((size_t) c.blockSize), outRight ((size_t) c.blockSize);
        for (int start = 0; start < frames; start += c.blockSize)
        {
            const int n = std::min (c.blockSize, frames - start);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = signal (0, start + i);
                right[(size_t) i] = signal (1, start + i);
                mix[(size_t) i] = (float) ((start + i) % 1000) * 0.001f;
            }

            // The block paths, each stage feeding the next as the driver chains them.
            crusherA.process (left.data(), right.data(), n);
            const std::vector<float> crushedLeft (left), crushedRight (right);
            delayA.process (left.data(), right.data(), mix.data(), n);
            const std::vector<float> delayedLeft (left), delayedRight (right);
            reverbA.process (left.data(), right.data(), outLeft.data(), outRight.data(), n);

            for (int i = 0; i < n; ++i)
            {
                const auto crush = crusherB.process (signal (0, start + i), signal (1, start + i));
                crushed.add (crushedLeft[(size_t) i], crushedRight[(size_t) i], crush.left, crush.right);
                const auto delay = delayB.process (crush.left, crush.right, mix[(size_t) i]);
                delayed.add (delayedLeft[(size_t) i], delayedRight[(size_t) i], delay.left, delay.right);
                const auto reverb = reverbB.process (delay.left, delay.right);
                reverberated.add (outLeft[(size_t) i], outRight[(size_t) i], reverb.left, reverb.right);
            }
        }

        EXPECT_EQ (crushed.differences, 0) << "first at frame " << crushed.first;
        EXPECT_EQ (delayed.differences, 0) << "first at frame " << delayed.first;
        EXPECT_EQ (reverberated.differences, 0) << "first at frame " << reverberated.first;
        EXPECT_EQ (reverbA.lineWritePos, reverbB.lineWritePos);
        EXPECT_EQ (reverbA.lfoPhases, reverbB.lfoPhases);
        EXPECT_EQ (delayA.lfoPhase, delayB.lfoPhase);
        EXPECT_EQ (delayA.writePos, delayB.writePos);
        EXPECT_EQ (crusherA.holdCountdown, crusherB.holdCountdown);
    }
}
