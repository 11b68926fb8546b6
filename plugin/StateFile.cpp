/*
 * Reads, checks and writes the processor's state files and the user's preset files. Every file
 * read starts in readBytes, which opens the path without blocking and stops one byte past the size
 * limit, so the size check that follows catches an oversized file before it is read whole. State
 * bytes then pass readState, which is the processor's own block reader plus a check that some
 * known parameter is set, before loadStateFile hands the unchanged bytes to setStateInformation.
 * Preset text goes through readXml and the checks in readPresetText, and a preset reaches the
 * processor only as the state block that presetStateBlock builds. Every write goes through
 * replaceFile.
 */
#include "StateFile.h"

#include "ParameterTable.h"
#include "StateReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace mv
{

namespace
{
// The file's bare name wrapped between the two UTF-8 characters written out below, as the user
// messages of loadStateFile and replaceFile show it.
juce::String quotedName (const juce::File& file)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + file.getFileName()
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

// Why the block reader refused a state, in the user's words.
juce::String describe (StateCheck check)
{
    switch (check)
    {
        case StateCheck::accepted: return "it is accepted";
        case StateCheck::notAState: return "it lacks the state block header or its text";
        case StateCheck::tooLarge: return "its text is larger than a state can be";
        case StateCheck::declaration: return "its XML holds a document type declaration";
        case StateCheck::badReference: return "its XML holds an undeclared entity or an invalid character reference";
        case StateCheck::tooDeep: return "its XML is nested too deeply";
        case StateCheck::badBinary: return "its XML holds binary data that claims more than it holds";
        case StateCheck::malformed: return "its XML text does not parse (it must be well-formed UTF-8)";
    }
    // Each enumerator returns above; this line covers a value outside them, which a variable of an
    // enum class can still hold after a cast.
    return "it cannot be read";
}

// A number as a preset writes it: the whole text (less surrounding white space), in C notation.
std::optional<float> readNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();
    float value = 0.0f;
    const auto* end = trimmed.data() + trimmed.size();
    const auto parsed = std::from_chars (trimmed.data(), end, value);
    // std::from_chars reads no white space and no leading "+", hence the trim, and "+1" counts as
    // no number. The parse must also end exactly at the text's end, so "0.5x" or "1 2" is refused.
    if (trimmed.empty() || parsed.ptr != end)
        return std::nullopt;
    // A text such as "1e99" is out of float range: from_chars leaves value untouched, so the sign
    // is taken from the text itself, and readPresetText then refuses the infinity as not finite.
    if (parsed.ec == std::errc::result_out_of_range)
        return trimmed[0] == '-' ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (parsed.ec != std::errc())
        return std::nullopt;
    return value;
}

// True as soon as one direct child's "id" attribute names a parameter of the table. Deeper
// elements and the root's own attributes are not looked at, so an empty tree, or one whose ids are
// all unknown, gives false.
bool setsAParameter (const juce::ValueTree& tree)
{
    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        for (const auto& spec : parameterTable())
            if (id == spec.id)
                return true;
    }
    return false;
}

// The state the bytes hold, or (in reason) why they are not one of ours.
XmlReadResult readState (const void* data, size_t numBytes, juce::String& reason)
{
    // Checked before the block reader runs. readStateFile's read stops at kMaxStateFileBytes + 1
    // bytes, so a file that is too large lands here with exactly that size.
    if (numBytes > (size_t) kMaxStateFileBytes)
    {
        reason = "it is larger than any state";
        return {};
    }

    // The same reader as the processor's own load.
    auto read = readStateBlock (data, (int) numBytes);
    // reason stays empty only when both checks pass. isMistvaleState and readStateFile take its
    // emptiness, not read.check, as the verdict, so a block that the reader accepts but that sets
    // no parameter is still refused.
    if (read.check != StateCheck::accepted)
        reason = describe (read.check) + " (" + read.error + ")";
    else if (! setsAParameter (read.tree))
        reason = "it sets none of Mistvale's parameters";
    return read;
}

