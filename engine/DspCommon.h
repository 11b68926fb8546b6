#pragma once

// Small helpers every engine stage shares: what a stage is prepared with, the value guard for
// recursive paths, the interpolated ring-buffer read, the engine's random generator, the vector
// math of the busiest loops and a one-pole lowpass.

#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace mv
{

// What every stage is prepared with: the sample rate, the largest block it will be given, and the
// instruction set its loops run on.
struct ProcessSpec
{
    double sampleRate = 48000.0;
    int maximumBlockSize = 512;
    InstructionSet instructionSet = preferredInstructionSet();
};

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;

struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

// Vanishing and non-finite values must never circulate in a feedback path.
inline float sanitize (float x) noexcept
{
    if (! std::isfinite (x) || std::fabs (x) < 1.0e-20f)
        return 0.0f;
    return x;
}

// Whether each of n values is +0, every bit clear (the zeros the stages write; -0 is not one).
inline bool allClear (const float* values, int n) noexcept
{
    uint32_t any = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, values + i, sizeof (bits));
        any |= bits;
    }
    return any == 0;
}

// Whether the last `count` values written into a ring of `length` values, the last of them just
// before index `end`, are all +0.
inline bool lastWritesClear (const float* ring, int length, int end, int count) noexcept
{
    count = std::min (count, length);
    const int from = end >= count ? end - count : end - count + length;
    const int first = std::min (count, length - from);
    return allClear (ring + from, first) && allClear (ring, count - first);
}

// Counts the values written into a buffer since the last one that was not +0, up to the buffer's
// length: from there on the buffer holds only zeros. A buffer just filled with zeros counts as full.
struct ClearRun
{
    int written = 0;

    void fill (int length) noexcept { written = length; }
    void note (bool clear, int count, int length) noexcept { written = clear ? std::min (length, written + count) : 0; }
    bool holdsOnlyZeros (int length) const noexcept { return written >= length; }
};

// Where a fractional position falls in a circular buffer: the two frames around it and the
// fraction between them. Any position wraps into the ring.
struct RingPosition
{
    int i0 = 0;
    int i1 = 0;
    float fraction = 0.0f;
};

inline RingPosition ringPosition (int length, float pos) noexcept
{
    const auto lengthF = (float) length;
    float p = pos;

    // The remainder is exact: within one ring length either side of the ring it is the position
    // itself or the position less one length (exact too), so the library call is rarely needed.
    if (p >= lengthF)
        p = p < lengthF + lengthF ? p - lengthF : std::fmod (p, lengthF);
    else if (p <= -lengthF)
        p = std::fmod (p, lengthF);

    if (p < 0.0f)
    {
        p += lengthF;
        if (p >= lengthF)
            p = 0.0f;
    }

    const int i0 = (int) p;
    int i1 = i0 + 1;
    if (i1 >= length)
        i1 -= length;
    return { i0, i1, p - (float) i0 };
}

inline float interpolate (const float* buffer, RingPosition at) noexcept
{
    return buffer[at.i0] + at.fraction * (buffer[at.i1] - buffer[at.i0]);
}

// Linear read of a circular buffer at a fractional position.
inline float readLinear (const float* buffer, int length, float pos) noexcept
{
    return interpolate (buffer, ringPosition (length, pos));
}

// 32-bit xorshift (13, 17, 5); returns a float in [0, 1) with 24 bits of resolution.
inline float nextRandom (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (float) (state >> 8) / 16777216.0f;
}

// sin (x) of four phases of low-frequency oscillators at once (any |x| below 10^6), without a
// library call: the reduction and the series run in double precision, so each result is the sine
// of x rounded to float, as the C library's own sinf gives it in all but the rarest cases.
inline Floats4 sinOfPhase4 (Floats4 x) noexcept
{
    // All four lanes in one vector of doubles.
    constexpr double twoPi = 6.283185307179586476925286766559;
    constexpr double pi = 3.1415926535897932384626433832795;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 × 2^52: adding it rounds to an integer

    Doubles4 r = __builtin_convertvector (x, Doubles4);
    r -= twoPi * ((r * (1.0 / twoPi) + roundingShift) - roundingShift);
    const Longs4 above = r > 0.5 * pi;
    const Longs4 below = r < -0.5 * pi;
    r = above ? pi - r : (below ? -pi - r : r);

    // The odd Taylor series to the 17th power: below 5e-14 for |r| up to pi/2.
    const Doubles4 r2 = r * r;
    // clang-format off
    const Doubles4 sine = r + r * r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0 + r2 * (1.0 / 362880.0
                              + r2 * (-1.0 / 39916800.0 + r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0
                              + r2 * (1.0 / 355687428096000.0))))))));
    // clang-format on
    return __builtin_convertvector (sine, Floats4);
}

