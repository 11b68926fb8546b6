/*
 * Reads sound files through libsndfile for the tools' renders. The constructor checks the path
 * with stat, opens it without blocking, confirms with fstat that a regular file was opened, hands
 * the descriptor to libsndfile, and checks rate, channels and length, reading the header's
 * declared length back from libsndfile's log. read() fills blocks from the current position,
 * de-interleaving and turning non-finite samples into counted silence. These counts are kept
 * across reads for warnings().
 */
#include "SoundFileReader.h"

#include "Options.h"

#include <sndfile.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace toolkit
{

namespace
{
// Only quoted in the message for a file libsndfile can't open.
const char* const kFormatsRead = "WAV, RF64, W64, AIFF, AIFF-C, FLAC, Ogg Vorbis, Ogg Opus and MP3";

juce::String describeNonRegular (mode_t mode)
{
    // Turns a stat mode into the words the message uses; any type not tested here is "a special
    // file".
    if (S_ISDIR (mode))
        return "a folder";
    if (S_ISFIFO (mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    if (S_ISSOCK (mode))
        return "a socket";
    return "a special file";
}

// Opens for reading without waiting: were the path swapped for a FIFO after the check, open()
// would otherwise wait for a writer. What was opened must still be a regular file.
int openRegularFile (const juce::File& file)
{
    const auto name = quoted (file.getFullPathName());
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        if (error == EACCES)
            throw Error ("can't read " + name + ": permission denied");
        throw Error ("can't open " + name + ": " + juce::String (std::strerror (error)));
    }

    struct stat info {};
    // fstat checks what was actually opened, not what the path named at the earlier stat.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        throw Error (name + " is not a regular file");
    }
    ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Bytes one frame takes in the uncompressed encodings, where a header's byte count gives a length.
int bytesPerSample (int format)
{
    // SF_FORMAT_SUBMASK keeps only the encoding; encodings not listed give 0, and declaredInHeader
    // then derives no length from a byte count.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// The first whole number after "label :" on a line of libsndfile's log, or -1. The log quotes the
// file's own bytes (chunk names, strings), so it is read as bytes, never as text in some encoding.
juce::int64 loggedNumber (const std::string& log, const char* label)
{
    const auto labelLength = std::strlen (label);
    std::istringstream lines (log);
    for (std::string line; std::getline (lines, line);)
    {
        const auto start = line.find_first_not_of (" \t");
        if (start == std::string::npos || line.compare (start, labelLength, label) != 0)
            continue;
        const auto colon = line.find_first_not_of (" \t", start + labelLength);
        if (colon == std::string::npos || line[colon] != ':')
            continue;
        const auto digits = line.find_first_not_of (" \t", colon + 1);
        // The line "  data : 4000" gives 4000 for the label "data"; a label that is only the start
        // of a longer word, as in "datasize", has no colon after it and is skipped.
        if (digits != std::string::npos && std::isdigit ((unsigned char) line[digits]) != 0)
            return std::strtoll (line.c_str() + digits, nullptr, 10); // the largest int64 when it is larger
    }
    return -1;
}

// libsndfile cuts a length that runs past the end of the file down to what the file holds, and
// says so only in its log. The length the header declared is read back from there, for the warning
// that the file ends early.
juce::int64 declaredInHeader (SNDFILE* file, const SF_INFO& info)
{
    // The buffer starts zeroed and libsndfile is given one byte less, so the last byte stays a
    // terminator for the string built from it.
    std::array<char, 16384> buffer {};
    sf_command (file, SFC_GET_LOG_INFO, buffer.data(), (int) buffer.size() - 1);
    const std::string lines (buffer.data());

    // 16-bit stereo gives 2 * 2 = 4 bytes a frame; an encoding bytesPerSample doesn't list gives
    // 0, which leaves the WAV and W64 cases at -1.
    const juce::int64 frameBytes = (juce::int64) bytesPerSample (info.format) * info.channels;
    juce::int64 declared = -1;
    switch (info.format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
            if (const auto bytes = loggedNumber (lines, "data"); bytes >= 0 && frameBytes > 0)
                declared = bytes / frameBytes;
            break;
        case SF_FORMAT_W64: // its chunk sizes count the chunk's own 24-byte header
            // A data size of 4024 with 4-byte frames gives (4024 - 24) / 4 = 1000 frames.
            if (const auto bytes = loggedNumber (lines, "data"); bytes >= 24 && frameBytes > 0)
                declared = (bytes - 24) / frameBytes;
            break;
        case SF_FORMAT_AIFF:
        case SF_FORMAT_RF64: declared = loggedNumber (lines, "Frames"); break;
        default: break;
    }
    // The result is never below what libsndfile reports; when nothing was found in the log, -1
    // gives way to info.frames.
    return std::max<juce::int64> (declared, info.frames);
}
} // namespace

juce::String secondsText (juce::int64 samples, double sampleRate)
{
    // 72000 samples at 48000 Hz give "1.50 s".
    return juce::String ((double) samples / sampleRate, 2) + " s";
}

void requireRegularFile (const juce::File& file, const juce::String& what)
{
    const auto name = quoted (file.getFullPathName());
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
    {
        const int error = errno;
        // ENOENT and ENOTDIR both mean the path leads nowhere and are reported as "no such"; other
        // errors quote strerror.
        if (error == ENOENT || error == ENOTDIR)
            throw Error ("no such " + what + ": " + name);
        throw Error ("can't read " + name + ": " + juce::String (std::strerror (error)));
    }
    if (! S_ISREG (info.st_mode))
        throw Error (name + " is " + describeNonRegular (info.st_mode) + ", not a regular file");
}

struct SoundFileReader::Handle
{
    // It is held through a unique_ptr member, so the SNDFILE is closed even when the constructor
    // throws after sf_open_fd succeeds.
    ~Handle()
    {
        if (file != nullptr)
            sf_close (file);
    }

    SNDFILE* file = nullptr;
};

SoundFileReader::SoundFileReader (const juce::File& fileToRead, ExtraChannels extraChannels)
    : path (fileToRead), handle (std::make_unique<Handle>())
{
    const auto name = quoted (path.getFullPathName());
    // The path is checked before it is opened, and openRegularFile checks again what was opened.
    requireRegularFile (path, "input file");
    const int fd = openRegularFile (path);

    SF_INFO info {};
    // SF_TRUE hands the descriptor to libsndfile, which closes it in sf_close.
    handle->file = sf_open_fd (fd, SFM_READ, &info, SF_TRUE);
    if (handle->file == nullptr) // libsndfile has closed the descriptor
    {
        const juce::String reason (sf_strerror (nullptr));
        throw Error (name + " is not a sound file this tool can read (" + reason.trimCharactersAtEnd (".")
                     + "); it reads " + kFormatsRead);
    }

    if (info.samplerate < kLowestSampleRate || info.samplerate > kHighestSampleRate)
        throw Error (name + " has a sample rate of " + juce::String (info.samplerate) + " Hz; this tool takes "
                     + juce::String (kLowestSampleRate) + " to " + juce::String (kHighestSampleRate) + " Hz");
    // A reader that refuses extra channels takes at most 2; one that keeps the first two takes up
    // to kMostChannelsRead and still gives only 2.
    const int mostChannels = extraChannels == ExtraChannels::keepFirstTwo ? kMostChannelsRead : 2;
    if (info.channels < 1 || info.channels > mostChannels)
        throw Error (name + " has " + juce::String (info.channels) + " channels; "
                     + (mostChannels == 2 ? juce::String ("only mono and stereo files can be processed")
                                          : "at most " + juce::String (mostChannels) + " can be played"));

    rate = info.samplerate;
    fileChannels = info.channels;
    channels = std::min (info.channels, 2);
    // This takes the larger of the header's count and libsndfile's, so warnings() can tell that
    // the file ends early.
    declaredLength = declaredInHeader (handle->file, info);
    if (declaredLength <= 0)
        throw Error (name + " holds no audio");

    SF_FORMAT_INFO major {};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, sizeof (major)) == 0 && major.name != nullptr)
        format = major.name;
}

SoundFileReader::~SoundFileReader() = default;

int SoundFileReader::read (juce::AudioBuffer<float>& buffer, int numSamples)
{
    jassert (buffer.getNumChannels() == channels && numSamples <= buffer.getNumSamples());
    // The buffer is cleared first, so whatever the file doesn't give, past its end or in place of
    // a non-finite sample, stays silence.
    buffer.clear (0, numSamples);

    interleaved.resize ((size_t) numSamples * (size_t) fileChannels);
    sf_count_t got = 0;
    // sf_readf_float may give fewer frames than asked, so reading repeats until the request is met
    // or a call gives none.
    while (got < numSamples)
    {
        const auto n = sf_readf_float (handle->file, interleaved.data() + got * fileChannels, numSamples - got);
        if (n <= 0)
            break;
        got += n;
    }

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* out = buffer.getWritePointer (channel);
        for (sf_count_t n = 0; n < got; ++n)
        {
            // Frame n of channel c sits at n * fileChannels + c; channels past the second are read
            // but skipped.
            const float x = interleaved[(size_t) (n * fileChannels + channel)];
            if (std::isfinite (x))
                out[n] = x;
            else
                ++nonFinite;
        }
    }

    // Only a read made while done is still 0 throws; once samples were read, an empty read marks
    // the end and returns 0.
    if (got == 0 && done == 0)
        throw Error (quoted (path.getFullPathName()) + " holds no audio (its header declares "
                     + secondsText (declaredLength, rate) + ")");

    done += got;
    return (int) got;
}

bool SoundFileReader::rewind()
{
    // On success the read count restarts at 0, while the count of non-finite samples is kept.
    if (sf_seek (handle->file, 0, SEEK_SET) != 0)
        return false;
    done = 0;
    return true;
}

juce::StringArray SoundFileReader::warnings() const
{
    juce::StringArray lines;
    const auto name = quoted (path.getFullPathName());
    if (done < declaredLength)
        lines.add (name + " ends after " + secondsText (done, rate) + " of the " + secondsText (declaredLength, rate)
                   + " its header declares");
    if (nonFinite > 0)
        lines.add (name + ": " + juce::String (nonFinite) + " sample" + (nonFinite == 1 ? " was" : "s were")
                   + " not a number (NaN or infinite) and became silence");
    return lines;
}

} // namespace toolkit
