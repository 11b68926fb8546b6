#pragma once

// Batch renders: every input into one folder, several files at once, each with a processor of its
// own and each output the same bytes a single render of that file gives.

#include "RenderJob.h"

#include <optional>
#include <vector>

namespace cli
{

// One input of a batch, checked before any file is rendered.
struct BatchInput
{
    juce::String name; // as given on the command line
    juce::File input, target;
    juce::int64 length = 0; // what its header declares, with the tail: for the progress bar
    juce::String error;     // why it is refused; empty when it is to be rendered
};

// Checks every input before any work, so what can't be done is said at once: that it reads as
// sound, and that its output (in folder, under its own base name, in the format asked for or else
// its own) can hold its samples, is none of `inputs`, no existing file unless overwriting, and no
// other input's output. A refusal is that input's alone.
std::vector<BatchInput> checkBatchInputs (const juce::StringArray& names, const juce::File& folder,
                                          const std::optional<juce::String>& format, const RenderSettings& settings,
                                          const juce::Array<juce::File>& inputs);

// Renders every INPUT into the --out-dir folder, `jobs` files at once; returns the exit status.
int renderBatch (const toolkit::Arguments& arguments, const RenderSettings& settings, int jobs);

} // namespace cli
