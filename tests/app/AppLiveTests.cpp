// What the app adds for playing live, without a window or a device: tempo sources, the MIDI clock tracker, MIDI
// learn, the MIDI control thread's work, the bypass, the input mute per device and the state
// dialogs' names. The app itself, on JACK and under xdotool, is tested by
// test-standalone-live.sh and test-standalone-midi.sh beside this file.

#include "AllocationCounter.h"
#include "AppSettings.h"
#include "AppTempo.h"
#include "JackControl.h"
#include "LiveControls.h"
#include "PluginEditor.h"
#include "MidiControl.h"
#include "MessageLoop.h"
#include "MidiMappings.h"
#include "LiveProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

using mv::MistvaleProcessor;
using mv::MistvaleEditor;

using namespace mv::app;

namespace
{
using mv::parameterIds;

int indexOf (const char* id) { return mv::findParameter (id); }

// Feeds a clock at bpm from start for seconds, each pulse moved by jitter (uniform, +-seconds);
// calls onPulse (time, tracker) after each.
template <typename OnPulse>
double feedClock (MidiClockTracker& tracker, double bpm, double start, double seconds, double jitter, std::mt19937& rng,
                  OnPulse onPulse)
{
    std::uniform_real_distribution<double> shift (-jitter, jitter);
    const double period = 60.0 / (bpm * 24.0);
    double t = start;
    for (; t < start + seconds; t += period)
    {
        tracker.pulse (t + shift (rng));
        onPulse (t, tracker);
    }
    return t;
}
} // namespace

//==============================================================================
TEST (AppTempo, TypedTempoIsANumberFrom20To300)
{
    const std::vector<std::pair<const char*, double>> accepted { { "20", 20.0 }, { "300", 300.0 }, { " 87.5 ", 87.5 } };
    for (const auto& [text, bpm] : accepted)
    {
        const auto parsed = parseTempo (text);
        ASSERT_TRUE (parsed.has_value()) << text;
        EXPECT_DOUBLE_EQ (*parsed, bpm);
    }
    for (const char* text : { "", "19.99", "300.01", "abc", "1e2", "-90", "nan", "inf", "12.3.4", "90 bpm" })
        EXPECT_FALSE (parseTempo (text).has_value()) << text;
}

TEST (AppTempo, TapTempoAveragesTheTapsSinceTheLastPause)
{
    TapTempo taps;
    EXPECT_FALSE (taps.tap (10.0).has_value());
    EXPECT_NEAR (*taps.tap (10.5), 120.0, 1e-9);
    // Uneven taps average out: intervals 0.48 and 0.52 make 0.5 s.
    EXPECT_NEAR (*taps.tap (10.98), 60.0 / 0.49, 1e-9);
    EXPECT_NEAR (*taps.tap (11.5), 120.0, 1e-9);

    // A pause of two seconds starts over.
    EXPECT_FALSE (taps.tap (14.0).has_value());
    EXPECT_NEAR (*taps.tap (14.75), 80.0, 1e-9);

    // The last eight taps count: a new tempo replaces the old one within them.
    for (int i = 1; i <= 8; ++i)
        taps.tap (14.75 + i * 0.4);
    EXPECT_NEAR (*taps.tap (14.75 + 9 * 0.4), 150.0, 1e-6);

    // Taps too far apart or too close are held to 20-300 BPM.
    TapTempo fast;
    fast.tap (1.0);
    EXPECT_DOUBLE_EQ (*fast.tap (1.1), mv::kMaxTempo);
}

// Each tap's tempo is the average interval over the last eight taps (seven intervals), so a new
// tempo replaces the old one a tap at a time; a pause of two seconds or more starts over.
TEST (AppTempo, TapTempoAveragesOverTheLastEightTaps)
{
    TapTempo taps;
    double t = 100.0;
    EXPECT_FALSE (taps.tap (t).has_value());
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (*taps.tap (t += 0.5), 120.0, 1e-9);

    // Taps 0.4 s apart: each takes the place of a 0.5 s interval among the seven.
    for (const double span : { 3.4, 3.3, 3.2, 3.1, 3.0, 2.9, 2.8, 2.8 })
        EXPECT_NEAR (*taps.tap (t += 0.4), 60.0 * 7.0 / span, 1e-9) << "span " << span;

    // Under two seconds is still a tap; two seconds is a pause.
    TapTempo slow;
    slow.tap (10.0);
    EXPECT_NEAR (*slow.tap (11.75), 60.0 / 1.75, 1e-9);
    EXPECT_FALSE (slow.tap (13.75).has_value());
    EXPECT_NEAR (*slow.tap (14.25), 120.0, 1e-9);
}

TEST (AppTempo, SourcesAndTheirFallbacks)
{
    TempoState state;
    EXPECT_EQ (state.currentBpm(), 120.0);

    state.ownBpm = 87.0;
    state.source = (int) TempoSource::own;
    EXPECT_EQ (state.currentBpm(), 87.0);

    // A source that has given no tempo yet leaves 120; one that stops keeps its last tempo.
    state.source = (int) TempoSource::midiClock;
    EXPECT_EQ (state.currentBpm(), 120.0);
    state.clockBpm = 100.0;
    EXPECT_EQ (state.currentBpm(), 100.0);

    state.source = (int) TempoSource::jack;
    AppPlayHead playHead (state);
    playHead.update (0, nullptr);
    EXPECT_EQ (*playHead.getPosition()->getBpm(), 120.0);

    TransportReading reading;
    reading.rolling = true;
    reading.frame = 4800;
    reading.hasTempo = true;
    reading.bpm = 90.0;
    reading.quarterNotes = 6.5;
    reading.barStartQuarterNotes = 4.0;
    playHead.update (0, &reading);
    auto position = *playHead.getPosition();
    EXPECT_EQ (*position.getBpm(), 90.0);
    EXPECT_TRUE (position.getIsPlaying());
    EXPECT_EQ (*position.getTimeInSamples(), 4800);
    EXPECT_EQ (*position.getPpqPosition(), 6.5);
    EXPECT_EQ (*position.getPpqPositionOfLastBarStart(), 4.0);

    // The timebase master goes away: the last tempo stands, and the transport reads stopped.
    playHead.update (9600, nullptr);
    position = *playHead.getPosition();
    EXPECT_EQ (*position.getBpm(), 90.0);
    EXPECT_FALSE (position.getIsPlaying());
    EXPECT_EQ (state.jackBpm.load(), 0.0);

    for (const auto source : { TempoSource::none, TempoSource::own, TempoSource::jack, TempoSource::midiClock })
        EXPECT_EQ (tempoSourceFromKey (tempoSourceKey (source)), source);
    EXPECT_EQ (tempoSourceFromKey ("<script>"), TempoSource::none);
}

