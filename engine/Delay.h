#pragma once

// Synced ping-pong delay: two slowly modulated lines whose filtered feedback may cross sides.

#include "DspCommon.h"
#include "StepAhead.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace mv
{

struct Delay
{
    struct Settings
    {
        bool sync = false;
        double noteBeats = 0.5; // with sync: the delay is a note of this many beats at the tempo
        float timeMs = 350.0f;  // without sync
        float feedback = 0.4f;
        float tone = 0.5f;
        bool pingPong = true;
        float modulation = 0.2f;
        double bpm = 120.0;
    };

    std::vector<float> bufferL;
    std::vector<float> bufferR;
    OnePole toneL;
    OnePole toneR;
    int bufferLength = 4;
    int writePos = 0;
    float delaySamples = 1000.0f;
    float feedback = 0.4f;
    float modDepth = 0.0f;
    float lfoPhase = 0.0f;
    float lfoIncrement = 0.00007f;
    bool pingPong = true;
    double sampleRate = 44100.0;
    InstructionSet instructionSet = InstructionSet::portable;
    ClearRun clearWrites; // of both lines

    // Two seconds of line plus a little headroom for the interpolated, modulated read.
    void prepare (const ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        instructionSet = spec.instructionSet;
        bufferLength = (int) (sampleRate + sampleRate) + 8;
        bufferL.assign ((size_t) bufferLength, 0.0f);
        bufferR.assign ((size_t) bufferLength, 0.0f);
        reset();
    }

    // Silence in the lines and the filters; the block settings stay.
    void reset() noexcept
    {
        std::fill (bufferL.begin(), bufferL.end(), 0.0f);
        std::fill (bufferR.begin(), bufferR.end(), 0.0f);
        writePos = 0;
        lfoPhase = 0.0f;
        toneL.reset();
        toneR.reset();
        clearWrites.fill (bufferLength);
    }

    void setParameters (const Settings& settings) noexcept
    {
        const auto sr = (float) sampleRate;

        float ms = settings.timeMs;
        if (settings.sync)
            ms = (float) (60000.0 * settings.noteBeats / settings.bpm);

        // Slow tempos can ask for more than the line holds: cut the note to the line.
        delaySamples = std::min (std::max (ms * 0.001f * sr, 1.0f), (float) bufferLength - 4.0f);
        feedback = std::clamp (settings.feedback, 0.0f, 0.95f);
        pingPong = settings.pingPong;
        modDepth = std::clamp (settings.modulation, 0.0f, 1.0f) * 0.004f * sr;

        const float cutoff = std::clamp (settings.tone, 0.0f, 1.0f) * 11000.0f + 200.0f;
        toneL.setCutoff (cutoff, sr);
        toneR.setCutoff (cutoff, sr);
    }

    // mix is this sample's value of the smoothed delay mix.
    StereoSample process (float inL, float inR, float mix) noexcept
    {
        const auto out = processWith (inL, inR, mix, nextModulation());
        noteWrites (1);
        return out;
    }

    // The block driver's path: process() for every frame of a block, in place, with each frame's mix.
    void process (float* left, float* right, const float* mix, int numFrames) noexcept
    {
        dispatch (instructionSet, [&]() MV_INLINE_BODY { processFrames (left, right, mix, numFrames); });
        noteWrites (numFrames);
    }

    // Whether silence in gives silence out: both lines hold only zeros and the feedback filters
    // rest at zero. Then, with a finite mix, every frame's output is +0 and +0 is written.
    bool isQuiet() const noexcept
    {
        return clearWrites.holdsOnlyZeros (bufferLength) && toneL.state == 0.0f && toneR.state == 0.0f;
    }

    // What process() does to a quiet delay's state over n frames of +0: the write point and the
    // modulation's phase move on (the phase exactly as frame by frame), the filters settle at +0.
    void skipQuiet (int n) noexcept
    {
        if (n <= 0)
            return;
        lfoPhase = stepAhead (lfoPhase, lfoIncrement, n, -std::numeric_limits<double>::infinity(), (double) kTwoPi,
                              [this] (float phase) {
                                  phase += lfoIncrement;
                                  return phase > kTwoPi ? phase - kTwoPi : phase;
                              });
        writePos = (int) (((long long) writePos + n) % bufferLength);
        toneL.state = 0.0f;
        toneR.state = 0.0f;
        clearWrites.note (true, n, bufferLength);
    }

private:
    // The modulation of a stretch of frames is worked out first, in one tight loop of sines.
    MV_INLINE_BODY void processFrames (float* left, float* right, const float* mix, int numFrames) noexcept
    {
        constexpr int kStretch = 64;
        std::array<float, kStretch> modulation {};
        for (int done = 0; done < numFrames; done += kStretch)
        {
            const int n = std::min (kStretch, numFrames - done);
            // The phases first, then their sines four at a time, in place.
            for (int i = 0; i < n; ++i)
                modulation[(size_t) i] = advancePhase();
            for (int i = 0; i < n; i += 4)
            {
                Floats4 phases;
                std::memcpy (&phases, modulation.data() + i, sizeof (phases));
                const Floats4 swings = modDepth * sinOfPhase4 (phases);
                std::memcpy (modulation.data() + i, &swings, sizeof (swings));
            }

            for (int i = 0; i < n; ++i)
            {
                const int frame = done + i;
                const auto out = processWith (left[frame], right[frame], mix[frame], modulation[(size_t) i]);
                left[frame] = out.left;
                right[frame] = out.right;
            }
        }
    }

    // Counts the frames just written into both lines, the last of them before the write point.
    void noteWrites (int numFrames) noexcept
    {
        const bool clear = lastWritesClear (bufferL.data(), bufferLength, writePos, numFrames)
                           && lastWritesClear (bufferR.data(), bufferLength, writePos, numFrames);
        clearWrites.note (clear, numFrames, bufferLength);
    }

    float advancePhase() noexcept
    {
        lfoPhase += lfoIncrement;
        if (lfoPhase > kTwoPi)
            lfoPhase -= kTwoPi;
        return lfoPhase;
    }

    float nextModulation() noexcept { return modDepth * sinOfPhase (advancePhase()); }

    // m is this sample's modulation, in samples.
    StereoSample processWith (float inL, float inR, float mix, float m) noexcept
    {
        // Opposite modulation on the two sides widens the repeats.
        const auto position = (float) writePos;
        const float tapL = readLinear (bufferL.data(), bufferLength, position - (delaySamples + m));
        const float tapR = readLinear (bufferR.data(), bufferLength, (m - delaySamples) + position);

        // Only the fed-back signal is filtered, so the first echo keeps its full bandwidth.
        const float fbL = toneL.process (tapL) * feedback;
        const float fbR = toneR.process (tapR) * feedback;

        // Each input stays on its own side; ping-pong crosses only the repeats.
        const auto index = (size_t) writePos;
        if (pingPong)
        {
            bufferL[index] = sanitize (fbR + inL);
            bufferR[index] = sanitize (fbL + inR);
        }
        else
        {
            bufferL[index] = sanitize (fbL + inL);
            bufferR[index] = sanitize (fbR + inR);
        }

        if (++writePos >= bufferLength)
            writePos = 0;

        return { inL + mix * (tapL - inL), inR + mix * (tapR - inR) };
    }
};

} // namespace mv
