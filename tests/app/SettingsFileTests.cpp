// The app's settings file as the user's data, in-process: what the app writes reads back, a damaged
// file keeps every entry that reads, special and huge files are refused or cut before they are read,
// a folder that cannot be written is reported, and an outside edit or a second instance is kept.
// The app over damaged files on a virtual display: test-standalone-settings.sh beside this file.

#include "SettingsFile.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mv::app;

namespace
{
struct Folder
{
    juce::File path = juce::File::createTempFile ("settings-tests");
    Folder() { path.createDirectory(); }
    ~Folder()
    {
        ::chmod (path.getFullPathName().toRawUTF8(), 0755);
        path.deleteRecursively();
    }
    juce::File settings() const { return path.getChildFile ("Mistvale.settings"); }
};

juce::String entry (const juce::String& name, const juce::String& value)
{
    juce::XmlElement e ("VALUE");
    e.setAttribute ("name", name);
    e.setAttribute ("val", value);
    return "  " + e.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) + "\n";
}

juce::String document (const juce::String& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n" + entries + "</PROPERTIES>\n";
}

const juce::String goodBefore = entry ("tempoBpm", "133.00") + entry ("tempoSource", "own");
const juce::String goodAfter = entry ("midiMappings", "cc/1/74/mix") + entry ("editorScale", "1.5");

// What a loaded store holds, and what it told the user.
struct Loaded
{
    std::unique_ptr<SettingsStore> store;
    SettingsRead::Outcome outcome;
    juce::StringArray notices;
};

Loaded load (const juce::File& file)
{
    Loaded loaded;
    loaded.store = std::make_unique<SettingsStore> (file, -1);
    loaded.outcome = loaded.store->load();
    auto* notices = &loaded.notices;
    loaded.store->setNoticeHandler ([notices] (const juce::String& message) { notices->add (message); });
    return loaded;
}

bool anyContains (const juce::StringArray& messages, const juce::String& text)
{
    for (const auto& message : messages)
        if (message.contains (text))
            return true;
    return false;
}
} // namespace

// Paths and names the app stores come from outside: a state file's name, a MIDI input's identifier, a
// JACK client's name. Each control character survives the round trip through the file.
TEST (SettingsFile, ControlCharactersInEveryStoredPathReadBack)
{
    Folder folder;
    juce::String controls;
    for (juce::juce_wchar c = 1; c < 32; ++c)
        controls += c;

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "JACK");
    setup.setAttribute ("audioOutputDeviceName", "sys" + controls + "tem");
    setup.setAttribute ("audioInputDeviceName", juce::String ("in\x1b[31m"));
    const SettingsValues written {
        { "lastStateFile", "/home/me/" + controls + "/\x1b[2Jlive.mistvale" },
        { "midiClockInput", juce::String ("24-0\x07") },
        { "audioSetup", setup.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) },
        { "plain", "caf\xc3\xa9 & <b> \"q\" \t\n\r" },
    };
    {
        SettingsStore store (folder.settings(), -1);
        store.load();
        for (const auto& [key, value] : written)
            store.setValue (key, value);
        ASSERT_TRUE (store.save());
    }
    EXPECT_TRUE (folder.settings().loadFileAsString().contains ("&#27;"));

    auto loaded = load (folder.settings());
    EXPECT_EQ (loaded.outcome, SettingsRead::Outcome::intact);
    EXPECT_TRUE (loaded.notices.isEmpty()) << loaded.notices.joinIntoString ("\n");
    for (const auto& [key, value] : written)
        EXPECT_EQ (loaded.store->getValue (key), value) << key;
    EXPECT_FALSE (folder.path.getChildFile ("Mistvale.settings.damaged").exists());
    const auto reread = loaded.store->getXmlValue ("audioSetup");
    ASSERT_NE (reread, nullptr);
    EXPECT_EQ (reread->getStringAttribute ("audioOutputDeviceName"), "sys" + controls + "tem");
}

