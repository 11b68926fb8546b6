#pragma once

// A value that moves to a new target in equal steps over a fixed number of samples, so that a
// change of the mix or the gain never jumps within a block (a jump is a click). It starts at 0, so
// after the first preparation the engine fades in from silence.

#include <cmath>

namespace mv
{

class LinearRamp
{
public:
    // The ramp's length for this rate (whole samples, rounded down); the value jumps to the target.
    void prepare (double sampleRate, double rampSeconds) noexcept
    {
        stepsToTarget = (int) std::floor (rampSeconds * sampleRate);
        current = target;
        countdown = 0;
    }

    // A new target starts a ramp from the value now; the target it already has changes nothing.
    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;
        if (stepsToTarget <= 0)
        {
            current = target = newTarget;
            countdown = 0;
            return;
        }
        target = newTarget;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    // The value at the next sample; the last step lands exactly on the target.
    float next() noexcept
    {
        if (countdown <= 0)
            return target;
        if (--countdown > 0)
            current += step;
        else
            current = target;
        return current;
    }

    // Back to silence with no target, as a new ramp is: after the next preparation the value fades in
    // from silence to the first target it is given.
    void restartFromSilence() noexcept
    {
        current = target = step = 0.0f;
        countdown = 0;
    }

    // The value `n` samples on, as n calls of next() leave it.
    void skip (int n) noexcept
    {
        for (; n > 0 && countdown > 0; --n)
            next();
    }

    float value() const noexcept { return current; }
    bool isRamping() const noexcept { return countdown > 0; }
    float targetValue() const noexcept { return target; }

private:
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
};

} // namespace mv
