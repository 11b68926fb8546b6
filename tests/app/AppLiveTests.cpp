// What the app adds for playing live, without a window or a device: tempo sources, the MIDI clock tracker, MIDI
// learn, the MIDI control thread's work, the bypass, the input mute per device and the state
// dialogs' names. The app itself, on JACK and under xdotool, is tested by
// test-standalone-live.sh and test-standalone-midi.sh beside this file.

#include "AllocationCounter.h"
#include "AppSettings.h"
#include "AppTempo.h"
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
juce::StringArray parameterIds()
{
    juce::StringArray ids;
    for (const auto& entry : mv::parameterTable())
        ids.add (entry.id);
    return ids;
}

int indexOf (const char* id) { return parameterIds().indexOf (id); }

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
    EXPECT_DOUBLE_EQ (*fast.tap (1.1), kMaxTempo);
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
    EXPECT_GE (tracker.tempo(), kMinTempo);
    EXPECT_LE (tracker.tempo(), kMaxTempo);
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

//==============================================================================
namespace
{
struct ShellFixture
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;
    MistvaleProcessor processor;
    TempoState tempo;
    LiveProcessor live { tempo, nullptr };

    ShellFixture()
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
