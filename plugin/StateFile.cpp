#include "StateFile.h"

#include "StateReader.h"

namespace mv
{

namespace
{
// A state is a few kilobytes; anything this large is some other file, and is not read whole.
constexpr juce::int64 kMaxStateFileBytes = 1024 * 1024;

juce::String quotedName (const juce::File& file)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + file.getFileName()
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

juce::Result notAState (const juce::File& file)
{
    return juce::Result::fail (quotedName (file) + " is not a Mistvale state file. Nothing was changed.");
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
    if (numBytes > (size_t) kMaxStateFileBytes)
        return false;

    // The same reader as the processor's own load.
    const auto read = readStateBlock (data, (int) numBytes);
    if (read.check != StateCheck::accepted)
        return false;

    for (const auto& child : read.tree)
    {
        const auto id = child.getProperty ("id").toString();
        for (const auto& spec : parameterTable())
            if (id == spec.id)
                return true;
    }
    return false;
}

juce::Result loadStateFile (MistvaleProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail (quotedName (file) + " does not exist. Nothing was changed.");

    if (file.getSize() > kMaxStateFileBytes)
        return notAState (file);

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return juce::Result::fail (quotedName (file) + " could not be read. Nothing was changed.");

    if (! isMistvaleState (data.getData(), data.getSize()))
        return notAState (file);

    processor.setStateInformation (data.getData(), (int) data.getSize());
    return juce::Result::ok();
}

juce::Result saveStateFile (MistvaleProcessor& processor, const juce::File& file)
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
