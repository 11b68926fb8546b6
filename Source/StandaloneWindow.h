#pragma once

// The app's window: the framework's standalone window with the app's own options menu (state files
// named ".mistvale", a reset that keeps the window's size), the editor's size remembered in the
// app's settings file, and JACK preferred on a first start. Included by StandaloneApp.cpp alone,
// after the framework's standalone window. The framework's plug-in client headers define
// Component as a macro, so the headers below are included before them and this file never names
// juce::Component.

#include "PluginEditor.h"
#include "StateFile.h"

#include <cmath>

namespace mv
{

// The editor's scale, in the app's own settings file (never in the processor's saved state).
inline constexpr const char* kEditorScaleKey = "editorScale";

// A start without a saved device setup joins a running JACK server (jackd, or PipeWire under
// pw-jack): on a Linux audio desktop that is where an effect app is expected. With none running the
// framework opens its default device (ALSA). The setup the user then picks in the Audio/MIDI
// settings is saved and used from the next start on.
inline void preferRunningJackServer (juce::PropertySet& settings)
{
    if (settings.containsKey ("audioSetup"))
        return;

    const std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return;

    // The framework's JACK device type lists the clients of a server it can reach, and none otherwise.
    jack->scanForDevices();
    const auto inputs = jack->getDeviceNames (true);
    const auto outputs = jack->getDeviceNames (false);
    if (outputs.isEmpty())
        return;

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", jack->getTypeName());
    setup.setAttribute ("audioOutputDeviceName", outputs[jack->getDefaultDeviceIndex (false)]);
    if (! inputs.isEmpty())
        setup.setAttribute ("audioInputDeviceName", inputs[jack->getDefaultDeviceIndex (true)]);
    settings.setValue ("audioSetup", &setup);
}

class MistvaleWindow : public juce::StandaloneFilterWindow
{
public:
    MistvaleWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet& appSettings)
        : juce::StandaloneFilterWindow (title, backgroundColour, &appSettings, false), settings (appSettings)
    {
        const double saved = settings.getDoubleValue (kEditorScaleKey, 1.0);
        setEditorScale (std::isfinite (saved) && saved > 0.0 ? (float) saved : 1.0f);

        // A larger editor may now reach past the screen: bring the window back onto it.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getBounds()))
        {
            const auto area = display->userArea;
            setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - getWidth()), getX()),
                                juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - getHeight()),
                                              getY()));
        }
    }

    ~MistvaleWindow() override { settings.setValue (kEditorScaleKey, getEditorScale()); }

    float getEditorScale() const
    {
        auto* p = processor();
        return p != nullptr ? p->editorScale : 1.0f;
    }

    void setEditorScale (float scale)
    {
        auto* p = processor();
        if (p == nullptr)
            return;

        // The window follows the editor's new size.
        if (auto* editor = dynamic_cast<MistvaleEditor*> (p->getActiveEditor()))
            editor->setScale (scale);
        else
            p->editorScale = scale;
    }

private:
    juce::PropertySet& settings;
    std::unique_ptr<juce::FileChooser> chooser;

    MistvaleProcessor* processor() const { return dynamic_cast<MistvaleProcessor*> (getAudioProcessor()); }

    // The options menu, in place of the framework's.
    void buttonClicked (juce::Button*) override
    {
        const SafePointer<MistvaleWindow> window (this);
        juce::PopupMenu menu;
        menu.addItem ("Audio/MIDI Settings...", [window] {
            if (window != nullptr)
                window->pluginHolder->showAudioSettingsDialog();
        });
        menu.addSeparator();
        menu.addItem ("Save current state...", [window] {
            if (window != nullptr)
                window->askUserToSaveState();
        });
        menu.addItem ("Load a saved state...", [window] {
            if (window != nullptr)
                window->askUserToLoadState();
        });
        menu.addSeparator();
        menu.addItem ("Reset to default state", [window] {
            if (window != nullptr)
                window->resetKeepingScale();
        });
        menu.showMenuAsync (juce::PopupMenu::Options());
    }

    void resetKeepingScale()
    {
        const float scale = getEditorScale();
        resetToDefaultState();
        setEditorScale (scale);
    }

    void showProblem (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, this);
    }

    void rememberStateFile (const juce::File& file) { settings.setValue ("lastStateFile", file.getFullPathName()); }

    void askUserToSaveState()
    {
        const auto last = pluginHolder->getLastFile();
        const auto proposed = last.isDirectory() ? last.getChildFile (juce::String ("Untitled") + kStateFileExtension)
                                                 : withStateFileExtension (last);
        chooser = std::make_unique<juce::FileChooser> ("Save current state", proposed, kStateFilePattern);

        const SafePointer<MistvaleWindow> window (this);
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [window] (const juce::FileChooser& fc) {
                                  if (window == nullptr || fc.getResult() == juce::File())
                                      return;

                                  // The dialog asked about the name as typed; a name that gets the
                                  // extension added here is asked about again.
                                  const auto file = withStateFileExtension (fc.getResult());
                                  if (file == fc.getResult() || ! file.exists())
                                  {
                                      window->saveStateTo (file);
                                      return;
                                  }

                                  juce::AlertWindow::showOkCancelBox (
                                      juce::MessageBoxIconType::WarningIcon, "Replace the file?",
                                      file.getFileName() + " already exists. Do you want to replace it?", "Replace",
                                      "Cancel", window, juce::ModalCallbackFunction::create ([window, file] (int choice) {
                                          if (window != nullptr && choice == 1)
                                              window->saveStateTo (file);
                                      }));
                              });
    }

    void saveStateTo (const juce::File& file)
    {
        if (auto* p = processor())
        {
            const auto result = saveStateFile (*p, file);
            if (result.failed())
                showProblem ("Could not save the state", result.getErrorMessage());
            else
                rememberStateFile (file);
        }
    }

    void askUserToLoadState()
    {
        chooser = std::make_unique<juce::FileChooser> ("Load a saved state", pluginHolder->getLastFile(),
                                                       kStateFilePattern);

        const SafePointer<MistvaleWindow> window (this);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [window] (const juce::FileChooser& fc) {
                                  if (window == nullptr || fc.getResult() == juce::File())
                                      return;

                                  if (auto* p = window->processor())
                                  {
                                      const auto result = loadStateFile (*p, fc.getResult());
                                      if (result.failed())
                                          window->showProblem ("Could not load the state", result.getErrorMessage());
                                      else
                                          window->rememberStateFile (fc.getResult());
                                  }
                              });
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MistvaleWindow)
};

} // namespace mv