// JACK counts tempo and position in beats of the meter's note value; the processor in quarter notes.
TEST (JackTransport, TempoAndPositionInQuarterNotesWhateverTheMeter)
{
    struct Case
    {
        const char* meter;
        float beatsPerBar, beatType;
        double beatsPerMinute;
        int32_t bar, beat;
        double tick; // of 1920 a beat
        double bpm, quarterNotes, barStart;
    };
    for (const auto& c : {
             Case { "4/4", 4.0f, 4.0f, 120.0, 3, 2, 960.0, 120.0, 9.5, 8.0 },
             Case { "6/8", 6.0f, 8.0f, 120.0, 3, 4, 960.0, 60.0, 7.75, 6.0 },
             Case { "3/2", 3.0f, 2.0f, 60.0, 2, 3, 0.0, 120.0, 10.0, 6.0 },
             Case { "7/16", 7.0f, 16.0f, 280.0, 1, 1, 0.0, 70.0, 0.0, 0.0 },
             Case { "4/4 faster than the app takes", 4.0f, 4.0f, 400.0, 1, 1, 0.0, mv::kMaxTempo, 0.0, 0.0 },
             Case { "6/8 slower than the app takes", 6.0f, 8.0f, 30.0, 1, 1, 0.0, mv::kMinTempo, 0.0, 0.0 },
         })
    {
        SCOPED_TRACE (c.meter);
        jack_position_t position {};
        position.valid = JackPositionBBT;
        position.frame = 96000;
        position.beats_per_bar = c.beatsPerBar;
        position.beat_type = c.beatType;
        position.beats_per_minute = c.beatsPerMinute;
        position.ticks_per_beat = 1920.0;
        position.bar = c.bar;
        position.beat = c.beat;
        position.tick = (int32_t) c.tick;

        const auto reading = transportReadingOf (JackTransportRolling, position);
        EXPECT_TRUE (reading.rolling);
        EXPECT_EQ (reading.frame, 96000);
        ASSERT_TRUE (reading.hasTempo);
        EXPECT_DOUBLE_EQ (reading.bpm, c.bpm);
        EXPECT_DOUBLE_EQ (reading.quarterNotes, c.quarterNotes);
        EXPECT_DOUBLE_EQ (reading.barStartQuarterNotes, c.barStart);
        EXPECT_EQ (reading.numerator, (int) c.beatsPerBar);
        EXPECT_EQ (reading.denominator, (int) c.beatType);
    }

    // Without a bar, beat and tick from a timebase master there is no tempo, only the transport.
    jack_position_t unset {};
    unset.frame = 480;
    auto reading = transportReadingOf (JackTransportStopped, unset);
    EXPECT_FALSE (reading.rolling);
    EXPECT_FALSE (reading.hasTempo);
    EXPECT_EQ (reading.frame, 480);

    jack_position_t broken {};
    broken.valid = JackPositionBBT;
    broken.beats_per_bar = 4.0f;
    broken.beats_per_minute = 120.0;
    broken.ticks_per_beat = 1920.0;
    broken.bar = 1;
    broken.beat = 1;
    EXPECT_FALSE (transportReadingOf (JackTransportRolling, broken).hasTempo); // no beat type
}

//==============================================================================
// The clock's accuracy, as the closing note reports it: the steady error under +-1 ms of jitter
// (what a USB MIDI interface and an ALSA driver add), and how long a change of tempo takes to
// settle within 0.5 %.
TEST (MidiClock, SteadyUnderJitterAndFollowsChangesWithinTwoBeats)
{
    // The error allowed once settled grows with the jitter: 0.2 % for +-1 ms, 0.4 % for +-2 ms.
    struct Case
    {
        double from, to, jitter;
    };
    for (const auto& c : { Case { 100.0, 140.0, 0.001 }, Case { 140.0, 90.0, 0.001 }, Case { 120.0, 123.0, 0.001 },
                           Case { 60.0, 180.0, 0.002 }, Case { 100.0, 100.0, 0.0 } })
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to) + " BPM, jitter "
                      + juce::String (c.jitter * 1000.0) + " ms");
        std::mt19937 rng (42);
        MidiClockTracker tracker;

        // Locked at the first tempo: after two beats, within 0.2 % for the next eight.
        const double lockedAt = feedClock (tracker, c.from, 0.0, 120.0 / c.from, c.jitter, rng, [] (double, auto&) {});
        double worstSteady = 0.0;
        const double changedAt = feedClock (tracker, c.from, lockedAt, 480.0 / c.from, c.jitter, rng,
                                            [&] (double, const MidiClockTracker& t) {
                                                worstSteady = std::max (worstSteady,
                                                                        std::fabs (t.tempo() - c.from) / c.from);
                                            });
        const double allowed = std::max (0.002, 2.0 * c.jitter);
        EXPECT_LT (worstSteady, allowed);

        // The new tempo: settled (within 0.5 % from then on) inside two beats of it.
        double settledAt = -1.0, worstAfter = 0.0;
        feedClock (tracker, c.to, changedAt, 600.0 / c.to, c.jitter, rng, [&] (double t, const MidiClockTracker& tr) {
            const double error = std::fabs (tr.tempo() - c.to) / c.to;
            if (error > 0.005)
                settledAt = -1.0;
            else if (settledAt < 0.0)
                settledAt = t;
            if (t > changedAt + 120.0 / c.to)
                worstAfter = std::max (worstAfter, error);
        });
        ASSERT_GE (settledAt, 0.0);
        const double beatsToSettle = (settledAt - changedAt) * c.to / 60.0;
        EXPECT_LE (beatsToSettle, 2.0);
        EXPECT_LT (worstAfter, allowed);
        std::cout << "[ clock    ] " << c.from << " -> " << c.to << " BPM, jitter +-" << c.jitter * 1000.0
                  << " ms: steady error " << worstSteady * 100.0 << " %, settled within 0.5 % after " << beatsToSettle
                  << " beats (" << (settledAt - changedAt) * 1000.0 << " ms), error after two beats "
                  << worstAfter * 100.0 << " %\n";
    }
}

TEST (MidiClock, TransportAndPosition)
{
    MidiClockTracker tracker;
    EXPECT_EQ (tracker.tempo(), 0.0);
    EXPECT_FALSE (tracker.isPlaying());

    tracker.start();
    for (int i = 0; i < 48; ++i)
        tracker.pulse (i * 0.025);
    EXPECT_TRUE (tracker.isPlaying());
    EXPECT_DOUBLE_EQ (tracker.quarterNotes(), 2.0);
    EXPECT_NEAR (tracker.tempo(), 100.0, 1e-6);

    // Stopped, pulses go on (as most sequencers send them) but the position stays.
    tracker.stop();
    for (int i = 48; i < 72; ++i)
        tracker.pulse (i * 0.025);
    EXPECT_FALSE (tracker.isPlaying());
    EXPECT_DOUBLE_EQ (tracker.quarterNotes(), 2.0);

    tracker.resume();
    tracker.pulse (72 * 0.025);
    EXPECT_DOUBLE_EQ (tracker.quarterNotes(), 2.0 + 1.0 / 24.0);

    // Song position pointer: in sixteenths; Start returns to 0.
    tracker.songPosition (10);
    EXPECT_DOUBLE_EQ (tracker.quarterNotes(), 2.5);
    tracker.start();
    EXPECT_DOUBLE_EQ (tracker.quarterNotes(), 0.0);

    // A pause longer than a quarter second starts a new fit, keeping the last tempo until then.
    tracker.pulse (10.0);
    EXPECT_NEAR (tracker.tempo(), 100.0, 1e-6);
    for (int i = 1; i < 12; ++i)
        tracker.pulse (10.0 + i * 60.0 / (24 * 150.0));
    EXPECT_NEAR (tracker.tempo(), 150.0, 1e-6);

    // Pulses out of order, or absurdly fast or slow, never leave the range.
    for (double t : { 20.0, 19.0, 19.0001, 19.0002, 19.0003, 19.0004, 19.0005, 19.0006 })
        tracker.pulse (t);
    EXPECT_GE (tracker.tempo(), mv::kMinTempo);
    EXPECT_LE (tracker.tempo(), mv::kMaxTempo);
}

