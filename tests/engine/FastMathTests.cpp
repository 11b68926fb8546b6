// The engine's shortcuts around the C library: the ring read without a remainder inside its
// reach, the four-lane tanh of the reverb's limiters, the four-lane arctangent of the freeze's
// capture, the crusher's rounding and the four-lane sanitize and ring read. Each is checked against the library function it stands for.

#include "Crusher.h"
#include "DspCommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace
{
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Distance in units in the last place between two finite floats of the same sign.
int64_t ulpsApart (float a, float b)
{
    int32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x > y ? (int64_t) x - y : (int64_t) y - x;
}

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }
} // namespace

TEST (FastMath, RingReadWrapsOneRingLengthEitherSideWithoutTheRemainder)
{
    const float ring[] = { 0.0f, 10.0f, 20.0f, 30.0f };
    struct Case
    {
        float pos;
        float value;
    };

    // Around the ends of the stretches the shortcut covers, and beyond them.
    // clang-format off
    const Case cases[] = {
        { 3.75f, 7.5f },    // between the last frame and the first
        { 4.0f, 0.0f },     // one length on: position 0
        { 6.5f, 25.0f },
        { 7.75f, 7.5f },    // just under two lengths
        { 8.0f, 0.0f },     // two lengths: the remainder again
        { 13.25f, 12.5f },
        { -0.25f, 7.5f },   // just below the ring
        { -4.0f, 0.0f },    // one length below
        { -4.25f, 7.5f },
        { -7.5f, 5.0f },
        { -8.0f, 0.0f },
        { -1.0e-9f, 0.0f }, // rounds up to the length, which reads as position 0
        { -0.0f, 0.0f },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pos);
        EXPECT_FLOAT_EQ (mv::readLinear (ring, 4, c.pos), c.value);
    }

    // Every position a quarter frame apart over five ring lengths either side agrees with the
    // remainder taken every time, to the bit.
    for (float pos = -20.0f; pos <= 20.0f; pos += 0.25f)
    {
        float p = std::fmod (pos, 4.0f);
        if (p < 0.0f)
        {
            p += 4.0f;
            if (p >= 4.0f)
                p = 0.0f;
        }
        const int i0 = (int) p;
        const float expected = ring[i0] + (p - (float) i0) * (ring[(i0 + 1) % 4] - ring[i0]);
        ASSERT_TRUE (sameBits (mv::readLinear (ring, 4, pos), expected)) << pos;
    }
}

TEST (FastMath, FourLaneReadAndSanitizeMatchTheirSingleLaneForms)
{
    const float a[] = { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f };
    const float b[] = { 5.0f, -5.0f, 5.0f, -5.0f, 5.0f };
    const float c[] = { 1.0f, 2.0f, 4.0f, 8.0f, 16.0f };
    const float d[] = { -1.0f, 0.5f, 0.25f, 0.125f, 0.0f };
    const float* const buffers[4] = { a, b, c, d };

    const mv::Floats4 positions[] = {
        { 0.5f, 1.25f, 3.75f, 4.5f },
        { -0.5f, -4.75f, 6.0f, 9.99f }, // below, one length below, one above, almost two above
        { 12.5f, -10.0f, 0.0f, 2.0f },  // farther out: lane by lane through the remainder
    };

    for (const auto& pos : positions)
    {
        const mv::Floats4 values = mv::readLinear4 (buffers, 5, pos);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_TRUE (sameBits (values[lane], mv::readLinear (buffers[lane], 5, pos[lane]))) << pos[lane];
    }

    const mv::Floats4 inputs[] = {
        { 0.5f, -0.25f, 1.0e-19f, -1.0e-20f },
        { 9.0e-21f, -1.0e-30f, kInfinity, -kInfinity },
        { kNaN, 3.0e38f, -0.0f, 1.0f },
    };
    for (const auto& x : inputs)
    {
        const mv::Floats4 cleaned = mv::sanitize4 (x);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_TRUE (sameBits (cleaned[lane], mv::sanitize (x[lane]))) << x[lane];
    }
}

