// The standalone app: the framework's own standalone application, with the app's own settings
// file in place of the framework's (app/SettingsStore.h: read within limits, entry by entry, and
// written without losing what another instance or the user changed), and the app's own window.

#include "AppStartup.h"
#include "LiveControls.h"
#include "NoticeBar.h"
#include "PlayerStrip.h"
#include "SettingsStore.h"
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
// The framework's standalone application, as it is when no custom one is asked for, with the app's
// settings file.
class MistvaleStandaloneApp : public juce::JUCEApplication
{
public:
    MistvaleStandaloneApp()
    {
        commandLineStatus = mv::answerAppCommandLine (getCommandLineParameterArray(), getApplicationVersion(), start);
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

        settings = std::make_unique<mv::app::SettingsStore> (options.getDefaultFile());
        settings->load();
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

        mv::preferRunningJackServer (*settings);
        auto window = std::make_unique<mv::MistvaleWindow> (getApplicationName(),
                                                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (
                                                                juce::ResizableWindow::backgroundColourId),
                                                            *settings);
        const mv::MistvaleWindow::SafePointer<mv::MistvaleWindow> shown (window.get());
        settings->setNoticeHandler ([shown] (const juce::String& message) {
            if (shown != nullptr)
                shown->notices.add (message);
        });
        window->setVisible (true);
        const auto failure = window->start (start);
        mainWindow = std::move (window);
        if (failure)
        {
            std::cerr << "mistvale: " << failure->message << std::endl;
            setApplicationReturnValue (failure->status);
            quit();
        }
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        if (settings != nullptr)
        {
            settings->setNoticeHandler ({});
            settings->saveIfNeeded();
        }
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
    mv::AppStart start;
    std::unique_ptr<mv::app::SettingsStore> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication() { return new MistvaleStandaloneApp(); }
