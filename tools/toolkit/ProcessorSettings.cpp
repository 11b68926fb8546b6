/*
 * Turns command-line text into effect settings: a preset name or number into an index, and each
 * timed change into a due sample and a checked parameter change, returned in due order.
 */
#include "ProcessorSettings.h"

#include "ParameterTable.h"
#include "RenderOptions.h"

#include <algorithm>
#include <numeric>

namespace toolkit
{

int findPreset (const juce::String& nameOrNumber)
{
    juce::StringArray names;
    // Names are added in the presets' own order, so the index findByNameOrNumber returns is the
    // preset's index.
    for (const auto& preset : mv::presets())
        names.add (preset.name);
    return findByNameOrNumber (nameOrNumber, names, "preset");
}

std::vector<TimedChange> parseTimedChanges (const juce::StringArray& texts, double sampleRate,
                                            const AssignmentReader& readAssignment)
{
    std::vector<TimedChange> changes;
    for (const auto& text : texts)
    {
        const auto timed = parseTimedAssignment (text);
        changes.push_back ({ samplesFor (timed.seconds, sampleRate), readAssignment (timed.assignment), text });
    }

    // Sorted by time, then by place on the command line: the order stable_sort gives, without the
    // temporary buffer it asks the library for.
    std::vector<size_t> order (changes.size());
    std::iota (order.begin(), order.end(), size_t { 0 });
    // Ties on the sample fall back to the index, which is the change's place in texts; changes at
    // samples 100, 50 and 100 come out as indices 1, 0, 2.
    std::sort (order.begin(), order.end(), [&changes] (size_t a, size_t b) {
        return changes[a].sample != changes[b].sample ? changes[a].sample < changes[b].sample : a < b;
    });

    std::vector<TimedChange> sorted;
    sorted.reserve (changes.size());
    for (const auto index : order)
        sorted.push_back (std::move (changes[index]));
    return sorted;
}

} // namespace toolkit
