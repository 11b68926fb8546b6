#pragma once

// Small helpers for driving a real mv::MistvaleProcessor headlessly in tests.

#include "PluginProcessor.h"

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>

namespace mvtest
{

// While it lives, no file this process writes can grow by a byte: a full disk, for every user, root
// too (whom a read-only folder does not stop); a write that would grow a file fails instead of
// raising SIGXFSZ.
class NoRoomToWrite
{
public:
    NoRoomToWrite()
    {
        if (::getrlimit (RLIMIT_FSIZE, &old) != 0)
            return;
        auto nothing = old;
        nothing.rlim_cur = 0;
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        limited = ::setrlimit (RLIMIT_FSIZE, &nothing) == 0;
    }
    ~NoRoomToWrite()
    {
        if (limited)
            ::setrlimit (RLIMIT_FSIZE, &old);
        if (oldHandler != SIG_ERR)
            std::signal (SIGXFSZ, oldHandler);
    }
    bool holds() const noexcept { return limited; }

    NoRoomToWrite (const NoRoomToWrite&) = delete;
    NoRoomToWrite& operator= (const NoRoomToWrite&) = delete;

private:
    rlimit old {};
    void (*oldHandler) (int) = SIG_ERR;
    bool limited = false;
};

// Sets a parameter by ID from a value in its own units, as the host would.
inline void setParameter (mv::MistvaleProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float getParameter (mv::MistvaleProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// The processor's saved state, as getStateInformation writes it.
inline juce::MemoryBlock savedState (mv::MistvaleProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline std::unique_ptr<mv::MistvaleProcessor> makePreparedProcessor (double sampleRate = 48000.0, int blockSize = 512)
{
    auto processor = std::make_unique<mv::MistvaleProcessor>();
    processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

// The output stage's soft clip of one sample, as the processor computes it (four lanes at a time).
inline float softClip (float x) { return mv::tanh4 (mv::Floats4 { x, x, x, x })[0]; }

// A stereo test signal: a different sine on each side, so left and right can be told apart.
inline float testSignal (int channel, long long frame, double sampleRate)
{
    const double hz = channel == 0 ? 220.0 : 330.0;
    return (float) (0.5 * std::sin (2.0 * 3.14159265358979323846 * hz * (double) frame / sampleRate));
}

// Runs numFrames of input through the processor in blocks and hands every processed block to onBlock.
inline void runFrames (mv::MistvaleProcessor& processor, long long numFrames, int blockSize, int numChannels,
                       const std::function<float (int, long long)>& input,
                       const std::function<void (const juce::AudioBuffer<float>&, long long)>& onBlock = {})
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (long long start = 0; start < numFrames; start += blockSize)
    {
        const int n = (int) std::min<long long> (blockSize, numFrames - start);
        buffer.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, input (c, start + i));
        processor.processBlock (buffer, midi);
        if (onBlock)
            onBlock (buffer, start);
    }
}

} // namespace mvtest
