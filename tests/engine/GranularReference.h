#pragma once

// The granular engine one frame at a time, each step as plain as it can be said: record the
// frame, advance the scan, count down to a spawn attempt, sum every sounding voice with the
// ordinary wrapped read. Built from the engine's own parts; the engine's block path must give
// exactly what this gives, bit for bit. Its process() is the engine's block path, so one type
// serves as both and the tests set both up alike through the parts opened here.

#include "Granular.h"

namespace mvtest
{

struct GranularReference : mv::Granular
{
    using Granular::captureRing;
    using Granular::freeze;
    using Granular::grainScheduler;
    using Granular::grainVoices;
    using Granular::sampleRate;
    using SchedulerSettings = mv::GrainScheduler::Settings;

    int activeVoices = 0; // voices rendered in the last frame processFrame or renderSample ran

    // Changes one of the scheduler's settings, as a block's settings would.
    void set (float SchedulerSettings::* setting, float value) noexcept
    {
        auto settings = grainScheduler.currentSettings();
        settings.*setting = value;
        grainScheduler.setSettings (settings);
    }

    // The capture write of one frame; nothing while frozen.
    void pushInput (float left, float right) noexcept
    {
        if (! freeze)
            captureRing.push (left, right);
    }

    // The countdown and, when it runs out, a spawn attempt.
    void scheduleGrain() noexcept
    {
        if (grainScheduler.attemptDue())
            attemptNow();
    }

    // A spawn attempt, whatever the countdown: a grain in the first free voice, and the countdown
    // restarted.
    void attemptNow() noexcept
    {
        for (auto& voice : grainVoices)
        {
            if (! voice.active)
            {
                grainScheduler.startGrain (voice, captureRing);
                break;
            }
        }

        grainScheduler.restartCountdown();
    }

    // Renders every sounding voice for one frame, reading each channel with the ordinary wrapped
    // read (which wraps the frame after the last itself, without the guard).
    mv::StereoSample renderSample() noexcept
    {
        float sumL = 0.0f;
        float sumR = 0.0f;
        int count = 0;

        for (auto& voice : grainVoices)
        {
            if (! voice.active)
                continue;

            const float w = grainVoices.windowAt (voice.age, voice.length);
            ++count;

            // Both channels are read at the same position.
            sumL += voice.gainL * (captureRing.readChannel (0, voice.readPos) * w);
            sumR += voice.gainR * (captureRing.readChannel (1, voice.readPos) * w);

            voice.readPos += voice.increment;
            if (++voice.age >= voice.length)
                voice.active = false;
        }

        activeVoices = count;
        const float gain = grainVoices.gain();
        return { mv::sanitize (sumL * gain), mv::sanitize (sumR * gain) };
    }

    // One frame as the block driver runs the engine.
    mv::StereoSample processFrame (float left, float right) noexcept
    {
        pushInput (left, right);
        grainScheduler.advanceScan();
        scheduleGrain();
        return renderSample();
    }
};

} // namespace mvtest