TEST (FastMath, SineOfAPhaseIsTheRoundedSine)
{
    // Every 997th float from -2 pi to 4 pi, the oscillator's phases and a cycle either side, against
    // the sine in double precision rounded once: the nearest float, or its neighbour when the exact
    // value lies almost halfway between the two.
    int64_t worst = 0;
    float worstAt = 0.0f;
    for (float v = -mv::kTwoPi; v < 2.0f * mv::kTwoPi;)
    {
        const int64_t apart = ulpsApart (mv::sinOfPhase (v), (float) std::sin ((double) v));
        if (apart > worst)
        {
            worst = apart;
            worstAt = v;
        }
        for (int step = 0; step < 997; ++step)
            v = std::nextafter (v, 13.0f);
    }
    EXPECT_LE (worst, 1) << "at " << worstAt;

    // Exact where the sine is: the quarter points and the wrap of the oscillator.
    EXPECT_EQ (mv::sinOfPhase (0.0f), 0.0f);
    EXPECT_EQ (mv::sinOfPhase (0.5f * mv::kPi), 1.0f);
    EXPECT_EQ (mv::sinOfPhase (-0.5f * mv::kPi), -1.0f);
    EXPECT_EQ (mv::sinOfPhase (mv::kTwoPi), (float) std::sin ((double) mv::kTwoPi));
}

TEST (FastMath, ArctangentOfFourLanesIsTheRoundedAngle)
{
    // Points all around the circle (every octant, both sides of tan (pi/8) and of the diagonal)
    // at lengths from 1e-6 to 1e6, against atan2 in double precision rounded once: the nearest
    // float, or its neighbour when the exact angle lies almost halfway between the two.
    int64_t worst = 0;
    float worstAtY = 0.0f, worstAtX = 0.0f;
    for (int length = -6; length <= 6; length += 3)
        for (int i = 0; i < 40000; i += 4)
        {
            mv::Floats4 y {}, x {};
            for (int lane = 0; lane < 4; ++lane)
            {
                const double angle = -3.2 + 6.4 * (i + lane) / 40000.0;
                y[lane] = (float) (std::pow (10.0, length) * std::sin (angle));
                x[lane] = (float) (std::pow (10.0, length) * std::cos (angle));
            }
            const mv::Floats4 angles = mv::atan2Of4 (y, x);
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto expected = (float) std::atan2 ((double) y[lane], (double) x[lane]);
                // A wrong sign counts as far apart.
                const int64_t apart = std::signbit (angles[lane]) != std::signbit (expected)
                                          ? 1000
                                          : ulpsApart (angles[lane], expected);
                if (apart > worst)
                {
                    worst = apart;
                    worstAtY = y[lane];
                    worstAtX = x[lane];
                }
            }
        }
    EXPECT_LE (worst, 1) << "at " << worstAtY << ", " << worstAtX;

    // The axes, the signed zeros and the ends, as the C library gives them.
    struct Case
    {
        float y, x;
    };
    // clang-format off
    const Case cases[] = {
        { 0.0f, 0.0f }, { -0.0f, 0.0f }, { 0.0f, -0.0f }, { -0.0f, -0.0f },
        { 0.0f, 2.0f }, { -0.0f, 2.0f }, { 0.0f, -2.0f }, { -0.0f, -2.0f },
        { 3.0f, 0.0f }, { -3.0f, 0.0f }, { 3.0f, -0.0f }, { -3.0f, -0.0f },
        { 1.0f, 1.0f }, { -1.0f, 1.0f }, { 1.0f, -1.0f }, { -1.0f, -1.0f },
        { 1.0e-30f, -1.0f }, { -1.0e-30f, 1.0f }, { 1.0f, 1.0e-30f }, { 1.0e30f, -1.0e-30f },
        { kInfinity, 1.0f }, { 1.0f, kInfinity }, { -1.0f, -kInfinity }, { -kInfinity, -5.0f },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.y << ", " << c.x);
        const float angle = mv::atan2Of4 (mv::Floats4 { c.y, c.y, c.y, c.y }, mv::Floats4 { c.x, c.x, c.x, c.x })[2];
        EXPECT_TRUE (sameBits (angle, (float) std::atan2 ((double) c.y, (double) c.x))) << angle;
    }
    EXPECT_TRUE (
        std::isnan (mv::atan2Of4 (mv::Floats4 { kNaN, 1.0f, kNaN, 0.0f }, mv::Floats4 { 1.0f, kNaN, kNaN, 0.0f })[1]));
}

