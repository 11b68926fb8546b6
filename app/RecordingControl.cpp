/*
 * Ties the recorder to the live processor and to the settings file. The constructor hands the
 * processor its recorder and starts a 50 ms timer; the destructor stops the timer, ends any take
 * and only then takes the recorder back. Format and folder are kept as strings under
 * keys::recordFormat and keys::recordFolder, falling back to float WAV and the default folder. The
 * timer does what other threads only ask for: it runs a requested toggle, collects a take that
 * ended by itself, and ends one whose device changed its rate.
 */
#include "RecordingControl.h"

#include <cstdlib>

namespace mv::app
{
namespace
{
constexpr int kLookMilliseconds = 50;
// A folder name from the settings file longer than this is not one the app wrote.
constexpr int kMaxFolderLength = 4096;

juce::File configFolder (const juce::File& home)
{
    // XDG_CONFIG_HOME is used only when set to an absolute path; otherwise home's .config.
    if (const char* config = std::getenv ("XDG_CONFIG_HOME"); config != nullptr && juce::File::isAbsolutePath (config))
        return juce::File (juce::CharPointer_UTF8 (config));
    return home.getChildFile (".config");
}
} // namespace

RecordingControl::RecordingControl (juce::PropertySet& settingsToUse, LiveProcessor& liveToRecord)
    : settings (settingsToUse), live (liveToRecord)
{
    live.setRecorder (&recorder);
    startTimer (kLookMilliseconds);
}

RecordingControl::~RecordingControl()
{
    stopTimer();
    onMessage = nullptr;
    onChange = nullptr;
    // recorder.stop() is called directly rather than finish(), so no report is told at teardown.
    recorder.stop();
    live.setRecorder (nullptr);
}

RecordFormat RecordingControl::getFormat() const
{
    // A missing or unknown key falls back to float WAV.
    return recordFormatFromKey (settings.getValue (keys::recordFormat)).value_or (RecordFormat::wavFloat);
}

void RecordingControl::setFormat (RecordFormat format) { settings.setValue (keys::recordFormat, keyOf (format)); }

juce::File RecordingControl::defaultFolder() const
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return defaultRecordFolder (home, configFolder (home));
}

juce::File RecordingControl::getFolder() const
{
    const auto saved = settings.getValue (keys::recordFolder);
    // A saved folder is used only when it is an absolute path of at most 4096 characters; anything
    // else gives the default.
    if (saved.length() <= kMaxFolderLength && juce::File::isAbsolutePath (saved))
        return juce::File (saved);
    return defaultFolder();
}

bool RecordingControl::isDefaultFolder() const { return getFolder() == defaultFolder(); }

void RecordingControl::setFolder (const juce::File& folder)
{
    // Choosing the default, or an empty file, removes the key, so the default is worked out afresh
    // each time it is asked for.
    if (folder == juce::File() || folder == defaultFolder())
        settings.removeValue (keys::recordFolder);
    else
        settings.setValue (keys::recordFolder, folder.getFullPathName());
}

juce::Result RecordingControl::start (const juce::File& file, bool tellFailure)
{
    auto format = getFormat();
    juce::File target = file;
    if (target != juce::File())
    {
        if (target.hasFileExtension (".flac"))
            format = RecordFormat::flac;
        else if (target.hasFileExtension (".wav"))
            format = format == RecordFormat::flac ? RecordFormat::wavFloat : format;
        else
            return juce::Result::fail ("Can't record to " + target.getFullPathName()
                                       + ": a take is a .wav or a .flac file.");
    }
    else
    {
        const auto folder = getFolder();
        // The default folder is the app's to make; a folder the player chose must be there.
        if (isDefaultFolder() && ! folder.isDirectory())
            folder.createDirectory();
        target = takeFileFor (folder, juce::Time::getCurrentTime(), format);
    }

    // The channel count is clamped to what Recorder::start accepts; an 8-channel output records
    // its first two channels.
    const auto result = recorder.start (target, format, live.preparedRate(), juce::jlimit (1, 2, live.outputChannels()));
    if (result.failed() && tellFailure)
        tell (result.getErrorMessage());
    // onChange runs whether or not the take started.
    if (onChange != nullptr)
        onChange();
    return result;
}

void RecordingControl::stop() { finish ({}); }

void RecordingControl::finish (const juce::String& why)
{
    if (! recorder.hasTake())
        return;
    auto report = recorder.stop();
    // A reason from the caller, such as a rate change, is used only when the recorder gave none of
    // its own.
    if (why.isNotEmpty() && report.problem.isEmpty())
        report.problem = why;
    tell (report.describe());
    if (onChange != nullptr)
        onChange();
}

void RecordingControl::toggle()
{
    if (recorder.hasTake())
        stop();
    else
        start();
}

double RecordingControl::elapsedSeconds() const noexcept
{
    // Counts frames pushed, not written, so the shown time runs ahead of the disk by what the ring
    // holds.
    return recorder.hasTake() && recorder.sampleRate() > 0.0 ? (double) recorder.framesPushed() / recorder.sampleRate()
                                                             : 0.0;
}

void RecordingControl::tell (const juce::String& message)
{
    if (message.isNotEmpty() && onMessage != nullptr)
        onMessage (message);
}

void RecordingControl::timerCallback()
{
    // exchange clears the request, so several requests between two looks toggle only once.
    if (toggleRequested.exchange (false))
        toggle();
    // A take that ended by itself is collected first; only one still recording is checked against
    // the device's rate.
    if (recorder.endedByItself())
        finish ({});
    // A take is at one rate: a device that changed its rate ends it.
    else if (recorder.isRecording() && live.preparedRate() != recorder.sampleRate())
        finish ("The audio device changed its sample rate: the take ended there.");
}

} // namespace mv::app
