// The whole processor, driven like a host drives it: stereo blocks of 512 frames at 48 kHz,
// measured after enough audio to fill the capture ring, the grain pool and the tails.

#include "BenchCommon.h"

#include "PluginProcessor.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

struct Scenario
{
    const char* name;
    Settings settings;
    bool spectral;            // "Spectral" freeze engaged after the first second, the way a user turns it on
    bool silent = false;      // the input stops after the first second, and the tails die away
    bool skipsSilence = true; // the engine's skipping of silence (off: every sample is run)
};

const Settings kDenseSettings {
    { "density", 200.0f }, { "grainSize", 500.0f }, { "spread", 1.0f }, { "pitchSpray", 12.0f }
};
const Settings kShimmerSettings { { "revShimmer", 1.0f }, { "revDecay", 1.0f } };
const Settings kCrushAndSyncSettings {
    { "crushMix", 1.0f }, { "crushBits", 6.0f }, { "crushRate", 4.0f }, { "delaySync", 1.0f }
};

Settings join (std::initializer_list<Settings> parts)
{
    Settings all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

enum ScenarioIndex
{
    kInit,
    kDense,
    kSpectral,
    kShimmer,
    kEverything,
    kIdle,
    kIdleRun,
    kNumScenarios
};

const Scenario& scenario (int index)
{
    // "dense" keeps all 64 voices busy: 200 grains a second of half a second each.
    static const std::vector<Scenario> scenarios {
        { "init", {}, false },
        { "dense", kDenseSettings, false },
        { "spectral", {}, true },
        { "shimmer", kShimmerSettings, false },
        { "everything", join ({ kDenseSettings, kShimmerSettings, kCrushAndSyncSettings }), true },
        { "idle", {}, false, true },
        { "idle-silence-run", {}, false, true, false },
    };
    return scenarios[(size_t) index];
}

// Four seconds of the programme, computed once and looped, so the benchmark times the processor
// and not the signal generator.
const std::vector<float>& programme (int channel)
{
    static const auto channels = [] {
        constexpr int frames = 4 * (int) mvbench::kSampleRate;
        std::array<std::vector<float>, 2> data;
        for (int c = 0; c < 2; ++c)
        {
            data[(size_t) c].resize ((size_t) frames);
            for (int i = 0; i < frames; ++i)
                data[(size_t) c][(size_t) i] = mvbench::inputSample (c, i);
        }
        return data;
    }();
    return channels[(size_t) channel];
}

struct Rig
{
    explicit Rig (int blockSize) : buffer (2, blockSize)
    {
        processor.setPlayConfigDetails (2, 2, mvbench::kSampleRate, blockSize);
        processor.prepareToPlay (mvbench::kSampleRate, blockSize);
    }

    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void process (int numFrames)
    {
        buffer.setSize (2, numFrames, false, false, true);
        const auto length = (long long) programme (0).size();
        for (int c = 0; c < 2; ++c)
        {
            const auto& source = programme (c);
            auto* out = buffer.getWritePointer (c);
            auto from = (size_t) (frame % length);
            for (int i = 0; i < numFrames; ++i)
            {
                out[i] = silent ? 0.0f : source[from];
                if (++from == source.size())
                    from = 0;
            }
        }
        processor.processBlock (buffer, midi);
        frame += numFrames;
    }

    void run (double seconds, int blockSize)
    {
        const auto frames = (long long) (seconds * mvbench::kSampleRate);
        for (long long done = 0; done < frames; done += blockSize)
            process (blockSize);
    }

    // One second as it is, then the scenario's freeze, then enough to fill every buffer and tail. A
    // silent scenario stops its input after the first second and waits for the tails to die away
    // (a minute at most, as host time).
    void warmUp (const Scenario& s, int blockSize)
    {
        for (const auto& [id, value] : s.settings)
            set (id, value);
        run (1.0, blockSize);
        if (s.spectral)
            set ("freezeMode", 2.0f);
        silent = s.silent;
        run (4.0, blockSize);
        for (int seconds = 0; s.silent && seconds < 60 && ! processor.engine.isQuiet(); ++seconds)
            run (1.0, blockSize);
    }

    mv::MistvaleProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long long frame = 0;
    bool silent = false;
};

void scenarioBench (benchmark::State& state, int index)
{
    const auto& s = scenario (index);

    Rig rig (mvbench::kBlockSize);
    rig.processor.engine.setSkipsSilence (s.skipsSilence);
    rig.warmUp (s, mvbench::kBlockSize);
    if (s.silent && ! rig.processor.engine.isQuiet())
        state.SkipWithError ("the tails did not die away within a minute");

    const mvbench::FrameCounters frameCounters (state, mvbench::kBlockSize);
    for (auto _ : state)
    {
        rig.process (mvbench::kBlockSize);
        benchmark::DoNotOptimize (rig.buffer.getReadPointer (0));
    }
}

// A host project's worth: forty instances, each its own processor, in one process. Six play (one
// of each playing scenario and a second "init"); the other thirty-four sit on tracks that have
// gone silent, their tails died away. Each iteration is one block of every instance, so ns/frame
// and xRealtime are the whole project's. The instances are made and warmed up once per run. The
// same project with the engines' skipping of silence turned off shows what the silent ones saved.
std::vector<std::unique_ptr<Rig>> makeProject (bool skipsSilence)
{
    constexpr int kInstances = 40;
    const int playing[] = { kInit, kDense, kSpectral, kShimmer, kEverything, kInit };
    std::vector<std::unique_ptr<Rig>> made;
    for (int i = 0; i < kInstances; ++i)
    {
        made.push_back (std::make_unique<Rig> (mvbench::kBlockSize));
        made.back()->processor.engine.setSkipsSilence (skipsSilence);
        made.back()->warmUp (scenario (i < (int) std::size (playing) ? playing[i] : kIdle), mvbench::kBlockSize);
    }
    return made;
}

void projectBench (benchmark::State& state, bool skipsSilence)
{
    static const auto skipping = makeProject (true);
    static const auto running = makeProject (false);
    const auto& rigs = skipsSilence ? skipping : running;

    for (const auto& rig : rigs)
        if (rig->silent && ! rig->processor.engine.isQuiet())
            state.SkipWithError ("a silent instance's tails did not die away within a minute");

    const mvbench::FrameCounters frameCounters (state, mvbench::kBlockSize);
    for (auto _ : state)
        for (const auto& rig : rigs)
        {
            rig->process (mvbench::kBlockSize);
            benchmark::DoNotOptimize (rig->buffer.getReadPointer (0));
        }
}

// A host running small blocks (32 or 16 frames) while the freeze holds: each iteration is one hop
// of 512 frames; its time is the slowest block of that hop (thread CPU time, so the scheduler's
// preemptions on a busy machine do not count).
void worstSpectralBlockBench (benchmark::State& state, int index, int smallBlock)
{
    const int blocksPerHop = 512 / smallBlock;
    const double deadline = smallBlock / mvbench::kSampleRate;

    const auto& s = scenario (index);

    Rig rig (smallBlock);
    rig.warmUp (s, smallBlock);

    std::vector<double> worstPerHop;
    worstPerHop.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        double worstInHop = 0.0;
        for (int b = 0; b < blocksPerHop; ++b)
        {
            const double start = mvbench::threadSeconds();
            rig.process (smallBlock);
            worstInHop = std::max (worstInHop, mvbench::threadSeconds() - start);
        }
        worstPerHop.push_back (worstInHop);
        state.SetIterationTime (worstInHop);
    }

    // The maximum is what a host must survive; on a shared machine it also catches the odd
    // interruption, so the 99th percentile is reported beside it.
    std::sort (worstPerHop.begin(), worstPerHop.end());
    const double worst = worstPerHop.back();
    const double percentile99 = worstPerHop[(worstPerHop.size() * 99) / 100];
    state.counters["worst_us"] = worst * 1.0e6;
    state.counters["deadline_%"] = 100.0 * worst / deadline;
    state.counters["p99_us"] = percentile99 * 1.0e6;
}

