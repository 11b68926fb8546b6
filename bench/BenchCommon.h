#pragma once

// Counters a musician can read: the CPU time one stereo frame costs at 48 kHz, and how many
// times faster than real time the work runs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace mvbench
{

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

inline double threadSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// Times the benchmark loop in thread CPU time and, when it goes out of scope after the loop,
// reports it per stereo frame: construct it right before `for (auto _ : state)`.
class FrameCounters
{
public:
    FrameCounters (benchmark::State& stateToReport, double framesPerIterationToReport)
        : state (stateToReport), framesPerIteration (framesPerIterationToReport), start (threadSeconds())
    {
    }

    ~FrameCounters()
    {
        const double frames = framesPerIteration * (double) state.iterations();
        if (frames <= 0.0)
            return;
        const double secondsPerFrame = (threadSeconds() - start) / frames;
        state.counters["ns/frame"] = secondsPerFrame * 1.0e9;
        state.counters["xRealtime"] = 1.0 / (kSampleRate * secondsPerFrame);
    }

private:
    benchmark::State& state;
    const double framesPerIteration;
    const double start;
};

// A deterministic stereo programme: two sines per side under a slow swell plus a little noise,
// so grains, freezes and tails always have something that changes to work on.
inline float inputSample (int channel, long long frame)
{
    const double t = (double) frame / kSampleRate;
    const double twoPi = 6.283185307179586476925286766559;
    const double swell = 0.6 + 0.4 * std::sin (twoPi * 0.37 * t);
    const double low = channel == 0 ? 220.0 : 330.0;
    const double high = channel == 0 ? 1375.0 : 1650.0;

    auto noiseState = (uint32_t) (frame * 2 + channel + 1) * 2654435761u;
    noiseState ^= noiseState >> 15;
    const double noise = (double) (noiseState & 0xffffu) / 65536.0 - 0.5;

    return (float) (swell * (0.35 * std::sin (twoPi * low * t) + 0.12 * std::sin (twoPi * high * t)) + 0.02 * noise);
}

} // namespace mvbench
