/*
 * Runs a loaded plug-in block by block as a host's audio thread would and counts the heap
 * allocations and frees made inside each processing call. checkRealtime makes sure counting works
 * in this build, loads the plug-in and points the counter at the plug-in's binary, then hands off
 * to runRealtime. runRealtime sets the bus layout, applies the settings, prepares the plug-in and
 * feeds it a two-tone input. Around the block loop it switches call-site recording on and off and
 * attaches and detaches the play head. The report comes back for printing as text or JSON, and the
 * exit status is 1 unless the report is clean.
 */
#include "RealtimeCheck.h"

#include <cmath>
#include <iostream>

namespace host
{

namespace
{
// A running transport at a fixed tempo, moved on by the host between blocks.
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    // The tempo is fixed for the whole run; only position moves, set by the host loop before each
    // block.
    explicit TransportPlayHead (double tempo) : bpm (tempo) {}

    // Reports a playing transport whose time is the current block's first sample, with the default
    // time signature.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (position);
        info.setIsPlaying (true);
        return info;
    }

    juce::int64 position = 0;

private:
    double bpm;
};

// Asks for one input and one output bus of the same set: 1 channel gives mono, any other count
// stereo. setBusesLayout is only called when the current layout differs, and a refusal throws.
void setLayout (juce::AudioPluginInstance& instance, int channels, const juce::String& formatName)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (instance.getBusesLayout() != layout && ! instance.setBusesLayout (layout))
        throw Error ("the " + formatName + " refused a layout of " + juce::String (channels) + " channel(s)");
}
} // namespace

RealtimeReport runRealtime (HostedPlugin& plugin, const RealtimeRun& run)
{
    auto& instance = plugin.instance();
    setLayout (instance, run.channels, plugin.formatName());

    // Applied before prepareToPlay and outside any counted call, so whatever these notifications
    // allocate is not counted.
    for (const auto& assignment : run.settings)
    {
        const auto [parameter, normalised] = plugin.parseAssignment (assignment);
        parameter->setValueNotifyingHost (normalised);
    }

    // Each timed change, parsed before the audio starts, with the first block it applies to.
    struct Change
    {
        // The frame is llround(seconds * sampleRate). For example, 1.5 s at 48000 Hz gives 72000,
        // which falls in the block starting at 71936 when blocks are 256 long.
        juce::int64 frame;
        juce::AudioProcessorParameter* parameter;
        float normalised;
    };
    // Parsed before any audio, so a bad assignment throws before preparing and parsing never runs
    // inside a counted call.
    std::vector<Change> changes;
    for (const auto& [seconds, assignment] : run.changes)
    {
        const auto [parameter, normalised] = plugin.parseAssignment (assignment);
        changes.push_back ({ (juce::int64) std::llround (seconds * run.sampleRate), parameter, normalised });
    }

    // Always constructed but attached only when a tempo was given; otherwise the plug-in sees no
    // play head at all. It must stay alive until the detach after the loop.
    TransportPlayHead playHead (run.bpm.value_or (120.0));
    if (run.bpm)
        instance.setPlayHead (&playHead);

    plugin.prepareToPlay (run.sampleRate, run.blockSize);

    juce::AudioBuffer<float> buffer (run.channels, run.blockSize);
    juce::MidiBuffer midi;
    RealtimeReport report;
    // Total frames are rounded from seconds. For example, 4.3 s at 48000 Hz is 206400 frames: 806
    // full blocks of 256 and a last block of 64.
    const auto total = (juce::int64) std::llround (run.seconds * run.sampleRate);

    // Recording stays on only for the block loop and is switched off again before releasing.
    alloc::recordCallSites (run.recordCallSites);

    for (juce::int64 start = 0; start < total; start += run.blockSize)
    {
        // Every block is blockSize long except possibly the last, which takes what remains of
        // total.
        const int numSamples = (int) std::min<juce::int64> (run.blockSize, total - start);
        // The buffer was created at blockSize, so shrinking it for a short last block keeps its
        // storage. The input is rewritten in full below, so nothing is kept or cleared here.
        buffer.setSize (run.channels, numSamples, false, false, true);
        for (int channel = 0; channel < run.channels; ++channel)
        {
            // Channel 0 gets 220 Hz and every other channel 330 Hz. The phase comes from the
            // absolute sample index, so each sine runs on without a jump across block boundaries.
            const double hz = channel == 0 ? 220.0 : 330.0;
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i,
                                  (float) (0.5
                                           * std::sin (juce::MathConstants<double>::twoPi * hz * (double) (start + i)
                                                       / run.sampleRate)));
        }

        // A change applies in the block whose range contains its frame, before that block's call,
        // so its work is not counted. The random automation that follows seeds with the seed plus
        // the block count, giving each block different but repeatable values.
        for (const auto& change : changes)
            if (change.frame >= start && change.frame < start + run.blockSize)
                change.parameter->setValueNotifyingHost (change.normalised);
        // Never the wrapper's bypass, which would take the plug-in's processing away.
        if (run.automationSeed)
            plugin.setRandomValues (*run.automationSeed + (unsigned int) report.blocks);

        // Updated before processBlock, so a plug-in that reads the play head during the call sees
        // this block's start.
        playHead.position = start;
        midi.clear();
        // Only the processBlock call is counted. The first block's counts go to firstBlock and
        // every later block's are summed into later.
        const auto counts = alloc::countDuring ([&] { instance.processBlock (buffer, midi); });
        (report.blocks == 0 ? report.firstBlock : report.later) += counts;
        ++report.blocks;
        // The peak is taken over the samples actually processed in this block and is the maximum
        // across all blocks.
        report.peak = std::max (report.peak, buffer.getMagnitude (0, numSamples));
    }

    // Teardown order: recording off, resources released, then the play head detached before the
    // local object goes out of scope.
    alloc::recordCallSites (false);
    instance.releaseResources();
    instance.setPlayHead (nullptr);
    return report;
}

