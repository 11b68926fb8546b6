#include "SettingsFile.h"

#include "StateGuard.h"
#include "StateReader.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv::app
{
namespace
{
// The framework writes a control character (an ESC in a file name, say) as a character reference,
// "&#27;", which XML 1.0 forbids and expat refuses. Before the text is read, each such reference
// becomes a character of Unicode's last private-use plane, and after it, the control character
// again: the value reads back as it was written.
constexpr juce::juce_wchar kControlStandIn = 0x10ff00;

bool isForbiddenControl (unsigned long c) noexcept { return c >= 1 && c < 32 && c != '\t' && c != '\n' && c != '\r'; }

std::string withControlStandIns (const char* text, size_t numBytes)
{
    std::string out;
    out.reserve (numBytes);
    for (size_t i = 0; i < numBytes; ++i)
    {
        if (text[i] == '&' && i + 3 < numBytes && text[i + 1] == '#')
        {
            const bool hex = text[i + 2] == 'x';
            size_t j = i + (hex ? 3 : 2);
            unsigned long value = 0;
            size_t digits = 0;
            for (; j < numBytes && digits < 8; ++j, ++digits)
            {
                const char c = text[j];
                if (c >= '0' && c <= '9')
                    value = value * (hex ? 16 : 10) + (unsigned long) (c - '0');
                else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                    value = value * 16 + (unsigned long) ((c | 0x20) - 'a' + 10);
                else
                    break;
            }
            if (digits > 0 && j < numBytes && text[j] == ';' && isForbiddenControl (value))
            {
                const auto standIn = (juce::juce_wchar) (kControlStandIn + (juce::juce_wchar) value);
                char utf8[8] {};
                const auto length = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor (standIn);
                juce::CharPointer_UTF8 (utf8).write (standIn);
                out.append (utf8, length);
                i = j;
                continue;
            }
        }
        out.push_back (text[i]);
    }
    return out;
}

bool isStandIn (juce::juce_wchar c) noexcept { return c > kControlStandIn && c < kControlStandIn + 32; }

juce::String withoutStandIns (const juce::String& text)
{
    bool any = false;
    for (auto c = text.getCharPointer(); ! c.isEmpty() && ! any; ++c)
        any = isStandIn (*c);
    if (! any)
        return text;

    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto c = text.getCharPointer(); ! c.isEmpty(); ++c)
        out += isStandIn (*c) ? (juce::juce_wchar) (*c - kControlStandIn) : *c;
    return out;
}

void withoutStandIns (juce::ValueTree tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        if (value.isString())
            tree.setProperty (name, withoutStandIns (value.toString()), nullptr);
    }
    for (auto child : tree)
        withoutStandIns (child);
}

XmlReadOptions strictOptions()
{
    XmlReadOptions options;
    options.maxBytes = kMaxSettingsBytes;
    // The framework's parser reads values that are XML, and loops for ever over an instruction
    // followed by text inside an element.
    options.allowInstructions = false;
    return options;
}