// After a pause in the clock the tempo comes from the pulses after it alone; until there are
// enough of them for a tempo, the one before the pause stands.
TEST (MidiClock, AfterAPauseTheTempoComesFromTheNewPulsesAlone)
{
    struct Case
    {
        double before, pause, after;
    };
    for (const auto& c : { Case { 100.0, 0.3, 150.0 }, Case { 150.0, 1.0, 100.0 }, Case { 120.0, 1.0, 121.0 },
                           Case { 90.0, 10.0, 90.5 }, Case { 60.0, 0.26, 200.0 } })
    {
        SCOPED_TRACE (juce::String (c.before) + " BPM, a pause of " + juce::String (c.pause) + " s, then "
                      + juce::String (c.after) + " BPM");
        MidiClockTracker tracker;
        double t = 0.0;
        for (int i = 0; i < 96; ++i, t += 60.0 / (24.0 * c.before))
            tracker.pulse (t);
        ASSERT_NEAR (tracker.tempo(), c.before, 1e-6);

        t += c.pause - 60.0 / (24.0 * c.before);
        for (int i = 0; i < 24; ++i, t += 60.0 / (24.0 * c.after))
        {
            tracker.pulse (t);
            EXPECT_NEAR (tracker.tempo(), i < 5 ? c.before : c.after, 1e-6) << "pulse " << i + 1 << " after the pause";
        }
    }
}

// A change of tempo too large for jitter restarts the fit: the new tempo is found within a quarter
// of a beat (six pulses) and held from then on.
TEST (MidiClock, ALargeChangeOfTempoIsFollowedWithinAQuarterBeat)
{
    struct Case
    {
        double from, to;
    };
    for (const auto& c : { Case { 100.0, 140.0 }, Case { 140.0, 90.0 }, Case { 60.0, 180.0 }, Case { 180.0, 60.0 },
                           Case { 120.0, 300.0 }, Case { 120.0, 90.0 } })
    {
        SCOPED_TRACE (juce::String (c.from) + " to " + juce::String (c.to) + " BPM");
        MidiClockTracker tracker;
        double t = 0.0;
        for (int i = 0; i < 96; ++i, t += 60.0 / (24.0 * c.from))
            tracker.pulse (t);
        t += 60.0 / (24.0 * c.to) - 60.0 / (24.0 * c.from);
        for (int i = 1; i <= 48; ++i, t += 60.0 / (24.0 * c.to))
        {
            tracker.pulse (t);
            if (i >= 6)
            {
                EXPECT_NEAR (tracker.tempo(), c.to, c.to * 1e-4) << "pulse " << i << " of the new tempo";
            }
        }
    }
}

//==============================================================================
namespace
{
struct Learner
{
    MidiMappings table { mv::kNumParameters };
    std::vector<MidiAction> actions;
    double now = 0.0;

    bool send (std::initializer_list<int> bytes)
    {
        std::array<uint8_t, 3> data {};
        int n = 0;
        for (int b : bytes)
            data[(size_t) n++] = (uint8_t) b;
        now += 0.001;
        return table.handle (data.data(), n, now, actions);
    }
};
} // namespace

TEST (MidiLearn, ControllersMoveTheirParameters)
{
    Learner l;
    const int mix = indexOf ("mix"), feedback = indexOf ("delayFb");

    // Nothing is mapped: controllers do nothing.
    l.send ({ 0xB0, 74, 100 });
    EXPECT_TRUE (l.actions.empty());

    // A controller above 63 is learned at once, and sets the parameter.
    l.table.learn ({ mix, FreezeAction::none });
    EXPECT_TRUE (l.send ({ 0xB0, 74, 127 }));
    EXPECT_FALSE (l.table.isLearning());
    ASSERT_EQ (l.actions.size(), 1u);
    EXPECT_EQ (l.actions[0].parameter, mix);
    EXPECT_FLOAT_EQ (l.actions[0].value, 1.0f);

    l.actions.clear();
    l.send ({ 0xB0, 74, 0 });
    l.send ({ 0xB1, 74, 64 }); // another channel
    l.send ({ 0x90, 74, 64 }); // a note with the same number
    ASSERT_EQ (l.actions.size(), 1u);
    EXPECT_FLOAT_EQ (l.actions[0].value, 0.0f);

    // A 14-bit pair: the coarse half waits for the fine half, then both make one mapping.
    l.table.learn ({ feedback, FreezeAction::none });
    EXPECT_FALSE (l.send ({ 0xB0, 7, 64 }));
    EXPECT_TRUE (l.table.isLearning());
    EXPECT_TRUE (l.send ({ 0xB0, 39, 0 }));
    ASSERT_NE (l.table.forParameter (feedback), nullptr);
    EXPECT_EQ (l.table.forParameter (feedback)->kind, MidiSourceKind::cc14);
    EXPECT_EQ (l.table.forParameter (feedback)->number, 7);

    l.actions.clear();
    l.send ({ 0xB0, 7, 32 });
    l.send ({ 0xB0, 39, 64 });
    ASSERT_EQ (l.actions.size(), 2u);
    EXPECT_FLOAT_EQ (l.actions[0].value, 32.0f * 128.0f / 16383.0f); // coarse alone: fine half at 0
    EXPECT_FLOAT_EQ (l.actions[1].value, (32.0f * 128.0f + 64.0f) / 16383.0f);

    // A low controller alone becomes a 7-bit mapping once the pair's moment has passed.
    l.table.learn ({ indexOf ("spray"), FreezeAction::none });
    l.send ({ 0xB0, 1, 10 });
    l.send ({ 0xB0, 1, 20 });
    EXPECT_TRUE (l.table.isLearning());
    l.actions.clear();
    EXPECT_TRUE (l.table.finishLearnIfDue (l.now + MidiMappings::kPairSeconds, l.actions));
    EXPECT_EQ (l.table.forParameter (indexOf ("spray"))->kind, MidiSourceKind::cc);
    ASSERT_EQ (l.actions.size(), 1u);
    EXPECT_FLOAT_EQ (l.actions[0].value, 20.0f / 127.0f);

    // Learning a controller already in use moves it; learning a parameter again replaces its controller.
    l.table.learn ({ indexOf ("revMix"), FreezeAction::none });
    l.send ({ 0xB0, 74, 5 });
    EXPECT_EQ (l.table.forParameter (mix), nullptr);
    l.table.learn ({ indexOf ("revMix"), FreezeAction::none });
    l.send ({ 0xB0, 75, 5 });
    EXPECT_EQ (l.table.forParameter (indexOf ("revMix"))->number, 75);
    // The fine half of the pair is taken as well: controller 39 is no longer free for another.
    l.table.learn ({ indexOf ("revSize"), FreezeAction::none });
    l.send ({ 0xB0, 39, 5 });
    l.table.finishLearnIfDue (l.now + 1.0, l.actions);
    EXPECT_EQ (l.table.forParameter (feedback), nullptr);

    // Channel mode messages (120-127) are never learned; neither are notes for a parameter.
    l.table.learn ({ mix, FreezeAction::none });
    EXPECT_FALSE (l.send ({ 0xB0, 123, 0 }));
    EXPECT_FALSE (l.send ({ 0x90, 60, 100 }));
    EXPECT_TRUE (l.table.isLearning());
    l.table.cancelLearn();

    l.table.forgetParameter (indexOf ("revMix"));
    EXPECT_EQ (l.table.forParameter (indexOf ("revMix")), nullptr);
    l.table.clear();
    EXPECT_TRUE (l.table.all().empty());
}

