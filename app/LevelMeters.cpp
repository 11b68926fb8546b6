/*
 * Turns audio-thread peaks and block timings into lock-free maxima, and on the reader's side turns
 * what it takes into meter movement and bars. LevelTap::measure and LoadTap::blockDone only raise
 * atomics, so the largest value since the last take survives; the take calls reset them.
 * LevelMeter::update takes each side's peak and clip, feeds one MeterBallistics per side, renews
 * the tooltip only when its text changes, and repaints. paint maps dB linearly from kFloorDb to 0
 * dBFS across the bar.
 */
#include "LevelMeters.h"

#include <cmath>

namespace mv::app
{
namespace
{
// Raises target to at least value, without a lock.
void raise (std::atomic<float>& target, float value) noexcept
{
    // On failure compare_exchange_weak reloads current, so the loop ends once the stored value is
    // at least value; the weak form may also fail spuriously, hence the loop. A NaN value never
    // compares greater, so it is never stored.
    float current = target.load (std::memory_order_relaxed);
    while (value > current && ! target.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

float toDb (float peak) noexcept
{
    // Example: a peak of 0.5 gives about -6.02 dB; 0.0005 gives about -66 and is clamped to -60.
    // Zero, negative or NaN peaks fail the test and give the floor, which keeps log10 (0) out.
    return peak > 0.0f ? std::max (MeterBallistics::kFloorDb, 20.0f * std::log10 (peak)) : MeterBallistics::kFloorDb;
}

const juce::Colour kTrack { 0xFF262B33 };
const juce::Colour kBar { 0xFF36D1C4 };
const juce::Colour kHot { 0xFFE0A030 };
const juce::Colour kClip { 0xFFE04040 };
const juce::Colour kLabel { 0xFF8A93A0 };
} // namespace

//==============================================================================
void LevelTap::measure (const float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING
{
    if (numChannels < 1 || numSamples < 1)
        return;
    for (int c = 0; c < kChannels; ++c)
    {
        // With one channel both sides read channel 0; channels past kChannels are not measured.
        const float* samples = channels[std::min (c, numChannels - 1)];
        float peak = 0.0f;
        bool clipped = false;
        for (int i = 0; i < numSamples; ++i)
        {
            const float magnitude = std::fabs (samples[i]);
            // A sample that is not a number is as bad as one past full scale.
            clipped = clipped || ! (magnitude < 1.0f);
            // std::max keeps peak when magnitude is NaN, so only an infinite sample can make peak
            // non-finite.
            peak = std::max (peak, magnitude);
        }
        raise (peaks[(size_t) c], std::isfinite (peak) ? peak : 1.0f);
        if (clipped)
            clips[(size_t) c].store (true, std::memory_order_relaxed);
    }
}

//==============================================================================
void LoadTap::blockDone (Clock::time_point start, int numSamples, double sampleRate) noexcept MV_NONBLOCKING
{
    blockDone (std::chrono::duration<double> (Clock::now() - start).count(), numSamples, sampleRate);
}

void LoadTap::blockDone (double seconds, int numSamples, double sampleRate) noexcept MV_NONBLOCKING
{
    if (numSamples < 1 || ! (sampleRate > 0.0))
        return;
    // Example: 256 samples at 48000 Hz last about 5.33 ms; a block that took 2.67 ms gives a load
    // of 0.5. A rate that is zero, negative or NaN is ignored.
    raise (highest, (float) (seconds * sampleRate / numSamples));
}

//==============================================================================
void MeterBallistics::update (float peak, bool clipped, double elapsedSeconds) noexcept
{
    const float db = toDb (peak);
    const float fall = (float) (kFallDbPerSecond * std::max (0.0, elapsedSeconds));

    // The bar jumps to a higher peak at once, otherwise falls by fall but not below the floor;
    // example: at -10 dB with 0.1 s elapsed it goes to -12 unless the new peak is higher.
    level = std::max (db, std::max (kFloorDb, level - fall));

    holdAge += std::max (0.0, elapsedSeconds);
    // A peak equal to the hold also restarts its 1.5 s.
    if (db >= hold)
    {
        hold = db;
        holdAge = 0.0;
    }
    else if (holdAge > kHoldSeconds)
    {
        // Falls from the end of the hold, never below the bar.
        const auto over = (float) std::min (holdAge - kHoldSeconds, std::max (0.0, elapsedSeconds));
        // Only the part of elapsed time past the hold's end counts: holdAge 1.6 s with 0.5 s
        // elapsed gives 0.1 s, so the hold falls 2 dB.
        hold = std::max (level, hold - kFallDbPerSecond * over);
    }
    // Latched until clearClip.
    clip = clip || clipped;
}

//==============================================================================
LevelMeter::LevelMeter (juce::String name) : label (std::move (name)) { setOpaque (false); }

void LevelMeter::update (LevelTap& tap, double elapsedSeconds)
{
    for (int c = 0; c < LevelTap::kChannels; ++c)
        sides[(size_t) c].update (tap.takePeak (c), tap.takeClip (c), elapsedSeconds);

    const auto number = [] (float db) {
        // The floor reads "-inf"; any other level shows one decimal.
        return db <= MeterBallistics::kFloorDb ? juce::String ("-inf") : juce::String (db, 1);
    };
    juce::String tip = label + " (dBFS, peak hold): L " + number (sides[0].levelDb()) + " (" + number (sides[0].holdDb())
                       + "), R " + number (sides[1].levelDb()) + " (" + number (sides[1].holdDb()) + ")";
    if (sides[0].clipMark() || sides[1].clipMark())
        tip += "; clipped (click to clear)";
    // setTooltip is called only when the text differs.
    if (tip != shownTip)
    {
        shownTip = tip;
        setTooltip (tip);
    }
    repaint();
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float labelWidth = 26.0f;
    g.setColour (kLabel);
    g.setFont (juce::Font (10.0f));
    g.drawText (label, bounds.withWidth (labelWidth), juce::Justification::centredLeft, false);

    const auto meters = bounds.withTrimmedLeft (labelWidth);
    const float gap = 2.0f;
    const float barHeight = (meters.getHeight() - gap) / 2.0f;
    const float clipWidth = 4.0f;
    // The bar leaves room for the clip box and a 1-pixel gap before it.
    const float span = meters.getWidth() - clipWidth - 1.0f;
    const auto xOf = [&] (float db) {
        // Example: -60 dB maps to the left edge, 0 dB to span, -30 dB to half the span.
        return meters.getX() + span * (db - MeterBallistics::kFloorDb) / -MeterBallistics::kFloorDb;
    };

    for (int c = 0; c < LevelTap::kChannels; ++c)
    {
        const auto& s = sides[(size_t) c];
        const juce::Rectangle<float> row (meters.getX(), meters.getY() + (float) c * (barHeight + gap), span, barHeight);
        g.setColour (kTrack);
        g.fillRect (row);

        const float x = xOf (s.levelDb());
        g.setColour (kBar);
        // Up to -6 dB in the bar colour; beyond that the rest of the bar is drawn in the hot
        // colour.
        g.fillRect (row.withRight (std::min (x, xOf (-6.0f))));
        if (x > xOf (-6.0f))
        {
            g.setColour (kHot);
            g.fillRect (row.withLeft (xOf (-6.0f)).withRight (x));
        }
        if (s.holdDb() > MeterBallistics::kFloorDb)
        {
            g.setColour (juce::Colours::white);
            // Clamped so a hold at 0 dB still starts inside the row.
            g.fillRect (juce::Rectangle<float> (std::min (xOf (s.holdDb()), row.getRight() - 1.0f), row.getY(), 1.5f,
                                                barHeight));
        }
        g.setColour (s.clipMark() ? kClip : kTrack);
        // The clip box sits 1 pixel right of the row and shows the track colour when no clip is
        // marked.
        g.fillRect (row.withX (row.getRight() + 1.0f).withWidth (clipWidth));
    }
}

void LevelMeter::mouseUp (const juce::MouseEvent&)
{
    // A click clears the clip marks of both sides.
    for (auto& s : sides)
        s.clearClip();
    repaint();
}

} // namespace mv::app
