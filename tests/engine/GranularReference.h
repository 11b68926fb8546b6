#pragma once

// The granular engine one frame at a time, each step as plain as it can be said: record the
// frame, advance the scan, count down to a spawn attempt, sum every sounding voice with the
// ordinary wrapped read. Built from the engine's own parts; the engine's block path must give
// exactly what this gives, bit for bit.

#include "Granular.h"

namespace mvtest
{

struct GranularReference : mv::Granular
{
    // The capture write of one frame; nothing while frozen.
    void pushInput (float left, float right) noexcept
    {
        if (! freeze)
            push (left, right);
    }

    // The countdown and, when it runs out, a grain in the first free voice.
    void scheduleGrain() noexcept
    {
        if (! attemptDue())
            return;

        for (auto& voice : grains)
        {
            if (! voice.active)
            {
                startGrain (voice, *this);
                break;
            }
        }

        restartCountdown();
    }

    // Renders every sounding voice for one frame, reading each channel with the ordinary wrapped
    // read (which wraps the frame after the last itself, without the guard).
    mv::StereoSample renderSample() noexcept
    {
        float sumL = 0.0f;
        float sumR = 0.0f;
        int count = 0;

        for (auto& voice : grains)
        {
            if (! voice.active)
                continue;

            const float w = windowAt (voice.age, voice.length);
            ++count;

            // Both channels are read at the same position.
            sumL += voice.gainL * (readChannel (0, voice.readPos) * w);
            sumR += voice.gainR * (readChannel (1, voice.readPos) * w);

            voice.readPos += voice.increment;
            if (++voice.age >= voice.length)
                voice.active = false;
        }

        activeCount = count;
        return { mv::sanitize (sumL * grainGain), mv::sanitize (sumR * grainGain) };
    }

    // One frame as the block driver runs the engine.
    mv::StereoSample processFrame (float left, float right) noexcept
    {
        pushInput (left, right);
        advanceScan();
        scheduleGrain();
        return renderSample();
    }
};

} // namespace mvtest