TEST (MidiLearn, FreezeSwitchesActOncePerPressOrRelease)
{
    Learner l;
    l.table.learn ({ -1, FreezeAction::toggleTime });
    EXPECT_TRUE (l.send ({ 0x99, 36, 100 })); // the learning press does nothing
    EXPECT_TRUE (l.actions.empty());
    l.send ({ 0x89, 36, 0 });
    l.table.learn ({ -1, FreezeAction::holdSpectral });
    EXPECT_TRUE (l.send ({ 0xB0, 64, 127 })); // a sustain pedal
    l.send ({ 0xB0, 64, 0 });
    l.actions.clear();

    using T = MidiAction::Type;
    struct Step
    {
        std::vector<int> message;
        std::vector<std::pair<T, FreezeAction>> expected;
    };
    const std::vector<Step> steps {
        { { 0x99, 36, 90 }, { { T::freezePress, FreezeAction::toggleTime } } },
        { { 0x99, 36, 90 }, {} },                                                // still down: no second press
        { { 0x99, 36, 0 }, { { T::freezeRelease, FreezeAction::toggleTime } } }, // note on at 0 is a release
        { { 0xB0, 64, 127 }, { { T::freezePress, FreezeAction::holdSpectral } } },
        { { 0xB0, 64, 100 }, {} }, // a continuous pedal's wobble above the middle
        { { 0xB0, 64, 10 }, { { T::freezeRelease, FreezeAction::holdSpectral } } },
        { { 0x98, 36, 90 }, {} }, // another channel
        // A controller is down from 64 up: 63 is up, 64 itself down.
        { { 0xB0, 64, 63 }, {} },
        { { 0xB0, 64, 64 }, { { T::freezePress, FreezeAction::holdSpectral } } },
        { { 0xB0, 64, 63 }, { { T::freezeRelease, FreezeAction::holdSpectral } } },
        // A note off, whatever its velocity, is a release.
        { { 0x99, 36, 1 }, { { T::freezePress, FreezeAction::toggleTime } } },
        { { 0x89, 36, 64 }, { { T::freezeRelease, FreezeAction::toggleTime } } },
    };
    for (const auto& step : steps)
    {
        l.actions.clear();
        l.send ({ step.message[0], step.message[1], step.message[2] });
        ASSERT_EQ (l.actions.size(), step.expected.size())
            << std::hex << step.message[0] << " " << std::dec << step.message[1] << " " << step.message[2];
        for (size_t i = 0; i < step.expected.size(); ++i)
        {
            EXPECT_EQ (l.actions[i].type, step.expected[i].first);
            EXPECT_EQ (l.actions[i].freeze, step.expected[i].second);
        }
    }

    l.table.forgetFreeze();
    EXPECT_TRUE (l.table.all().empty());
}

// The app's switches (bypass, record, panic) learn a note or a controller, act once per press and
// never on a release; they share the controllers with the parameters and freeze switches, one
// target each; the table keeps them.
TEST (MidiLearn, AppSwitchesActOncePerPressAndRoundTrip)
{
    Learner l;
    const auto learnSwitch = [&l] (AppSwitch appSwitch) {
        LearnTarget target;
        target.appSwitch = appSwitch;
        l.table.learn (target);
        EXPECT_TRUE (l.table.isLearning());
    };
    learnSwitch (AppSwitch::record);
    EXPECT_TRUE (l.send ({ 0x99, 40, 100 })); // a pad
    l.send ({ 0x89, 40, 0 });
    learnSwitch (AppSwitch::bypass);
    EXPECT_TRUE (l.send ({ 0xB0, 80, 127 })); // a footswitch
    l.send ({ 0xB0, 80, 0 });
    learnSwitch (AppSwitch::panic);
    EXPECT_TRUE (l.send ({ 0x99, 41, 100 }));
    l.send ({ 0x89, 41, 0 });
    l.table.learn ({ indexOf ("mix"), FreezeAction::none });
    l.send ({ 0xB0, 74, 100 });
    EXPECT_TRUE (l.actions.size() == 1 && l.actions[0].type == MidiAction::Type::setValue); // only the mix's learn
    ASSERT_EQ (l.table.all().size(), 4u);

    struct Step
    {
        std::vector<int> message;
        AppSwitch pressed; // none: nothing happens
    };
    const std::vector<Step> steps {
        { { 0x99, 40, 90 }, AppSwitch::record },  { { 0x99, 40, 90 }, AppSwitch::none }, // still down
        { { 0x89, 40, 0 }, AppSwitch::none },                                            // a release does nothing
        { { 0x99, 40, 90 }, AppSwitch::record },  { { 0x99, 40, 0 }, AppSwitch::none },
        { { 0xB0, 80, 127 }, AppSwitch::bypass }, { { 0xB0, 80, 100 }, AppSwitch::none },
        { { 0xB0, 80, 0 }, AppSwitch::none },     { { 0xB0, 80, 64 }, AppSwitch::bypass },
        { { 0x99, 41, 1 }, AppSwitch::panic },    { { 0x98, 41, 100 }, AppSwitch::none }, // another channel
    };
    for (const auto& step : steps)
    {
        l.actions.clear();
        l.send ({ step.message[0], step.message[1], step.message[2] });
        SCOPED_TRACE (juce::String::toHexString (step.message[0]) + " " + juce::String (step.message[1]) + " "
                      + juce::String (step.message[2]));
        if (step.pressed == AppSwitch::none)
        {
            EXPECT_TRUE (l.actions.empty());
            continue;
        }
        ASSERT_EQ (l.actions.size(), 1u);
        EXPECT_EQ (l.actions[0].type, MidiAction::Type::switchPress);
        EXPECT_EQ (l.actions[0].appSwitch, step.pressed);
        EXPECT_EQ (l.actions[0].freeze, FreezeAction::none);
    }

    // Learning another source for a switch replaces its mapping; a source taken by a switch is free
    // for a parameter again once the parameter learns it.
    learnSwitch (AppSwitch::record);
    l.send ({ 0x99, 42, 100 });
    ASSERT_NE (l.table.forSwitch (AppSwitch::record), nullptr);
    EXPECT_EQ (l.table.forSwitch (AppSwitch::record)->number, 42);
    l.table.learn ({ indexOf ("spray"), FreezeAction::none });
    l.send ({ 0xB0, 80, 100 });
    EXPECT_EQ (l.table.forSwitch (AppSwitch::bypass), nullptr);
    EXPECT_NE (l.table.forParameter (indexOf ("spray")), nullptr);

    const auto ids = parameterIds();
    const auto text = l.table.toText (ids);
    EXPECT_TRUE (text.contains ("note/10/42/switch:record")) << text;
    EXPECT_TRUE (text.contains ("note/10/41/switch:panic")) << text;
    MidiMappings again (mv::kNumParameters);
    again.fromText (text, ids);
    EXPECT_EQ (again.toText (ids), text);

    // What the app never writes is left out: an unknown switch, a switch on a 14-bit pair.
    again.fromText ("note/1/40/switch:explode cc14/1/7/switch:record cc/1/80/switch: note/1/40/switch:bypass", ids);
    ASSERT_EQ (again.all().size(), 1u);
    EXPECT_EQ (again.all()[0].appSwitch, AppSwitch::bypass);

    l.table.forgetSwitch (AppSwitch::record);
    EXPECT_EQ (l.table.forSwitch (AppSwitch::record), nullptr);
    EXPECT_NE (l.table.forSwitch (AppSwitch::panic), nullptr);
}