// sinOfPhase4 of one phase.
inline float sinOfPhase (float x) noexcept { return sinOfPhase4 (Floats4 { x, x, x, x })[0]; }

// atan2 (y, x) of four pairs at once, without a library call: the reduction and the series run in
// double precision (within 1e-14 of the exact angle), so each result is the exact angle rounded to
// float. Signed zeros give the C library's angles (±0 or ±pi); two infinities or a NaN give NaN.
MV_INLINE_BODY inline Floats4 atan2Of4 (Floats4 y, Floats4 x) noexcept
{
    constexpr double pi = 3.1415926535897932384626433832795;
    constexpr double tanEighthPi = 0.41421356237309504880168872420970;
    constexpr int64_t signBit = INT64_MIN;

    const Doubles4 yd = __builtin_convertvector (y, Doubles4);
    const Doubles4 xd = __builtin_convertvector (x, Doubles4);
    const Doubles4 ay = (Doubles4) ((Longs4) yd & ~signBit);
    const Doubles4 ax = (Doubles4) ((Longs4) xd & ~signBit);

    // a = the smaller side over the larger, in [0, 1]. Above tan (pi/8), atan (a) is
    // pi/4 + atan (t) with t = (a - 1) / (a + 1), made in one division; either way |t| <= tan (pi/8).
    // Two zeros give t = 0.
    const Longs4 steep = ay > ax;
    const Doubles4 larger = steep ? ay : ax;
    const Doubles4 smaller = steep ? ax : ay;
    const Longs4 upper = smaller > tanEighthPi * larger;
    const Doubles4 one = Doubles4 {} + 1.0;
    const Doubles4 t = (upper ? smaller - larger : smaller) / (upper ? smaller + larger : (larger == 0.0 ? one : larger));

    // The odd Taylor series to the 33rd power, below 3e-15 of t for |t| up to tan (pi/8), in
    // powers of t^2 taken in pairs (Estrin's scheme), so that its steps do not wait on each other.
    const Doubles4 u = t * t;
    const Doubles4 u2 = u * u;
    const Doubles4 u4 = u2 * u2;
    const Doubles4 u8 = u4 * u4;
    // clang-format off
    const Doubles4 low = ((-1.0 / 3.0 + u * (1.0 / 5.0)) + u2 * (-1.0 / 7.0 + u * (1.0 / 9.0)))
                         + u4 * ((-1.0 / 11.0 + u * (1.0 / 13.0)) + u2 * (-1.0 / 15.0 + u * (1.0 / 17.0)));
    const Doubles4 high = ((-1.0 / 19.0 + u * (1.0 / 21.0)) + u2 * (-1.0 / 23.0 + u * (1.0 / 25.0)))
                          + u4 * ((-1.0 / 27.0 + u * (1.0 / 29.0)) + u2 * (-1.0 / 31.0 + u * (1.0 / 33.0)));
    // clang-format on
    Doubles4 angle = t + t * u * (low + u8 * high);

    angle = upper ? 0.25 * pi + angle : angle;
    angle = steep ? 0.5 * pi - angle : angle;
    // Left of the y axis (the sign of x set, -0 too) the angle is pi - angle: with s = ±1 taking
    // the sign of x, pi/2 (1 - s) + s angle, exact either way and free of 64-bit comparisons.
    const Doubles4 s = (Doubles4) (((Longs4) xd & signBit) | (Longs4) (Doubles4 {} + 1.0));
    angle = 0.5 * pi * (1.0 - s) + s * angle;
    angle = (Doubles4) (((Longs4) angle & ~signBit) | ((Longs4) yd & signBit));
    return __builtin_convertvector (angle, Floats4);
}

