// libFuzzer target for reading sound files, built with AddressSanitizer and UBSan in the fuzz build
// (cmake --workflow --preset fuzz; tests/fuzz/fuzz.sh runs it). Each input is a whole file: it is put in memory as a file (memfd) and goes
// through what `render` does with an input, by path: the regular-file check, libsndfile's probe, the
// tools' bounds, and the offline render reading it to its end (with a processor that does nothing).
// libsndfile itself is the system's, uninstrumented: the fuzzer steers by our code, and a hang or a
// memory blow-up anywhere (the script's -timeout and -rss_limit_mb) counts as a finding. Beyond that
// it checks:
// - a file that opens has a sample rate within the bounds and one or two channels;
// - every sample the render sees is a number;
// - the render ends where the input ends (no tail was asked for), and the reader agrees.
// A failed check aborts. The fuzz runs close the fuzzed code's stderr (the MP3 decoder's noise), so
// its message shows when the saved input is run alone (mistvale_sound_fuzzer INPUT); in the run, the
// stack trace's line in readThrough names the check.

#include "OfflineRender.h"
#include "SoundFileReader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "sound file fuzzer: %s\n", what);
    std::abort();
}

void readThrough (const juce::File& file)
{
    toolkit::SoundFileReader reader (file);
    if (reader.sampleRate() < toolkit::kLowestSampleRate || reader.sampleRate() > toolkit::kHighestSampleRate)
        fail ("a sample rate outside the bounds was accepted");
    if (reader.numChannels() < 1 || reader.numChannels() > 2)
        fail ("a channel count other than one or two was accepted");

    toolkit::RenderTiming timing;
    timing.warmUpSeconds = 0.0;
    timing.tailSeconds = 0.0;
    toolkit::OfflineRender render (reader, reader.numChannels(), reader.sampleRate(), timing);
    render.run (
        [] (juce::AudioBuffer<float>& block, juce::int64) {
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                for (int n = 0; n < block.getNumSamples(); ++n)
                    if (! std::isfinite (block.getSample (channel, n)))
                        fail ("a sample that is not a number reached the processor");
        },
        [] (const juce::AudioBuffer<float>&) {});

    if (render.length() != render.inputLength() || render.inputLength() != reader.samplesRead())
        fail ("the render's length is not the input's");
    reader.warnings();
}
} // namespace

// libFuzzer calls this by name; declared first, as every function outside a namespace is.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create ("sound", MFD_CLOEXEC);
    if (fd < 0)
        fail ("no memfd");
    if (size > 0 && ::write (fd, data, size) != (ssize_t) size)
        fail ("the input could not be written to the memfd");

    try
    {
        readThrough (juce::File ("/proc/self/fd/" + juce::String (fd)));
    }
    catch (const toolkit::Error&)
    {
        // A refusal with a message is what a hostile file should get.
    }
    ::close (fd);
    return 0;
}