// A 14-bit pair is learned whichever half comes first, and its value is coarse x 128 + fine, at the
// learn and after it; a new coarse value on its own starts its fine half at 0.
TEST (MidiLearn, FourteenBitPairsFromEitherHalf)
{
    using Message = std::array<int, 3>;
    struct Case
    {
        const char* what;
        std::vector<Message> learn;
    };
    const int feedback = indexOf ("delayFb");
    for (const auto& c : { Case { "coarse first", { { 0xB3, 7, 64 }, { 0xB3, 39, 5 } } },
                           Case { "fine first", { { 0xB3, 39, 5 }, { 0xB3, 7, 64 } } },
                           Case { "the coarse half moved on before the fine came",
                                  { { 0xB3, 7, 10 }, { 0xB3, 7, 64 }, { 0xB3, 39, 5 } } } })
    {
        SCOPED_TRACE (c.what);
        Learner l;
        l.table.learn ({ feedback, FreezeAction::none });
        bool learned = false;
        for (const auto& m : c.learn)
            learned = l.send ({ m[0], m[1], m[2] });
        ASSERT_TRUE (learned);
        const auto* mapping = l.table.forParameter (feedback);
        ASSERT_NE (mapping, nullptr);
        EXPECT_EQ (mapping->kind, MidiSourceKind::cc14);
        EXPECT_EQ (mapping->channel, 3);
        EXPECT_EQ (mapping->number, 7);
        ASSERT_EQ (l.actions.size(), 1u);
        EXPECT_EQ (l.actions[0].value, (float) (64 * 128 + 5) / 16383.0f);

        struct Step
        {
            Message message;
            int value; // of 16383
        };
        for (const auto& step :
             { Step { { 0xB3, 7, 10 }, 10 * 128 }, Step { { 0xB3, 39, 100 }, 10 * 128 + 100 },
               Step { { 0xB3, 7, 11 }, 11 * 128 }, Step { { 0xB3, 39, 127 }, 11 * 128 + 127 },
               Step { { 0xB3, 7, 127 }, 127 * 128 }, Step { { 0xB3, 39, 127 }, 16383 }, Step { { 0xB3, 7, 0 }, 0 } })
        {
            l.actions.clear();
            l.send ({ step.message[0], step.message[1], step.message[2] });
            ASSERT_EQ (l.actions.size(), 1u);
            EXPECT_EQ (l.actions[0].parameter, feedback);
            EXPECT_EQ (l.actions[0].value, (float) step.value / 16383.0f)
                << "controller " << step.message[1] << " at " << step.message[2];
        }
        EXPECT_EQ (l.actions[0].value, 0.0f);
    }
}

// Controllers 0-119 can be learned, for a parameter or as a switch; 120-127 are channel mode
// messages (all sound off, reset, local control, all notes off...), never taken.
TEST (MidiLearn, TheHighestControllerIs119)
{
    struct Case
    {
        int controller;
        bool learned;
    };
    for (const auto target :
         { LearnTarget { indexOf ("mix"), FreezeAction::none }, LearnTarget { -1, FreezeAction::holdTime } })
        for (const auto& c :
             { Case { 119, true }, Case { 120, false }, Case { 121, false }, Case { 123, false }, Case { 127, false } })
        {
            SCOPED_TRACE ("controller " + juce::String (c.controller)
                          + (target.parameter >= 0 ? " for mix" : " as a switch"));
            Learner l;
            l.table.learn (target);
            EXPECT_EQ (l.send ({ 0xB0, c.controller, 127 }), c.learned);
            EXPECT_EQ (l.table.isLearning(), ! c.learned);
            EXPECT_EQ (l.table.all().size(), c.learned ? 1u : 0u);
            if (c.learned)
            {
                EXPECT_EQ (l.table.all()[0].number, c.controller);
            }
        }

    MidiMappings table (mv::kNumParameters);
    table.fromText ("cc/1/119/mix", parameterIds());
    EXPECT_EQ (table.all().size(), 1u);
}

TEST (MidiLearn, TheTableRoundTripsAndRefusesWhatItDidNotWrite)
{
    const auto ids = parameterIds();
    MidiMappings table (mv::kNumParameters);
    table.fromText ("cc/1/74/mix cc14/16/7/delayFb note/10/36/freeze:toggleTime cc/2/64/freeze:holdSpectral", ids);
    ASSERT_EQ (table.all().size(), 4u);
    EXPECT_EQ (table.toText (ids),
               "cc/1/74/mix cc14/16/7/delayFb note/10/36/freeze:toggleTime cc/2/64/freeze:holdSpectral");

    struct Case
    {
        const char* text;
        size_t kept;
    };
    const std::vector<Case> cases {
        { "", 0 },
        { "cc/0/74/mix cc/17/74/mix cc/1/120/mix cc/1/-1/mix cc/1/7a/mix", 0 },  // channels and numbers out of range
        { "cc14/1/32/mix note/1/36/mix cc/1/74/nosuch cc/1/74/freeze:melt", 0 }, // no such pair, target or action
        { "cc14/1/7/freeze:holdTime xx/1/1/mix cc/1/74 cc/1/74/mix/extra", 0 },
        { "cc/1/74/mix cc/1/74/spray", 1 }, // one controller, one parameter: the later wins
        { "cc/1/1/mix cc/1/2/mix", 1 },     // one parameter, one controller
        { "  cc/1/74/mix    cc/1/75/spray ", 2 },
    };
    for (const auto& c : cases)
    {
        table.fromText (c.text, ids);
        EXPECT_EQ (table.all().size(), c.kept) << c.text;
    }

    // A file may claim any number of entries: at most 64 are read, and a text far longer is refused.
    juce::StringArray many;
    for (int ch = 1; ch <= 16; ++ch)
        for (int cc = 0; cc < 10; ++cc)
            many.add ("cc/" + juce::String (ch) + "/" + juce::String (cc + 70) + "/" + ids[cc]);
    table.fromText (many.joinIntoString (" "), ids);
    EXPECT_LE (table.all().size(), (size_t) MidiMappings::kMaxMappings);
    table.fromText (juce::String::repeatedString ("cc/1/74/mix ", 10000), ids);
    EXPECT_TRUE (table.all().empty());
}