// The file's bytes, at most one more than maxBytes, or (in reason) why they can't be read.
StateFileRead::Outcome readBytes (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& data,
                                  juce::String& reason)
{
    using Outcome = StateFileRead::Outcome;

    // Opened without waiting: a FIFO where the file was would otherwise wait for a writer.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        // errno is copied at once, because the string building below may change it.
        const int error = errno;
        // ENOENT and ENOTDIR both mean there is no file at this path (ENOTDIR when a part of the
        // path is a plain file), and both count as missing. Any other failure, such as EACCES,
        // counts as unreadable.
        reason = error == ENOENT || error == ENOTDIR ? juce::String ("it does not exist")
                                                     : "it can't be opened: " + juce::String (std::strerror (error));
        return error == ENOENT || error == ENOTDIR ? Outcome::missing : Outcome::unreadable;
    }

    // Closes the descriptor on every return below, the early ones included.
    struct Descriptor
    {
        int fd;
        ~Descriptor() { ::close (fd); }
    } const descriptor { fd };

    struct stat info {};
    if (::fstat (descriptor.fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        // FIFOs and devices fail S_ISREG, so nothing is ever read from them. If fstat itself
        // fails, info stays zeroed, S_ISDIR is false and the reason given is "not a regular file".
        reason = S_ISDIR (info.st_mode) ? "it is a folder" : "it is not a regular file";
        return Outcome::unreadable;
    }

    // However long the file has grown since, no more is read than tells it is too large.
    const size_t limit = (size_t) maxBytes + 1;
    // The buffer starts one byte beyond the size fstat reports (capped at limit), so a file whose
    // length has not changed is read in one pass and the next read returns 0 without a resize.
    // Example: a 2000-byte file gets a 2001-byte buffer; the first read returns 2000, the second
    // returns 0 and the loop ends.
    data.setSize (std::min ((size_t) std::max<off_t> (info.st_size, 0), limit) + 1);
    size_t got = 0;
    while (got < limit)
    {
        // A file that grew after fstat fills the buffer; the buffer then doubles, capped at limit.
        if (got == data.getSize())
            data.setSize (std::min (limit, 2 * got));
        const auto n = ::read (descriptor.fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        // A read that a signal interrupted is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            reason = "it can't be read: " + juce::String (std::strerror (errno));
            return Outcome::unreadable;
        }
        // End of file.
        if (n == 0)
            break;
        got += (size_t) n;
    }
    // The block is trimmed to the bytes actually read. A size above maxBytes is what the callers'
    // own size checks then refuse.
    data.setSize (got);
    return Outcome::accepted;
}
} // namespace

juce::File withStateFileExtension (const juce::File& file)
{
    // The empty File comes back unchanged, since it has no name to extend. The test ignores case,
    // so "Pad.MISTVALE" keeps its name as it is.
    if (file == juce::File() || file.getFileName().endsWithIgnoreCase (kStateFileExtension))
        return file;
    return file.getSiblingFile (file.getFileName() + kStateFileExtension);
}

bool isMistvaleState (const void* data, size_t numBytes)
{
    juce::String reason;
    // Only whether a reason was set decides the answer; the tree that was read is dropped.
    readState (data, numBytes, reason);
    return reason.isEmpty();
}

StateFileRead readStateFile (const juce::File& file)
{
    StateFileRead result;
    result.outcome = readBytes (file, kMaxStateFileBytes, result.data, result.reason);
    if (! result.accepted())
        return result;

    // The bytes are parsed again from the block that was read, so the tree and the data always
    // describe the same state.
    auto read = readState (result.data.getData(), result.data.getSize(), result.reason);
    if (result.reason.isNotEmpty())
    {
        result.outcome = StateFileRead::Outcome::notAState;
        // A refused state's bytes are released, so no caller can pass them on to a processor.
        result.data.reset();
        return result;
    }
    result.tree = read.tree;
    return result;
}

