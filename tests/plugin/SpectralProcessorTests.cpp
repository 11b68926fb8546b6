#include "TestHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFreezeOff = 0;
constexpr int kFreezeTime = 1;
constexpr int kFreezeSpectral = 2;
constexpr double kTwoPiD = 6.283185307179586476925286766559;

void setFreezeMode (MistvaleProcessor& processor, int index)
{
    mvtest::setParameter (processor, "freezeMode", (float) index);
}

int strongestBin (const std::vector<float>& magnitudes)
{
    int best = 1;
    for (int k = 1; k < (int) magnitudes.size(); ++k)
        if (magnitudes[(size_t) k] > magnitudes[(size_t) best])
            best = k;
    return best;
}

// The strongest bin (1 … 1023) of a Hann-windowed 2048-sample stretch.
int peakBin (const float* samples)
{
    juce::dsp::FFT fft (11);
    std::vector<float> data (4096, 0.0f);
    for (int i = 0; i < 2048; ++i)
        data[(size_t) i] = samples[i] * (float) (0.5 - 0.5 * std::cos (kTwoPiD * i / 2048.0));
    fft.performRealOnlyForwardTransform (data.data(), false);

    std::vector<float> magnitudes (1024);
    for (int k = 0; k < 1024; ++k)
        magnitudes[(size_t) k] = std::hypot (data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)]);
    return strongestBin (magnitudes);
}
} // namespace

TEST (SpectralProcessor, EnteringSpectralCapturesOncePerChannelAtTheFirstSampleOfTheBlock)
{
    struct Case
    {
        const char* name;
        std::vector<int> modes; // one freeze mode per block
        int expectedCaptures;
    };

    const Case cases[] = {
        { "Spectral held for many blocks", std::vector<int> (16, kFreezeSpectral), 1 },
        { "Off, Spectral, Off, Spectral",
          { kFreezeOff, kFreezeOff, kFreezeSpectral, kFreezeSpectral, kFreezeSpectral, kFreezeOff, kFreezeSpectral,
            kFreezeSpectral },
          2 },
        { "in and out of Time",
          { kFreezeTime, kFreezeSpectral, kFreezeSpectral, kFreezeTime, kFreezeTime, kFreezeSpectral, kFreezeOff,
            kFreezeOff },
          2 },
        { "never Spectral", { kFreezeOff, kFreezeTime, kFreezeOff, kFreezeTime }, 0 },
    };

    // 300 is not a multiple of the 512-sample hop, so a capture anywhere but at the start of the
    // entering block would show in the frame timing.
    constexpr int blockSize = 300;

    // Every case starts after eight blocks of "Off", so a capture always sees a full window.
    constexpr int warmUpBlocks = 8;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = mvtest::makePreparedProcessor (kRate, blockSize);

        // Each block a little louder than the last, so any capture leaves different magnitudes behind.
        int block = 0;
        const auto input = [&block] (int channel, long long frame) {
            return (1.0f + 0.02f * (float) block) * mvtest::testSignal (channel, frame, kRate);
        };

        long long frame = 0;
        for (; block < warmUpBlocks; ++block, frame += blockSize)
            mvtest::runFrames (*processor, blockSize, blockSize, 2,
                               [&] (int channel, long long n) { return input (channel, frame + n); });

        auto previousLeft = processor->engine.spectralLeft.magnitudes;
        auto previousRight = processor->engine.spectralRight.magnitudes;
        int captures = 0;
        long long samplesSinceCapture = 0;

        for (const int mode : c.modes)
        {
            SCOPED_TRACE (block);
            setFreezeMode (*processor, mode);
            mvtest::runFrames (*processor, blockSize, blockSize, 2,
                               [&] (int channel, long long n) { return input (channel, frame + n); });
            frame += blockSize;

            const bool spectral = mode == kFreezeSpectral;
            for (auto* spectralFreeze : { &processor->engine.spectralLeft, &processor->engine.spectralRight })
            {
                EXPECT_EQ (spectralFreeze->active, spectral);
                EXPECT_FALSE (spectralFreeze->captureRequested);
            }
            EXPECT_EQ (processor->frozen.load(), mode != kFreezeOff);

            const bool leftChanged = processor->engine.spectralLeft.magnitudes != previousLeft;
            const bool rightChanged = processor->engine.spectralRight.magnitudes != previousRight;
            EXPECT_EQ (leftChanged, rightChanged);
            if (leftChanged)
            {
                ++captures;
                samplesSinceCapture = 0;

                // 220 Hz on the left and 330 Hz on the right, at 48 kHz: bins 9.4 and 14.1.
                EXPECT_EQ (strongestBin (processor->engine.spectralLeft.magnitudes), 9);
                EXPECT_EQ (strongestBin (processor->engine.spectralRight.magnitudes), 14);
            }
            previousLeft = processor->engine.spectralLeft.magnitudes;
            previousRight = processor->engine.spectralRight.magnitudes;

            if (spectral)
            {
                // Frames ran on the capture sample and every 512 samples since.
                samplesSinceCapture += blockSize;
                const auto expectedCountdown = (int) (512 - (samplesSinceCapture - 1) % 512);
                EXPECT_EQ (processor->engine.spectralLeft.hopCountdown, expectedCountdown);
                EXPECT_EQ (processor->engine.spectralRight.hopCountdown, expectedCountdown);
            }
            ++block;
        }

        EXPECT_EQ (captures, c.expectedCaptures);
    }
}

