// Writes the sound-file fuzzer's seed corpus: one small valid file of every kind the tools read
// (WAV in each sample format, RF64, W64, AIFF, AIFF-C, FLAC, Ogg Vorbis, Ogg Opus, MP3), each a
// tenth of a second or less of a two-tone chord, so the fuzzer starts from files that open.
// Usage: mistvale_make_sound_seeds FOLDER

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Returns 2 for a wrong command line, 1 if any seed could not be opened or fully written, and 0
// otherwise; a failing seed is reported and skipped so the remaining formats are still written.
int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }

    // One output file: its name inside FOLDER, a libsndfile major format combined with a subtype,
    // the sample rate, the channel count and the number of frames written.
    struct Seed
    {
        const char* name;
        int format;
        int sampleRate;
        int channels;
        int frames;
    };

    // clang-format off
    const Seed seeds[] = {
        { "pcm16.wav",       SF_FORMAT_WAV  | SF_FORMAT_PCM_16, 8000,  2, 400 },
        { "pcm24.wav",       SF_FORMAT_WAV  | SF_FORMAT_PCM_24, 8000,  1, 400 },
        { "pcmu8.wav",       SF_FORMAT_WAV  | SF_FORMAT_PCM_U8, 11025, 1, 300 },
        { "float.wav",       SF_FORMAT_WAV  | SF_FORMAT_FLOAT,  8000,  2, 300 },
        { "double.wav",      SF_FORMAT_WAV  | SF_FORMAT_DOUBLE, 8000,  1, 200 },
        { "extensible.wav",  SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8000, 2, 200 },
        { "ulaw.wav",        SF_FORMAT_WAV  | SF_FORMAT_ULAW,   8000,  1, 300 },
        { "adpcm.wav",       SF_FORMAT_WAV  | SF_FORMAT_IMA_ADPCM, 8000, 1, 500 },
        { "float.rf64",      SF_FORMAT_RF64 | SF_FORMAT_FLOAT,  8000,  2, 200 },
        { "pcm16.w64",       SF_FORMAT_W64  | SF_FORMAT_PCM_16, 8000,  2, 300 },
        { "pcm16.aiff",      SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000,  2, 400 },
        { "float.aifc",      SF_FORMAT_AIFF | SF_FORMAT_FLOAT,  8000,  1, 300 },
        { "pcm16.flac",      SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000,  2, 800 },
        { "pcm24.flac",      SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8000,  1, 800 },
        { "vorbis.ogg",      SF_FORMAT_OGG  | SF_FORMAT_VORBIS, 8000,  2, 800 },
        { "opus.opus",       SF_FORMAT_OGG  | SF_FORMAT_OPUS,   8000,  1, 800 },
        { "layer3.mp3",      SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 8000, 1, 1152 },
    };
    // clang-format on

    int failures = 0;
    for (const auto& seed : seeds)
    {
        // FOLDER must already exist, since nothing here creates it and sf_open would then fail for
        // every seed.
        const std::string path = std::string (argv[1]) + "/" + seed.name;
        // Zero-initialised so that every field not set below starts at zero; write mode takes its
        // rate, channels and format from the three fields that are set.
        SF_INFO info {};
        info.samplerate = seed.sampleRate;
        info.channels = seed.channels;
        info.format = seed.format;

        SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
        if (file == nullptr)
        {
            // With no handle to ask, sf_strerror (nullptr) gives the error left by the failed
            // sf_open.
            std::fprintf (stderr, "%s: %s\n", seed.name, sf_strerror (nullptr));
            ++failures;
            continue;
        }

        // Interleaved frame by frame: frame n of channel c sits at n * channels + c, so the right
        // channel of stereo frame 3 is index 7. Each sample is 0.3·sin plus 0.2·sin, so it never
        // exceeds 0.5 in magnitude and integer formats never clip. Channel c's first tone runs at
        // (c + 1) times the base rate, so the two stereo channels differ.
        std::vector<float> samples ((size_t) seed.frames * (size_t) seed.channels);
        for (int n = 0; n < seed.frames; ++n)
            for (int c = 0; c < seed.channels; ++c)
                samples[(size_t) (n * seed.channels + c)] = 0.3f * std::sin (0.07f * (float) n * (float) (c + 1))
                                                            + 0.2f * std::sin (0.011f * (float) n);

        // sf_writef_float counts frames, not samples, so anything short of seed.frames counts as a
        // failure.
        if (sf_writef_float (file, samples.data(), seed.frames) != seed.frames)
        {
            std::fprintf (stderr, "%s: %s\n", seed.name, sf_strerror (file));
            ++failures;
        }
        // Closed even after a failed write, so each opened handle is released before the next
        // seed.
        sf_close (file);
    }
    return failures == 0 ? 0 : 1;
}
