// The standalone app: the framework's own standalone application, which keeps the device setup and
// the processor's state in a settings file, with one addition. Before the framework reads that
// file, the app checks it with the rules of a saved state: the framework parses the file, and the
// XML values in it, with the parser that deep nesting crashes, and decodes the saved state at
// whatever size the file claims. A file that fails is moved aside (Mistvale.settings.damaged) and
// the app starts with fresh settings instead of crashing at every start.

#include "PluginEditor.h"
#include "StateFile.h"
#include "StateGuard.h"

#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The window: the app's own options menu and state files, the editor's remembered size, JACK.
#include "StandaloneWindow.h"

namespace
{
// The file holds the device setup and one saved state in text form: a few kilobytes, and no more
// than about 90 kB with the largest state a load accepts.
constexpr size_t kMaxSettingsBytes = 256 * 1024;

// The framework parses every value as XML when it saves, and the device setup when it starts.
bool isSafeValue (const juce::String& value)
{
    if (! value.trimStart().startsWithChar ('<'))
        return true;
    return mv::checkStateXml (value.toRawUTF8(), value.getNumBytesAsUTF8(), kMaxSettingsBytes) == mv::StateCheck::accepted;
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
    if (mv::checkStateXml (data.getData(), data.getSize(), kMaxSettingsBytes) != mv::StateCheck::accepted)
        return false;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()));
    if (xml == nullptr)
        return true;

    for (auto* entry : xml->getChildIterator())
    {
        const auto value = entry->getFirstChildElement() != nullptr
                               ? entry->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                               : entry->getStringAttribute ("val");
        if (! isSafeValue (value))
            return false;
        if (entry->getStringAttribute ("name") == "filterState" && ! mv::isSafeBinaryText (value))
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
        auto& settings = *appProperties.getUserSettings();
        mv::preferRunningJackServer (settings);
        mainWindow = std::make_unique<mv::MistvaleWindow> (
            getApplicationName(), juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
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
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new MistvaleStandaloneApp();
}