// The right-click menu finds a control's parameter by the control's ID: every parameter's control
// must carry it, and a click on a control's inner parts (a slider's text box, a box's label) too.
TEST (MidiLearn, EveryParameterHasAControlThatCarriesItsId)
{
    MistvaleProcessor processor;
    MistvaleEditor editor (processor);
    const auto ids = parameterIds();

    std::set<int> found;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        if (const int index = ids.indexOf (c.getComponentID()); index >= 0)
        {
            EXPECT_TRUE (found.insert (index).second) << "two controls carry " << ids[index];
            for (auto* child : c.getChildren())
                EXPECT_EQ (LearnOverlay::parameterAt (child, ids), index);
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (editor);
    EXPECT_EQ ((int) found.size(), ids.size());
    EXPECT_EQ (LearnOverlay::parameterAt (&editor.presetBox, ids), -1);
    EXPECT_EQ (LearnOverlay::parameterAt (&editor.mixKnob->label, ids), -1);
}

//==============================================================================
TEST (MidiControl, ControllersAndSwitchesMoveTheProcessorAsAHostWould)
{
    MistvaleProcessor processor;
    TempoState tempo;
    MidiControl control (tempo, parameterIds());
    control.setProcessor (&processor);

    struct Listener : juce::AudioProcessorListener
    {
        int changes = 0, gestureBegins = 0, gestureEnds = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestureBegins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestureEnds; }
    } host;
    processor.addListener (&host);

    const uint8_t learnMix[] { 0xB0, 74, 10 };
    control.learn ({ indexOf ("mix"), FreezeAction::none });
    control.receiveFromJack (learnMix, 3, 0.0);
    control.processPending();
    EXPECT_TRUE (control.takeCompletedLearn());
    EXPECT_FALSE (control.takeCompletedLearn());
    // The parameter keeps its own step of 0.001.
    EXPECT_NEAR (mvtest::getParameter (processor, "mix"), 10.0f / 127.0f, 0.0006);

    // A burst moves the parameter once, to where it ended, inside one gesture.
    const int changesBefore = host.changes;
    for (int v = 0; v <= 127; ++v)
    {
        const uint8_t move[] { 0xB0, 74, (uint8_t) v };
        control.receiveFromJack (move, 3, 0.01);
    }
    control.processPending();
    EXPECT_EQ (host.changes - changesBefore, 1);
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 1.0f);
    EXPECT_EQ (host.gestureBegins, 1);
    EXPECT_EQ (host.gestureEnds, 0);
    juce::Thread::sleep (300);
    control.processPending();
    EXPECT_EQ (host.gestureEnds, 1);

    // Freeze switches: a toggle flips Off and Time, a hold engages Spectral while down.
    control.learn ({ -1, FreezeAction::toggleTime });
    const uint8_t noteOn[] { 0x90, 36, 100 }, noteOff[] { 0x80, 36, 0 };
    control.receiveFromJack (noteOn, 3, 0.0);
    control.receiveFromJack (noteOff, 3, 0.0);
    control.processPending();
    control.learn ({ -1, FreezeAction::holdSpectral });
    const uint8_t pedalDown[] { 0xB0, 64, 127 }, pedalUp[] { 0xB0, 64, 0 };
    control.receiveFromJack (pedalDown, 3, 0.0);
    control.receiveFromJack (pedalUp, 3, 0.0);
    control.processPending();

    const auto freeze = [&] { return (int) mvtest::getParameter (processor, "freezeMode"); };
    const std::vector<std::pair<const uint8_t*, int>> steps { { noteOn, 1 },    { noteOff, 1 },   { noteOn, 0 },
                                                              { noteOff, 0 },   { pedalDown, 2 }, { pedalUp, 0 },
                                                              { pedalDown, 2 }, { noteOn, 0 },    { pedalUp, 0 } };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        control.receiveFromJack (steps[i].first, 3, 0.0);
        control.processPending();
        EXPECT_EQ (freeze(), steps[i].second) << "step " << i;
    }

    // Without a processor (while the app makes a new one) nothing moves and nothing breaks.
    control.setProcessor (nullptr);
    const uint8_t zero[] { 0xB0, 74, 0 };
    control.receiveFromJack (zero, 3, 0.0);
    control.processPending();
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 1.0f);

    // Short and long messages are not taken.
    control.setProcessor (&processor);
    const uint8_t sysex[] { 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 };
    control.receiveFromJack (sysex, sizeof (sysex), 0.0);
    control.receiveFromJack (zero, 0, 0.0);
    control.processPending();
    EXPECT_FLOAT_EQ (mvtest::getParameter (processor, "mix"), 1.0f);
    processor.removeListener (&host);
}

TEST (MidiControl, TheClockOfTheChosenInputSetsTheTempo)
{
    TempoState tempo;
    MidiControl control (tempo, parameterIds());
    control.setClockInput (kJackMidiInputId);

    const uint8_t start[] { 0xFA }, clock[] { 0xF8 }, stop[] { 0xFC };
    control.receiveFromJack (start, 1, 0.0);
    for (int i = 0; i < 48; ++i)
        control.receiveFromJack (clock, 1, i * 60.0 / (24 * 100.0));
    control.processPending();
    EXPECT_NEAR (tempo.clockBpm.load(), 100.0, 1e-6);
    EXPECT_TRUE (tempo.clockPlaying.load());
    EXPECT_DOUBLE_EQ (tempo.clockQuarterNotes.load(), 2.0);
    control.receiveFromJack (stop, 1, 1.3);
    control.processPending();
    EXPECT_FALSE (tempo.clockPlaying.load());

    // Another input chosen: the JACK port's clock is not followed, and the old tempo is gone.
    control.setClockInput ("some-alsa-port");
    for (int i = 0; i < 48; ++i)
        control.receiveFromJack (clock, 1, 2.0 + i * 60.0 / (24 * 140.0));
    control.processPending();
    EXPECT_EQ (tempo.clockBpm.load(), 0.0);
}

// A sequencer's transport as the processor reads it: Start plays from the beginning, Stop holds
// the position while pulses go on, Continue plays on from there, and Song Position (in sixteenths,
// its low seven bits first) moves it.
TEST (MidiControl, StartStopContinueAndSongPosition)
{
    TempoState tempo;
    MidiControl control (tempo, parameterIds());
    control.setClockInput (kJackMidiInputId);
    double t = 0.0;

    struct Step
    {
        const char* what;
        std::vector<uint8_t> message;
        int pulsesAfter;
        bool playing;
        double quarterNotes;
    };
    const std::vector<Step> steps {
        { "Start", { 0xFA }, 36, true, 1.5 },
        { "Stop", { 0xFC }, 24, false, 1.5 },
        { "Continue", { 0xFB }, 12, true, 2.0 },
        { "Stop again", { 0xFC }, 0, false, 2.0 },
        { "Song Position 133 = 5 + 1 x 128 sixteenths", { 0xF2, 5, 1 }, 0, false, 33.25 },
        { "Continue from there", { 0xFB }, 6, true, 33.5 },
        { "Start again", { 0xFA }, 0, true, 0.0 },
        { "playing from the beginning", {}, 24, true, 1.0 },
        { "the last Song Position there is", { 0xF2, 0x7F, 0x7F }, 0, true, 16383.0 / 4.0 },
    };
    const uint8_t pulse[] { 0xF8 };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        if (! step.message.empty())
            control.receiveFromJack (step.message.data(), step.message.size(), t);
        for (int i = 0; i < step.pulsesAfter; ++i)
            control.receiveFromJack (pulse, 1, t += 0.025);
        control.processPending();
        EXPECT_EQ (tempo.clockPlaying.load(), step.playing);
        EXPECT_DOUBLE_EQ (tempo.clockQuarterNotes.load(), step.quarterNotes);
    }
    EXPECT_NEAR (tempo.clockBpm.load(), 100.0, 1e-6);
}

// JACK hands over a period's MIDI at once; each message keeps its own frame within the period, so
// a clock's pulses spread over a long period keep their spacing (at 127 BPM a pulse comes every
// 945 frames at 48 kHz, eight or nine to a period of 8192).
TEST (MidiControl, ClockPulsesKeepTheirFramesWithinALongJackPeriod)
{
    TempoState tempo;
    MidiControl control (tempo, parameterIds());
    control.setClockInput (kJackMidiInputId);

    constexpr double rate = 48000.0, bpm = 127.0;
    constexpr uint32_t periodFrames = 8192, firstFrame = 1234567;
    const auto pulseFrame = [&] (int n) { return firstFrame + (uint32_t) std::lround (n * rate * 60.0 / (bpm * 24.0)); };
    const uint8_t pulse[] { 0xF8 };
    int pulses = 0;
    for (uint32_t period = firstFrame; period < firstFrame + 2 * (uint32_t) rate; period += periodFrames)
    {
        for (; pulseFrame (pulses) < period + periodFrames; ++pulses)
            control.receiveFromJack (pulse, 1, jackMidiSeconds (period, pulseFrame (pulses) - period, rate));
        control.processPending();
    }
    EXPECT_GT (pulses, 96);
    EXPECT_NEAR (tempo.clockBpm.load(), bpm, bpm * 0.002);
}