// A file the start-up check doubts: every entry that reads well is kept, the rest is named in the
// message, the file as it was is kept beside it, and the file written again reads whole.
TEST (SettingsFile, ADamagedFileKeepsEveryEntryThatReads)
{
    struct Case
    {
        const char* name;
        juce::String text;
        juce::StringArray kept;    // with their values as goodBefore and goodAfter give them
        juce::StringArray dropped; // named in the message
    };
    const juce::StringArray all { "tempoBpm", "tempoSource", "midiMappings", "editorScale" };
    const juce::StringArray before { "tempoBpm", "tempoSource" };
    auto allAnd = [&all] (const char* key) {
        auto keys = all;
        keys.add (key);
        return keys;
    };
    const auto huge = juce::String::repeatedString ("x", 300 * 1024);
    const std::vector<Case> cases {
        { "a state claiming more bytes than it holds",
          document (goodBefore + entry ("filterState", "2000000000.ABCD") + goodAfter),
          all,
          { "filterState" } },
        { "a value that is XML the framework loops over",
          document (goodBefore + "  <VALUE name=\"audioSetup\"><DEVICESETUP><?pi?>text</DEVICESETUP></VALUE>\n"
                    + goodAfter),
          allAnd ("audioSetup"),
          { "instruction" } },
        { "a value nested 20000 deep",
          document (goodBefore + "  <VALUE name=\"audioSetup\">" + juce::String::repeatedString ("<a>", 20000)
                    + juce::String::repeatedString ("</a>", 20000) + "</VALUE>\n" + goodAfter),
          all,
          { "audioSetup" } },
        { "a value text that is XML the app refuses",
          document (goodBefore + entry ("midiClockInput", "<a><b></a>") + goodAfter),
          all,
          { "midiClockInput" } },
        { "an attribute never closed, then a new line of entries",
          document (goodBefore + "  <VALUE name=\"lastStateFile\" val=\"/home/x.mistvale/>\n" + goodAfter),
          all,
          { "lastStateFile" } },
        { "a control character written raw",
          document (goodBefore
                    + "  <VALUE name=\"lastStateFile\" val=\"a\x1b"
                      "b\"/>\n"
                    + goodAfter),
          all,
          { "lastStateFile" } },
        { "a reference to character zero",
          document (goodBefore + entry ("x", "y").replace ("y", "&#0;") + goodAfter),
          all,
          { "x" } },
        { "an undeclared entity", document (goodBefore + entry ("x", "y").replace ("y", "&bad;") + goodAfter), all, { "x" } },
        { "truncated inside an entry",
          document (goodBefore + entry ("filterState", "1234.ABCDEFG")).substring (0, 160),
          before,
          { "filterState" } },
        { "an instruction before text in the root", document (goodBefore + "<?pi?>text" + goodAfter), all, { "instruction" } },
        { "longer than the app reads", document (goodBefore + goodAfter + entry ("long", huge)), all, { "256 kB", "long" } },
        { "thousands of damaged entries among the good ones",
          document (goodBefore + juce::String::repeatedString (entry ("x", "y").replace ("y", "&bad;"), 6000) + goodAfter),
          all,
          { "x (line", "5992 more" } },
        { "garbage, then the entries",
          juce::String ("\x01\x02garbage<<>>\n") + goodBefore + goodAfter,
          all,
          { "start of the file" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        ASSERT_TRUE (folder.settings().replaceWithText (c.text, false, false, "\n"));
        auto loaded = load (folder.settings());

        EXPECT_EQ (loaded.outcome, SettingsRead::Outcome::damaged);
        EXPECT_EQ (loaded.store->getValue ("tempoBpm"), "133.00");
        for (const auto& key : c.kept)
            EXPECT_TRUE (loaded.store->containsKey (key)) << key;
        EXPECT_EQ (loaded.store->getAllProperties().size(), c.kept.size());
        ASSERT_EQ (loaded.notices.size(), 1);
        for (const auto& name : c.dropped)
            EXPECT_TRUE (loaded.notices[0].contains (name)) << loaded.notices[0];
        EXPECT_TRUE (loaded.notices[0].contains ("Mistvale.settings.damaged")) << loaded.notices[0];
        EXPECT_EQ (folder.path.getChildFile ("Mistvale.settings.damaged").loadFileAsString(), c.text);

        // The file written again holds what was kept, and reads whole.
        const auto again = readSettingsFile (folder.settings());
        EXPECT_EQ (again.outcome, SettingsRead::Outcome::intact);
        EXPECT_EQ ((int) again.values.size(), loaded.store->getAllProperties().size());
    }
}

// Nothing but a regular file is opened, and nothing is read past the bound: a FIFO would block the
// start, a link to /dev/zero would be read for ever. The app starts with its defaults at once, says
// so, and leaves the file alone.
TEST (SettingsFile, SpecialFilesAreRefusedAtOnceAndLeftAlone)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File&)> make;
        const char* said;
    };
    const std::vector<Case> cases {
        { "a FIFO", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); },
          "a FIFO" },
        { "a link to /dev/zero",
          [] (const juce::File& f) { ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (f, true)); }, "a device" },
        { "a folder", [] (const juce::File& f) { ASSERT_TRUE (f.createDirectory()); }, "a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Folder folder;
        c.make (folder.settings());

        const auto started = std::chrono::steady_clock::now();
        auto loaded = load (folder.settings());
        loaded.store->setValue ("tempoBpm", "99");
        EXPECT_FALSE (loaded.store->save());
        loaded.store.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));

        EXPECT_EQ (loaded.outcome, SettingsRead::Outcome::refused);
        ASSERT_EQ (loaded.notices.size(), 1);
        EXPECT_TRUE (loaded.notices[0].contains (c.said)) << loaded.notices[0];
        EXPECT_TRUE (loaded.notices[0].contains ("default settings")) << loaded.notices[0];
        struct stat after {};
        ASSERT_EQ (::lstat (folder.settings().getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_FALSE (S_ISREG (after.st_mode)) << "the special file was replaced";
    }
}

