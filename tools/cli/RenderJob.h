#pragma once

// One render of one sound file, as a single render and each file of a batch make it: the settings
// every file shares, the job that runs the processor over a file and writes the result, and the
// progress bar on the terminal.

#include "AudioFiles.h"
#include "Diagnostics.h"
#include "FixedTempoPlayHead.h"
#include "OfflineRender.h"
#include "Setup.h"

#include <unistd.h>

#include <memory>
#include <vector>

namespace cli
{

// What every file of a render shares: the settings, checked once before any work starts.
struct RenderSettings : toolkit::RenderTiming
{
    Setup setup;
    juce::StringArray at;
    bool overwrite = false;

    static RenderSettings from (const toolkit::Arguments& arguments);
};

// One file's render, from its checks to the renamed output. Everything but run() happens on the
// main thread, as the processor's parameter state expects; run() may go on a thread of its own.
class RenderJob
{
public:
    RenderJob (SoundSource sourceToUse, OutputFile outputToUse, juce::AudioFormat& formatToUse,
               const RenderSettings& settingsToUse);

    // Makes the processor and the writer. The freeze warning only when asked, so a batch says it
    // once; a file's own warnings start with messagePrefix.
    void prepare (bool warnAboutFreeze, const juce::String& messagePrefix);

    // Warms the processor up, processes every block of the input and the tail, and moves the
    // finished file into place.
    void run();

    // Back on the main thread.
    void release();

    juce::String summary() const;

    // What a finished render has to say: about the input, and --at changes it never reached.
    juce::StringArray warnings() const;

    // The expected length until the input has ended, then the real one.
    juce::int64 length() const { return render->expectedLength(); }
    juce::int64 progress() const { return render->progress(); }
    const juce::File& target() const { return output.target(); }

private:
    SoundSource source;
    OutputFile output;
    juce::AudioFormat& format;
    const RenderSettings& settings;
    SampleFormat sampleFormat;
    juce::String messagePrefix;

    std::unique_ptr<mv::MistvaleProcessor> processor;
    std::unique_ptr<toolkit::FixedTempoPlayHead> playHead;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<toolkit::OfflineRender> render;
    std::vector<TimedChange> changes;
    size_t appliedChanges = 0;
    double elapsedSeconds = 0.0;
};

class ProgressBar
{
public:
    explicit ProgressBar (bool enabled) : shown (enabled && ::isatty (STDERR_FILENO) != 0) {}

    void update (const juce::String& label, double fraction);

    // Also on the way out of a failed render, so the error starts on a clean line.
    ~ProgressBar() { clear(); }

    void clear();

private:
    bool shown;
    juce::String text;
    int lastPercent = -1;
    int lastLength = 0;
};

} // namespace cli