juce::Result loadStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    const auto read = readStateFile (file);
    switch (read.outcome)
    {
        case StateFileRead::Outcome::accepted: break;
        case StateFileRead::Outcome::missing:
            return juce::Result::fail (quotedName (file) + " does not exist. Nothing was changed.");
        case StateFileRead::Outcome::unreadable:
            return juce::Result::fail (quotedName (file) + " could not be read. Nothing was changed.");
        case StateFileRead::Outcome::notAState:
            return juce::Result::fail (quotedName (file) + " is not a Mistvale state file. Nothing was changed.");
    }

    // The checked bytes themselves go to the processor, not the tree; the processor parses them
    // again through its own load.
    processor.setStateInformation (read.data.getData(), (int) read.data.getSize());
    return juce::Result::ok();
}

juce::Result saveStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);
    return replaceFile (file, data.getData(), data.getSize());
}

juce::Result replaceFile (const juce::File& file, const void* data, size_t numBytes)
{
    // The bytes go into a temporary file first, which takes the file's place only when all of them
    // are in it: a failed write (a full disk, a read-only folder) leaves the old file as it was.
    const auto failed = juce::Result::fail (quotedName (file) + " could not be written.");
    // useHiddenFile puts the temporary file beside the target under a hidden name, so the final
    // move stays within one folder.
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        // The stream lives in its own scope, so it is flushed and closed before the temporary file
        // replaces the target.
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (data, numBytes))
            return failed;
        out.flush();
        if (out.getStatus().failed())
            return failed;
    }
    // On every early return, the TemporaryFile's destructor deletes the temporary file, so no
    // partial file is left beside the target.
    return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failed;
}

//==============================================================================
ParameterSnapshot presetValues (juce::AudioProcessorValueTreeState& parameters)
{
    // Starting from the defaults leaves any parameter that the value tree state lacks at its
    // default value.
    ParameterSnapshot values = defaultSnapshot();
    for (const auto& spec : parameterTable())
        if (const auto* value = parameters.getRawParameterValue (spec.id))
            values[(size_t) spec.index] = value->load();
    return values;
}

juce::String presetText (const PresetData& preset)
{
    juce::XmlElement root (kPresetRootTag);
    root.setAttribute (kPresetFormatAttribute, kPresetFormatVersion);
    root.setAttribute ("name", preset.name);
    for (const auto& spec : parameterTable())
    {
        // The shortest text that reads back as the same number.
        char text[32] {};
        const float value = preset.values[(size_t) spec.index];
        // to_chars with no format gives the shortest text that reads back as the same float; for
        // example, 0.35f is written as "0.35". One byte of the 32 is held back, so the array stays
        // zero-terminated.
        const auto written = std::to_chars (text, text + sizeof (text) - 1, value);
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", spec.id);
        // The length is taken from written.ptr, so the attribute never depends on the terminator.
        child->setAttribute ("value", juce::String (text, (size_t) (written.ptr - text)));
    }
    // One parameter a line, with Unix line ends, so that two presets compare line by line.
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    // A wrap length far beyond any PARAM line keeps each element on a line of its own.
    format.lineWrapLength = 1000;
    return root.toString (format);
}