TEST (FastMath, TanhOfFourLanesIsWithinThreeUnitsInTheLastPlace)
{
    // Every 1009th float from -12 to 12, against tanh in double precision rounded once.
    int64_t worst = 0;
    float worstAt = 0.0f;
    mv::Floats4 x {};
    int lane = 0;
    auto check = [&] {
        const mv::Floats4 y = mv::tanh4 (x);
        for (int i = 0; i < lane; ++i)
        {
            const auto expected = (float) std::tanh ((double) x[i]);
            const int64_t apart = ulpsApart (y[i], expected);
            if (apart > worst)
            {
                worst = apart;
                worstAt = x[i];
            }
        }
        lane = 0;
    };

    for (float v = -12.0f; v < 12.0f;)
    {
        x[lane++] = v;
        if (lane == 4)
            check();
        for (int step = 0; step < 1009; ++step)
            v = std::nextafter (v, 13.0f);
    }
    check();
    EXPECT_LE (worst, 3) << "at " << worstAt;

    // The ends and the values that are no numbers.
    const mv::Floats4 specials = mv::tanh4 (mv::Floats4 { kInfinity, -kInfinity, 30.0f, -0.0f });
    EXPECT_EQ (specials[0], 1.0f);
    EXPECT_EQ (specials[1], -1.0f);
    EXPECT_EQ (specials[2], 1.0f);
    EXPECT_TRUE (sameBits (specials[3], -0.0f));
    const mv::Floats4 tiny = mv::tanh4 (mv::Floats4 { kNaN, 1.0e-30f, -1.0e-30f, 0.0f });
    EXPECT_TRUE (std::isnan (tiny[0]));
    EXPECT_EQ (tiny[1], 1.0e-30f);
    EXPECT_EQ (tiny[2], -1.0e-30f);
    EXPECT_TRUE (sameBits (tiny[3], 0.0f));
}

TEST (FastMath, CrusherRoundingIsTheLibraryRoundToTheBit)
{
    // Halves, their neighbours, zeros of both signs, the edge of the exact range and beyond.
    const float specials[] = { 0.5f,        -0.5f,        1.5f,        -1.5f,      2.5f,       -2.5f,
                               0.49999997f, -0.49999997f, 0.50000006f, 0.0f,       -0.0f,      -0.3f,
                               8388607.5f,  -8388607.5f,  8388608.0f,  1.0e30f,    -1.0e30f,   kInfinity,
                               -kInfinity,  1.0e-45f,     -1.0e-45f,   123456.75f, -98765.25f, 0.75f };

    auto check = [] (mv::Floats4 x) {
        const mv::Floats4 r = mv::Crusher::roundHalfAway (x);
        for (int lane = 0; lane < 4; ++lane)
            ASSERT_TRUE (sameBits (r[lane], std::round (x[lane]))) << x[lane];
    };

    for (size_t i = 0; i < std::size (specials); i += 4)
        check (mv::Floats4 { specials[i], specials[i + 1], specials[i + 2], specials[i + 3] });

    EXPECT_TRUE (std::isnan (mv::Crusher::roundHalfAway (mv::Floats4 { kNaN, 0.0f, 0.0f, 0.0f })[0]));

    // A geometric sweep from 0.001 to 2^24 (some 167,000 values), each with the float below it,
    // both signs.
    for (float v = 1.0e-3f; v < 16777216.0f; v *= 1.0001f)
        check (mv::Floats4 { v, -v, std::nextafter (v, 0.0f), -std::nextafter (v, 0.0f) });
}
