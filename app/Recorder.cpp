/*
 * Implements the recorder of what the app sends to its audio device, along with the helpers that
 * name, describe and place takes. start() creates the file exclusively, gives its descriptor to
 * libsndfile, sizes the ring and starts the writer thread, and only then arms the audio side.
 * push() copies blocks into the ring without waiting, write() drains it in batches through
 * writeBatch(), and stop() disarms, waits out any push in progress, joins the writer and closes
 * the file before freeing the ring. writePosition and readPosition only ever grow and are masked
 * into the power-of-two ring, so their difference is what the ring holds. endTake() lets the
 * writer end a take by itself, which stop() later collects into a report.
 */
#include "Recorder.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace mv::app
{
namespace
{
// The class keeps the handle as a void pointer; this casts it back for each libsndfile call.
SNDFILE* handle (void* sound) { return static_cast<SNDFILE*> (sound); }

// Maps each format to libsndfile's container and sample type; wavFloat leaves the switch and gets
// the float WAV after it.
int sndfileFormat (RecordFormat format)
{
    switch (format)
    {
        case RecordFormat::wav24: return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        case RecordFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
        case RecordFormat::wavFloat: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
}

// Bytes per sample on disk, used only to turn the WAV size limit into frames: 4 for float, 3 for
// 24-bit.
int bytesPerSample (RecordFormat format) { return format == RecordFormat::wavFloat ? 4 : 3; }

// Smallest power of two not below n, so ring positions can be masked instead of divided; 192000
// frames (4 s at 48 kHz) becomes 262144, and n of 1 or less gives 1.
int64_t nextPowerOfTwo (int64_t n)
{
    int64_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

juce::String quotedPath (const juce::File& file) { return "\"" + file.getFullPathName() + "\""; }
} // namespace

juce::String describe (RecordFormat format)
{
    switch (format)
    {
        case RecordFormat::wav24: return "WAV 24-bit";
        case RecordFormat::flac: return "FLAC 24-bit";
        case RecordFormat::wavFloat: break;
    }
    return "WAV 32-bit float";
}

juce::String extensionOf (RecordFormat format) { return format == RecordFormat::flac ? ".flac" : ".wav"; }

// recordFormatFromKey matches keys back by comparing against each format's key, so these strings
// must stay distinct.
juce::String keyOf (RecordFormat format)
{
    switch (format)
    {
        case RecordFormat::wav24: return "wav24";
        case RecordFormat::flac: return "flac";
        case RecordFormat::wavFloat: break;
    }
    return "wav32f";
}

std::optional<RecordFormat> recordFormatFromKey (const juce::String& key)
{
    // Tries every format's key in turn; an unknown or empty key gives nullopt and the caller picks
    // its own default.
    for (auto format : kRecordFormats)
        if (key == keyOf (format))
            return format;
    return std::nullopt;
}

juce::String formatTakeTime (double seconds)
{
    // Negative lengths count as 0. Example: 3723.9 s gives whole 3723, h 1, m 2, s 3, hence
    // "1:02:03"; 59 s gives "0:59", since minutes are padded only when hours are shown.
    const auto whole = (int64_t) std::max (0.0, std::floor (seconds));
    const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
    const auto two = [] (int64_t v) { return juce::String (v).paddedLeft ('0', 2); };
    return h > 0 ? juce::String (h) + ":" + two (m) + ":" + two (s) : juce::String (m) + ":" + two (s);
}

juce::String TakeReport::describe() const
{
    // A report with no file (stop() without a take) describes as nothing, which RecordingControl's
    // tell() then skips.
    if (file == juce::File())
        return {};
    // The length comes from frames actually written, not pushed; a zero rate gives "0:00".
    auto text = "Recorded " + formatTakeTime (sampleRate > 0.0 ? (double) framesWritten / sampleRate : 0.0) + " to "
                + file.getFullPathName() + ".";
    // The divisor is at least 1 so a zero rate can't divide by zero; two overruns of 512 frames at
    // 48000 Hz read as 1024 / 48000, shown as "0.02 s".
    if (overruns > 0)
        text << " " << overruns << (overruns == 1 ? " block" : " blocks") << " ("
             << juce::String ((double) framesDropped / std::max (1.0, sampleRate), 2)
             << " s) could not be written in time and are missing.";
    if (problem.isNotEmpty())
        text << " " << problem;
    return text;
}

//==============================================================================
Recorder::Recorder (double ringSecondsToHold) : ringSeconds (std::max (0.01, ringSecondsToHold)) {}

// stop() does nothing without a take; with one, the writer is joined and the file closed before
// the members go.
Recorder::~Recorder() { stop(); }

juce::Result Recorder::start (const juce::File& target, RecordFormat formatToWrite, double sampleRateToUse,
                              int numChannels)
{
    // A take that ended by itself but was not yet collected by stop() still counts, since
    // hasTake() is the writer thread's joinability.
    if (hasTake())
        return juce::Result::fail ("A take is already being recorded.");
    // A rate outside 1 kHz to 768 kHz (0 included) or a channel count other than 1 or 2 gets the
    // same message.
    if (! (sampleRateToUse >= 1000.0 && sampleRateToUse <= 768000.0) || numChannels < 1 || numChannels > 2)
        return juce::Result::fail ("Nothing to record: the audio device is not running.");

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return juce::Result::fail ("Can't record: the folder " + quotedPath (folder)
                                   + " does not exist. Choose another in the options.");

    // Never over an existing file: an earlier take must not be lost to a new one.
    const int opening = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // O_EXCL makes creation fail if the name exists, even if it was made after takeFileFor()
    // looked; EEXIST gets its own message, any other error names the folder.
    if (opening < 0)
    {
        const int error = errno;
        if (error == EEXIST)
            return juce::Result::fail ("Can't record: " + quotedPath (target) + " already exists.");
        return juce::Result::fail ("Can't record in the folder " + quotedPath (folder) + ": "
                                   + juce::String (std::strerror (error)) + ". Choose another in the options.");
    }

    SF_INFO info {};
    // libsndfile gets the rate rounded to whole hertz; the exact rate goes to rate, which push()
    // compares blocks against.
    info.samplerate = (int) std::lround (sampleRateToUse);
    info.channels = numChannels;
    info.format = sndfileFormat (formatToWrite);
    // SF_FALSE leaves the descriptor open when libsndfile closes, which is why stop() closes
    // descriptor itself after sf_close.
    SNDFILE* opened = sf_open_fd (opening, SFM_WRITE, &info, SF_FALSE);
    if (opened == nullptr)
    {
        const juce::String why (sf_strerror (nullptr));
        ::close (opening);
        // The file was created above, so a failed open removes it and a refused start leaves
        // nothing behind.
        target.deleteFile();
        return juce::Result::fail ("Can't record to " + quotedPath (target) + ": " + why);
    }
    // Integers clip rather than wrap around; a float take keeps whatever the app sent.
    sf_command (opened, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A valid (empty) file from the first moment.
    sf_command (opened, SFC_UPDATE_HEADER_NOW, nullptr, 0);

    takeFile = target;
    rate = sampleRateToUse;
    channels = numChannels;
    format = formatToWrite;
    sound = opened;
    descriptor = opening;
    // FLAC gets no limit; WAV's byte limit becomes frames by dividing by a frame's size, 8 bytes
    // for stereo float or 6 for stereo 24-bit.
    frameLimit = format == RecordFormat::flac ? INT64_MAX : kMaxWavBytes / (bytesPerSample (format) * channels);

    // At least 1024 frames; the default 4 s at 44100 Hz is 176400 frames, rounded up to 262144.
    ringFrames = nextPowerOfTwo (std::max<int64_t> (1024, (int64_t) std::ceil (ringSeconds * rate)));
    // Allocated here on the message thread, so push() never allocates.
    ring.assign ((size_t) (ringFrames * channels), 0.0f);
    writePosition.store (0);
    readPosition.store (0);
    dropped.store (0);
    overrunCount.store (0);
    written.store (0);
    problem.clear();
    stopRequested.store (false);
    writerEnded.store (false);

    // The writer starts before armed rises; push() ignores blocks until then, so the writer's
    // first looks find an empty ring.
    writer = std::thread ([this] { write(); });
    armed.store (true, std::memory_order_release);
    return juce::Result::ok();
}

TakeReport Recorder::stop()
{
    if (! hasTake())
        return {};

    // After this the audio thread is out of push() and will not enter the ring again.
    armed.store (false, std::memory_order_seq_cst);
    // The seq_cst store of armed and load of pushing pair with push()'s seq_cst store of pushing
    // and second check of armed: either push sees armed false, or this loop sees pushing true and
    // waits, so nothing writes into the ring after this.
    while (pushing.load (std::memory_order_seq_cst))
        std::this_thread::yield();

    // A test hold is cleared so the writer drains the ring; write() reads stopRequested before
    // draining, so everything pushed before this is written.
    held.store (false);
    stopRequested.store (true);
    writer.join();
    sf_close (handle (sound));
    sound = nullptr;
    ::close (descriptor);
    descriptor = -1;

    TakeReport report;
    report.file = takeFile;
    report.sampleRate = rate;
    report.framesWritten = written.load();
    report.framesDropped = dropped.load();
    report.overruns = overrunCount.load();
    report.problem = problem;

    // Swapping with an empty vector frees the ring's memory, not just its contents.
    std::vector<float>().swap (ring);
    ringFrames = 0;
    return report;
}

void Recorder::push (const float* const* source, int numChannels, int numSamples, double blockRate) noexcept MV_NONBLOCKING
{
    // Returns before touching pushing when nothing is to be done.
    if (numSamples <= 0 || numChannels <= 0 || ! armed.load (std::memory_order_acquire))
        return;

    // Whoever stops the take waits for this flag to fall before the ring may go.
    pushing.store (true, std::memory_order_seq_cst);
    // The take's rate stays as it is while this flag is up (stop() waits for it to fall).
    if (armed.load (std::memory_order_seq_cst) && (blockRate <= 0.0 || blockRate == rate))
    {
        // Only this thread moves writePosition, so a relaxed load is enough; readPosition is
        // acquired so the writer's reads of those frames finish before they are overwritten.
        const int64_t w = writePosition.load (std::memory_order_relaxed);
        const int64_t r = readPosition.load (std::memory_order_acquire);
        // Free room is the ring size less what is unread; a block that doesn't fit whole is
        // dropped whole, as one overrun: with 1024 frames free, a 2048-frame block loses all 2048.
        if (ringFrames - (w - r) < numSamples)
        {
            dropped.fetch_add (numSamples, std::memory_order_relaxed);
            overrunCount.fetch_add (1, std::memory_order_relaxed);
        }
        else
        {
            // Positions grow without bound; since ringFrames is a power of two, masking with
            // ringFrames - 1 wraps them into the ring.
            const int64_t mask = ringFrames - 1;
            float* const frames = ring.data();
            // Frames are interleaved at the take's channel count; a source with more channels than
            // the take has its extra channels left out.
            for (int c = 0; c < channels; ++c)
            {
                // A mono block is heard on both sides.
                const float* in = source[std::min (c, numChannels - 1)];
                for (int i = 0; i < numSamples; ++i)
                    frames[((w + i) & mask) * channels + c] = in[i];
            }
            // Released after the samples are stored, so the writer's acquire load sees them.
            writePosition.store (w + numSamples, std::memory_order_release);
        }
    }
    pushing.store (false, std::memory_order_release);
}

//==============================================================================
void Recorder::write()
{
    // Polls every 10 ms; ends when a stop was seen before a drain, or when writeBatch() fails.
    for (;;)
    {
        // Read before the ring, so that all that was pushed before stop() is written.
        const bool finishing = stopRequested.load();
        // While held nothing is taken out, so the ring fills as it would under a stalled disk.
        if (! held.load())
        {
            // available is read once and lowered by each writeBatch(); frames pushed meanwhile
            // wait for the next round.
            int64_t available = writePosition.load (std::memory_order_acquire) - readPosition.load();
            while (available > 0)
                if (! writeBatch (available))
                    return;
        }
        if (finishing)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

bool Recorder::writeBatch (int64_t& available)
{
    // At least one frame a batch; 0.1 s at 48 kHz is 4800 frames.
    const int64_t batch = std::max<int64_t> (1, (int64_t) (kBatchSeconds * rate));
    // room is what remains before the WAV limit; for FLAC it is effectively unbounded.
    const int64_t room = frameLimit - written.load();
    const int64_t n = std::min ({ available, batch, room });
    const int64_t start = readPosition.load();
    const int64_t index = start & (ringFrames - 1);
    // first runs to the ring's end and the rest wraps to its start: with ringFrames 1024, index
    // 1000 and n 100, 24 frames then 76.
    const int64_t first = std::min (n, ringFrames - index);

    // errno is cleared so a value left from earlier isn't taken as this write's cause.
    errno = 0;
    sf_count_t done = sf_writef_float (handle (sound), ring.data() + index * channels, first);
    // The wrapped part is written only when the first part went through whole.
    if (done == first && n > first)
        done += sf_writef_float (handle (sound), ring.data(), n - first);
    const int writeError = errno;
    // The header now counts every frame written: a kill from here on keeps them.
    sf_command (handle (sound), SFC_UPDATE_HEADER_NOW, nullptr, 0);

    // The read position moves past the whole batch even when fewer frames were written, since a
    // short write ends the take just below.
    readPosition.store (start + n, std::memory_order_release);
    written.fetch_add (std::max<sf_count_t> (0, done), std::memory_order_release);
    available -= n;

    if (done != n)
    {
        // libsndfile may not say why a write fell short; the file system can.
        struct statvfs space {};
        // Out of space or quota by errno, or no blocks free for ordinary users on the file system,
        // counts as a full disk; otherwise errno's text, with EIO when errno is 0.
        const bool full = writeError == ENOSPC || writeError == EDQUOT
                          || (::fstatvfs (descriptor, &space) == 0 && space.f_bavail == 0);
        endTake (full ? juce::String ("The disk is full: the take ended there.")
                      : "Writing failed (" + juce::String (std::strerror (writeError != 0 ? writeError : EIO))
                            + "): the take ended there.");
        return false;
    }
    if (written.load() >= frameLimit)
    {
        endTake ("The take reached the largest size a WAV file holds; record in FLAC for longer takes.");
        return false;
    }
    return true;
}

void Recorder::endTake (const juce::String& why)
{
    // problem is set before writerEnded is released, so a reader that sees writerEnded also sees
    // the reason; armed falls so push() takes no more blocks.
    problem = why;
    armed.store (false, std::memory_order_seq_cst);
    writerEnded.store (true, std::memory_order_release);
}

//==============================================================================
juce::File takeFileFor (const juce::File& folder, const juce::Time& when, RecordFormat format)
{
    // Names the file by the given time; when that name exists, " (2)" up to " (999)" are tried,
    // and if all exist the last one is returned and start()'s O_EXCL refuses it.
    const auto base = "Mistvale " + when.formatted ("%Y-%m-%d %H-%M-%S");
    auto file = folder.getChildFile (base + extensionOf (format));
    for (int n = 2; file.exists() && n < 1000; ++n)
        file = folder.getChildFile (base + " (" + juce::String (n) + ")" + extensionOf (format));
    return file;
}

juce::File defaultRecordFolder (const juce::File& home, const juce::File& configFolder)
{
    auto music = home.getChildFile ("Music");

    // user-dirs.dirs is a few lines; anything much larger is not one.
    constexpr int64_t kMaxBytes = 64 * 1024;
    const auto dirs = configFolder.getChildFile ("user-dirs.dirs");
    struct stat info {};
    // The file is checked before loading, so a non-regular or oversized file is never read.
    if (::stat (dirs.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= kMaxBytes)
    {
        juce::StringArray lines;
        lines.addLines (dirs.loadFileAsString());
        // Every XDG_MUSIC_DIR line is looked at, so a later valid one overrides an earlier one.
        for (const auto& rawLine : lines)
        {
            const auto line = rawLine.trim();
            if (! line.startsWith ("XDG_MUSIC_DIR="))
                continue;
            auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
            // "$HOME" is replaced by the given home: "$HOME/Music" becomes the home path followed
            // by "/Music".
            if (value.startsWith ("$HOME"))
                value = home.getFullPathName() + value.substring (5);
            // "$HOME/" is how the file says there is no music folder; a relative path means nothing.
            if (juce::File::isAbsolutePath (value) && juce::File (value) != home)
                music = juce::File (value);
        }
    }
    return music.getChildFile ("Mistvale");
}

} // namespace mv::app