juce::Result writePresetFile (const PresetData& preset, const juce::File& file)
{
    const auto text = presetText (preset);
    return replaceFile (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

PresetFileRead readPresetText (const void* data, size_t numBytes)
{
    PresetFileRead result;
    // Every early return below leaves the outcome at notAState, with a reason naming the check
    // that failed; only the end of the function sets accepted.
    result.outcome = PresetFileRead::Outcome::notAState;
    auto& reason = result.reason;

    if (numBytes > (size_t) kMaxPresetFileBytes)
    {
        reason = "it is larger than any preset";
        return result;
    }

    XmlReadOptions options;
    options.maxBytes = (size_t) kMaxPresetFileBytes;
    // A processing instruction inside an element makes the text a refusal; the builder lets
    // through those before the root.
    options.allowInstructions = false;
    const auto read = readXml (data, numBytes, options);
    if (read.check != StateCheck::accepted)
    {
        reason = describe (read.check) + " (" + read.error + ")";
        return result;
    }

    const auto& tree = read.tree;
    if (! tree.hasType (kPresetRootTag))
    {
        reason = "it is not a Mistvale preset (its root element is <" + tree.getType().toString() + ">)";
        return result;
    }

    const auto version = readNumber (tree.getProperty (kPresetFormatAttribute).toString());
    // The format must be a whole number of at least 1: "1" passes, while "1.5", "0" and a missing
    // attribute (an empty text) do not.
    if (! version || *version != std::floor (*version) || *version < 1.0f)
    {
        reason = "it has no valid format version";
        return result;
    }
    if (*version > (float) kPresetFormatVersion)
    {
        // A huge version such as "1e99" reads as infinity, which is whole and newer. The min keeps
        // it inside int range before the cast, so the message says 1000000.
        reason = "it was written by a newer Mistvale (preset format " + juce::String ((int) std::min (*version, 1.0e6f))
                 + "; this one reads format " + juce::String (kPresetFormatVersion) + ")";
        return result;
    }

    result.preset.name = tree.getProperty ("name").toString();
    if (result.preset.name.isEmpty())
    {
        reason = "it has no name";
        return result;
    }

    // Every parameter the preset does not list is at its default: a preset sets all of them.
    result.preset.values = defaultSnapshot();
    // Marks each table index already given, so that a parameter listed twice is refused rather
    // than silently overwritten.
    std::array<bool, kNumParameters> seen {};
    for (const auto& child : tree)
    {
        // Elements other than PARAM are skipped, not refused.
        if (! child.hasType ("PARAM"))
            continue;
        const auto id = child.getProperty ("id").toString();
        const int index = findParameter (id.toStdString());
        if (index < 0)
            continue; // a parameter this version does not have

        const auto text = child.getProperty ("value").toString();
        const auto value = readNumber (text);
        if (! value)
        {
            reason = "the value of " + id + " is not a number";
            return result;
        }
        if (! std::isfinite (*value))
        {
            reason = "the value of " + id + " is not finite";
            return result;
        }
        if (seen[(size_t) index])
        {
            reason = id + " is given twice";
            return result;
        }
        seen[(size_t) index] = true;

        // Out of range, as a loaded state's: the nearest end of the range.
        const auto& spec = parameterTable()[(size_t) index];
        // Example: for a parameter whose range is 0 to 1, the text "1.4" is stored as 1 and noted,
        // and the preset is still accepted.
        const float clamped = std::clamp (*value, spec.min, spec.max);
        if (clamped != *value)
            result.notes.add (id + " " + text + " is out of range and reads as " + juce::String (clamped));
        result.preset.values[(size_t) index] = clamped;
    }

    result.outcome = PresetFileRead::Outcome::accepted;
    return result;
}

PresetFileRead readPresetFile (const juce::File& file)
{
    juce::MemoryBlock data;
    juce::String reason;
    // The preset limit caps this read, not the state limit. A failure's outcome and reason pass on
    // unchanged.
    const auto outcome = readBytes (file, kMaxPresetFileBytes, data, reason);
    if (outcome != StateFileRead::Outcome::accepted)
    {
        PresetFileRead result;
        result.outcome = outcome;
        result.reason = reason;
        return result;
    }
    return readPresetText (data.getData(), data.getSize());
}

juce::MemoryBlock presetStateBlock (const PresetData& preset)
{
    // The parameters in the order the parameter state keeps them (by ID, character by character), so
    // that the loaded state is saved again exactly as one set by hand.
    std::vector<const ParameterSpec*> specs;
    for (const auto& spec : parameterTable())
        specs.push_back (&spec);
    // strcmp orders byte by byte, so an ID beginning with an uppercase letter sorts before the
    // same ID in lowercase.
    std::sort (specs.begin(), specs.end(),
               [] (const ParameterSpec* a, const ParameterSpec* b) { return std::strcmp (a->id, b->id) < 0; });

    juce::XmlElement root ("PARAMS");
    for (const auto* spec : specs)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", spec->id);
        // Written as a double in the framework's own number text, which the processor's reader
        // takes like any value it saved itself.
        child->setAttribute ("value", (double) preset.values[(size_t) spec->index]);
    }
    juce::MemoryBlock block;
    // Wraps the XML in the framework's binary header, the same one readStateBlock checks, so the
    // processor receives it as an ordinary saved state.
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

void loadPreset (juce::AudioProcessor& processor, const PresetData& preset)
{
    const auto block = presetStateBlock (preset);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

} // namespace mv
