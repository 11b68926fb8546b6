#pragma once

// Running sums taken many steps ahead at once, to the bit: what x += increment, repeated, leaves
// in single precision. While x stays inside one binade (the floats between two powers of two, all
// multiples of one spacing), every step adds the same exact amount, the increment rounded to that
// spacing, so a run of such steps is one multiplication; only the steps that cross into another
// binade (or wrap) are taken one by one. A silent engine uses this to move its oscillators' phases
// and its grains' read positions along as far as the frames it skips would have.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mv
{

namespace stepahead
{
// 2^exponent as a double (exponent well inside the double range).
inline double powerOfTwo (int exponent) noexcept
{
    const auto bits = (uint64_t) (exponent + 1023) << 52;
    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

inline uint32_t bitsOf (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}
} // namespace stepahead

// How many of the next steps x += increment (up to maxSteps) each add the same exact amount, with
// every value they reach within [lowest, highest]; that amount is left in step. Values too close to
// zero for this (below 2^-100), and increments too large or halfway between two multiples of the
// spacing, give no run.
inline int evenRun (float x, float increment, int maxSteps, double lowest, double highest, double& step) noexcept
{
    step = 0.0;
    const auto bits = stepahead::bitsOf (x);
    const int biased = (int) ((bits >> 23) & 0xffu);
    if (maxSteps <= 0 || biased < 127 - 100 || biased == 255 || ! std::isfinite (increment))
        return 0;

    // |x| in [low, high), where the floats are the multiples of spacing.
    const double low = stepahead::powerOfTwo (biased - 127);
    const double high = 2.0 * low;
    const double spacing = stepahead::powerOfTwo (biased - 150);

    const double units = (double) increment / spacing;
    const double whole = std::floor (units);
    if (units - whole == 0.5 || std::fabs (units) >= 8388608.0)
        return 0;
    step = (units - whole < 0.5 ? whole : whole + 1.0) * spacing;

    // Every value reached must keep x's sign and binade (not touching its lower edge, where a step
    // down would round on the finer grid below) and stay within the caller's bounds.
    const double first = (double) x;
    const double lo = std::max (first > 0.0 ? low : -high, lowest);
    const double hi = std::min (first > 0.0 ? high : -low, highest);
    const bool loOpen = first > 0.0 ? lo == low : lo == -high;
    const bool hiOpen = first > 0.0 ? hi == high : hi == -low;
    const auto fits = [&] (int k) {
        const double v = first + (double) k * step;
        return (loOpen ? v > lo : v >= lo) && (hiOpen ? v < hi : v <= hi);
    };

    if (step == 0.0)
        return fits (0) ? maxSteps : 0;

    // The last step that fits, from an estimate within a step or two of it.
    const double limit = step > 0.0 ? hi : lo;
    const double estimate = std::floor ((limit - first) / step);
    int k = (int) std::clamp (estimate, 0.0, (double) maxSteps);
    while (k > 0 && ! fits (k))
        --k;
    while (k < maxSteps && fits (k + 1))
        ++k;
    return k;
}

// x after `steps` applications of stepOnce, which adds increment and may wrap the result, where
// every value in [lowest, highest] is left as the addition gave it: runs of even steps at once, the
// others one by one.
template <typename StepOnce>
float stepAhead (float x, float increment, int steps, double lowest, double highest, StepOnce&& stepOnce) noexcept
{
    // Adding zero: after the first step the value stays where it is, once it is a fixed point.
    if (increment == 0.0f && steps > 0)
    {
        x = stepOnce (x);
        --steps;
        if (steps > 0 && stepahead::bitsOf (stepOnce (x)) == stepahead::bitsOf (x))
            return x;
    }

    while (steps > 0)
    {
        double step = 0.0;
        const int run = evenRun (x, increment, steps, lowest, highest, step);
        if (run > 0)
        {
            x = (float) ((double) x + (double) run * step);
            steps -= run;
        }
        if (steps > 0)
        {
            x = stepOnce (x);
            --steps;
        }
    }
    return x;
}

// x after `steps` plain additions of increment.
inline float sumAhead (float x, float increment, int steps) noexcept
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return stepAhead (x, increment, steps, -infinity, infinity, [increment] (float v) { return v + increment; });
}

} // namespace mv