// The 32-frame block that engages the "Spectral" freeze: both channels capture their spectrum
// (a forward transform and 1025 magnitudes and phases each) and make their first frame at once on
// that block's first sample, since the frozen sound starts there. Each iteration releases the
// freeze for a second and engages it again; only the engaging block is timed.
void freezeEntryBlockBench (benchmark::State& state, int index)
{
    constexpr int kSmallBlock = 32;
    const double deadline = kSmallBlock / mvbench::kSampleRate;

    auto s = scenario (index);
    s.spectral = false;

    Rig rig (kSmallBlock);
    rig.warmUp (s, kSmallBlock);

    std::vector<double> times;
    times.reserve ((size_t) state.max_iterations);
    for (auto _ : state)
    {
        rig.set ("freezeMode", 0.0f);
        rig.run (1.0, kSmallBlock);
        rig.set ("freezeMode", 2.0f);
        const double start = mvbench::threadSeconds();
        rig.process (kSmallBlock);
        const double elapsed = mvbench::threadSeconds() - start;
        times.push_back (elapsed);
        state.SetIterationTime (elapsed);
    }

    std::sort (times.begin(), times.end());
    state.counters["worst_us"] = times.back() * 1.0e6;
    state.counters["deadline_%"] = 100.0 * times.back() / deadline;
    state.counters["median_us"] = times[times.size() / 2] * 1.0e6;
}

const bool registered = [] {
    for (int i = 0; i < kNumScenarios; ++i)
        benchmark::RegisterBenchmark ((std::string ("Processor/") + scenario (i).name).c_str(), scenarioBench, i)
            ->Unit (benchmark::kMicrosecond)
            ->ComputeStatistics ("min",
                                 [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });

    for (const bool skipsSilence : { true, false })
        benchmark::RegisterBenchmark (skipsSilence ? "Processor/project40" : "Processor/project40-silence-run",
                                      projectBench, skipsSilence)
            ->Unit (benchmark::kMicrosecond)
            ->ComputeStatistics ("min",
                                 [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });

    for (const int i : { kSpectral, kEverything })
    {
        for (const int smallBlock : { 32, 16 })
            benchmark::RegisterBenchmark (
                ("WorstSpectralBlock" + std::to_string (smallBlock) + "/" + scenario (i).name).c_str(),
                worstSpectralBlockBench, i, smallBlock)
                ->UseManualTime()
                ->Iterations (400)
                ->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark ((std::string ("FreezeEntryBlock32/") + scenario (i).name).c_str(),
                                      freezeEntryBlockBench, i)
            ->UseManualTime()
            ->Iterations (30)
            ->Unit (benchmark::kMicrosecond);
    }
    return true;
}();
} // namespace
