// The app's file player streaming a two-hour file (a sparse 16-bit stereo WAV at 48 kHz: written in
// a moment, read as silence) to its end as fast as the reading thread can: how much the process's
// resident memory grows while it streams (the player keeps a ring of about a second, never the
// file), and how many times faster than real time the file streams.

#include "SoundFilePlayer.h"
#include "SparseWav.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace
{
// The process's resident memory now, in bytes (VmRSS in /proc/self/status).
double residentBytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

void PlayerStreamsTwoHours (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const juce::int64 frames = 2LL * 3600 * 48000;
    const auto folder = juce::File::createTempFile ("player-bench");
    folder.createDirectory();
    const auto file = mvtest::writeSparseWav (folder.getChildFile ("two-hours.wav"), frames, 48000);
    if (file == juce::File())
    {
        state.SkipWithError ("could not write the sparse file");
        return;
    }

    juce::AudioBuffer<float> buffer (2, block);
    double growth = 0.0, seconds = 0.0;
    for (auto _ : state)
    {
        const double before = residentBytes();
        mv::app::SoundFilePlayer player;
        player.prepare (rate);
        player.open (file);
        player.play();
        const auto start = std::chrono::steady_clock::now();
        juce::int64 played = 0;
        for (juce::int64 n = 0; player.isPlaying(); ++n)
        {
            const auto dry = player.dryBlocks();
            player.process (buffer.getArrayOfWritePointers(), 2, block);
            if (player.dryBlocks() != dry)
                std::this_thread::yield();
            else
                played += block;
            if (n % 4096 == 0)
                growth = std::max (growth, residentBytes() - before);
        }
        seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.counters["frames"] = (double) played;
    }
    state.counters["rss_growth_MB"] = growth / (1024.0 * 1024.0);
    state.counters["x_realtime"] = (double) frames / rate / seconds;
    folder.deleteRecursively();
}
BENCHMARK (PlayerStreamsTwoHours)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
