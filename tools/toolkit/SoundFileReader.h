#pragma once

// Sound files in, through libsndfile: WAV, RF64, W64, AIFF, AIFF-C, FLAC, Ogg Vorbis and Opus, MP3
// and the other formats it knows, told apart by their content, not their names. Every file comes
// from anywhere, so each is held to bounds of its own: a regular file, 1 or 2 channels (or, for a
// reader that takes the first two, up to 256), a sample rate from 8 kHz to 768 kHz, and a length
// that is what the file holds, never what its header says.

#include "ToolError.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace toolkit
{

constexpr int kLowestSampleRate = 8000;
constexpr int kHighestSampleRate = 768000;
// The most channels a reader that keeps the first two accepts: what one frame of the file takes in
// memory stays small whatever the header says.
constexpr int kMostChannelsRead = 256;

// What a reader does with a file of more than two channels: refuses it, or gives its first two.
enum class ExtraChannels
{
    refuse,
    keepFirstTwo
};

// Throws unless path names a regular file (or a link to one), checked without opening it, so a
// FIFO or a device never blocks the tool; `what` names what the file should be ("sound file").
void requireRegularFile (const juce::File& file, const juce::String& what);

// A source of audio for an offline render, read from its start, block after block.
class SoundInput
{
public:
    virtual ~SoundInput() = default;

    // Fills the first numSamples of every channel of buffer from where the last read ended; returns
    // how many samples the sound gave. Fewer than numSamples (and the rest silence) only at its end.
    virtual int read (juce::AudioBuffer<float>& buffer, int numSamples) = 0;

    // What the sound says its length is, for progress only: the samples read decide.
    virtual juce::int64 expectedLength() const = 0;
};

class SoundFileReader final : public SoundInput
{
public:
    // Opens and probes the file; throws an Error naming the file and the bound it breaks. Nothing
    // is allocated for the audio until the file has passed every check.
    explicit SoundFileReader (const juce::File& file, ExtraChannels extraChannels = ExtraChannels::refuse);
    ~SoundFileReader() override;

    SoundFileReader (const SoundFileReader&) = delete;
    SoundFileReader& operator= (const SoundFileReader&) = delete;

    // Samples that are not numbers (NaN or infinite) come out as silence and are counted. A read
    // that fails inside the file throws.
    int read (juce::AudioBuffer<float>& buffer, int numSamples) override;
    juce::int64 expectedLength() const override { return declaredLength; }

    // Back to the file's first sample, for a sound that plays again; false when the file can't seek.
    bool rewind();

    const juce::File& file() const { return path; }
    double sampleRate() const { return rate; }
    // The channels read gives: the file's, or its first two.
    int numChannels() const { return channels; }
    int channelsInFile() const { return fileChannels; }
    juce::String formatName() const { return format; }

    juce::int64 samplesRead() const { return done; }
    juce::int64 nonFiniteSamples() const { return nonFinite; }

    // What there is to say about the file once it has been read to its end: that it ends before
    // the length its header declares, that samples were replaced by silence. Empty when nothing.
    juce::StringArray warnings() const;

private:
    struct Handle;

    juce::File path;
    std::unique_ptr<Handle> handle;
    double rate = 0.0;
    int channels = 0;
    int fileChannels = 0;
    juce::String format;
    juce::int64 declaredLength = 0;
    juce::int64 done = 0;
    juce::int64 nonFinite = 0;
    std::vector<float> interleaved;
};

// "1.00 s", the way lengths appear in the tools' messages.
juce::String secondsText (juce::int64 samples, double sampleRate);

} // namespace toolkit