// A settings folder that cannot be written: the app goes on with its values and says so, once.
TEST (SettingsFile, AFolderThatCannotBeWrittenIsReported)
{
    Folder folder;
    ASSERT_TRUE (folder.settings().replaceWithText (document (goodBefore), false, false, "\n"));
    ::chmod (folder.path.getFullPathName().toRawUTF8(), 0555);
    auto file = folder.settings();
    // Permissions do not stop root: then a folder of the kernel's that no one writes.
    if (::access (folder.path.getFullPathName().toRawUTF8(), W_OK) == 0)
        file = juce::File ("/sys/Mistvale.settings");

    auto loaded = load (file);
    loaded.store->setValue ("tempoBpm", "140.00");
    EXPECT_FALSE (loaded.store->save());
    loaded.store->setValue ("tempoBpm", "141.00");
    EXPECT_FALSE (loaded.store->save());
    EXPECT_EQ (loaded.store->getValue ("tempoBpm"), "141.00");
    ASSERT_EQ (loaded.notices.size(), 1) << loaded.notices.joinIntoString ("\n");
    EXPECT_TRUE (loaded.notices[0].contains ("could not be saved")) << loaded.notices[0];
    EXPECT_TRUE (loaded.store->needsToBeSaved());
}

// An edit made outside while the app runs stays, and is reported; where the app changed the same key,
// the app's value wins and that is reported too.
TEST (SettingsFile, AnOutsideEditIsKept)
{
    Folder folder;
    ASSERT_TRUE (folder.settings().replaceWithText (document (goodBefore + goodAfter), false, false, "\n"));
    auto loaded = load (folder.settings());

    // By hand: a new tempo, a new key, a key removed.
    ASSERT_TRUE (folder.settings().replaceWithText (document (entry ("tempoBpm", "90.00") + entry ("tempoSource", "own")
                                                              + entry ("midiMappings", "cc/1/74/mix")
                                                              + entry ("outside", "kept")),
                                                    false, false, "\n"));
    loaded.store->setValue ("midiMappings", "cc/2/10/delayTime");
    loaded.store->setValue ("editorScale", "2");
    ASSERT_TRUE (loaded.store->save());

    const auto saved = readSettingsFile (folder.settings());
    const SettingsValues expected { { "tempoBpm", "90.00" },
                                    { "tempoSource", "own" },
                                    { "midiMappings", "cc/2/10/delayTime" },
                                    { "editorScale", "2" },
                                    { "outside", "kept" } };
    EXPECT_EQ (saved.values, expected);
    EXPECT_EQ (loaded.store->getValue ("tempoBpm"), "90.00");
    EXPECT_TRUE (anyContains (loaded.notices, "kept those changes: outside; tempoBpm"))
        << loaded.notices.joinIntoString ("\n");

    // Both changed the tempo: the app's value, and a word about it.
    ASSERT_TRUE (folder.settings().replaceWithText (
        document (entry ("tempoBpm", "80.00") + entry ("midiMappings", "cc/2/10/delayTime") + entry ("outside", "kept")
                  + entry ("tempoSource", "own") + entry ("editorScale", "2")),
        false, false, "\n"));
    loaded.store->setValue ("tempoBpm", "150.00");
    ASSERT_TRUE (loaded.store->save());
    EXPECT_EQ (readSettingsFile (folder.settings()).values.at ("tempoBpm"), "150.00");
    EXPECT_TRUE (anyContains (loaded.notices, "replaced the outside ones: tempoBpm"))
        << loaded.notices.joinIntoString ("\n");
}

