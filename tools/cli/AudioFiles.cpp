/*
 * Brings sound in, either a file through toolkit::SoundFileReader or the demo phrase synthesized
 * into memory, and prepares the writing side: the output format from the extension, a sample depth
 * the format can hold, checks that keep the target off the inputs and off existing files, and a
 * JUCE writer on a partial file. An OutputFile is used in order: construction runs every check,
 * createWriter calls createStream, finishAudio follows once the writer is closed, and commit comes
 * last. For Ogg Vorbis, finishAudio rewrites every page in place so the same render gives the same
 * bytes.
 */
#include "AudioFiles.h"

#include "Diagnostics.h"

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstring>

namespace cli
{

using namespace toolkit;

namespace
{
// Every extension of every registered format, joined by spaces, for the usage errors below.
juce::String extensionList()
{
    juce::StringArray extensions;
    for (auto* format : audioFormats())
        extensions.addArray (format->getFileExtensions());
    return extensions.joinIntoString (" ");
}

// Hard links and symbolic links can make two paths one file; only the file system can tell.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // When either stat fails, as for an output that doesn't exist yet, the paths are compared as
    // they stand.
    return a == b;
}

bool isOggVorbis (juce::AudioFormat& format)
{
   #if JUCE_USE_OGGVORBIS
    // AudioFormat carries no type tag, so a dynamic_cast is the test; with Ogg support compiled
    // out, no format counts as Ogg.
    return dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr;
   #else
    juce::ignoreUnused (format);
    return false;
   #endif
}

// The page checksum of the Ogg container: CRC-32 with polynomial 0x04C11DB7, most significant bit first.
juce::uint32 oggChecksum (const juce::uint8* data, size_t size)
{
    // Built once, on the first call: entry i is the register after shifting byte i through eight
    // steps, e.g. i = 1 gives 0x01000000, seven plain shifts reach 0x80000000, and the eighth
    // shift XORs in the polynomial, so t[1] = 0x04C11DB7.
    static const auto table = [] {
        std::array<juce::uint32, 256> t {};
        for (juce::uint32 i = 0; i < 256; ++i)
        {
            juce::uint32 r = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();

    // Starts at 0 with no final XOR, so the value returned is the page checksum itself.
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// The Ogg writer gives each file a random stream serial number. Setting one fixed number on every
// page (and the page checksums to match) makes the same render give the same bytes.
void fixOggSerialNumber (const juce::File& file)
{
    constexpr juce::uint32 kSerialNumber = 0x4D697374;
    // An Ogg page header is 27 bytes; its byte 26 counts the segments, whose one-byte lengths
    // follow as the lacing table.
    constexpr size_t kHeaderSize = 27;

    juce::MemoryBlock block;
    if (! file.loadFileAsData (block))
        throw Error ("can't read back " + quoted (file.getFullPathName()));

    auto* bytes = static_cast<juce::uint8*> (block.getData());
    const size_t size = block.getSize();

    // The walk advances by whole pages, so it ends exactly at the end of the file or throws on the
    // first page that doesn't fit.
    for (size_t page = 0; page < size;)
    {
        if (size - page < kHeaderSize || std::memcmp (bytes + page, "OggS", 4) != 0)
            throw Error ("the Ogg writer left an unexpected page in " + quoted (file.getFullPathName()));

        const size_t segments = bytes[page + 26];
        size_t bodySize = 0;
        // The bound keeps the lacing table read inside the buffer; a table cut short then fails
        // the size check below. Example: 3 segments of 255, 255 and 10 give a 520-byte body and a
        // 550-byte page.
        for (size_t i = 0; i < segments && page + kHeaderSize + i < size; ++i)
            bodySize += bytes[page + kHeaderSize + i];
        const size_t pageSize = kHeaderSize + segments + bodySize;
        if (page + pageSize > size)
            throw Error ("the Ogg writer left a cut-off page in " + quoted (file.getFullPathName()));

        // The serial number is stored little-endian in bytes 14 to 17; the checksum field, bytes
        // 22 to 25, must be zero while the checksum is computed.
        for (int i = 0; i < 4; ++i)
        {
            bytes[page + 14 + (size_t) i] = (juce::uint8) (kSerialNumber >> (8 * i));
            bytes[page + 22 + (size_t) i] = 0;
        }
        // Covers the whole page: header, lacing table and body.
        const auto crc = oggChecksum (bytes + page, pageSize);
        for (int i = 0; i < 4; ++i)
            bytes[page + 22 + (size_t) i] = (juce::uint8) (crc >> (8 * i));

        page += pageSize;
    }

    // In place, same size: a replacement through another temporary file could outlive an interrupt.
    juce::FileOutputStream stream (file);
    // Opened on an existing file, FileOutputStream starts at its end, so the position is reset to
    // 0; the data keeps its size, so nothing needs truncating. The flush comes before the status
    // check, so a failed flush is reported too.
    if (stream.failedToOpen() || ! stream.setPosition (0) || ! stream.write (block.getData(), block.getSize())
        || (stream.flush(), stream.getStatus().failed()))
        throw Error ("can't write " + quoted (file.getFullPathName()));
}

// 32 is the only float depth, so it is shown as "32f", the way --bits spells it.
juce::String bitsText (int bits) { return bits == 32 ? "32f" : juce::String (bits); }
} // namespace

juce::AudioFormatManager& audioFormats()
{
    struct BasicFormats : juce::AudioFormatManager
    {
        BasicFormats() { registerBasicFormats(); }
    };

    // Made on first use and shared by every caller; the subclass exists only to register the basic
    // formats in its constructor.
    static BasicFormats manager;
    return manager;
}

//==============================================================================
namespace
{
// The demo phrase, made once in memory and read like a file.
class MemoryInput final : public toolkit::SoundInput
{
public:
    explicit MemoryInput (juce::AudioBuffer<float> samplesToRead) : samples (std::move (samplesToRead)) {}

    int read (juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        // Cleared first, so whatever lies past the end of the phrase reads as silence; once
        // position reaches the end, available is 0 and 0 is returned.
        buffer.clear (0, numSamples);
        // Worked out in int64 so the remaining count can't overflow; position never passes the
        // phrase's length.
        const int available = (int) std::min<juce::int64> (numSamples, samples.getNumSamples() - position);
        // One copy for each channel of the destination, so that buffer must have no more channels
        // than the phrase's two.
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.copyFrom (channel, 0, samples, channel, (int) position, available);
        position += available;
        return available;
    }

    juce::int64 expectedLength() const override { return samples.getNumSamples(); }

private:
    juce::AudioBuffer<float> samples;
    juce::int64 position = 0;
};
} // namespace

SoundSource SoundSource::fromFile (const juce::File& file)
{
    // Constructed first, so a file that can't be read throws before any field is filled in.
    auto reader = std::make_unique<toolkit::SoundFileReader> (file);

    SoundSource source;
    source.name = file.getFileName();
    source.file = file;
    source.sampleRate = reader->sampleRate();
    source.numChannels = reader->numChannels();
    // Rate and channel count are read before the reader is moved into the source.
    source.sound = std::move (reader);
    return source;
}

SoundSource SoundSource::demoPhrase()
{
    SoundSource source;
    auto samples = makeDemoPhrase();
    source.name = "the demo phrase";
    source.sampleRate = kDemoSampleRate;
    source.numChannels = samples.getNumChannels();
    source.sound = std::make_unique<MemoryInput> (std::move (samples));
    return source;
}

juce::StringArray SoundSource::warnings() const
{
    // Only a file reader has warnings to give; the demo phrase gives none.
    if (const auto* reader = dynamic_cast<const toolkit::SoundFileReader*> (sound.get()))
        return reader->warnings();
    return {};
}

//==============================================================================
juce::AudioBuffer<float> makeDemoPhrase()
{
    struct Note
    {
        double start; // seconds
        int midiNote;
        double pan; // -1 left … 1 right
        double level;
    };

    // An A minor ninth arpeggio up and back down over a low A, then an F under the second half.
    static const Note notes[] = {
        { 0.00, 45, 0.0, 0.9 },  { 0.00, 57, -0.6, 0.7 }, { 0.30, 60, 0.6, 0.6 },  { 0.60, 64, -0.3, 0.6 },
        { 0.90, 67, 0.3, 0.55 }, { 1.20, 71, -0.6, 0.5 }, { 1.50, 76, 0.6, 0.45 }, { 1.80, 72, -0.2, 0.5 },
        { 2.00, 41, 0.0, 0.8 },  { 2.10, 69, 0.2, 0.55 }, { 2.40, 64, -0.5, 0.6 }, { 2.70, 60, 0.5, 0.6 },
    };

    // 4 s at 48 kHz: 192000 frames.
    const int length = (int) (kDemoSeconds * kDemoSampleRate);
    std::vector<double> left ((size_t) length), right ((size_t) length);

    for (const auto& note : notes)
    {
        // Equal temperament around note 69 at 440 Hz: note 57 gives 220 Hz, note 45 gives 110 Hz.
        const double hz = 440.0 * std::pow (2.0, (note.midiNote - 69) / 12.0);
        // Constant-power panning over 0 to π/2: pan 0 gives π/4 and a gain of about 0.707 × level
        // on each side; pan −1 gives angle 0, all left.
        const double angle = (note.pan + 1.0) * juce::MathConstants<double>::pi * 0.25;
        const double gainL = note.level * std::cos (angle);
        const double gainR = note.level * std::sin (angle);
        // e.g. a start of 0.30 s begins at frame 14400.
        const int first = (int) (note.start * kDemoSampleRate);

        // Each note rings to the end of the phrase; only its decay ends it.
        for (int n = first; n < length; ++n)
        {
            const double t = (n - first) / kDemoSampleRate;
            // A pluck: higher partials die faster, and a 2 ms attack keeps the onset from clicking.
            double tone = 0.0;
            // Partial k falls by e^(−(1.2 + 1.8k)t) and starts at 1/k^1.5: the fundamental decays
            // as e^(−3t), the sixth partial as e^(−12t).
            for (int k = 1; k <= 6; ++k)
                tone += std::sin (juce::MathConstants<double>::twoPi * hz * k * t) * std::exp (-t * (1.2 + 1.8 * k))
                        / std::pow ((double) k, 1.5);
            // A 2 ms time constant: 2 ms in, the onset has reached 1 − e^(−1), about 63 %.
            tone *= 1.0 - std::exp (-t / 0.002);
            left[(size_t) n] += gainL * tone;
            right[(size_t) n] += gainR * tone;
        }
    }

    // One peak over both channels, so scaling keeps the stereo balance.
    double peak = 0.0;
    for (int n = 0; n < length; ++n)
        peak = std::max ({ peak, std::abs (left[(size_t) n]), std::abs (right[(size_t) n]) });

    // Half of full scale leaves the wet path headroom; the last 200 ms fade so the phrase ends cleanly.
    const double scale = peak > 0.0 ? 0.5 / peak : 0.0;
    // 9600 frames.
    const int fadeLength = (int) (0.2 * kDemoSampleRate);

    juce::AudioBuffer<float> buffer (2, length);
    for (int n = 0; n < length; ++n)
    {
        // (length − n) / fadeLength, capped at 1: the fade starts 9600 frames before the end, and
        // the last frame is scaled by 1/9600.
        const double fade = std::min (1.0, (double) (length - n) / fadeLength);
        buffer.setSample (0, n, (float) (left[(size_t) n] * scale * fade));
        buffer.setSample (1, n, (float) (right[(size_t) n] * scale * fade));
    }
    return buffer;
}

//==============================================================================
static juce::File outputPath (const juce::String& path)
{
    // Relative paths resolve against the working directory, and an absolute path stands as given.
    if (path.isEmpty())
        throw usageError ("the output file name is empty");
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

OutputFile::OutputFile (const juce::String& path, bool overwrite, const juce::Array<juce::File>& inputs)
    : OutputFile (outputPath (path), overwrite, inputs)
{
}

OutputFile::OutputFile (const juce::File& target, bool overwrite, const juce::Array<juce::File>& inputs) : file (target)
{
    const auto name = quoted (file.getFullPathName());

    if (file.isDirectory())
        throw Error (name + " is a folder; name a file to write");
    if (! file.getParentDirectory().isDirectory())
        throw Error ("can't write " + name + ": the folder " + quoted (file.getParentDirectory().getFullPathName())
                     + " does not exist");

    // Checked before the overwrite test, so naming an input as the output is refused even with -y.
    for (const auto& input : inputs)
        if (isSameFile (file, input))
            throw Error ("refusing to write over the input file " + name);

    if (file.exists() && ! overwrite)
        throw Error (name + " already exists; add -y (--overwrite) to replace it");
}

std::unique_ptr<juce::FileOutputStream> OutputFile::createStream()
{
    // The bytes go to the partial file beside the target, never to the target itself, until
    // commit.
    partial = std::make_unique<toolkit::PartialFile> (file);
    auto stream = partial->file().createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        throw Error ("can't write in the folder " + quoted (file.getParentDirectory().getFullPathName()));
    return stream;
}

void OutputFile::finishAudio (juce::AudioFormat& format)
{
    // Only valid after createStream, since the partial file is made there.
    jassert (partial != nullptr);
    // Only Ogg Vorbis output needs rewriting; the other formats' bytes are left as written.
    if (isOggVorbis (format))
        fixOggSerialNumber (partial->file());
}

void OutputFile::commit()
{
    jassert (partial != nullptr);
    partial->commit();
}

//==============================================================================
juce::AudioFormat& outputFormatFor (const juce::File& file)
{
    // The extension includes its dot, e.g. ".flac", which is the form the format lookup takes.
    const auto extension = file.getFileExtension();
    if (extension.isEmpty())
        throw usageError ("can't tell the output format of " + quoted (file.getFileName())
                          + " without an extension; use one of " + extensionList());

    auto* format = audioFormats().findFormatForFileExtension (extension);
    if (format == nullptr)
        throw usageError ("unsupported output format " + quoted (extension) + "; this tool writes " + extensionList());
    return *format;
}

SampleFormat chooseSampleFormat (juce::AudioFormat& format, const std::optional<juce::String>& requested)
{
    // With no depth asked for, 32 is tried first, and 32 means float; a format that doesn't list
    // 32 falls through to 24 and then 16.
    const auto depths = format.getPossibleBitDepths();
    SampleFormat chosen;

    if (! requested)
    {
        // A format that stores integers only gets its deepest integer depth rather than an error.
        for (int bits : { 32, 24, 16 })
            if (depths.contains (bits))
                return { bits };
        throw Error (format.getFormatName() + " offers no sample format this tool writes");
    }

    // Only these three spellings pass; getIntValue reads the leading digits, so "32f" gives 32.
    if (*requested == "16" || *requested == "24" || *requested == "32f")
        chosen.bits = requested->getIntValue();
    else
        throw usageError ("--bits takes 16, 24 or 32f, not " + quoted (*requested));

    // The message lists only the depths this format holds, e.g. one that offers 16 and 24, given
    // --bits 32f, suggests "16 or 24".
    if (! depths.contains (chosen.bits))
    {
        juce::StringArray possible;
        for (int bits : { 16, 24, 32 })
            if (depths.contains (bits))
                possible.add (bitsText (bits));
        throw usageError (format.getFormatName() + " can't hold " + chosen.describe() + " samples; use --bits "
                          + possible.joinIntoString (" or "));
    }

    return chosen;
}

juce::String describeOutput (juce::AudioFormat& format, SampleFormat sampleFormat)
{
    // e.g. "24-bit FLAC file" for lossless output, just the format name for Ogg Vorbis.
    return isOggVorbis (format) ? format.getFormatName() : sampleFormat.describe() + " " + format.getFormatName();
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::AudioFormat& format, OutputFile& output, double sampleRate,
                                                       int numChannels, SampleFormat sampleFormat)
{
    // The stream is made first, so the partial file exists before the writer does.
    auto stream = output.createStream();
    const int quality = isOggVorbis (format) ? 6 : 0; // about 192 kbps; the lossless formats ignore it

    // No metadata at all: nothing that varies between runs (dates, times) ends up in the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, sampleFormat.bits, {}, quality));
    // On failure the stream is still held by the local unique_ptr and is closed as the exception
    // unwinds.
    if (writer == nullptr)
        throw Error ("can't write a " + format.getFormatName() + " with " + juce::String (numChannels)
                     + " channel(s) at " + juce::String (sampleRate) + " Hz, " + sampleFormat.describe());

    stream.release(); // the writer owns it now
    return writer;
}

} // namespace cli
