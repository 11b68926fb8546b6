#pragma once

// The five windows that shape a grain, and the table that holds the window of the grains of one
// shape and size sample by sample, so that a voice reads its window rather than computes it.

#include "DspCommon.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mv
{

class GrainWindows
{
public:
    // Window shapes, by index of the "Shape" choice.
    enum Shape
    {
        shapeHann = 0,
        shapeTukey = 1,
        shapeGaussian = 2,
        shapeExpo = 3,
        shapeTriangle = 4
    };

    // Amplitude window of a grain at phase t in [0, 1].
    static float window (int windowShape, float t) noexcept
    {
        switch (windowShape)
        {
            case shapeTukey:
                if (t < 0.25f)
                    return 0.5f * (1.0f + std::cos (kPi * (4.0f * t - 1.0f)));
                if (t <= 0.75f)
                    return 1.0f;
                return 0.5f * (1.0f + std::cos (kPi * (4.0f * t - 3.0f)));

            case shapeGaussian:
            {
                // Not forced to zero at the ends: the grain starts and stops at about 2 %.
                const float x = (t - 0.5f) / 0.18f;
                return std::exp (-0.5f * x * x);
            }

            case shapeExpo:
                // A 2 % linear attack keeps the percussive onset free of clicks.
                if (t < 0.02f)
                    return t / 0.02f;
                return std::exp (-5.0f * (t - 0.02f));

            case shapeTriangle: return 1.0f - std::fabs (2.0f * t - 1.0f);

            case shapeHann:
            default: return 0.5f - 0.5f * std::cos (kTwoPi * t);
        }
    }

    // Sizes the table for grains of up to longestGrain samples.
    void prepare (int longestGrain)
    {
        windowTable.assign ((size_t) longestGrain + 1, 0.0f);
        reset();
    }

    // The table empty; the shape stays.
    void reset() noexcept
    {
        tableShape = -1;
        length = 0;
        filled = 0;
    }

    // The shape of the grains started from now on, by index of the "Shape" choice.
    void setShape (int newShape) noexcept { shape = newShape; }

    // The window of the current shape for a voice `age` samples into a grain of `grainLength`.
    float windowAt (int age, int grainLength) const noexcept
    {
        return window (shape, std::clamp ((float) age / (float) grainLength, 0.0f, 1.0f));
    }

    // windowAt, from the table where it holds the age.
    float windowFor (int age, int grainLength) const noexcept
    {
        if (grainLength == length && age >= 0 && age < filled)
            return windowTable[(size_t) age];
        return windowAt (age, grainLength);
    }

    // A new shape or size starts the table over.
    void takeShape (int grainLength) noexcept
    {
        if (shape != tableShape || grainLength != length)
        {
            tableShape = shape;
            length = std::min (grainLength, (int) windowTable.size());
            filled = 0;
        }
    }

    // Makes the table cover the ages the grains reach in the next `frames` frames, the oldest of
    // them now `oldestAge` samples old. Catching up with grains already old is spread over several
    // blocks (they compute their own window meanwhile), so no block pays for a whole table at once.
    void fill (int frames, int oldestAge) noexcept
    {
        const int needed = std::min (length, oldestAge + frames);
        const int end = std::min (needed, filled + 2 * frames + 64);
        for (; filled < end; ++filled)
            windowTable[(size_t) filled] = windowAt (filled, length);
    }

    // The grain length the table is for, the ages it holds (from 0) and the windows by age.
    int tableLength() const noexcept { return length; }
    int tableFilled() const noexcept { return filled; }
    const float* table() const noexcept { return windowTable.data(); }

private:
    // Grains started under the same shape and size share their window sample for sample: the
    // table holds it by age, valid below `filled`.
    std::vector<float> windowTable;
    int shape = 0;
    int tableShape = -1;
    int length = 0;
    int filled = 0;
};

} // namespace mv
