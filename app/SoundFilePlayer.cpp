/*
 * Plays one sound file inside the audio callback through a two-channel ring managed by an
 * AbstractFifo. A reading thread takes each newly opened source, rewinds it, turns it into
 * interleaved stereo at the device rate (with libsamplerate when the rates differ) and writes it
 * into the ring in chunks, while fill on the audio thread reads from the ring and mixes it into
 * the input, or replaces the input, with a gain ramp. Each side keeps its own running frame count,
 * written for the reading side and readTotal for the audio side. A restart is asked for through
 * restartRequested; the reading thread answers by setting validFrom, the count from which frames
 * belong to the new pass, and then storing the request in restartDone. prepare expects the audio
 * thread to be stopped; open and close hand sources over under sourceLock.
 */
#include "SoundFilePlayer.h"

#include "Options.h"
#include "SoundFileReader.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mv::app
{
namespace
{
// What one chunk of reading gives at most, in device frames: the ring must have this much room
// before a chunk is read, so that a chunk is written whole.
constexpr int kChunkFrames = 4096;
// The ring never holds fewer frames than this, whatever the device rate.
constexpr int kSmallestRing = 32768;

class FileSource final : public PlayerSource
{
public:
    explicit FileSource (const juce::File& file) : reader (file, toolkit::ExtraChannels::keepFirstTwo) {}

    double sampleRate() const override { return reader.sampleRate(); }
    int numChannels() const override { return reader.numChannels(); }
    juce::int64 expectedLength() const override { return reader.expectedLength(); }
    int read (juce::AudioBuffer<float>& buffer, int numSamples) override { return reader.read (buffer, numSamples); }
    bool rewind() override { return reader.rewind(); }

    toolkit::SoundFileReader reader;
};
} // namespace

std::unique_ptr<PlayerSource> openSoundFile (const juce::File& file, juce::StringArray& notes)
{
    auto source = std::make_unique<FileSource> (file);
    if (const int channels = source->reader.channelsInFile(); channels > 2)
        notes.add (toolkit::quoted (file.getFullPathName()) + " has " + juce::String (channels)
                   + " channels; its first two play");
    return source;
}

//==============================================================================
// The reading thread's conversion: the file's frames as interleaved stereo, and libsamplerate's
// state when the rates differ.
struct SoundFilePlayer::Converter
{
    ~Converter()
    {
        if (state != nullptr)
            src_delete (state);
    }

    SRC_STATE* state = nullptr;
    double ratio = 1.0;
    // The read buffer has the file's channels; in and out hold kChunkFrames interleaved stereo
    // frames, which is as much as the converter gives in one pass.
    juce::AudioBuffer<float> read { 2, kChunkFrames };
    std::vector<float> in = std::vector<float> (2 * kChunkFrames);
    std::vector<float> out = std::vector<float> (2 * kChunkFrames);
};

SoundFilePlayer::SoundFilePlayer() : juce::Thread ("Mistvale file player")
{
    converter = std::make_unique<Converter>();
    // The thread starts at once but reads nothing until prepare gives a rate and a source arrives.
    startThread();
}

SoundFilePlayer::~SoundFilePlayer() { stopThread (4000); }

void SoundFilePlayer::prepare (double rate)
{
    // The size is the next power of two at or above the rate times kRingSeconds, and never below
    // kSmallestRing; for example, a product of 96000 frames becomes 131072.
    const int capacity = std::max (kSmallestRing, juce::nextPowerOfTwo ((int) std::ceil (rate * kRingSeconds)));
    const std::lock_guard<std::mutex> guard (ringLock);
    // The buffers are reallocated only when the size changes; ringLock keeps push out of the ring
    // meanwhile.
    if (fifo == nullptr || fifo->getTotalSize() != capacity)
    {
        ring.setSize (2, capacity);
        fifo = std::make_unique<juce::AbstractFifo> (capacity);
    }
    fifo->reset();
    ring.clear();
    // The audio thread is not running: its count follows the ring's being emptied.
    readTotal = written;
    deviceRate.store (rate);
    // The restart has the reading thread start over, converting for the new rate.
    requestRestart();
}

//==============================================================================
juce::StringArray SoundFilePlayer::open (const juce::File& file)
{
    juce::StringArray notes;
    auto opened = openSoundFile (file, notes);
    notes.addArray (open (std::move (opened), file.getFullPathName()));
    return notes;
}

juce::StringArray SoundFilePlayer::open (std::unique_ptr<PlayerSource> newSource, const juce::String& nameToShow)
{
    juce::StringArray notes;
    const double rate = deviceRate.load();
    if (rate > 0.0 && newSource->sampleRate() != rate)
        notes.add (toolkit::quoted (nameToShow) + " is at " + juce::String (newSource->sampleRate())
                   + " Hz; it plays converted to " + juce::String (rate) + " Hz");

    playing.store (false);
    armed.store (false);
    // Taken before the source is moved away: the expected frame count divided by the source's own
    // rate.
    length = (double) newSource->expectedLength() / newSource->sampleRate();
    name = nameToShow;
    loaded = true;
    {
        const std::lock_guard<std::mutex> guard (sourceLock);
        // The source waits here until the reading thread takes it, so open never blocks on that
        // thread; a pending source not yet taken is freed here.
        pendingSource = std::move (newSource);
        pendingName = nameToShow;
        sourcePending = true;
        error.clear();
    }
    dryCount.store (0);
    requestRestart();
    // notify wakes the reading thread from its wait.
    notify();
    return notes;
}

void SoundFilePlayer::close()
{
    playing.store (false);
    armed.store (false);
    loaded = false;
    name.clear();
    length = 0.0;
    {
        const std::lock_guard<std::mutex> guard (sourceLock);
        // A null pending source makes the reading thread drop the one it has.
        pendingSource = nullptr;
        sourcePending = true;
    }
    requestRestart();
    notify();
}

void SoundFilePlayer::play() noexcept
{
    if (loaded)
        playing.store (true);
}

void SoundFilePlayer::togglePlaying() noexcept
{
    if (isPlaying())
        stop();
    else
        play();
}

void SoundFilePlayer::stop() noexcept
{
    playing.store (false);
    armed.store (false);
    // Stopping also rewinds: the restart brings the sound back to its start for the next play.
    requestRestart();
}

void SoundFilePlayer::playFromFirstReadyBlock() noexcept
{
    if (! loaded)
        return;
    playing.store (false);
    // fill starts playing on the first block in which the restarted ring is current and primed,
    // and keeps the block silent until then.
    armed.store (true);
}

void SoundFilePlayer::setLooping (bool shouldLoop) noexcept
{
    looping.store (shouldLoop);
    // A sound already read to its end for once through no longer ends there: the audio thread finds
    // the ring dry for a moment rather than stopping, until the reading thread starts it again.
    if (shouldLoop)
        endsAt.store (INT64_MAX, std::memory_order_release);
    notify();
}

void SoundFilePlayer::setLevel (float gain) noexcept
{
    // A gain that is not finite mutes; any other is held between 0 and kHighestLevel.
    level.store (std::isfinite (gain) ? std::clamp (gain, 0.0f, kHighestLevel) : 0.0f);
}

double SoundFilePlayer::positionSeconds() const noexcept
{
    const double rate = deviceRate.load();
    if (rate <= 0.0)
        return 0.0;
    const auto played = playedFrames.load();
    const auto pass = passFrames.load();
    // While looping, frames played count across passes: with a pass of 48000 frames at 48000 Hz,
    // 120000 played frames show 24000, or 0.5 s.
    return (double) (looping.load() && pass > 0 ? played % pass : played) / rate;
}

juce::String SoundFilePlayer::takeError()
{
    const std::lock_guard<std::mutex> guard (sourceLock);
    return std::exchange (error, {});
}

//==============================================================================
bool SoundFilePlayer::process (float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING
{
    const bool runs = fill (channels, numChannels, numSamples);
    // Only the blocks fill let run are counted; false means the block was made silent while armed.
    if (runs)
        runFrames.fetch_add (std::max (0, numSamples), std::memory_order_relaxed);
    return runs;
}

bool SoundFilePlayer::fill (float* const* channels, int numChannels, int numSamples) noexcept MV_NONBLOCKING
{
    // Output channels beyond the first two are left as they are.
    numChannels = std::min (numChannels, 2);
    const auto silence = [&] {
        for (int c = 0; c < numChannels; ++c)
            std::fill (channels[c], channels[c] + numSamples, 0.0f);
    };
    const bool replace = inputUse.load (std::memory_order_relaxed) == (int) InputUse::replace;
    const float target = level.load (std::memory_order_relaxed);

    // Before prepare there is no ring; an armed player keeps the output silent until there is.
    if (fifo == nullptr || numSamples <= 0)
    {
        if (armed.load())
        {
            silence();
            return false;
        }
        return true;
    }

    // What the ring holds from before the last restart is thrown away, playing or not, so that the
    // reading thread always has room for the sound from its start.
    const uint32_t request = restartRequested.load (std::memory_order_acquire);
    // Until the reading thread stores the latest request, nothing in the ring is current.
    const bool restarted = restartDone.load (std::memory_order_acquire) == request;
    bool current = false;
    if (restarted)
    {
        const int64_t from = validFrom.load (std::memory_order_acquire);
        if (readTotal < from)
        {
            // Only frames written before validFrom are dropped: with readTotal 1000, validFrom
            // 5000 and 3000 ready, 3000 go now and 1000 in a later block; playedFrames starts over
            // once readTotal reaches validFrom.
            const auto stale = (int) std::min<int64_t> (fifo->getNumReady(), from - readTotal);
            fifo->finishedRead (stale);
            readTotal += stale;
            if (readTotal == from)
                playedFrames.store (0);
        }
        current = readTotal >= from;
    }

    if (armed.load())
    {
        if (! (current && primed.load()))
        {
            silence();
            return false;
        }
        playing.store (true);
        armed.store (false);
    }

    if (! playing.load())
    {
        // Stopped: the gain goes straight to its target, so the next play starts at the right
        // level.
        currentGain = target;
        return true; // the input passes
    }

    const int64_t available = current ? fifo->getNumReady() : 0;
    const int64_t toEnd = endsAt.load (std::memory_order_acquire) - readTotal;
    // take is the smallest of three: the block, what is ready, and what is left before the end of
    // a pass that plays once.
    const auto take = (int) std::min<int64_t> ({ (int64_t) numSamples, available, toEnd });
    // A block the ring cannot fill is skipped whole rather than played in part; reaching the end
    // inside a block is not dry, and the rest of that block gets silence below when replacing.
    if (take < numSamples && available < toEnd)
    {
        // Dry: the reading thread has fallen behind, or is starting over. Never wait for it.
        dryCount.fetch_add (1, std::memory_order_relaxed);
        if (replace)
            silence();
        return true;
    }

    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo->prepareToRead (take, start1, size1, start2, size2);
    const float startGain = currentGain;
    // The gain ramps across the whole block: from 0.5 to 1.0 over 4 samples it is 0.625, 0.75,
    // 0.875 and 1.0.
    const float step = (target - startGain) / (float) numSamples;
    for (int c = 0; c < numChannels; ++c)
    {
        const float* first = ring.getReadPointer (c) + start1;
        const float* second = ring.getReadPointer (c) + start2;
        float* out = channels[c];
        for (int i = 0; i < take; ++i)
        {
            const float gain = target == startGain ? target : startGain + step * (float) (i + 1);
            // The read may wrap around the ring, in two parts of size1 and size2.
            const float file = i < size1 ? first[i] : second[i - size1];
            out[i] = replace ? gain * file : out[i] + gain * file;
        }
        if (replace)
            std::fill (out + take, out + numSamples, 0.0f);
    }
    fifo->finishedRead (size1 + size2);
    readTotal += take;
    playedFrames.fetch_add (take, std::memory_order_relaxed);
    currentGain = target;

    // endsAt is set only for a pass that plays once; reaching it stops playback and asks for the
    // restart that rewinds the sound.
    if (readTotal >= endsAt.load (std::memory_order_acquire))
    {
        // Played once through: stopped, and back at the start for the next play.
        playing.store (false);
        requestRestart();
    }
    return true;
}

//==============================================================================
void SoundFilePlayer::run()
{
    // Each turn takes a handed-over source, answers a new restart request and reads one chunk;
    // with nothing to read, it waits 5 ms or until notify.
    while (! threadShouldExit())
    {
        takePendingSource();
        if (const auto request = restartRequested.load(); request != restartHandled)
            restart (request);
        if (! streamChunk())
            wait (5);
    }
}

void SoundFilePlayer::takePendingSource()
{
    std::unique_ptr<PlayerSource> retired;
    {
        const std::lock_guard<std::mutex> guard (sourceLock);
        if (! sourcePending)
            return;
        retired = std::move (source);
        source = std::move (pendingSource);
        sourceName = pendingName;
        sourcePending = false;
    }
    // Freeing the old source outside sourceLock means open, close and takeError never wait on the
    // file being closed.
    retired = nullptr; // closed here, outside the lock
    restart (restartRequested.load());
}

void SoundFilePlayer::restart (uint32_t request)
{
    restartHandled = request;
    atEnd = false;
    readSinceRewind = 0;
    if (source != nullptr && ! source->rewind())
        fail (toolkit::quoted (sourceName) + " can't go back to its start");

    const double rate = deviceRate.load();
    if (source != nullptr && rate > 0.0 && source->sampleRate() != rate)
    {
        // ratio is output frames per input frame: a 44100 Hz file on a 48000 Hz device gives about
        // 1.088.
        converter->ratio = rate / source->sampleRate();
        int status = 0;
        // The converter is made once and then reset, so nothing from the last pass carries into
        // this one.
        if (converter->state == nullptr)
            converter->state = src_new (SRC_SINC_MEDIUM_QUALITY, 2, &status);
        else
            src_reset (converter->state);
        converterDrained = false;
        if (converter->state == nullptr)
            fail ("the sample rate converter could not start: " + juce::String (src_strerror (status)));
    }
    else
    {
        converter->ratio = 1.0;
    }

    {
        const std::lock_guard<std::mutex> guard (ringLock);
        // From here on, every frame written belongs to this pass.
        validFrom.store (written);
    }
    endsAt.store (INT64_MAX);
    passFrames.store (0);
    primed.store (false);
    // Stored last with release, so an audio thread that sees restartDone also sees validFrom,
    // endsAt and primed already reset.
    restartDone.store (request, std::memory_order_release);
}

void SoundFilePlayer::fail (const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> guard (sourceLock);
        error = message;
    }
    playing.store (false);
    armed.store (false);
    // With no source, nothing more is read until a new sound is opened.
    source = nullptr;
}

bool SoundFilePlayer::streamChunk()
{
    const double rate = deviceRate.load();
    if (source == nullptr || rate <= 0.0)
        return false;

    if (atEnd)
    {
        if (! looping.load())
            return false;
        // Looping was switched on after the sound was read to its end for once through: it goes
        // on (should the audio thread have got to that end already, it has stopped and asked for
        // a restart, which comes next).
        endsAt.store (INT64_MAX, std::memory_order_release);
        // A converter that was sent end_of_input is reset before it takes new input; one that was
        // not goes on into the next pass without a break.
        if (converter->state != nullptr && converterDrained)
            src_reset (converter->state);
        converterDrained = false;
        if (! source->rewind())
        {
            fail (toolkit::quoted (sourceName) + " can't go back to its start");
            return false;
        }
        atEnd = false;
        readSinceRewind = 0;
    }

    int room = 0;
    {
        const std::lock_guard<std::mutex> guard (ringLock);
        if (fifo == nullptr)
            return false;
        room = fifo->getFreeSpace();
    }
    // With less than two chunks of room, the ring counts as full enough to start and nothing is
    // read this turn.
    if (room < 2 * kChunkFrames)
    {
        primed.store (true);
        return false;
    }

    auto& c = *converter;
    const double ratio = c.ratio;
    // Converted, a chunk gives about ratio times the frames read: read few enough to fit the chunk.
    const int wanted = std::clamp ((int) ((kChunkFrames - 64) / ratio), 1, kChunkFrames);
    const int channels = source->numChannels();
    if (c.read.getNumChannels() != channels)
        c.read.setSize (channels, kChunkFrames);

    int got = 0;
    try
    {
        got = source->read (c.read, wanted);
    }
    catch (const std::exception& failure)
    {
        fail (failure.what());
        return false;
    }
    // Nothing at all since a rewind means the sound is empty, and it is reported rather than read
    // over and over.
    if (got == 0 && readSinceRewind == 0)
    {
        fail (toolkit::quoted (sourceName) + " holds no audio");
        return false;
    }
    readSinceRewind += got;
    // A short read marks the end of the source.
    if (got < wanted)
        atEnd = true;

    const float* left = c.read.getReadPointer (0);
    const float* right = c.read.getReadPointer (channels > 1 ? 1 : 0);
    for (int i = 0; i < got; ++i)
    {
        c.in[(size_t) (2 * i)] = left[i];
        c.in[(size_t) (2 * i + 1)] = right[i];
    }

    // For the last chunk of a pass that plays once, the converter is told that input ends, so it
    // gives out the frames it still holds.
    const bool once = atEnd && ! looping.load();
    if (ratio == 1.0 || c.state == nullptr)
    {
        // A push cut short by a restart or by exit returns true, so the loop turns at once to
        // handle it.
        if (! push (c.in.data(), got))
            return true;
    }
    else
    {
        SRC_DATA data {};
        data.data_in = c.in.data();
        data.input_frames = got;
        data.src_ratio = ratio;
        data.end_of_input = once ? 1 : 0;
        converterDrained = once;
        // Bounded: every pass uses input or gives output, and a drained converter gives none.
        for (int pass = 0; pass < 64; ++pass)
        {
            data.data_out = c.out.data();
            data.output_frames = kChunkFrames;
            if (const int status = src_process (c.state, &data); status != 0)
            {
                fail ("the sample rate converter failed: " + juce::String (src_strerror (status)));
                return false;
            }
            if (data.output_frames_gen > 0 && ! push (c.out.data(), (int) data.output_frames_gen))
                return true;
            data.data_in += data.input_frames_used * 2;
            data.input_frames -= data.input_frames_used;
            // The loop stops when the input is used up, but a draining converter is called until
            // it gives nothing more.
            if (data.input_frames <= 0 && (! once || data.output_frames_gen == 0))
                break;
        }
    }

    if (atEnd)
    {
        const int64_t from = validFrom.load();
        // passFrames is set once per restart, at the first end reached: if validFrom was 10000 and
        // written is now 58000, one pass is 48000 frames.
        if (passFrames.load() == 0)
            passFrames.store (written - from);
        if (once)
            endsAt.store (written, std::memory_order_release);
        // Primed at the end as well, so a sound shorter than the ring can start.
        primed.store (true);
    }
    return true;
}

bool SoundFilePlayer::push (const float* frames, int count)
{
    while (count > 0)
    {
        // Thread exit or a new restart request ends the write at once, leaving the rest of the
        // chunk unwritten.
        if (threadShouldExit() || restartRequested.load() != restartHandled)
            return false;

        int done = 0;
        {
            const std::lock_guard<std::mutex> guard (ringLock);
            if (fifo == nullptr)
                return false;
            int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
            fifo->prepareToWrite (count, start1, size1, start2, size2);
            for (int c = 0; c < 2; ++c)
            {
                float* out = ring.getWritePointer (c);
                // Interleaved frames are split into the ring's two channels.
                for (int i = 0; i < size1; ++i)
                    out[start1 + i] = frames[2 * i + c];
                for (int i = 0; i < size2; ++i)
                    out[start2 + i] = frames[2 * (size1 + i) + c];
            }
            done = size1 + size2;
            fifo->finishedWrite (done);
            written += done;
        }
        frames += 2 * done;
        count -= done;
        // The ring is full: wait briefly for the audio thread to read before writing the rest.
        if (count > 0)
            wait (2);
    }
    return true;
}

} // namespace mv::app
