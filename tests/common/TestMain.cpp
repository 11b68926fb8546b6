#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Every test runs with JUCE's message manager and GUI support initialised, as in the app.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
