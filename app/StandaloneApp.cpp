// The standalone app: the framework's own standalone application, which keeps the device setup and
// the processor's state in a settings file, with one addition. Before the framework reads that
// file, the app reads it with expat, with the limits of a saved state: the framework parses the
// file, and the XML values in it, with a parser that deep nesting crashes and a processing
// instruction followed by text sends into an endless loop, and decodes the saved state at whatever
// size the file claims. A file that fails is moved aside (Mistvale.settings.damaged) and the app
// starts with fresh settings instead of crashing at every start.

#include "LiveControls.h"
#include "PluginEditor.h"
#include "StateFile.h"
#include "StateGuard.h"
#include "StateReader.h"

#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The window: the app's own options menu and state files, the editor's remembered size, JACK.
#include "StandaloneWindow.h"
// --help and --version, answered before anything else starts.
#include "StandaloneCommandLine.h"

namespace
{
// The file holds the device setup and one saved state in text form: a few kilobytes, and no more
// than about 90 kB with the largest state a load accepts.
constexpr size_t kMaxSettingsBytes = 256 * 1024;

// Reads text that the framework's parser reads afterwards: it must be well-formed and hold no
// processing instruction inside an element (the app writes none).
mv::XmlReadResult readSettingsXml (const void* text, size_t numBytes)
{
    mv::XmlReadOptions options;
    options.maxBytes = kMaxSettingsBytes;
    options.allowInstructions = false;
    return mv::readXml (text, numBytes, options);
}

// The framework parses every value that looks like XML when it saves.
bool isSafeValue (const juce::String& value)
{
    return ! value.trimStart().startsWithChar ('<')
           || readSettingsXml (value.toRawUTF8(), value.getNumBytesAsUTF8()).check == mv::StateCheck::accepted;
}

bool isSafeSettingsFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return true;
    if (file.getSize() > (juce::int64) kMaxSettingsBytes)
        return false;

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return true; // the framework cannot read it either

    // Anything but XML text is damage: the app writes nothing else.
    const auto settings = readSettingsXml (data.getData(), data.getSize());
    if (settings.check != mv::StateCheck::accepted)
        return false;

    // Each entry's value is an attribute or, like the device setup, an element (checked above).
    for (const auto& entry : settings.tree)
    {
        const auto value = entry.getProperty ("val").toString();
        if (! isSafeValue (value))
            return false;
        if (entry.getProperty ("name").toString() == "filterState" && ! mv::isSafeBinaryText (value))
            return false;
    }
    return true;
}

void setAsideIfDamaged (const juce::File& file)
{
    if (isSafeSettingsFile (file))
        return;

    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
    aside.deleteFile();
    if (! file.moveFileTo (aside))
        file.deleteFile();
}

// The framework's standalone application, as it is when no custom one is asked for, with the check.
class MistvaleStandaloneApp : public juce::JUCEApplication
{
public:
    MistvaleStandaloneApp()
    {
        commandLineStatus = mv::answerAppCommandLine (getCommandLineParameterArray(), getApplicationVersion());
        if (commandLineStatus != mv::kAppStarts)
            return;

        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #else
        options.folderName = "";
       #endif

        setAsideIfDamaged (options.getDefaultFile());
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        if (commandLineStatus != mv::kAppStarts)
        {
            setApplicationReturnValue (commandLineStatus);
            quit();
            return;
        }

        auto& settings = *appProperties.getUserSettings();
        mv::preferRunningJackServer (settings);
        mainWindow = std::make_unique<mv::MistvaleWindow> (getApplicationName(),
                                                           juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                                               juce::ResizableWindow::backgroundColourId),
                                                           settings);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    int commandLineStatus = mv::kAppStarts;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication() { return new MistvaleStandaloneApp(); }
