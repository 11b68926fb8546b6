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
    struct Settings
    {
        float bits = 16.0f; // fractional depths give grids between powers of two
        float holdSamples = 1.0f;
        float mix = 0.0f;
    };

    float levels = 65536.0f;
    float amount = 0.0f;
    float heldL = 0.0f;
    float heldR = 0.0f;
    int holdSamples = 1;
    int holdCountdown = 0;

    // Nothing depends on the sample rate; preparing starts the hold over.
    void prepare (const ProcessSpec&) noexcept { reset(); }

    // The block settings survive a reset; only the running hold starts over.
    void reset() noexcept
    {
        heldL = 0.0f;
        heldR = 0.0f;
        holdCountdown = 0;
    }

    void setParameters (const Settings& settings) noexcept
    {
        // Fractional bit depths are allowed on purpose: they give grids between powers of two.
        levels = std::exp2 (std::clamp (settings.bits, 1.0f, 16.0f));
        holdSamples = std::max (1, (int) settings.holdSamples);
        amount = std::clamp (settings.mix, 0.0f, 1.0f);
    }

    StereoSample process (float inL, float inR) noexcept
    {
        const int c = holdCountdown;
        holdCountdown = c - 1;

        // A new rate only takes over when the hold under way has run out.
        if (c < 2)
        {
            // Both sides at once.
            const Floats4 held = roundHalfAway (Floats4 { inL, inR, 0.0f, 0.0f } * levels) / levels;
            heldL = held[0];
            heldR = held[1];
            holdCountdown = holdSamples;
        }

        return { inL + amount * (heldL - inL), inR + amount * (heldR - inR) };
    }

    // The block driver's path: process() for every frame of a block, in place.
    void process (float* left, float* right, int numFrames) noexcept
    {
        for (int i = 0; i < numFrames; ++i)
        {
            const auto out = process (left[i], right[i]);
            left[i] = out.left;
            right[i] = out.right;
        }
    }

    // Whether silence in gives silence out: nothing held but zeros, and a grid and a blend that keep
    // a zero a zero.
    bool isQuiet() const noexcept
    {
        return heldL == 0.0f && heldR == 0.0f && std::isfinite (levels) && std::isfinite (amount);
    }

    // What process() does to its state over n frames of +0 in a quiet crusher (whose output is then
    // +0 throughout): the hold counts down and, each time it runs out, holds zeros again.
    void skipQuiet (int n) noexcept
    {
        const int beforeReload = holdCountdown >= 2 ? holdCountdown - 1 : 0;
        if (n <= beforeReload)
        {
            holdCountdown -= n;
            return;
        }

        const Floats4 held = roundHalfAway (Floats4 {} * levels) / levels;
        heldL = held[0];
        heldR = held[1];
        holdCountdown = holdSamples - (n - beforeReload - 1) % holdSamples;
    }

    // std::round of each lane without the library call and without branches: nearest whole
    // number, halves away from zero, the sign of zero kept. Below 2^23 the truncation and the
    // fraction x - t are exact; from there on every float is whole already (as are infinity and
    // NaN, which pass through).
    static Floats4 roundHalfAway (Floats4 x) noexcept
    {
        const Ints4 sign = (Ints4) x & INT32_MIN;
        const auto magnitude = (Floats4) ((Ints4) x & INT32_MAX);
        const Ints4 small = magnitude < 8388608.0f;

        // Toward zero first (lanes out of range as 0, so the conversion stays defined), then one
        // step away from zero where at least half a step is left over.
        const Ints4 whole = __builtin_convertvector ((Floats4) ((Ints4) x & small), Ints4);
        const auto truncated = (Floats4) ((Ints4) __builtin_convertvector (whole, Floats4) | sign);
        const auto leftOver = (Floats4) ((Ints4) (x - truncated) & INT32_MAX);
        const auto step = (Floats4) ((Ints4) Floats4 { 1.0f, 1.0f, 1.0f, 1.0f } | sign);
        const Floats4 rounded = leftOver >= 0.5f ? truncated + step : truncated;
        return small ? rounded : x;
    }
};

} // namespace mv
