#pragma once

// The granular engine: records the input into a four-second ring and plays up to 64 windowed,
// pitched, panned grains out of it. Made of three parts: the capture ring, the grain scheduler
// and the grain voices, whose members it carries under their own names.

#include "CaptureRing.h"
#include "DspCommon.h"
#include "GrainScheduler.h"
#include "GrainVoices.h"

#include <algorithm>
#include <cmath>

namespace mv
{

struct Granular : CaptureRing, GrainScheduler, GrainVoices
{
    using Grain = mv::Grain;

    // What the block driver sets once per block.
    struct Settings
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
        int shape = 0;
        bool freeze = false; // the capture buffer holds what it has
        float scan = 0.0f;
        bool scanSync = false;
        double scanBars = 4.0; // one synced scan cycle, in bars of four beats
        double bpm = 120.0;
    };

    bool freeze = false;

    void prepare (const ProcessSpec& spec)
    {
        CaptureRing::prepare (spec.sampleRate);
        GrainScheduler::prepare (spec.sampleRate);
        GrainVoices::prepare (longestGrain (captureLength), spec.instructionSet);
    }

    // An empty capture buffer, no grain sounding, the scan and the generator back at their start;
    // the block settings stay.
    void reset() noexcept
    {
        CaptureRing::reset();
        GrainScheduler::reset();
        GrainVoices::reset();
    }

    void setParameters (const Settings& settings) noexcept
    {
        position = settings.position;
        spray = settings.spray;
        grainSize = settings.grainSize;
        density = settings.density;
        pitch = settings.pitch;
        pitchSpray = settings.pitchSpray;
        reverse = settings.reverse;
        spread = settings.spread;
        shimmer = settings.shimmer;
        shape = settings.shape;
        freeze = settings.freeze;
        scanIncrement = scanIncrementFor (settings.scan, settings.scanSync, settings.scanBars, settings.bpm, sampleRate);

        // Overlapping grains add up: the gain keeps a dense cloud near the level of a sparse one.
        grainGain = 0.9f / std::sqrt (std::max (1.0f, density * grainSize * 0.001f));
    }

    // Per sample: record the frame (unless frozen), advance the scan, let a grain start when the
    // countdown runs out, and sum every sounding voice; a grain renders in the frame it starts.
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames) noexcept
    {
        for (int done = 0; done < numFrames; done += kChunk)
        {
            const int n = std::min (kChunk, numFrames - done);
            processChunk (inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        }
    }

private:
    // The recording and the scheduler run frame by frame and note where each voice sounds; then
    // the voices render the chunk (see GrainVoices).
    void processChunk (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
    {
        beginChunk (grainLength (captureLength), n);

        const bool recording = ! freeze;
        const int chunkWritePos = writePos;
        if (recording)
            keepOverwritten (*this, n);

        for (int frame = 0; frame < n; ++frame)
        {
            if (recording)
                push (inLeft[frame], inRight[frame]);
            advanceScan();

            if (! attemptDue())
                continue;

            // The first free voice; a busy pool or too little material skips the attempt.
            const int v = firstFreeVoice (frame);
            if (v >= 0 && startGrain (grains[(size_t) v], *this))
                addGrain (v, frame, n);
            restartCountdown();
        }

        renderChunk (*this, recording ? chunkWritePos : -1, n, outLeft, outRight);
    }
};

} // namespace mv
