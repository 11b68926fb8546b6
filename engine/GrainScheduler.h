#pragma once

// The granular engine's scheduler: when a grain starts, and where in the capture ring, how fast,
// in which direction and where in the stereo field, with the scan moving the start point along.

#include "CaptureRing.h"
#include "DspCommon.h"
#include "GrainSegments.h"
#include "StepAhead.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace mv
{

class GrainScheduler
{
public:
    static constexpr int kNumRecent = 32;

    // The cloud's shape as the player sets it: where grains start, how long and how many they are,
    // how they are pitched, turned and placed.
    struct Cloud
    {
        float position = 0.5f;
        float spray = 0.1f;
        float grainSize = 80.0f; // milliseconds
        float density = 40.0f;   // grains per second
        float pitch = 0.0f;      // semitones
        float pitchSpray = 0.0f;
        float reverse = 0.0f;
        float spread = 0.6f;
        float shimmer = 0.0f;
    };

    // What the block driver sets once per block.
    struct Settings : Cloud
    {
        float scanIncrement = 0.0f; // scan phase per sample (scanIncrementFor)
    };

    void prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate;
        reset();
    }

    // The scan and the generator back at their start; the settings stay.
    void reset() noexcept
    {
        phase = 0.0f;
        samplesToNextGrain = 0;
        recentIndex = 0;
        recent.fill (0.0f);

        // A fixed seed makes every render after a reset repeat exactly.
        rngState = 0x51ed5u;
    }

    void setSettings (const Settings& newSettings) noexcept { settings = newSettings; }
    const Settings& currentSettings() const noexcept { return settings; }

    // Per-sample scan advance for the block, from the scan amount, its sync (one cycle in barsPerCycle
    // bars of four beats) and the tempo.
    static float scanIncrementFor (float scan, bool scanSync, double barsPerCycle, double bpm, double sampleRate) noexcept
    {
        if (scanSync)
        {
            // Only the direction of the scan knob counts when synced.
            const auto increment = (float) (1.0 / ((sampleRate * 60.0 / bpm) * (barsPerCycle * 4.0)));
            return scan < 0.0f ? -increment : increment;
        }

        // A full cycle every four seconds at scan 1.
        return (0.25f / (float) sampleRate) * scan;
    }

    // The phase wraps into [0, 1) as x - floor (x). Inside [0, 1) that is x itself, so the floor,
    // a long wait in a chain that runs every frame, is only taken where the phase wraps.
    void advanceScan() noexcept { phase = scanPhaseAfter (phase, settings.scanIncrement); }

    static float scanPhaseAfter (float from, float increment) noexcept
    {
        const float x = from + increment;
        return x >= 0.0f && x < 1.0f ? x : x - std::floor (x);
    }

    // advanceScan, `frames` times over.
    void advanceScanBy (int frames) noexcept
    {
        const float increment = settings.scanIncrement;
        phase = stepAhead (phase, increment, frames, 0.0, (double) std::nextafter (1.0f, 0.0f),
                           [increment] (float from) { return scanPhaseAfter (from, increment); });
    }

    // Frames from now to the next spawn attempt, that frame included.
    int framesToAttempt() const noexcept { return std::max (1, samplesToNextGrain); }

    // Counts down `frames` frames in which no attempt falls due (fewer than framesToAttempt()), or
    // up to the one at which it does.
    void countDown (int frames) noexcept { samplesToNextGrain -= frames; }

    // Counts down one frame; true when a spawn attempt is due.
    bool attemptDue() noexcept { return --samplesToNextGrain <= 0; }

    void restartCountdown() noexcept
    {
        // The period is fixed here, so a density change waits for the next restart.
        const double d = (double) std::max (settings.density, 0.1f);
        samplesToNextGrain = std::max (1, (int) (sampleRate / d));
    }

    // The longest grain a ring of captureLength frames allows.
    static int longestGrain (int captureLength) noexcept
    {
        return (int) std::max (32.0f, (float) captureLength * 0.45f);
    }

    // Length in samples of a grain started now.
    int grainLength (int captureLength) const noexcept
    {
        float s = settings.grainSize * 0.001f * (float) sampleRate;
        if (s < 32.0f)
            s = 32.0f;
        else
            s = std::min (s, (float) captureLength * 0.45f);
        return (int) s;
    }

    // Starts a grain in a free voice if enough has been recorded; draws from the generator
    // only when the grain really starts, so skipped attempts leave the sequence untouched.
    bool startGrain (Grain& voice, const CaptureRing& ring) noexcept
    {
        const int length = grainLength (ring.captureLength());
        const auto lengthF = (float) length;

        // Keeps a whole grain of distance from the write point, so no grain reads across it.
        const float maxBack = (float) ring.recordedFrames() - lengthF - 4.0f;
        if (maxBack < lengthF)
            return false;

        uint32_t state = rngState;
        const float u1 = nextRandom (state);
        const float u2 = nextRandom (state);
        const float u3 = nextRandom (state);
        const float u4 = nextRandom (state);
        const float u5 = nextRandom (state);
        rngState = state;

        const float p = settings.position + phase;
        const float base = maxBack * (1.0f - (p - std::floor (p)));
        float offset = base + maxBack * settings.spray * (2.0f * u1 - 1.0f) * 0.5f;
        if (offset > maxBack)
            offset = maxBack;
        if (offset < lengthF)
            offset = lengthF;

        const float start = (float) ring.writePos() - offset;

        float ratio = std::exp2 ((settings.pitch + settings.pitchSpray * (2.0f * u2 - 1.0f)) / 12.0f);
        if (u3 < settings.shimmer)
            ratio = 2.0f * ratio;

        if (u4 < settings.reverse)
        {
            voice.increment = -ratio;
            voice.readPos = start + lengthF;
        }
        else
        {
            voice.increment = ratio;
            voice.readPos = start;
        }

        voice.length = length;
        voice.age = 0;
        voice.active = true;

        const float pan = std::clamp (settings.spread * (2.0f * u5 - 1.0f), -1.0f, 1.0f);
        const float angle = (pan * 0.5f + 0.5f) * (kPi * 0.5f);
        voice.gainL = std::cos (angle);
        voice.gainR = std::sin (angle);

        recent[(size_t) recentIndex] = std::clamp (1.0f - offset / maxBack, 0.0f, 1.0f);
        recentIndex = (recentIndex + 1) % kNumRecent;
        return true;
    }

    // Where the last grains started, 0 oldest to 1 newest, in the order they are kept: the next
    // start goes to index nextRecent().
    const std::array<float, kNumRecent>& recentPositions() const noexcept { return recent; }
    int nextRecent() const noexcept { return recentIndex; }

    float scanPhase() const noexcept { return phase; }
    int countdown() const noexcept { return samplesToNextGrain; } // frames to the next attempt
    uint32_t randomState() const noexcept { return rngState; }

private:
    Settings settings;
    double sampleRate = 44100.0;
    uint32_t rngState = 0x9e3779b9u;
    int samplesToNextGrain = 0;
    float phase = 0.0f;
    std::array<float, kNumRecent> recent {};
    int recentIndex = 0;
};

} // namespace mv
