#pragma once

// A long 16-bit stereo WAV written in a moment: the samples given at its start, the rest a hole in
// the file that reads as silence. For streaming hours of sound without hours of writing.

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace mvtest
{

// `frames` frames at `rate`; `opening` holds interleaved samples for the first frames. Returns the
// file, or no file when it could not be made that long.
inline juce::File writeSparseWav (const juce::File& file, juce::int64 frames, int rate,
                                  const std::vector<int16_t>& opening = {})
{
    const juce::int64 dataBytes = frames * 4;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (uint32_t) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (2);
    out.writeInt (rate);
    out.writeInt (rate * 4);
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) (uint32_t) dataBytes);
    for (const auto sample : opening)
        out.writeShort (sample);
    if (! file.replaceWithData (out.getData(), out.getDataSize())
        || ::truncate (file.getFullPathName().toRawUTF8(), (off_t) (44 + dataBytes)) != 0)
        return {};
    return file;
}

} // namespace mvtest
