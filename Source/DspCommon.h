#pragma once

// Small helpers every engine stage shares: the value guard for recursive paths,
// the interpolated ring-buffer read, the engine's random generator and a one-pole lowpass.

#include <cmath>
#include <cstdint>

namespace mv
{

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

// Linear read of a circular buffer at a fractional position; any position wraps into the ring.
inline float readLinear (const float* buffer, int length, float pos) noexcept
{
    const auto lengthF = (float) length;
    float p = std::fmod (pos, lengthF);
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
    const float f = p - (float) i0;
    return buffer[i0] + f * (buffer[i1] - buffer[i0]);
}

// 32-bit xorshift (13, 17, 5); returns a float in [0, 1) with 24 bits of resolution.
inline float nextRandom (uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return (float) (state >> 8) / 16777216.0f;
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
