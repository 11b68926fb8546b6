#pragma once

// The innermost loops of the grain voices: a voice's frames read from the capture ring, windowed,
// panned and added into a chunk's sums, four frames at a time, and the test that lets a voice's
// positions step by one exact amount, so four of them can be one vector apart.

#include "DspCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mv
{

struct GrainKernels
{
    // Adds four frames of a voice, at the read positions p (plus the offset), into sum (four frames
    // of left and right): frame i and the next, both channels, come in one read per position.
    static void addFourFrames (const float* frames, const float* windows, float* sum, Floats4 p, Floats4 gains) noexcept
    {
        const Ints4 i = __builtin_convertvector (p, Ints4);
        const Floats4 fraction = p - __builtin_convertvector (i, Floats4);

        // Two positions' reads give the frames before (left, right, left, right) and after them.
        Floats4 around0, around1, around2, around3, w, accumulated01, accumulated23;
        std::memcpy (&around0, frames + 2 * i[0], sizeof (around0));
        std::memcpy (&around1, frames + 2 * i[1], sizeof (around1));
        std::memcpy (&around2, frames + 2 * i[2], sizeof (around2));
        std::memcpy (&around3, frames + 2 * i[3], sizeof (around3));
        const Floats4 before01 = __builtin_shufflevector (around0, around1, 0, 1, 4, 5);
        const Floats4 after01 = __builtin_shufflevector (around0, around1, 2, 3, 6, 7);
        const Floats4 before23 = __builtin_shufflevector (around2, around3, 0, 1, 4, 5);
        const Floats4 after23 = __builtin_shufflevector (around2, around3, 2, 3, 6, 7);

        std::memcpy (&w, windows, sizeof (w));
        const Floats4 fraction01 = __builtin_shufflevector (fraction, fraction, 0, 0, 1, 1);
        const Floats4 fraction23 = __builtin_shufflevector (fraction, fraction, 2, 2, 3, 3);
        const Floats4 w01 = __builtin_shufflevector (w, w, 0, 0, 1, 1);
        const Floats4 w23 = __builtin_shufflevector (w, w, 2, 2, 3, 3);

        std::memcpy (&accumulated01, sum, sizeof (accumulated01));
        std::memcpy (&accumulated23, sum + 4, sizeof (accumulated23));
        accumulated01 += gains * ((before01 + fraction01 * (after01 - before01)) * w01);
        accumulated23 += gains * ((before23 + fraction23 * (after23 - before23)) * w23);
        std::memcpy (sum, &accumulated01, sizeof (accumulated01));
        std::memcpy (sum + 4, &accumulated23, sizeof (accumulated23));
    }

    // Adds `count` frames (a multiple of four) of a voice whose positions step evenly, four
    // positions at a time from `positions`, fourSteps apart; returns the four positions after them.
    static Floats4 addEvenFrames (const float* frames, const float* windows, float* sum, Floats4 positions,
                                  float offset, float fourSteps, Floats4 gains, int count) noexcept
    {
        for (int k = 0; k < count; k += 4)
        {
            addFourFrames (frames, windows + k, sum + 2 * k, positions + offset, gains);
            positions += fourSteps;
        }
        return positions;
    }

#if MV_HAS_AVX2_FORMS
    // addEvenFrames with the four frames' left and right in one eight-lane vector, for processors
    // with AVX2: every lane computes exactly what addFourFrames computes for it.
    MV_AVX2 static Floats4 addEvenFramesWide (const float* frames, const float* windows, float* sum, Floats4 positions,
                                              float offset, float fourSteps, Floats4 gains, int count) noexcept
    {
        using Floats8 = float __attribute__ ((vector_size (32)));
        const Floats8 gains8 = __builtin_shufflevector (gains, gains, 0, 1, 2, 3, 0, 1, 2, 3);
        for (int k = 0; k < count; k += 4)
        {
            const Floats4 p = positions + offset;
            positions += fourSteps;
            const Ints4 i = __builtin_convertvector (p, Ints4);
            const Floats4 fraction = p - __builtin_convertvector (i, Floats4);

            Floats4 around0, around1, around2, around3, w;
            std::memcpy (&around0, frames + 2 * i[0], sizeof (around0));
            std::memcpy (&around1, frames + 2 * i[1], sizeof (around1));
            std::memcpy (&around2, frames + 2 * i[2], sizeof (around2));
            std::memcpy (&around3, frames + 2 * i[3], sizeof (around3));
            const Floats8 around02 = __builtin_shufflevector (around0, around2, 0, 1, 2, 3, 4, 5, 6, 7);
            const Floats8 around13 = __builtin_shufflevector (around1, around3, 0, 1, 2, 3, 4, 5, 6, 7);
            const Floats8 before = __builtin_shufflevector (around02, around13, 0, 1, 8, 9, 4, 5, 12, 13);
            const Floats8 after = __builtin_shufflevector (around02, around13, 2, 3, 10, 11, 6, 7, 14, 15);

            std::memcpy (&w, windows + k, sizeof (w));
            const Floats8 fraction8 = __builtin_shufflevector (fraction, fraction, 0, 0, 1, 1, 2, 2, 3, 3);
            const Floats8 w8 = __builtin_shufflevector (w, w, 0, 0, 1, 1, 2, 2, 3, 3);

            Floats8 accumulated;
            std::memcpy (&accumulated, sum + 2 * k, sizeof (accumulated));
            accumulated += gains8 * ((before + fraction8 * (after - before)) * w8);
            std::memcpy (sum + 2 * k, &accumulated, sizeof (accumulated));
        }
        return positions;
    }
#else
    static constexpr auto addEvenFramesWide = addEvenFrames;
#endif

    // Whether the `count` single-precision steps pos += increment from `pos` each add the same
    // exact `step`, so that the k-th position is pos + k × step, computed without rounding. So it
    // is while every position stays in one binade [2^(e-1), 2^e) of one sign, away from its lower
    // edge: there the floats are the multiples of one spacing, and each sum rounds to the nearest,
    // increment rounded to a multiple of the spacing (unless it lies halfway between two, where
    // the rounding would depend on the position).
    static bool stepsEvenly (float pos, float increment, int count, float& step) noexcept
    {
        if (! (std::fabs (pos) >= 1.0f) || ! std::isfinite (increment))
            return false;

        int exponent = 0;
        std::frexp (pos, &exponent);
        const double low = std::ldexp (1.0, exponent - 1);
        const double high = std::ldexp (1.0, exponent);
        const double spacing = std::ldexp (1.0, exponent - 24);

        const double units = (double) increment / spacing;
        const double whole = std::floor (units);
        if (units - whole == 0.5 || std::fabs (units) >= 8388608.0)
            return false;
        const double rounded = (units - whole < 0.5 ? whole : whole + 1.0) * spacing;

        const double first = (double) pos;
        const double last = first + (double) count * rounded;
        if ((first > 0.0) != (last > 0.0))
            return false;
        const double smaller = std::min (std::fabs (first), std::fabs (last));
        const double larger = std::max (std::fabs (first), std::fabs (last));
        if (smaller <= low || larger >= high)
            return false;

        step = (float) rounded;
        return true;
    }
};

} // namespace mv