// Two instances on one file keep each other's changes, also when they save at the same moment.
TEST (SettingsFile, TwoInstancesKeepEachOthersChanges)
{
    Folder folder;
    ASSERT_TRUE (folder.settings().replaceWithText (document (goodBefore), false, false, "\n"));
    auto first = load (folder.settings());
    auto second = load (folder.settings());

    first.store->setValue ("midiMappings", "cc/1/74/mix");
    second.store->setValue ("editorScale", "1.25");
    ASSERT_TRUE (first.store->save());
    ASSERT_TRUE (second.store->save());
    first.store->setValue ("tempoBpm", "100.00");
    first.store.reset(); // closes, saving
    second.store.reset();
    auto saved = readSettingsFile (folder.settings());
    EXPECT_EQ (saved.values["midiMappings"], "cc/1/74/mix");
    EXPECT_EQ (saved.values["editorScale"], "1.25");
    EXPECT_EQ (saved.values["tempoBpm"], "100.00");

    // One that saves while the other holds the folder waits for it.
    {
        auto waiting = load (folder.settings());
        waiting.store->setValue ("waited", "yes");
        std::optional<SettingsFolderLock> held;
        held.emplace (folder.path, 0);
        ASSERT_TRUE (held->isLocked());
        std::thread saver ([&waiting] { waiting.store->save(); });
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        EXPECT_FALSE (readSettingsFile (folder.settings()).values.count ("waited")) << "saved while the folder was held";
        held.reset();
        saver.join();
        EXPECT_EQ (readSettingsFile (folder.settings()).values["waited"], "yes");
    }

    // At the same moment, over and over: each keeps its own key's last value.
    auto a = load (folder.settings());
    auto b = load (folder.settings());
    std::thread other ([&b] {
        for (int i = 0; i < 200; ++i)
        {
            b.store->setValue ("fromB", i);
            b.store->save();
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        a.store->setValue ("fromA", i);
        a.store->save();
    }
    other.join();
    saved = readSettingsFile (folder.settings());
    EXPECT_EQ (saved.outcome, SettingsRead::Outcome::intact);
    EXPECT_EQ (saved.values["fromA"], "199");
    EXPECT_EQ (saved.values["fromB"], "199");
    EXPECT_EQ (saved.values["editorScale"], "1.25");
}