int checkRealtime (const juce::String& pluginPath, const RealtimeRun& run, bool json)
{
    // Counting needs allocator hooks that a sanitizer build lacks, so the check refuses to run
    // instead of reporting zeros.
    if (! alloc::available())
        throw Error ("this build of mistvale-host can't count allocations (a sanitizer build)");

    HostedPlugin plugin (pluginPath, run.sampleRate, run.blockSize);

    // The plug-in's binary lies in its bundle; an LV2 found by URI in some bundle on the search path.
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (pluginPath);
    // A path that names a directory, relative to the working directory or absolute, matches by its
    // full path with a trailing slash; otherwise any loaded object under a ".lv2/" path is
    // watched.
    const auto binaryPathPart = bundle.isDirectory() ? bundle.getFullPathName() + "/" : juce::String (".lv2/");
    // Runs after HostedPlugin has loaded the plug-in, since the binary is looked for among the
    // objects already loaded.
    if (! alloc::watchModule (binaryPathPart.toRawUTF8()))
        throw Error ("can't find the " + plugin.formatName() + "'s binary among the loaded objects (looked for "
                     + binaryPathPart + ")");

    const auto report = runRealtime (plugin, run);
    const auto all = report.all();

    if (json)
    {
        // The JSON carries whole-run totals and the first block's own counts; the later blocks'
        // counts are those totals minus the first block's.
        juce::DynamicObject::Ptr result = new juce::DynamicObject();
        result->setProperty ("format", plugin.formatName());
        result->setProperty ("blocks", report.blocks);
        result->setProperty ("allocations", (juce::int64) all.allocations);
        result->setProperty ("releases", (juce::int64) all.releases);
        result->setProperty ("pluginAllocations", (juce::int64) all.moduleAllocations);
        result->setProperty ("pluginReleases", (juce::int64) all.moduleReleases);
        result->setProperty ("firstBlockAllocations", (juce::int64) report.firstBlock.allocations);
        result->setProperty ("firstBlockReleases", (juce::int64) report.firstBlock.releases);
        result->setProperty ("peak", report.peak);
        std::cout << juce::JSON::toString (result.get(), true) << std::endl;
    }
    else
    {
        std::cout << plugin.formatName() << ": " << report.blocks << " blocks of " << run.blockSize << ", "
                  << (run.channels == 1 ? "mono" : "stereo") << "; on the audio thread " << all.allocations
                  << " allocations and " << all.releases << " frees (" << report.firstBlock.allocations << " and "
                  << report.firstBlock.releases << " in the first block); through the plug-in's binary "
                  << all.moduleAllocations << " and " << all.moduleReleases << std::endl;
    }

    if (run.recordCallSites)
        alloc::printCallSites (2);
    // Exit status 0 only when nothing went through the plug-in's binary and no allocation or free
    // happened after the first block.
    return report.clean() ? 0 : 1;
}

} // namespace host
