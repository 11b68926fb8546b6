#include "StateFile.h"

#include "ParameterTable.h"
#include "StateReader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace mv
{

namespace
{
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
    return "it cannot be read";
}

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
    if (numBytes > (size_t) kMaxStateFileBytes)
    {
        reason = "it is larger than any state";
        return {};
    }

    // The same reader as the processor's own load.
    auto read = readStateBlock (data, (int) numBytes);
    if (read.check != StateCheck::accepted)
        reason = describe (read.check) + " (" + read.error + ")";
    else if (! setsAParameter (read.tree))
        reason = "it sets none of Mistvale's parameters";
    return read;
}

// The file's bytes, at most one more than kMaxStateFileBytes, or (in reason) why they can't be read.
StateFileRead::Outcome readBytes (const juce::File& file, juce::MemoryBlock& data, juce::String& reason)
{
    using Outcome = StateFileRead::Outcome;

    // Opened without waiting: a FIFO where the file was would otherwise wait for a writer.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        reason = error == ENOENT || error == ENOTDIR ? juce::String ("it does not exist")
                                                     : "it can't be opened: " + juce::String (std::strerror (error));
        return error == ENOENT || error == ENOTDIR ? Outcome::missing : Outcome::unreadable;
    }

    struct Descriptor
    {
        int fd;
        ~Descriptor() { ::close (fd); }
    } const descriptor { fd };

    struct stat info {};
    if (::fstat (descriptor.fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        reason = S_ISDIR (info.st_mode) ? "it is a folder" : "it is not a regular file";
        return Outcome::unreadable;
    }

    // However long the file has grown since, no more is read than tells it is too large.
    constexpr size_t kLimit = (size_t) kMaxStateFileBytes + 1;
    data.setSize (std::min ((size_t) std::max<off_t> (info.st_size, 0), kLimit) + 1);
    size_t got = 0;
    while (got < kLimit)
    {
        if (got == data.getSize())
            data.setSize (std::min (kLimit, 2 * got));
        const auto n = ::read (descriptor.fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            reason = "it can't be read: " + juce::String (std::strerror (errno));
            return Outcome::unreadable;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }
    data.setSize (got);
    return Outcome::accepted;
}
} // namespace

juce::File withStateFileExtension (const juce::File& file)
{
    if (file == juce::File() || file.getFileName().endsWithIgnoreCase (kStateFileExtension))
        return file;
    return file.getSiblingFile (file.getFileName() + kStateFileExtension);
}

bool isMistvaleState (const void* data, size_t numBytes)
{
    juce::String reason;
    readState (data, numBytes, reason);
    return reason.isEmpty();
}

StateFileRead readStateFile (const juce::File& file)
{
    StateFileRead result;
    result.outcome = readBytes (file, result.data, result.reason);
    if (! result.accepted())
        return result;

    auto read = readState (result.data.getData(), result.data.getSize(), result.reason);
    if (result.reason.isNotEmpty())
    {
        result.outcome = StateFileRead::Outcome::notAState;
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

    processor.setStateInformation (read.data.getData(), (int) read.data.getSize());
    return juce::Result::ok();
}

juce::Result saveStateFile (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    processor.getStateInformation (data);

    // The state goes into a temporary file first, which takes the file's place only when the
    // whole state is in it: a failed write leaves the old file as it was.
    const auto failed = juce::Result::fail (quotedName (file) + " could not be written.");
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (data.getData(), data.getSize()))
            return failed;
        out.flush();
        if (out.getStatus().failed())
            return failed;
    }
    return temporary.overwriteTargetFileWithTemporary() ? juce::Result::ok() : failed;
}

} // namespace mv
