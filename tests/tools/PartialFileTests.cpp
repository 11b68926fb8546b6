// Partial files in-process: the name a partial file takes beside what an earlier crash left, and
// the wait of the watchdog that ends a tool stuck after a signal.

#include "PartialFile.h"

#include "SoundFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace
{
std::set<juce::String> namesIn (const juce::File& folder)
{
    std::set<juce::String> names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        names.insert (file.getFileName());
    return names;
}
} // namespace

// A partial file that an earlier run left behind (a crash, a power cut) is neither reused nor
// removed: the next free name is taken, and the stale files stay as they were.
TEST (PartialFile, AStalePartialFileTakesTheNextFreeNameAndIsLeftAlone)
{
    struct Case
    {
        std::set<juce::String> stale;
        juce::String used;
    };
    const Case cases[] = {
        { {}, ".out.wav.partial" },
        { { ".out.wav.partial" }, ".out.wav.2.partial" },
        { { ".out.wav.partial", ".out.wav.2.partial" }, ".out.wav.3.partial" },
        { { ".out.wav.2.partial" }, ".out.wav.partial" },
    };

    const auto folder = mvtest::testFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.used);
        for (const auto& entry : namesIn (folder))
            folder.getChildFile (entry).deleteFile();
        for (const auto& name : c.stale)
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("left by a crash"));

        const auto target = folder.getChildFile ("out.wav");
        for (const bool commit : { true, false })
        {
            target.deleteFile();
            {
                toolkit::PartialFile partial (target);
                EXPECT_EQ (partial.file().getFileName(), c.used);
                auto expected = c.stale;
                expected.insert (c.used);
                EXPECT_EQ (namesIn (folder), expected);

                ASSERT_TRUE (partial.file().replaceWithText ("new"));
                if (commit)
                    partial.commit();
            }

            auto expected = c.stale;
            if (commit)
                expected.insert ("out.wav");
            EXPECT_EQ (namesIn (folder), expected) << (commit ? "committed" : "abandoned");
            if (commit)
            {
                EXPECT_EQ (target.loadFileAsString(), "new");
            }
            for (const auto& name : c.stale)
                EXPECT_EQ (folder.getChildFile (name).loadFileAsString(), "left by a crash") << name;
        }
    }
}

// nanosleep takes whole seconds and the nanoseconds below a second; a nanosecond field of a second
// or more is invalid and the wait ends at once.
TEST (PartialFile, TheWatchdogsWaitIsAValidTimespecForAnyGrace)
{
    struct Case
    {
        long long milliseconds;
        time_t seconds;
        long nanoseconds;
    };
    const Case cases[] = {
        { 0, 0, 0 },          { 1, 0, 1000000 },      { 500, 0, 500000000 }, { 999, 0, 999000000 },    { 1000, 1, 0 },
        { 1001, 1, 1000000 }, { 1500, 1, 500000000 }, { 5000, 5, 0 },        { 61234, 61, 234000000 },
    };

    for (const auto& c : cases)
    {
        const auto wait = toolkit::timespecFor (std::chrono::milliseconds (c.milliseconds));
        EXPECT_EQ (wait.tv_sec, c.seconds) << c.milliseconds << " ms";
        EXPECT_EQ (wait.tv_nsec, c.nanoseconds) << c.milliseconds << " ms";
    }
}
