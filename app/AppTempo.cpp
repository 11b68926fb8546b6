/*
 * Implements the app's tempo arithmetic. Source keys and typed tempos are converted to and from
 * text. Tap times become an averaged tempo, and MIDI clock pulse times become a least-squares
 * period plus a pulse-counted position. TempoState picks the tempo of the chosen source, and
 * AppPlayHead copies it with the transport into one PositionInfo per block. The trackers keep
 * their own ring buffers; TempoState's atomics are the only state shared between threads.
 */
#include "AppTempo.h"

#include <cmath>

namespace mv::app
{

// Any value outside the listed cases maps to "none", the same as TempoSource::none.
const char* tempoSourceKey (TempoSource source)
{
    switch (source)
    {
        case TempoSource::own: return "own";
        case TempoSource::jack: return "jack";
        case TempoSource::midiClock: return "midiClock";
        case TempoSource::none: break;
    }
    return "none";
}

TempoSource tempoSourceFromKey (const juce::String& key)
{
    // none is left out of the search because every key that matches nothing already returns none.
    for (auto source : { TempoSource::own, TempoSource::jack, TempoSource::midiClock })
        if (key == tempoSourceKey (source))
            return source;
    return TempoSource::none;
}

std::optional<double> parseTempo (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Only digits and at most one dot are accepted, so "-5", "1e3", "1,5" and "120.5.0" are
    // refused, while "120." passes; a lone "." converts to 0 and fails the range check.
    if (trimmed.isEmpty() || trimmed.length() > 32 || ! trimmed.containsOnly ("0123456789.")
        || trimmed.indexOfChar ('.') != trimmed.lastIndexOfChar ('.'))
        return std::nullopt;

    const double bpm = trimmed.getDoubleValue();
    if (! std::isfinite (bpm) || bpm < kMinTempo || bpm > kMaxTempo)
        return std::nullopt;
    return bpm;
}

//==============================================================================
std::optional<double> TapTempo::tap (double seconds) noexcept
{
    constexpr double kPause = 2.0;
    if (count > 0)
    {
        // The previous tap sits one slot behind count in the ring; a time that does not move
        // forward, or a gap of kPause or more, starts a new run with this tap as its first.
        const double sinceLast = seconds - taps[(size_t) ((count - 1) % kMaxTaps)];
        if (! (sinceLast > 0.0) || sinceLast >= kPause)
            count = 0;
    }

    taps[(size_t) (count % kMaxTaps)] = seconds;
    ++count;
    if (count < 2)
        return std::nullopt;

    // The span from the oldest tap kept to the newest, over the intervals between them.
    const int kept = count < kMaxTaps ? count : kMaxTaps;
    const double oldest = taps[(size_t) ((count - kept) % kMaxTaps)];
    const double interval = (seconds - oldest) / (kept - 1);
    const double bpm = 60.0 / interval;
    // An out-of-range result is clamped rather than refused.
    return bpm < kMinTempo ? kMinTempo : (bpm > kMaxTempo ? kMaxTempo : bpm);
}

//==============================================================================
void MidiClockTracker::reset() noexcept
{
    // period and bpm are kept, so the last tempo stands until a new fit produces one; the position
    // and playing flag are also left as they are.
    count = 0;
    newest = -1;
    offSide = 0;
}

double MidiClockTracker::fitPeriod() const noexcept
{
    // Least squares slope of arrival time over pulse number, with the pulse numbers centred.
    const double meanIndex = (count - 1) * 0.5;
    double meanTime = 0.0;
    for (int k = 0; k < count; ++k)
        meanTime += times[(size_t) ((newest - k + kWindow) % kWindow)];
    meanTime /= count;

    double numerator = 0.0, denominator = 0.0;
    for (int k = 0; k < count; ++k)
    {
        const double x = (count - 1 - k) - meanIndex; // pulse number, oldest first
        numerator += x * (times[(size_t) ((newest - k + kWindow) % kWindow)] - meanTime);
        denominator += x * x;
    }
    return numerator / denominator;
}

void MidiClockTracker::pulse (double seconds) noexcept
{
    // The position advances only between Start or Continue and Stop, independent of the tempo fit.
    if (playing)
        ++pulses;

    if (count > 0)
    {
        const double sinceLast = seconds - times[(size_t) newest];
        // After this reset, the pulse arriving now becomes the first of a new fit.
        if (! (sinceLast > 0.0) || sinceLast > kMaxGapSeconds)
        {
            reset();
        }
        else if (period > 0.0 && count >= kMinPulsesForTempo)
        {
            // Far off the line means more than a quarter of a pulse and more than 3 ms, which
            // ordinary jitter stays within.
            const double off = sinceLast - period;
            // At 120 BPM the period is 60 / (120 × 24) ≈ 20.8 ms, so the limit is about 5.2 ms; at
            // 300 BPM a quarter period is about 2.1 ms, so the 3 ms floor applies.
            const double limit = std::max (0.25 * period, 0.003);
            if (std::fabs (off) > limit)
            {
                const int side = off > 0.0 ? 1 : -1;
                // A run of off pulses keeps counting only while they stay on the same side; a
                // pulse on the other side restarts the run at ±1.
                offSide = (offSide * side > 0) ? offSide + side : side;
                if (offSide * side >= kOffPulsesToRelock)
                {
                    // Keep only the pulses of the new tempo: the one before the first interval
                    // off the line, those since, and the one arriving now.
                    count = kOffPulsesToRelock;
                    offSide = 0;
                }
            }
            else
            {
                offSide = 0;
            }
        }
    }

    // newest starts at −1, so the first pulse lands in slot 0.
    newest = (newest + 1) % kWindow;
    times[(size_t) newest] = seconds;
    count = count < kWindow ? count + 1 : kWindow;

    if (count >= 2)
    {
        // With only two pulses the fit is their single interval; a fitted value of 0 or less
        // leaves the previous period in place.
        const double fitted = fitPeriod();
        if (fitted > 0.0)
            period = fitted;
    }
    if (count >= kMinPulsesForTempo && period > 0.0)
    {
        // Example: a period of 1/48 s gives 60 / (1/48 × 24) = 120 BPM.
        const double found = 60.0 / (period * kPulsesPerQuarter);
        bpm = found < kMinTempo ? kMinTempo : (found > kMaxTempo ? kMaxTempo : found);
    }
}

void MidiClockTracker::start() noexcept
{
    // Start rewinds the position to zero; resume continues from the current count.
    pulses = 0;
    playing = true;
}

void MidiClockTracker::resume() noexcept { playing = true; }

void MidiClockTracker::stop() noexcept { playing = false; }

// Example: 16 sixteenths give 16 × 6 = 96 pulses, which is 4 quarter notes; negative values are
// treated as the song's start.
void MidiClockTracker::songPosition (int sixteenths) noexcept
{
    // Six pulses a sixteenth note.
    pulses = (int64_t) (sixteenths < 0 ? 0 : sixteenths) * (kPulsesPerQuarter / 4);
}

//==============================================================================
double TempoState::currentBpm() const noexcept
{
    switch (getSource())
    {
        case TempoSource::own: return ownBpm.load (std::memory_order_relaxed);
        case TempoSource::jack:
        {
            // lastJackBpm is used rather than jackBpm, so a timebase master that stops publishing
            // leaves its last tempo in force.
            const double last = lastJackBpm.load (std::memory_order_relaxed);
            return last > 0.0 ? last : kFallbackTempo;
        }
        case TempoSource::midiClock:
        {
            const double clock = clockBpm.load (std::memory_order_relaxed);
            return clock > 0.0 ? clock : kFallbackTempo;
        }
        case TempoSource::none: break;
    }
    return kFallbackTempo;
}

// Each block starts from a stopped transport at the app's own sample count. Only the jack and
// midiClock sources add a play state and position, and every source sets the tempo from
// currentBpm.
void AppPlayHead::update (int64_t samplePosition, const TransportReading* transport) noexcept
{
    PositionInfo next;
    next.setTimeInSamples (samplePosition);
    next.setIsPlaying (false);

    const auto source = state.getSource();
    if (source == TempoSource::jack)
    {
        const double bpm = transport != nullptr && transport->hasTempo ? transport->bpm : 0.0;
        // jackBpm is stored as 0 when this block brings no tempo, while lastJackBpm keeps the last
        // real one.
        state.jackBpm.store (bpm, std::memory_order_relaxed);
        if (bpm > 0.0)
            state.lastJackBpm.store (bpm, std::memory_order_relaxed);

        if (transport != nullptr)
        {
            next.setIsPlaying (transport->rolling);
            // While JACK is present, its transport frame replaces the app's sample count.
            next.setTimeInSamples (transport->frame);
            if (transport->hasTempo)
            {
                next.setPpqPosition (transport->quarterNotes);
                next.setPpqPositionOfLastBarStart (transport->barStartQuarterNotes);
                next.setTimeSignature (TimeSignature { transport->numerator, transport->denominator });
            }
        }
    }
    else if (source == TempoSource::midiClock)
    {
        next.setIsPlaying (state.clockPlaying.load (std::memory_order_relaxed));
        next.setPpqPosition (state.clockQuarterNotes.load (std::memory_order_relaxed));
    }

    next.setBpm (state.currentBpm());
    // The finished PositionInfo replaces info in a single assignment at the end; getPosition
    // returns a copy of it.
    info = next;
}

} // namespace mv::app
