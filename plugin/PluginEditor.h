#pragma once

// The window content: section headers, knobs, choice boxes and toggles bound to the parameters,
// the preset selector, and a display of what the engine is doing right now.

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace mv
{

// Draws the feed the audio thread publishes: the capture buffer, recent grain starts, the output
// level, the number of sounding grains and the freeze state. Repainted by the editor's timer.
class Visualizer : public juce::Component
{
public:
    explicit Visualizer (MistvaleProcessor& processorToShow);
    ~Visualizer() override;

    void paint (juce::Graphics& g) override;

private:
    MistvaleProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Visualizer)
};

// The controls are laid out at 900 x 800 pixels; the editor shows that layout scaled as a whole,
// from 75 % to 200 %, with the aspect ratio kept. Dragging the bottom right corner scales it.
class MistvaleEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int kLayoutWidth = 900;
    static constexpr int kLayoutHeight = 800;
    static constexpr float kMinScale = 0.75f;
    static constexpr float kMaxScale = 2.0f;

    explicit MistvaleEditor (MistvaleProcessor& processorToEdit);
    ~MistvaleEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Sizes the editor to the layout at this scale, limited to kMinScale ... kMaxScale (a value
    // that is no number gives 100 %). The processor keeps the scale for the next editor it makes.
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    // Holds every control at the layout's own size and draws the background and the title.
    class Layout : public juce::Component
    {
    public:
        explicit Layout (MistvaleEditor& editorToServe) : editor (editorToServe) {}
        void paint (juce::Graphics& g) override { editor.paintLayout (g); }
        void resized() override { editor.layOutControls(); }

    private:
        MistvaleEditor& editor;
    };

    // The attachment comes last so it is destroyed while its control still exists.
    struct Knob
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    struct Combo
    {
        juce::ComboBox box;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    };

    // The controls are public so tests can find and drive them; the pointers are set once in the
    // constructor and stay valid for the editor's life, as nothing is ever removed from the vectors.
    MistvaleProcessor& processorRef;
    Layout layout { *this };
    Visualizer visualizer { processorRef };

    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<std::unique_ptr<Combo>> combos;
    std::vector<std::unique_ptr<juce::Label>> headers;

    Knob* mixKnob = nullptr;
    Knob* positionKnob = nullptr;
    Knob* sprayKnob = nullptr;
    Knob* grainSizeKnob = nullptr;
    Knob* densityKnob = nullptr;
    Knob* pitchKnob = nullptr;
    Knob* pitchSprayKnob = nullptr;
    Knob* reverseKnob = nullptr;
    Knob* spreadKnob = nullptr;
    Knob* shimmerKnob = nullptr;
    Knob* scanKnob = nullptr;
    Knob* crushBitsKnob = nullptr;
    Knob* crushRateKnob = nullptr;
    Knob* crushMixKnob = nullptr;
    Knob* delayTimeKnob = nullptr;
    Knob* delayFbKnob = nullptr;
    Knob* delayToneKnob = nullptr;
    Knob* delayModKnob = nullptr;
    Knob* delayMixKnob = nullptr;
    Knob* revSizeKnob = nullptr;
    Knob* revDecayKnob = nullptr;
    Knob* revDampKnob = nullptr;
    Knob* revPredelayKnob = nullptr;
    Knob* revShimmerKnob = nullptr;
    Knob* revMixKnob = nullptr;
    Knob* outGainKnob = nullptr;

    juce::Label* granularHeader = nullptr;
    juce::Label* glitchHeader = nullptr;
    juce::Label* delayHeader = nullptr;
    juce::Label* reverbHeader = nullptr;
    juce::Label* masterHeader = nullptr;

    Combo* freezeModeCombo = nullptr;
    Combo* grainShapeCombo = nullptr;
    Combo* scanRateCombo = nullptr;
    Combo* delayDivCombo = nullptr;

    juce::ToggleButton delayPingToggle { "Ping" };
    juce::ToggleButton scanSyncToggle { "Scan Sync" };
    juce::ToggleButton delaySyncToggle { "Sync" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> delayPingAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> scanSyncAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> delaySyncAttachment;

    juce::ComboBox presetBox;
    juce::Label presetLabel;

private:
    // The resize grip, drawn only while the mouse is over it: until then the editor looks exactly
    // as its layout draws it.
    class Corner : public juce::ResizableCornerComponent
    {
    public:
        using juce::ResizableCornerComponent::ResizableCornerComponent;
        void paint (juce::Graphics& g) override;
    };

    float scale = 1.0f;
    std::unique_ptr<Corner> corner;

    void timerCallback() override;
    void paintLayout (juce::Graphics& g);
    void layOutControls();

    juce::Label* addHeader (const juce::String& text);
    Knob* addKnob (const juce::String& parameterId, const juce::String& labelText);
    Combo* addCombo (const juce::String& parameterId, const juce::String& labelText);

    // Splits the area into equal columns, one knob each, label above slider.
    static void layoutKnobRow (juce::Rectangle<int> area, std::initializer_list<Knob*> row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MistvaleEditor)
};

} // namespace mv
