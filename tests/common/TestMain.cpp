#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

// Every test runs with JUCE's message manager and GUI support initialised, as in the app, and with a
// data folder of its own (XDG_DATA_HOME), so that no test reads or writes the user's own presets.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::TemporaryFile dataHome;
    const bool ownDataHome = dataHome.getFile().createDirectory().wasOk();
    if (ownDataHome)
        ::setenv ("XDG_DATA_HOME", dataHome.getFile().getFullPathName().toRawUTF8(), 1);

    const int result = RUN_ALL_TESTS();
    if (ownDataHome)
        dataHome.getFile().deleteRecursively();
    return result;
}
