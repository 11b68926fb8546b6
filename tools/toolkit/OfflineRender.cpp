/*
 * Drives the processor over warm-up silence, then over the input and its silent tail, through one
 * buffer reused for every block. run hands each block to Process and, outside the warm-up, to
 * Write, while the atomics let another thread follow progress.
 */
#include "OfflineRender.h"

#include "PartialFile.h"

#include <cmath>

namespace toolkit
{

OfflineRender::OfflineRender (SoundInput& inputToRead, int numChannels, double rate, const RenderTiming& timing)
    : input (inputToRead),
      channels (numChannels),
      sampleRate (rate),
      blockSize (timing.blockSize),
      warmUp (samplesFor (timing.warmUpSeconds, rate)),
      tail (samplesFor (timing.tailSeconds, rate)),
      fadeSeconds (timing.fadeSeconds)
{
    expected = input.expectedLength() + tail;
}

void OfflineRender::run (const Process& process, const Write& write)
{
    juce::AudioBuffer<float> buffer (channels, blockSize);

    // Blocks of the processor's own size, the last one shorter so the input starts a block.
    for (juce::int64 start = -warmUp; start < 0;)
    {
        checkForInterrupt();
        // With warmUp 1000 and blockSize 256 the blocks are 256, 256, 256 and 232, so start lands
        // exactly on 0.
        const int n = (int) std::min<juce::int64> (blockSize, -start);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        process (buffer, start);
        start += n;
    }

    std::optional<TailFade> fade;
    juce::int64 total = 0;
    for (juce::int64 start = 0;; start += buffer.getNumSamples())
    {
        checkForInterrupt();
        buffer.setSize (channels, blockSize, false, false, true);

        if (! fade)
        {
            const int got = input.read (buffer, blockSize);
            // A short read marks the end: with blockSize 512 and 1000 input samples, the second
            // read gives 488, so inputEnd is 1000 and total is 1000 plus the tail.
            if (got < blockSize)
            {
                inputEnd = start + got;
                total = inputEnd + tail;
                fade.emplace (inputEnd, total, fadeSeconds, sampleRate);
                expected = total;
            }
            else
            {
                // Keeps the estimate from falling below what has already been read plus the tail.
                expected = std::max (expected.load(), start + blockSize + tail);
            }
        }
        else
        {
            // Once the input has ended, every block is tail silence.
            buffer.clear();
        }

        if (fade && start >= total)
            break;

        // The last tail block is cut at total: with a tail of 300 after 1000 samples, total is
        // 1300 and the block at 1024 has 276.
        const int n = fade ? (int) std::min<juce::int64> (blockSize, total - start) : blockSize;
        // Unlike the resize at the top of the loop, this one keeps the existing samples, so the
        // read or cleared data survives the shortening.
        buffer.setSize (channels, n, true, false, true);
        process (buffer, start);
        if (fade)
            fade->apply (buffer, start, n);

        loudest = std::max (loudest, buffer.getMagnitude (0, n));
        write (buffer);
        written.store (start + n, std::memory_order_relaxed);
    }
}

} // namespace toolkit