// The queues between the MIDI threads and the control thread keep the order of what they carry
// around their end, and drop (and count) what does not fit.
TEST (MidiControl, TheQueueKeepsOrderAndCountsWhatItDrops)
{
    MidiQueue queue;
    std::vector<MidiEvent> out ((size_t) MidiQueue::kCapacity);
    uint32_t sent = 0, received = 0;
    const auto push = [&] (int n) {
        for (int i = 0; i < n; ++i)
        {
            MidiEvent event;
            event.seconds = (double) sent++;
            queue.push (event);
        }
    };
    const auto pop = [&] {
        const int n = queue.pop (out.data(), (int) out.size());
        for (int i = 0; i < n; ++i)
            EXPECT_EQ (out[(size_t) i].seconds, (double) received++) << "event " << i << " of " << n;
        return n;
    };

    // Three quarters full, twice: the second time around the end of the array.
    push (3000);
    EXPECT_EQ (pop(), 3000);
    push (3000);
    EXPECT_EQ (pop(), 3000);
    EXPECT_EQ (queue.dropped(), 0u);

    push (MidiQueue::kCapacity + 100);
    const int kept = pop();
    EXPECT_GE (kept, MidiQueue::kCapacity - 1);
    EXPECT_EQ ((uint32_t) kept + queue.dropped(), (uint32_t) MidiQueue::kCapacity + 100);
}

//==============================================================================
namespace
{
struct ShellFixture
{
    static constexpr int block = 256;
    const double rate;
    MistvaleProcessor processor;
    TempoState tempo;
    LiveProcessor live { tempo, nullptr };

    explicit ShellFixture (double sampleRate = 48000.0) : rate (sampleRate)
    {
        live.setInner (&processor);
        live.setPlayConfigDetails (2, 2, rate, block);
        live.prepareToPlay (rate, block);
    }

    // Runs blocks of the test signal; returns the largest difference between output and input.
    float run (int blocks, std::vector<float>* lefts = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        float largest = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, mvtest::testSignal (c, frame + i, rate));
            live.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    largest = std::max (largest,
                                        std::fabs (buffer.getSample (c, i) - mvtest::testSignal (c, frame + i, rate)));
                    if (lefts != nullptr && c == 0)
                        lefts->push_back (buffer.getSample (c, i));
                }
            frame += block;
        }
        return largest;
    }
    long long frame = 0;
};
} // namespace

TEST (LiveProcessor, BypassLetsTheInputThroughUnchangedAndFades)
{
    ShellFixture f;
    mvtest::setParameter (f.processor, "mix", 1.0f);
    EXPECT_GT (f.run (200), 0.05f); // processed

    f.live.bypassed = true;
    std::vector<float> fadeOut;
    f.run (4, &fadeOut);
    // After 10 ms of fade, exactly the input.
    EXPECT_EQ (f.run (20), 0.0f);

    // The fade is gradual: no step larger than the signal's own between samples plus a little.
    float largestStep = 0.0f;
    for (size_t i = 1; i < fadeOut.size(); ++i)
        largestStep = std::max (largestStep, std::fabs (fadeOut[i] - fadeOut[i - 1]));
    EXPECT_LT (largestStep, 0.1f);

    // The processor kept listening meanwhile: back from bypass it is processing at once.
    EXPECT_GT (f.processor.engine.granular.activeCount(), 0);
    f.live.bypassed = false;
    f.run (4);
    EXPECT_GT (f.run (20), 0.05f);
}

// The bypass fades between the processed signal and the input over 10 ms, whatever the rate: the
// output differs from the input until the fade's last sample and is exactly the input from there.
TEST (LiveProcessor, BypassFadesOverTenMilliseconds)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (rate) + " Hz");
        ShellFixture f (rate);
        mvtest::setParameter (f.processor, "mix", 1.0f);
        f.run (100);

        f.live.bypassed = true;
        std::vector<float> fade;
        const auto start = f.frame;
        f.run (10, &fade);
        int lastDiffering = -1, differing = 0;
        for (int i = 0; i < (int) fade.size(); ++i)
            if (fade[(size_t) i] != mvtest::testSignal (0, start + i, rate))
            {
                lastDiffering = i;
                ++differing;
            }

        const int fadeSamples = juce::roundToInt (rate * 0.01);
        EXPECT_GE (lastDiffering, fadeSamples - 2);
        EXPECT_LE (lastDiffering, fadeSamples - 1);
        EXPECT_EQ (differing, lastDiffering + 1); // differs all the way, halfway included
    }
}

// Prepared again while bypassed (a new device, a new rate), the app passes the input exactly from
// the first block: no fade back in from the processed signal.
TEST (LiveProcessor, PreparedAgainWhileBypassedPassesTheInputAtOnce)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        ShellFixture f;
        mvtest::setParameter (f.processor, "mix", 1.0f);
        f.live.bypassed = true;
        f.run (10);
        f.live.prepareToPlay (rate, ShellFixture::block);
        EXPECT_EQ (f.run (1), 0.0f) << rate << " Hz";

        f.live.bypassed = false;
        f.run (20);
        EXPECT_GT (f.run (20), 0.05f);
    }
}

TEST (LiveProcessor, GivesTheProcessorTheAppTempo)
{
    ShellFixture f;
    f.tempo.source = (int) TempoSource::own;
    f.tempo.ownBpm = 87.0;
    mvtest::setParameter (f.processor, "delaySync", 1.0f);
    mvtest::setParameter (f.processor, "delayDiv", 2.0f); // a quarter note
    f.run (2);
    ASSERT_EQ (f.processor.getPlayHead(), &f.live.getAppPlayHead());
    EXPECT_EQ (*f.processor.getPlayHead()->getPosition()->getBpm(), 87.0);
    EXPECT_NEAR (f.processor.engine.delay.delaySamples, 48000.0f * 60.0f / 87.0f, 1.0f);

    // Without a processor the input passes.
    f.live.setInner (nullptr);
    EXPECT_EQ (f.run (2), 0.0f);
    EXPECT_EQ (f.processor.getPlayHead(), nullptr);
}

// The same paths under the realtime sanitizer: tests/sanitizers/realtime (the rtsan preset).
TEST (LiveProcessor, TheAudioAndJackMidiPathsAllocateNothing)
{
    if (! alloc::available())
        GTEST_SKIP() << "no allocation counters in this build";

    ShellFixture f;
    MidiControl control (f.tempo, parameterIds());
    f.tempo.source = (int) TempoSource::midiClock;
    juce::AudioBuffer<float> buffer (2, ShellFixture::block);
    juce::MidiBuffer midi;
    f.live.processBlock (buffer, midi);

    const uint8_t cc[] { 0xB0, 74, 64 }, clock[] { 0xF8 };
    const auto counts = alloc::countDuring ([&] {
        for (int block = 0; block < 50; ++block)
        {
            for (int i = 0; i < 40; ++i)
                control.receiveFromJack (i % 8 == 0 ? clock : cc, i % 8 == 0 ? 1 : 3, block * 0.005);
            f.live.bypassed = (block / 10) % 2 == 1;
            buffer.clear();
            f.live.processBlock (buffer, midi);
        }
    });
    EXPECT_TRUE (counts.none()) << counts.allocations << " allocations, " << counts.releases << " releases";
}