TEST (SpectralProcessor, CaptureBufferRecordsTheResynthesisWhileTheDryPathStaysLive)
{
    constexpr int blockSize = 480;
    constexpr int offFrames = 48000;      // one second of the first material
    constexpr int spectralFrames = 24000; // half a second frozen
    constexpr int laterFrames = 9600;     // back to "Off"
    constexpr int total = offFrames + spectralFrames + laterFrames;

    auto processor = mvtest::makePreparedProcessor (kRate, blockSize);
    mvtest::setParameter (*processor, "mix", 0.0f);
    mvtest::setParameter (*processor, "outGain", 0.0f);

    // 220/330 Hz first; once frozen the live input moves to 1 kHz/1.5 kHz.
    const auto input = [] (int channel, long long frame) -> float {
        if (frame < offFrames)
            return mvtest::testSignal (channel, frame, kRate);
        const double hz = channel == 0 ? 1000.0 : 1500.0;
        return (float) (0.3 * std::cos (kTwoPiD * hz * (double) frame / kRate));
    };

    // Two instances prepared as the processor prepares its own, fed the same dry input and
    // frozen on the same sample, tell what the capture buffer should hold.
    mv::SpectralFreeze twinLeft, twinRight;
    twinLeft.seed = 0x1111u;
    twinLeft.prepare ({ kRate });
    twinRight.seed = 0x7777u;
    twinRight.prepare ({ kRate });
    std::vector<float> twinOut[2] = { std::vector<float> (total), std::vector<float> (total) };
    {
        juce::ScopedNoDenormals noDenormals;
        for (int n = 0; n < total; ++n)
        {
            const bool spectral = n >= offFrames && n < offFrames + spectralFrames;
            for (auto* twin : { &twinLeft, &twinRight })
            {
                if (n == offFrames)
                    twin->captureRequested = true;
                twin->active = spectral;
            }
            twinOut[0][(size_t) n] = twinLeft.processSample (input (0, n));
            twinOut[1][(size_t) n] = twinRight.processSample (input (1, n));
        }
    }

    std::vector<float> output[2] = { std::vector<float> (total), std::vector<float> (total) };
    long long base = 0;
    const auto runSegment = [&] (int mode, int frames) {
        setFreezeMode (*processor, mode);
        mvtest::runFrames (
            *processor, frames, blockSize, 2, [&] (int channel, long long n) { return input (channel, base + n); },
            [&] (const juce::AudioBuffer<float>& buffer, long long start) {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        output[c][(size_t) (base + start + i)] = buffer.getSample (c, i);
            });
        base += frames;
    };

    runSegment (kFreezeOff, offFrames);
    runSegment (kFreezeSpectral, spectralFrames);

    const auto& granular = processor->engine.granular;
    const int length = granular.ring().captureLength();
    ASSERT_EQ (length, 192000);
    const auto recorded = [&] (int channel, int frame) { return granular.ring().capturedFrame (channel, frame); };

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        for (int n = 0; n < offFrames; ++n)
            ASSERT_EQ (recorded (c, n), input (c, n)) << "frame " << n;

        // The freeze starts on a silent sample while the live input stands at its 0.3 crest.
        EXPECT_EQ (recorded (c, offFrames), 0.0f);
        EXPECT_FLOAT_EQ (input (c, offFrames), 0.3f);

        for (int n = offFrames; n < offFrames + spectralFrames; ++n)
            ASSERT_EQ (recorded (c, n), twinOut[c][(size_t) n]) << "frame " << n;
    }

    // What was recorded keeps the frozen pitch (220 Hz: bin 9, 330 Hz: bin 14 of 2048 at 48 kHz),
    // not the live 1 kHz (bin 43) and 1.5 kHz (bin 64).
    for (const auto& [channel, bin] : { std::pair { 0, 9 }, std::pair { 1, 14 } })
    {
        std::vector<float> stretch (2048);
        for (int i = 0; i < 2048; ++i)
            stretch[(size_t) i] = recorded (channel, offFrames + 8192 + i);
        EXPECT_EQ (peakBin (stretch.data()), bin) << "channel " << channel;
    }

    // Leaving the freeze records the live input again from the first sample of the block.
    runSegment (kFreezeOff, laterFrames);
    for (int c = 0; c < 2; ++c)
        for (int n = offFrames + spectralFrames; n < total; ++n)
            ASSERT_EQ (recorded (c, n), input (c, n)) << "channel " << c << " frame " << n;

    // With no wet share the output is the saturated live input throughout, once the output gain
    // has ramped up from 0 over its first 20 ms (960 samples).
    for (int c = 0; c < 2; ++c)
        for (int n = 960; n < total; ++n)
            ASSERT_EQ (output[c][(size_t) n], mvtest::softClip (input (c, n))) << "channel " << c << " frame " << n;
}