// tanh of four values at once, within 3 units in the last place of the exact result, as the C
// library's own single-precision tanh is within 2; NaN stays NaN and ±infinity gives ±1.
inline Floats4 tanh4 (Floats4 x) noexcept
{
    const Ints4 sign = (Ints4) x & INT32_MIN;
    const auto t = (Floats4) ((Ints4) x & INT32_MAX);

    // Near 0 the odd Taylor series, to the 11th power, is the accurate form.
    const Floats4 t2 = t * t;
    // clang-format off
    const Floats4 small = t + t * t2 * (-1.0f / 3.0f + t2 * (2.0f / 15.0f + t2 * (-17.0f / 315.0f
                                            + t2 * (62.0f / 2835.0f + t2 * (-1382.0f / 155925.0f)))));
    // clang-format on

    // Elsewhere 1 - 2 / (e^2t + 1), with e^2t = 2^k e^z split at the nearest integer k of 2t log2 e.
    // Above 9.1 tanh rounds to 1, so larger values (and infinity) are taken as 10.
    const Floats4 ten = { 10.0f, 10.0f, 10.0f, 10.0f };
    const Floats4 y = (t > 10.0f ? ten : t) * 2.8853900817779268f;
    const Floats4 rounded = y + 12582912.0f; // 1.5 × 2^23: k in the low mantissa bits
    const Floats4 z = (y - (rounded - 12582912.0f)) * 0.69314718055994531f;
    // clang-format off
    const Floats4 ez = 1.0f + z * (1.0f + z * (1.0f / 2.0f + z * (1.0f / 6.0f + z * (1.0f / 24.0f + z * (1.0f / 120.0f
                                 + z * (1.0f / 720.0f + z * (1.0f / 5040.0f)))))));
    // clang-format on
    const Floats4 e = ez * (Floats4) (((UInts4) rounded << 23) + (127u << 23));
    const Floats4 large = 1.0f - 2.0f / (e + 1.0f);

    const Floats4 result = t < 0.3f ? small : large;
    return (Floats4) ((Ints4) result | sign);
}

// sanitize of four values at once: lanes that are not finite or under 1e-20 become 0.
inline Floats4 sanitize4 (Floats4 x) noexcept
{
    const auto magnitude = (Floats4) ((Ints4) x & INT32_MAX);
    const Ints4 keep = (magnitude >= 1.0e-20f) & (magnitude <= std::numeric_limits<float>::max());
    return (Floats4) ((Ints4) x & keep);
}

// readLinear of four buffers of one length, each at its own position.
inline Floats4 readLinear4 (const float* const* buffers, int length, Floats4 pos) noexcept
{
    // Within one ring length either side of the ring, the wrap is the single step ringPosition
    // takes there; positions farther out go through ringPosition itself.
    const auto lengthF = (float) length;
    const Ints4 near = (pos > -lengthF) & (pos < lengthF + lengthF);
    if ((near[0] & near[1] & near[2] & near[3]) == 0)
    {
        Floats4 values {};
        for (int k = 0; k < 4; ++k)
            values[k] = readLinear (buffers[k], length, pos[k]);
        return values;
    }

    Floats4 p = pos >= lengthF ? pos - lengthF : pos;
    p = pos < 0.0f ? pos + lengthF : p;
    p = p >= lengthF ? Floats4 {} : p;

    const Ints4 i0 = __builtin_convertvector (p, Ints4);
    Ints4 i1 = i0 + 1;
    i1 = i1 >= length ? i1 - length : i1;
    const Floats4 fraction = p - __builtin_convertvector (i0, Floats4);

    const Floats4 v0 = { buffers[0][i0[0]], buffers[1][i0[1]], buffers[2][i0[2]], buffers[3][i0[3]] };
    const Floats4 v1 = { buffers[0][i1[0]], buffers[1][i1[1]], buffers[2][i1[2]], buffers[3][i1[3]] };
    return v0 + fraction * (v1 - v0);
}

// One-pole lowpass used in the delay's feedback tone and the reverb's damping.
struct OnePole
{
    float coeff = 0.0f;
    float state = 0.0f;

    void setCutoff (float hz, float sampleRate) noexcept
    {
        const float f = hz < 1.0f ? 1.0f : std::fmin (hz, 0.49f * sampleRate);
        coeff = std::exp ((f * -kTwoPi) / sampleRate);
    }

    float process (float x) noexcept
    {
        state = x * (1.0f - coeff) + coeff * state;
        return state;
    }

    void reset() noexcept { state = 0.0f; }
};

} // namespace mv
