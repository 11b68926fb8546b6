#pragma once

// An offline render made the way a host plays a file: the processor first runs over a short
// stretch of silence whose output is dropped (a host runs a plug-in long before playback starts,
// so its first ramps from silence are over when the music begins), then over the input, block after
// block, until the input ends, then over the tail of silence; the end of the tail fades out. The
// length is what the input gives, never what its header declares.

#include "RenderOptions.h"
#include "SoundFileReader.h"
#include "TailFade.h"

#include <atomic>
#include <functional>
#include <optional>

namespace toolkit
{

class OfflineRender
{
public:
    // The block to process in place; start is its first sample, counted from the input's first
    // (negative during the warm-up). Not called for an empty block.
    using Process = std::function<void (juce::AudioBuffer<float>& block, juce::int64 start)>;
    // A processed block to keep: the input's and the tail's, faded, never the warm-up's.
    using Write = std::function<void (const juce::AudioBuffer<float>& block)>;

    OfflineRender (SoundInput& input, int numChannels, double sampleRate, const RenderTiming& timing);

    // The whole render, on whichever thread calls it; stops with Interrupted between blocks when a
    // signal asks the tool to stop.
    void run (const Process& process, const Write& write);

    // Samples written so far, and the length expected: the input's own estimate plus the tail
    // until the input ends, exact from then on. Safe to read from another thread.
    juce::int64 progress() const { return written.load (std::memory_order_relaxed); }
    juce::int64 expectedLength() const { return expected.load (std::memory_order_relaxed); }

    // After run(): where the input ended and what was written in all.
    juce::int64 inputLength() const { return inputEnd; }
    juce::int64 length() const { return progress(); }
    float peak() const { return loudest; }

private:
    SoundInput& input;
    int channels;
    double sampleRate;
    int blockSize;
    juce::int64 warmUp, tail;
    double fadeSeconds;

    juce::int64 inputEnd = 0;
    float loudest = 0.0f;
    std::atomic<juce::int64> written { 0 }, expected { 0 };
};

} // namespace toolkit
