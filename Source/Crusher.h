#pragma once

// Bit crusher: rounds the grain cloud to a coarse amplitude grid, holds each value for a
// number of samples and blends the result with its input.

#include "DspCommon.h"

#include <algorithm>
#include <cmath>

namespace mv
{

struct Crusher
{
    float levels = 65536.0f;
    float amount = 0.0f;
    float heldL = 0.0f;
    float heldR = 0.0f;
    int holdSamples = 1;
    int holdCountdown = 0;

    // The block settings survive a reset; only the running hold starts over.
    void reset() noexcept
    {
        heldL = 0.0f;
        heldR = 0.0f;
        holdCountdown = 0;
    }

    void setParameters (float crushBits, float crushRate, float crushMix) noexcept
    {
        // Fractional bit depths are allowed on purpose: they give grids between powers of two.
        levels = std::exp2 (std::clamp (crushBits, 1.0f, 16.0f));
        holdSamples = std::max (1, (int) crushRate);
        amount = std::clamp (crushMix, 0.0f, 1.0f);
    }

    StereoSample process (float inL, float inR) noexcept
    {
        const int c = holdCountdown;
        holdCountdown = c - 1;

        // A new rate only takes over when the hold under way has run out.
        if (c < 2)
        {
            heldL = std::round (inL * levels) / levels;
            heldR = std::round (inR * levels) / levels;
            holdCountdown = holdSamples;
        }

        return { inL + amount * (heldL - inL), inR + amount * (heldR - inR) };
    }
};

} // namespace mv
