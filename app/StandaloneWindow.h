#pragma once

// The app's window: the framework's standalone window with the app's own options menu (state files
// named ".mistvale", a reset that keeps the window's size), the editor's size remembered in the
// app's settings file, JACK preferred on a first start, and the controls for playing live (app/:
// tempo, bypass, MIDI learn). Included by StandaloneApp.cpp alone, after the framework's standalone
// window. The framework's plug-in client headers define Component as a macro, so the headers below
// are included before them and this file never names juce::Component.

#include "AppStartup.h"
#include "LiveControls.h"
#include "NoticeBar.h"
#include "PlayerStrip.h"
#include "PluginEditor.h"
#include "StateFile.h"

#include <cmath>
#include <iostream>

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

class MistvaleWindow : public juce::StandaloneFilterWindow, public juce::FileDragAndDropTarget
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

        live = std::make_unique<app::LiveRig> (settings, getDeviceManager(), pluginHolder->player,
                                               pluginHolder->getMuteInputValue());
        live->attach (getAudioProcessor());
        titleBar = std::make_unique<app::LiveTitleBar> (*this, *live, [this, title] (const juce::String& learning) {
            setName (learning.isEmpty() ? title : title + ": " + learning);
        });
        overlay = std::make_unique<app::LearnOverlay> (*live);
        overlay->attachTo (activeEditor());
        notices.onVisibilityChange = [this] { resized(); };
        // A take refused or ended: where it is and what went wrong.
        live->getRecording().onMessage = [this] (const juce::String& message) {
            notices.add (message);
            std::cerr << "mistvale: " << message << std::endl;
        };
        live->getJackLink().onStatusChange = [this] {
            const auto status = live->getJackLink().status();
            notices.setStatus (status);
            if (status.isNotEmpty())
                std::cerr << "mistvale: " << status << std::endl;
            else
                std::cerr << "mistvale: JACK server back, ports and connections restored" << std::endl;
        };
        addChildComponent (notices);

        // The file player's strip, below the editor: the window grows by its height.
        playerStrip = std::make_unique<app::PlayerStrip> (live->getFilePlayer(),
                                                          [this] (const juce::String& message) { tell (message); });
        playerStrip->playButton.onMenu = [this] {
            app::StudioControls::switchMenu (*live, app::AppSwitch::playStop, this)
                .showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        };
        addAndMakeVisible (*playerStrip);
        if (auto* content = getContentComponent())
            setContentComponentSize (content->getWidth(), content->getHeight());
        resized();
    }

    // Sets the effect and the player up from the command line, and quits after its seconds of audio.
    std::optional<app::StartFailure> start (const AppStart& startWith)
    {
        auto* p = getAudioProcessor();
        if (p == nullptr)
            return app::StartFailure { "the effect did not start", 1 };

        // Nothing runs until all is set: the effect prepared afresh (as mistvale-cli's is) with its
        // state, the file ready to start, the take open; the first block then runs them all.
        auto& held = live->getLiveProcessor().held;
        held = true;
        auto failure = app::applyAppStart (*p, live->getFilePlayer(), startWith,
                                           [this] (const juce::String& note) { tell (note); });
        if (! failure)
        {
            live->attachAfresh (p);
            if (startWith.record != juce::File())
                if (const auto result = live->getRecording().start (startWith.record, false); result.failed())
                    failure = app::StartFailure { result.getErrorMessage(), 1 };
        }
        held = false;
        if (failure)
            return failure;
        playerStrip->refresh();
        if (startWith.seconds > 0.0)
            quitAfter = std::make_unique<QuitAfterAudio> (live->getFilePlayer(), startWith.seconds);
        return std::nullopt;
    }

    // A sound file dropped anywhere on the window plays into the effect.
    bool isInterestedInFileDrag (const juce::StringArray& files) override { return files.size() == 1; }
    void filesDropped (const juce::StringArray& files, int, int) override
    {
        if (files.size() == 1)
            playerStrip->openFile (juce::File (files[0]));
    }

    // The strip below the editor is the window's, outside the editor's content.
    juce::BorderSize<int> getContentComponentBorder() override
    {
        auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        if (playerStrip != nullptr)
            border.setBottom (border.getBottom() + app::PlayerStrip::kHeight);
        return border;
    }

    ~MistvaleWindow() override
    {
        settings.setValue (kEditorScaleKey, getEditorScale());
        // The live controls go first: the player stops running the app's live processor, the overlay leaves
        // the editor, before the framework's window takes the processor and its editor down.
        live->getJackLink().onStatusChange = nullptr;
        live->getRecording().onMessage = nullptr;
        quitAfter = nullptr;
        playerStrip = nullptr;
        overlay = nullptr;
        titleBar = nullptr;
        live = nullptr;
    }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        if (titleBar == nullptr)
            return;
        int right = getWidth() - 8;
        for (auto* button : { getMinimiseButton(), getCloseButton() })
            if (button != nullptr && button->isVisible())
                right = juce::jmin (right, button->getX() - 8);
        titleBar->place (72, right, 6, getTitleBarHeight() - 8);

        // Over the bottom of the editor; the player's strip below it.
        if (auto* content = getContentComponent())
        {
            const auto area = content->getBounds();
            if (playerStrip != nullptr)
                playerStrip->setBounds (area.getX(), area.getBottom(), area.getWidth(), app::PlayerStrip::kHeight);
            notices.setBounds (area.withTop (area.getBottom() - app::NoticeBar::kHeight));
            notices.toFront (false);
        }
    }

    // What the user must know: the settings that could not be read or saved, the JACK server gone,
    // a sound file refused.
    app::NoticeBar notices;

    void tell (const juce::String& message)
    {
        notices.add (message);
        std::cerr << "mistvale: " << message << std::endl;
    }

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
    std::unique_ptr<app::LiveRig> live;
    std::unique_ptr<app::LiveTitleBar> titleBar;
    std::unique_ptr<app::LearnOverlay> overlay;
    std::unique_ptr<app::PlayerStrip> playerStrip;

    // Quits the app once the effect has run the given seconds of audio.
    class QuitAfterAudio : private juce::Timer
    {
    public:
        QuitAfterAudio (const app::SoundFilePlayer& playerToWatch, double secondsToRun)
            : player (playerToWatch), seconds (secondsToRun)
        {
            startTimer (20);
        }
        ~QuitAfterAudio() override { stopTimer(); }

    private:
        const app::SoundFilePlayer& player;
        const double seconds;

        void timerCallback() override
        {
            const double rate = player.getDeviceRate();
            if (rate > 0.0 && (double) player.framesRun() >= seconds * rate)
            {
                stopTimer();
                juce::JUCEApplicationBase::quit();
            }
        }
    };
    std::unique_ptr<QuitAfterAudio> quitAfter;

    MistvaleProcessor* processor() const { return dynamic_cast<MistvaleProcessor*> (getAudioProcessor()); }
    juce::AudioProcessorEditor* activeEditor() const
    {
        auto* p = getAudioProcessor();
        return p != nullptr ? p->getActiveEditor() : nullptr;
    }

    // The options menu, in place of the framework's.
    void buttonClicked (juce::Button*) override
    {
        const SafePointer<MistvaleWindow> window (this);
        juce::PopupMenu menu;
        menu.addItem ("Audio/MIDI Settings...", [window] {
            if (window != nullptr)
                window->pluginHolder->showAudioSettingsDialog();
        });
        menu.addItem (juce::String (juce::CharPointer_UTF8 ("Open a sound file\xe2\x80\xa6")), [window] {
            if (window != nullptr)
                window->playerStrip->askForFile();
        });
        menu.addSeparator();
        app::addLiveItems (menu, *live, this, [window] {
            if (window != nullptr && window->titleBar != nullptr)
                window->titleBar->editTempo();
        });
        menu.addSeparator();
        app::StudioControls::addMenuItems (menu, *live, this, chooser);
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
        overlay->attachTo (nullptr);
        live->attach (nullptr);
        resetToDefaultState();
        live->attach (getAudioProcessor());
        overlay->attachTo (activeEditor());
        setEditorScale (scale);
    }

    void showProblem (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, {}, this);
    }

    void rememberStateFile (const juce::File& file)
    {
        settings.setValue (app::keys::lastStateFile, file.getFullPathName());
    }

    void askUserToSaveState()
    {
        const auto proposed = app::proposedStateFile (settings.getValue (app::keys::lastStateFile),
                                                      juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                      juce::File::getSpecialLocation (juce::File::userHomeDirectory));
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
        const auto folder = app::stateFileFolder (settings.getValue (app::keys::lastStateFile),
                                                  juce::File::getSpecialLocation (juce::File::userDocumentsDirectory),
                                                  juce::File::getSpecialLocation (juce::File::userHomeDirectory));
        chooser = std::make_unique<juce::FileChooser> ("Load a saved state", folder, kStateFilePattern);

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
