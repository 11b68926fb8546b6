// Runs every realtime scenario under the realtime sanitizer, which aborts on any allocation, free,
// lock or blocking call made while processBlock (marked MV_NONBLOCKING) runs. Built only by
// scripts/test-realtime-sanitizer.sh.
//
// With --control it runs one block with a play head that allocates when asked for the tempo, and
// must be stopped: proof that processBlock is marked and the sanitizer is watching.

#include "RealtimeScenarios.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <iostream>
#include <vector>

#if ! defined(MISTVALE_REALTIME_SANITIZER)
    #error "build this driver with the realtime sanitizer (scripts/test-realtime-sanitizer.sh)"
#endif

namespace
{
class AllocatingPlayHead : public mvtest::TempoPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        sink = new std::vector<float> (64);
        return TempoPlayHead::getPosition();
    }

    static inline std::vector<float>* volatile sink = nullptr;
};

int runControl()
{
    auto processor = mvtest::makePreparedProcessor();
    AllocatingPlayHead playHead;
    processor->setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    processor->setPlayHead (nullptr);
    std::cout << "control: the allocation went unnoticed\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc > 1 && std::strcmp (argv[1], "--control") == 0)
        return runControl();

    int failures = 0;
    for (const auto& s : mvtest::realtimeScenarios())
    {
        const auto outcome =
            mvtest::runRealtimeScenario (s, [] (MistvaleProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                juce::MidiBuffer& midi) { processor.processBlock (buffer, midi); });

        // A scenario that never got where it should proves nothing.
        const bool reached = outcome.reached (s);
        std::cout << (reached ? "ran      " : "MISSED   ") << s.name << "\n";
        failures += reached ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
