#pragma once

// The app's record switch: takes of what the app plays, named by date and time in the folder the
// player chose (by default the music folder's "Mistvale"), in the format chosen in the options;
// both kept in the app's settings file. A take that can't start, and every take that ends, is told
// through onMessage. Message thread, except requestToggle.

#include "LiveProcessor.h"
#include "Recorder.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace mv::app
{

namespace keys
{
inline constexpr const char* recordFolder = "recordFolder";
inline constexpr const char* recordFormat = "recordFormat";
} // namespace keys

class RecordingControl : private juce::Timer
{
public:
    // live: the processor whose output is recorded; its recorder is set here and taken back at the end.
    RecordingControl (juce::PropertySet& settings, LiveProcessor& live);
    ~RecordingControl() override;

    RecordFormat getFormat() const;
    void setFormat (RecordFormat format);
    // The folder takes go to: the one chosen, or the default one.
    juce::File getFolder() const;
    bool isDefaultFolder() const;
    // An empty file goes back to the default folder.
    void setFolder (const juce::File& folder);
    juce::File defaultFolder() const;

    // Starts a take in a dated file in the folder (the default folder is made if need be), or in
    // file: a new ".wav" (in the chosen WAV format, float when FLAC is chosen) or ".flac".
    // A take that can't start is told through onMessage unless tellFailure is false.
    juce::Result start (const juce::File& file = {}, bool tellFailure = true);
    // Ends the take, if there is one, and tells how it went.
    void stop();
    void toggle();
    bool isRecording() const noexcept { return recorder.isRecording(); }
    // The take's length so far and its file.
    double elapsedSeconds() const noexcept;
    juce::File takeFile() const { return recorder.hasTake() ? recorder.file() : juce::File(); }

    // Any thread (the MIDI control's): the message thread toggles the recording at its next look.
    void requestToggle() noexcept { toggleRequested.store (true); }

    // What the player must know: a take refused, a take ended (where it is, what went wrong).
    std::function<void (const juce::String&)> onMessage;
    // After a take starts or ends.
    std::function<void()> onChange;

    Recorder& getRecorder() noexcept { return recorder; }

private:
    juce::PropertySet& settings;
    LiveProcessor& live;
    Recorder recorder;
    std::atomic<bool> toggleRequested { false };

    void tell (const juce::String& message);
    void finish (const juce::String& why);
    void timerCallback() override;
};

} // namespace mv::app
