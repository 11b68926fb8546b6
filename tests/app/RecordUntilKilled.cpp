// A process that records as the app does, for the test that kills it half-way
// (RecorderTests.cpp): it pushes the take signal (TakeSignal.h) in blocks of 256 frames at the pace
// of a 48 kHz device and, each time the recorder has written more, prints "written FRAMES" on
// standard output. It ends by itself after 60 seconds, long after the test has killed it.
// Usage: mistvale_record_child FILE FORMAT (wav32f, wav24 or flac)

#include "Recorder.h"
#include "TakeSignal.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const auto format = mv::app::recordFormatFromKey (argv[2]);
    if (! format)
        return 2;

    constexpr double rate = 48000.0;
    constexpr int block = 256;
    mv::app::Recorder recorder;
    const auto started = recorder.start (juce::File (juce::CharPointer_UTF8 (argv[1])), *format, rate, 2);
    if (started.failed())
    {
        std::fprintf (stderr, "%s\n", started.getErrorMessage().toRawUTF8());
        return 1;
    }

    juce::AudioBuffer<float> buffer (2, block);
    const auto start = std::chrono::steady_clock::now();
    int64_t reported = 0;
    for (int64_t frame = 0; frame < (int64_t) (60 * rate); frame += block)
    {
        mvtest::fillTake (buffer, frame);
        recorder.push (buffer.getArrayOfReadPointers(), 2, block);
        std::this_thread::sleep_until (start + std::chrono::duration<double> ((double) (frame + block) / rate));

        if (const auto written = recorder.framesWritten(); written != reported)
        {
            reported = written;
            std::printf ("written %lld\n", (long long) written);
            std::fflush (stdout);
        }
    }
    recorder.stop();
    return 0;
}
