#pragma once

// Sound in and sound out: sound files read through libsndfile, the built-in demo phrase, and output
// files in the formats JUCE's basic format manager writes (WAV, AIFF, FLAC, Ogg Vorbis) that appear
// only when they are complete.

#include "PartialFile.h"
#include "SoundFileReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

namespace cli
{

// The formats outputs are written in.
juce::AudioFormatManager& audioFormats();

// A sound to run through the processor: a sound file, read as the render goes, or the demo phrase.
class SoundSource
{
public:
    // Opens and probes the file (libsndfile, within the tools' bounds); throws when it can't be read as sound.
    static SoundSource fromFile (const juce::File& file);
    static SoundSource demoPhrase();

    toolkit::SoundInput& input() { return *sound; }

    // What there is to say once the sound has been read to its end (a file shorter than its header
    // says, samples that were not numbers).
    juce::StringArray warnings() const;

    juce::String name;
    juce::File file; // none for the demo phrase
    double sampleRate = 0.0;
    int numChannels = 0;

private:
    std::unique_ptr<toolkit::SoundInput> sound;
};

// The demo phrase: a fixed four-second stereo arpeggio of plucked notes at 48 kHz.
constexpr double kDemoSampleRate = 48000.0;
constexpr double kDemoSeconds = 4.0;
juce::AudioBuffer<float> makeDemoPhrase();

// A file a command is about to write, checked before any work is done: never one of the command's
// inputs, never an existing file unless overwriting was asked for. The bytes go to a hidden partial
// file beside the target, which replaces the target only on commit(); otherwise it is deleted, also
// when the tool is interrupted.
class OutputFile
{
public:
    OutputFile (const juce::String& path, bool overwrite, const juce::Array<juce::File>& inputs);
    OutputFile (const juce::File& target, bool overwrite, const juce::Array<juce::File>& inputs);

    const juce::File& target() const { return file; }
    std::unique_ptr<juce::FileOutputStream> createStream(); // throws when the folder isn't writable
    void finishAudio (juce::AudioFormat& format);           // after the writer is closed: keeps renders reproducible
    void commit();                                          // throws when interrupted or the rename fails

private:
    juce::File file;
    std::unique_ptr<toolkit::PartialFile> partial;
};

// How samples are stored: "16", "24" or "32f" on the command line.
struct SampleFormat
{
    int bits = 32;

    bool isFloat() const { return bits == 32; }
    juce::String describe() const { return isFloat() ? "32-bit float" : juce::String (bits) + "-bit"; }
};

// The output format named by the file's extension, and a sample format it can write.
// Without a requested depth: 32-bit float where the format holds it, else its deepest integer depth.
juce::AudioFormat& outputFormatFor (const juce::File& file);
SampleFormat chooseSampleFormat (juce::AudioFormat& format, const std::optional<juce::String>& requested);

// "24-bit FLAC file", or just the format's name for a lossy one, where a bit depth means nothing.
juce::String describeOutput (juce::AudioFormat& format, SampleFormat sampleFormat);

std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::AudioFormat& format, OutputFile& output, double sampleRate,
                                                       int numChannels, SampleFormat sampleFormat);

} // namespace cli
