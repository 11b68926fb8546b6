#pragma once

// The granular engine: records the input into a four-second ring and plays up to 64 windowed,
// pitched, panned grains out of it. Made of three parts it owns: the capture ring, the grain
// scheduler and the grain voices; others read them through const views.

#include "CaptureRing.h"
#include "DspCommon.h"
#include "GrainScheduler.h"
#include "GrainVoices.h"
#include "GrainWindows.h"

#include <algorithm>
#include <cmath>

namespace mv
{

class Granular
{
public:
    using Shape = GrainWindows::Shape;
    static constexpr int kNumGrains = GrainVoices::kNumGrains;
    static constexpr int kNumRecent = GrainScheduler::kNumRecent;

    // What the block driver sets once per block.
    struct Settings
    {
        GrainScheduler::Cloud cloud;
        int shape = 0;
        bool freeze = false; // the capture buffer holds what it has
        float scan = 0.0f;
        bool scanSync = false;
        double scanBars = 4.0; // one synced scan cycle, in bars of four beats
        double bpm = 120.0;
    };

    void prepare (const ProcessSpec& spec)
    {
        sampleRate = spec.sampleRate;
        captureRing.prepare (spec.sampleRate);
        grainScheduler.prepare (spec.sampleRate);
        grainVoices.prepare (GrainScheduler::longestGrain (captureRing.captureLength()), spec.instructionSet);
    }

    // An empty capture buffer, no grain sounding, the scan and the generator back at their start;
    // the block settings stay.
    void reset() noexcept
    {
        captureRing.reset();
        grainScheduler.reset();
        grainVoices.reset();
    }

    void setParameters (const Settings& settings) noexcept
    {
        GrainScheduler::Settings scheduling;
        static_cast<GrainScheduler::Cloud&> (scheduling) = settings.cloud;
        scheduling.scanIncrement = GrainScheduler::scanIncrementFor (settings.scan, settings.scanSync,
                                                                     settings.scanBars, settings.bpm, sampleRate);
        grainScheduler.setSettings (scheduling);
        grainVoices.setShape (settings.shape);
        freeze = settings.freeze;

        // Overlapping grains add up: the gain keeps a dense cloud near the level of a sparse one.
        grainVoices.setGain (0.9f
                             / std::sqrt (std::max (1.0f, settings.cloud.density * settings.cloud.grainSize * 0.001f)));
    }

    // Per sample: record the frame (unless frozen), advance the scan, let a grain start when the
    // countdown runs out, and sum every sounding voice; a grain renders in the frame it starts.
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numFrames) noexcept
    {
        for (int done = 0; done < numFrames; done += GrainVoices::kChunk)
        {
            const int n = std::min (GrainVoices::kChunk, numFrames - done);
            processChunk (inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        }
    }

    // Whether silence in gives silence out: the capture ring holds only zeros, so every grain reads
    // zeros (frozen or recording silence).
    bool isQuiet() const noexcept { return captureRing.holdsOnlyZeros(); }

    // process() for frames of +0 in a quiet engine, whose grain cloud is then +0 throughout: the
    // recording, the scan, the scheduler with its random draws and the voices' positions and ages
    // move on exactly as frame by frame, without reading the ring.
    void processQuiet (int numFrames) noexcept
    {
        for (int done = 0; done < numFrames; done += GrainVoices::kChunk)
            processQuietChunk (std::min (GrainVoices::kChunk, numFrames - done));
    }

    // What the parts hold, for the visualizer and the tests.
    const CaptureRing& ring() const noexcept { return captureRing; }
    const GrainScheduler& scheduler() const noexcept { return grainScheduler; }
    const GrainVoices& voices() const noexcept { return grainVoices; }
    bool frozen() const noexcept { return freeze; }
    int activeCount() const noexcept { return grainVoices.activeCount(); }

protected:
    // Protected rather than private only so that the tests' frame-by-frame reference, built from
    // these same parts, can drive them one step at a time.
    CaptureRing captureRing;
    GrainScheduler grainScheduler;
    GrainVoices grainVoices;
    bool freeze = false;
    double sampleRate = 44100.0;

private:
    // The recording and the scheduler run frame by frame and note where each voice sounds; then
    // the voices render the chunk (see GrainVoices).
    void processChunk (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n) noexcept
    {
        grainVoices.beginChunk (grainScheduler.grainLength (captureRing.captureLength()), n);

        const bool recording = ! freeze;
        const int chunkWritePos = captureRing.writePos();
        if (recording)
            grainVoices.keepOverwritten (captureRing, n);

        for (int frame = 0; frame < n; ++frame)
        {
            if (recording)
                captureRing.push (inLeft[frame], inRight[frame]);
            grainScheduler.advanceScan();

            if (! grainScheduler.attemptDue())
                continue;

            // The first free voice; a busy pool or too little material skips the attempt.
            const int v = grainVoices.firstFreeVoice (frame);
            if (v >= 0 && grainScheduler.startGrain (grainVoices[v], captureRing))
                grainVoices.addGrain (v, frame, n);
            grainScheduler.restartCountdown();
        }

        grainVoices.renderChunk (captureRing, recording ? chunkWritePos : -1, n, outLeft, outRight);
        if (recording)
            captureRing.noteRecorded (allClear (inLeft, n) && allClear (inRight, n), n);
    }

    // processChunk for n frames of +0 while the ring holds only zeros: from one spawn attempt to the
    // next, the recording and the scan move on in one step each.
    void processQuietChunk (int n) noexcept
    {
        grainVoices.beginSegments (n);
        const bool recording = ! freeze;
        for (int frame = 0; frame < n;)
        {
            const int toAttempt = grainScheduler.framesToAttempt();
            const int frames = std::min (toAttempt, n - frame);
            if (recording)
                captureRing.skipClearFrames (frames);
            grainScheduler.advanceScanBy (frames);
            grainScheduler.countDown (frames);
            frame += frames;
            if (frames < toAttempt)
                break;

            const int v = grainVoices.firstFreeVoice (frame - 1);
            if (v >= 0 && grainScheduler.startGrain (grainVoices[v], captureRing))
                grainVoices.addGrain (v, frame - 1, n);
            grainScheduler.restartCountdown();
        }
        grainVoices.advanceChunk (n);
    }
};

} // namespace mv