//==============================================================================
TEST (AppSettings, InputMuteFollowsTheDeviceAndKeepsEachChoice)
{
    juce::PropertySet settings;
    juce::AudioDeviceManager devices; // no device open: its type reads as none, like ALSA
    juce::Value mute (true);

    // The framework's key from before seeds the choice for other devices once.
    settings.setValue (keys::frameworkMuteInput, false);
    {
        InputMuteChoice choice (settings, devices, mute);
        EXPECT_FALSE ((bool) mute.getValue());
        EXPECT_FALSE (settings.getBoolValue (keys::muteInputOther, true));

        // The user mutes it: kept for other devices, not for JACK.
        mute = true;
        mvtest::pumpMessages (50);
        EXPECT_TRUE (settings.getBoolValue (keys::muteInputOther, false));
        EXPECT_FALSE (settings.containsKey (keys::muteInputJack));
    }
    // A later close under JACK leaves the framework's key unmuted; the choice for ALSA stands.
    settings.setValue (keys::frameworkMuteInput, false);
    juce::Value again (false);
    InputMuteChoice choice (settings, devices, again);
    EXPECT_TRUE ((bool) again.getValue());

    EXPECT_TRUE (InputMuteChoice::isJack ("JACK"));
    EXPECT_FALSE (InputMuteChoice::isJack ("ALSA"));
}

namespace
{
// A kind of audio device without devices: enough for the device manager to switch to it by name.
struct NamedDeviceType : juce::AudioIODeviceType
{
    explicit NamedDeviceType (const juce::String& name) : juce::AudioIODeviceType (name) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {}; }
    int getDefaultDeviceIndex (bool) const override { return -1; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return -1; }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return nullptr; }
};
} // namespace

// Switching the device between ALSA and JACK applies the mute kept for the new kind, and the user's
// choice on each is kept for that kind alone.
TEST (AppSettings, SwitchingTheDeviceAppliesTheMuteKeptForItsKind)
{
    juce::PropertySet settings;
    settings.setValue (keys::muteInputJack, false);
    settings.setValue (keys::muteInputOther, true);
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType (std::make_unique<NamedDeviceType> ("ALSA"));
    devices.addAudioDeviceType (std::make_unique<NamedDeviceType> ("JACK"));
    devices.setCurrentAudioDeviceType ("ALSA", true);
    juce::Value mute (false);
    InputMuteChoice choice (settings, devices, mute);
    EXPECT_TRUE ((bool) mute.getValue());

    // The device manager and the value tell their listeners through the message queue.
    const auto settle = [] {
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    };
    struct Step
    {
        const char* device;
        bool muted;     // as the switch leaves it
        bool userMutes; // what the user then chooses
        bool keptJack, keptOther;
    };
    for (const auto& step : { Step { "JACK", false, true, true, true }, Step { "ALSA", true, false, true, false },
                              Step { "JACK", true, false, false, false }, Step { "ALSA", false, true, false, true },
                              Step { "JACK", false, false, false, true } })
    {
        SCOPED_TRACE (step.device);
        devices.setCurrentAudioDeviceType (step.device, true);
        ASSERT_EQ (devices.getCurrentAudioDeviceType(), step.device);
        settle();
        EXPECT_EQ ((bool) mute.getValue(), step.muted);
        mute = step.userMutes;
        settle();
        EXPECT_EQ (settings.getBoolValue (keys::muteInputJack, ! step.keptJack), step.keptJack);
        EXPECT_EQ (settings.getBoolValue (keys::muteInputOther, ! step.keptOther), step.keptOther);
    }
}

TEST (AppSettings, TempoAndClockInputFromTheFileAreBounded)
{
    struct Case
    {
        const char* source;
        const char* bpm;
        TempoSource wantSource;
        double wantBpm;
    };
    for (const auto& c :
         { Case { "jack", "90", TempoSource::jack, 90.0 }, Case { "own", "87.50", TempoSource::own, 87.5 },
           Case { "midiClock", "1e308", TempoSource::midiClock, 120.0 },
           Case { "JACK", "nan", TempoSource::none, 120.0 }, Case { "", "5", TempoSource::none, 120.0 } })
    {
        juce::PropertySet settings;
        settings.setValue (keys::tempoSource, c.source);
        settings.setValue (keys::tempoBpm, c.bpm);
        TempoState tempo;
        loadTempo (settings, tempo);
        EXPECT_EQ (tempo.getSource(), c.wantSource) << c.source;
        EXPECT_EQ (tempo.ownBpm.load(), c.wantBpm) << c.bpm;
    }

    juce::PropertySet settings;
    TempoState tempo;
    tempo.source = (int) TempoSource::own;
    tempo.ownBpm = 133.25;
    saveTempo (settings, tempo);
    TempoState read;
    loadTempo (settings, read);
    EXPECT_EQ (read.getSource(), TempoSource::own);
    EXPECT_EQ (read.ownBpm.load(), 133.25);

    settings.setValue (keys::midiClockInput, juce::String::repeatedString ("x", 1000));
    EXPECT_TRUE (readMidiInputId (settings).isEmpty());
    settings.setValue (keys::midiClockInput, "jack");
    EXPECT_EQ (readMidiInputId (settings), "jack");
}

TEST (AppSettings, TheSaveDialogProposesANameInAFolderThatExists)
{
    const auto root = juce::File::createTempFile ("mistvale-dialog");
    ASSERT_TRUE (root.createDirectory());
    const auto home = root.getChildFile ("home");
    const auto documents = home.getChildFile ("Documents");
    const auto gigs = home.getChildFile ("gigs");
    ASSERT_TRUE (home.createDirectory());
    const auto proposed = [&] (const juce::File& last) {
        return proposedStateFile (last.getFullPathName(), documents, home).getFullPathName();
    };

    // A fresh home without Documents: the home folder, not "Documents.mistvale".
    EXPECT_EQ (proposed ({}), home.getChildFile ("Mistvale state.mistvale").getFullPathName());
    ASSERT_TRUE (documents.createDirectory());
    EXPECT_EQ (proposed ({}), documents.getChildFile ("Mistvale state.mistvale").getFullPathName());
    ASSERT_TRUE (documents.getChildFile ("Mistvale state.mistvale").create());
    EXPECT_EQ (proposed ({}), documents.getChildFile ("Mistvale state (2).mistvale").getFullPathName());

    // The last file again, with the extension; its folder gone, a new name where there is one.
    ASSERT_TRUE (gigs.createDirectory());
    EXPECT_EQ (proposed (gigs.getChildFile ("pad.mistvale")), gigs.getChildFile ("pad.mistvale").getFullPathName());
    EXPECT_EQ (proposed (gigs.getChildFile ("pad")), gigs.getChildFile ("pad.mistvale").getFullPathName());
    EXPECT_EQ (proposed (gigs), gigs.getChildFile ("Mistvale state.mistvale").getFullPathName());
    EXPECT_EQ (proposed (root.getChildFile ("gone/pad.mistvale")),
               documents.getChildFile ("Mistvale state (2).mistvale").getFullPathName());

    // A value that is no absolute path is not followed.
    EXPECT_EQ (stateFileFolder ("relative/pad.mistvale", documents, home), documents);
    EXPECT_EQ (stateFileFolder (gigs.getChildFile ("pad.mistvale").getFullPathName(), documents, home), gigs);

    root.deleteRecursively();
}
