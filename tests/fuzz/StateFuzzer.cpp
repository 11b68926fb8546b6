// libFuzzer target for the saved-state reader (expat) and setStateInformation, built with AddressSanitizer and UBSan in
// the fuzz build (cmake --workflow --preset fuzz; tests/fuzz/fuzz.sh runs it). Each input is a whole saved-state block. Beyond not crashing, hanging or
// allocating without bound (the script's time and memory limits), it checks:
// - a block the reader refuses changes no parameter;
// - the same bytes read as a settings file (no processing instructions inside elements) are
//   accepted only if they are accepted as plain XML, and an accepted text always gives a tree;
// - after an accepted block every parameter holds a number within its range;
// - what is saved after an accepted block is accepted again and reloads to the same values;
// - the same bytes read as a preset file: an accepted preset holds a number within its range for
//   every parameter, and the preset's own text reads back to the same values.

#include "StateFile.h"
#include "StateReader.h"
#include "TestHelpers.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using mv::MistvaleProcessor;

namespace
{
struct Harness
{
    juce::ScopedJuceInitialiser_GUI juce;
    MistvaleProcessor processor;
    MistvaleProcessor reloaded;
};

Harness& harness()
{
    static Harness h;
    return h;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzzer: %s\n", what);
    std::abort();
}

std::vector<float> rawValues (MistvaleProcessor& processor)
{
    std::vector<float> values;
    for (const auto& spec : mv::parameterTable())
        values.push_back (processor.parameters.getRawParameterValue (spec.id)->load());
    return values;
}

// The same non-default starting point for every input, so that any change shows.
void setKnownValues (MistvaleProcessor& processor)
{
    int i = 0;
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost ((float) ((i++ * 7) % 10) / 9.0f);
}
void checkPreset (const uint8_t* data, size_t size)
{
    const auto read = mv::readPresetText (data, size);
    if (! read.accepted())
        return;

    const auto& table = mv::parameterTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (! (read.preset.values[i] >= table[i].min && read.preset.values[i] <= table[i].max))
            fail ("an accepted preset holds a value outside its range");

    const auto text = mv::presetText (read.preset).toStdString();
    const auto again = mv::readPresetText (text.data(), text.size());
    if (! again.accepted() || again.preset.values != read.preset.values)
        fail ("a preset's own text does not read back to the same values");
}
} // namespace

// libFuzzer calls this by name; declared first, as every function outside a namespace is.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& h = harness();
    setKnownValues (h.processor);
    const auto before = rawValues (h.processor);

    const auto read = mv::readStateBlock (data, (int) size);
    const bool accepted = read.check == mv::StateCheck::accepted;
    if (accepted != read.tree.isValid())
        fail ("the reader's verdict and its tree disagree");

    mv::XmlReadOptions strict;
    strict.allowInstructions = false;
    const auto plain = mv::readXml (data, size, {}).check == mv::StateCheck::accepted;
    if (mv::readXml (data, size, strict).check == mv::StateCheck::accepted && ! plain)
        fail ("text refused as XML is accepted as a settings file");

    checkPreset (data, size);

    h.processor.setStateInformation (data, (int) size);
    const auto after = rawValues (h.processor);

    if (! accepted)
    {
        if (after != before)
            fail ("a refused block changed a parameter");
        return 0;
    }

    const auto& table = mv::parameterTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (! (after[i] >= table[i].min && after[i] <= table[i].max))
            fail ("an accepted block left a parameter outside its range");

    juce::MemoryBlock saved;
    h.processor.getStateInformation (saved);
    if (mv::checkStateBlock (saved.getData(), (int) saved.getSize()) != mv::StateCheck::accepted)
        fail ("a saved block is refused on loading");

    setKnownValues (h.reloaded);
    h.reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    if (rawValues (h.reloaded) != after)
        fail ("a saved block reloads to other values");

    return 0;
}
