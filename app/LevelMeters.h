#pragma once

// What the app shows of its audio: the level of the input and the output, each side in dBFS with
// a peak hold and a clip mark, and the audio thread's load. The audio thread publishes into
// atomics (LevelTap, LoadTap) and never waits; the title bar reads them on a timer and gives them
// a meter's movement (MeterBallistics).

#include "Nonblocking.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <chrono>

namespace mv::app
{

// The peaks of one signal, both sides, since the reader last took them.
class LevelTap
{
public:
    static constexpr int kChannels = 2;

    // Audio thread. A mono block is shown on both sides.
    void measure (const float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING;

    // Reader: the highest absolute sample of a side since the last call, and whether one reached
    // full scale (or was not a number); both start again from nothing.
    float takePeak (int channel) noexcept { return peaks[(size_t) channel].exchange (0.0f); }
    bool takeClip (int channel) noexcept { return clips[(size_t) channel].exchange (false); }

private:
    std::array<std::atomic<float>, kChannels> peaks {};
    std::array<std::atomic<bool>, kChannels> clips {};
};

// How long the audio thread takes for its blocks, as a share of the time the blocks last.
class LoadTap
{
public:
    using Clock = std::chrono::steady_clock;

    // Audio thread: one block of numSamples at sampleRate took from start to now.
    void blockDone (Clock::time_point start, int numSamples, double sampleRate) noexcept MV_NONBLOCKING;
    void blockDone (double seconds, int numSamples, double sampleRate) noexcept MV_NONBLOCKING;

    // Reader: the highest load of a block since the last call (0.5 = half the block's time), then
    // starts again.
    float takeLoad() noexcept { return highest.exchange (0.0f); }

private:
    std::atomic<float> highest { 0.0f };
};

// A meter's movement for one side: the bar follows a rise at once and falls 20 dB a second; the
// peak hold stays 1.5 s at the highest level and then falls as fast; the clip mark stays until it
// is cleared (a click on the meter).
class MeterBallistics
{
public:
    static constexpr float kFloorDb = -60.0f;
    static constexpr float kFallDbPerSecond = 20.0f;
    static constexpr double kHoldSeconds = 1.5;

    // A new peak (linear) after elapsed seconds.
    void update (float peak, bool clipped, double elapsedSeconds) noexcept;
    void clearClip() noexcept { clip = false; }

    float levelDb() const noexcept { return level; }
    float holdDb() const noexcept { return hold; }
    bool clipMark() const noexcept { return clip; }

private:
    float level = kFloorDb;
    float hold = kFloorDb;
    double holdAge = 0.0;
    bool clip = false;
};

// A pair of meters (left over right) for one signal, drawn as thin horizontal bars from -60 to
// 0 dBFS with a mark at the peak hold and a red end at a clip; a click clears the clip marks.
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit LevelMeter (juce::String name);

    // Takes what the tap has gathered since the last call.
    void update (LevelTap& tap, double elapsedSeconds);
    const MeterBallistics& side (int channel) const noexcept { return sides[(size_t) channel]; }

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    juce::String label;
    std::array<MeterBallistics, LevelTap::kChannels> sides;
    juce::String shownTip;
};

} // namespace mv::app
