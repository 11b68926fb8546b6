#pragma once

// Runs a loaded plug-in as a host's audio thread would and counts what its processing allocates and
// frees on that thread: the plug-in's own code and the format wrapper around it.

#include "AllocationCounter.h"
#include "HostedPlugin.h"

#include <optional>
#include <utility>
#include <vector>

namespace host
{

struct RealtimeRun
{
    double sampleRate = 48000.0;
    int blockSize = 256;
    int channels = 2;
    double seconds = 4.3;
    std::optional<double> bpm;                            // a tempo and a running transport on every block
    juce::StringArray settings;                           // "ID=VALUE", before the first block
    std::vector<std::pair<double, juce::String>> changes; // "ID=VALUE" from the block that starts at a time
    std::optional<unsigned int> automationSeed;           // random values on every parameter before every block
    bool recordCallSites = false;
};

struct RealtimeReport
{
    alloc::Counts firstBlock; // the first processing call alone
    alloc::Counts later;      // every call after it
    int blocks = 0;
    float peak = 0.0f;

    alloc::Counts all() const
    {
        auto sum = firstBlock;
        sum += later;
        return sum;
    }

    // Nothing through the plug-in's binary (its code and its wrapper) at all, and nothing after the
    // first call. JUCE's hosting layer, on this side, sizes its VST3 channel lists on the first call
    // after preparing: that much of the host's own is let through and reported.
    bool clean() const { return all().noneInModule() && later.none(); }
};

// Sets the layout, applies the settings, prepares, processes the run's blocks of a two-tone input
// (counting only inside each processing call) and releases the plug-in again. Throws Error when the
// plug-in refuses the channel count and usage errors for settings it can't take.
RealtimeReport runRealtime (HostedPlugin& plugin, const RealtimeRun& run);

// mistvale-host realtime: loads the plug-in, runs it and prints the counts (as text or JSON) and, when
// asked, the call stacks; returns the exit status, 1 unless the report is clean.
int checkRealtime (const juce::String& pluginPath, const RealtimeRun& run, bool json);

} // namespace host