XmlReadResult readStrictly (const juce::String& xml)
{
    const auto text = withControlStandIns (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    return readXml (text.data(), text.size(), strictOptions());
}

bool looksLikeXml (const juce::String& value) { return value.trimStart().startsWithChar ('<'); }

juce::String withoutPosition (const juce::String& error)
{
    return error.upToFirstOccurrenceOf (" at line", false, false);
}

// Adds the entry to the values, or says why it is left out.
void addEntry (SettingsRead& read, juce::ValueTree entry)
{
    withoutStandIns (entry);
    if (! entry.hasType ("VALUE"))
    {
        read.dropped.add ("an element <" + entry.getType().toString().substring (0, 40) + "> that is no setting");
        return;
    }
    const auto name = entry.getProperty ("name").toString();
    if (name.isEmpty())
    {
        read.dropped.add ("a setting without a name");
        return;
    }

    // A value that is XML is the entry's element, which the framework reads back as text.
    juce::String value;
    if (entry.getNumChildren() > 0)
    {
        if (const auto xml = entry.getChild (0).createXml())
            value = xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
    else
    {
        value = entry.getProperty ("val").toString();
    }

    const auto shown = name.substring (0, 60);
    if (looksLikeXml (value))
    {
        const auto check = readStrictly (value);
        if (check.check != StateCheck::accepted)
        {
            read.dropped.add (shown + " (XML the app does not read: " + withoutPosition (check.error) + ")");
            return;
        }
    }
    if (name == "filterState" && ! isSafeBinaryText (value))
    {
        read.dropped.add (shown + " (a saved state that claims more bytes than it holds)");
        return;
    }
    read.values[name] = value;
}

// The line of each offset asked for, in increasing order: the text is counted once over, however many
// entries a hostile file breaks.
struct LineCounter
{
    const std::string& text;
    size_t counted = 0;
    int line = 1;

    int at (size_t offset)
    {
        for (; counted < offset && counted < text.size(); ++counted)
            line += text[counted] == '\n' ? 1 : 0;
        return line;
    }
};

// The name of the entry whose text starts at start ("<VALUE name=\"...\""), as far as it can be read.
juce::String nameAt (const std::string& text, size_t start)
{
    const auto quote = text.find ("name=\"", start);
    if (quote == std::string::npos || quote > start + 16)
        return {};
    const auto first = quote + 6;
    const auto end = text.find ('"', first);
    if (end == std::string::npos || end - first > 60)
        return {};
    return withoutStandIns (juce::String::fromUTF8 (text.data() + first, (int) (end - first)));
}
} // namespace

SettingsRead readSettingsText (const void* data, size_t numBytes)
{
    SettingsRead read;
    const auto text = withControlStandIns (static_cast<const char*> (data), numBytes);

    const auto whole = readXml (text.data(), text.size(), strictOptions());
    if (whole.check == StateCheck::accepted && whole.tree.hasType ("PROPERTIES"))
    {
        read.outcome = SettingsRead::Outcome::intact;
        for (auto entry : whole.tree)
            addEntry (read, entry);
        if (! read.dropped.isEmpty())
            read.outcome = SettingsRead::Outcome::damaged;
        return read;
    }

    // Doubted: every entry that reads well is kept. Where only an instruction is in the way, the
    // document reads whole without it.
    read.outcome = SettingsRead::Outcome::damaged;
    auto lenient = strictOptions();
    lenient.allowInstructions = true; // dropped when the entries are written again
    const auto first = readXml (text.data(), text.size(), lenient);
    if (first.check == StateCheck::accepted && first.tree.hasType ("PROPERTIES"))
    {
        read.dropped.add ("XML instructions, which the app does not write (" + withoutPosition (whole.error) + ")");
        for (auto entry : first.tree)
            addEntry (read, entry);
        return read;
    }

    // Else each entry is read as a document of its own, so that a fault in one (expat stops at the
    // first) costs that one alone. Each read begins where the one before stopped: the text is read
    // once over, whatever it holds.
    if (text.compare (0, std::min<size_t> (text.size(), 64), "<VALUE") != 0
        && text.find ("<PROPERTIES>") == std::string::npos)
        read.dropped.add ("the start of the file (" + withoutPosition (whole.error) + ")");
    size_t position = 0;
    LineCounter lines { text };
    for (;;)
    {
        const auto start = text.find ("<VALUE", position);
        if (start == std::string::npos)
            break;
        const auto entry = readXmlKeepingCompleteChildren (text.data() + start, text.size() - start, lenient);
        if (entry.whole.check == StateCheck::accepted)
        {
            addEntry (read, entry.root);
        }
        else
        {
            const auto name = nameAt (text, start);
            read.dropped.add ((name.isNotEmpty() ? name : juce::String ("a setting without a readable name"))
                              + " (line " + juce::String (lines.at (start + entry.stoppedAt)) + ": "
                              + withoutPosition (entry.whole.error) + ")");
        }
        position = start + std::max<size_t> (entry.stoppedAt, 1);
    }
    return read;
}

SettingsRead readSettingsFile (const juce::File& file)
{
    SettingsRead read;
    const auto path = file.getFullPathName();
    const auto refuse = [&read] (const juce::String& why) {
        read.outcome = SettingsRead::Outcome::refused;
        read.problem = why;
        return read;
    };
    const auto kindOf = [] (mode_t mode) -> juce::String {
        if (S_ISFIFO (mode))
            return "a FIFO";
        if (S_ISCHR (mode) || S_ISBLK (mode))
            return "a device";
        if (S_ISDIR (mode))
            return "a folder";
        if (S_ISSOCK (mode))
            return "a socket";
        return "no regular file";
    };

    // Before it is opened: opening a FIFO waits for a writer, and a device may do anything.
    struct stat before {};
    if (::stat (path.toRawUTF8(), &before) != 0)
    {
        if (errno == ENOENT)
            return read;
        return refuse ("it cannot be read (" + juce::String (std::strerror (errno)) + ")");
    }
    if (! S_ISREG (before.st_mode))
        return refuse ("it is " + kindOf (before.st_mode) + ", not a regular file");

    // Whatever took its place since is refused too.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return refuse ("it cannot be read (" + juce::String (std::strerror (errno)) + ")");
    struct stat opened {};
    if (::fstat (fd, &opened) != 0 || ! S_ISREG (opened.st_mode))
    {
        ::close (fd);
        return refuse ("it is " + kindOf (opened.st_mode) + ", not a regular file");
    }

    std::vector<char> data (kMaxSettingsBytes + 1);
    size_t size = 0;
    while (size < data.size())
    {
        const auto n = ::read (fd, data.data() + size, data.size() - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += (size_t) n;
    }
    ::close (fd);

    const bool tooLong = size > kMaxSettingsBytes;
    read = readSettingsText (data.data(), std::min (size, kMaxSettingsBytes));
    if (tooLong)
    {
        read.outcome = SettingsRead::Outcome::damaged;
        read.dropped.add ("everything after its first " + juce::String ((int) (kMaxSettingsBytes / 1024))
                          + " kB (the file holds " + juce::File::descriptionOfSizeInBytes ((juce::int64) opened.st_size)
                          + ")");
    }
    return read;
}

juce::String settingsText (const SettingsValues& values)
{
    juce::XmlElement doc ("PROPERTIES");
    for (const auto& [name, value] : values)
    {
        auto* entry = doc.createNewChildElement ("VALUE");
        entry->setAttribute ("name", name);
        // A value that is XML is written as an element, as the framework writes it (it reads back as
        // the same text). Only XML that reads back is: anything else is plain text.
        std::unique_ptr<juce::XmlElement> element;
        if (looksLikeXml (value) && readStrictly (value).check == StateCheck::accepted)
            element = juce::parseXML (value);
        if (element != nullptr)
            entry->addChildElement (element.release());
        else
            entry->setAttribute ("val", value);
    }
    return doc.toString();
}

juce::Result writeSettingsFile (const juce::File& file, const juce::String& text)
{
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return juce::Result::fail ("the folder " + folder.getFullPathName() + " cannot be made");

    // The new file is beside the file, on the same file system, so that renaming it is atomic; it
    // reaches the disk before it takes the file's place.
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    const auto temporaryPath = temporary.getFile().getFullPathName();
    const int fd = ::open (temporaryPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return juce::Result::fail (folder.getFullPathName() + " cannot be written ("
                                   + juce::String (std::strerror (errno)) + ")");

    const char* bytes = text.toRawUTF8();
    size_t left = text.getNumBytesAsUTF8();
    bool written = true;
    while (left > 0 && written)
    {
        const auto n = ::write (fd, bytes, left);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
        {
            bytes += n;
            left -= (size_t) n;
        }
    }
    const auto error = written ? 0 : errno;
    const bool synced = written && ::fsync (fd) == 0;
    ::close (fd);
    if (! synced)
        return juce::Result::fail ("writing " + temporaryPath + " failed ("
                                   + juce::String (std::strerror (error != 0 ? error : errno)) + ")");

    if (::rename (temporaryPath.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail ("the new file could not replace " + file.getFullPathName() + " ("
                                   + juce::String (std::strerror (errno)) + ")");
    return juce::Result::ok();
}

SettingsFolderLock::SettingsFolderLock (const juce::File& folder, int timeoutMilliseconds)
{
    descriptor = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    for (;;)
    {
        if (::flock (descriptor, LOCK_EX | LOCK_NB) == 0)
        {
            locked = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (juce::Time::getMillisecondCounter() >= end)
            return;
        juce::Thread::sleep (10);
    }
}

SettingsFolderLock::~SettingsFolderLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // releases the lock
}

} // namespace mv::app
