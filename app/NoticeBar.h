#pragma once

// A bar along the bottom of the app's window for what the user must know and would otherwise miss:
// a state that lasts (the JACK server gone, the app waiting for it), shown for as long as it lasts,
// and messages (settings that could not be read or saved), shown until clicked away, newest first.
// Hidden while there is nothing to show.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace mv::app
{

class NoticeBar : public juce::Component
{
public:
    NoticeBar();

    // A message the user clicks away.
    void add (const juce::String& message);
    // A state shown for as long as it lasts; empty when it is over.
    void setStatus (const juce::String& status);

    juce::String getStatus() const { return status; }
    const juce::StringArray& getMessages() const noexcept { return messages; }
    // What the bar shows now (empty: it is hidden).
    juce::String shownText() const;

    static constexpr int kHeight = 44;
    static constexpr juce::uint32 kColour = 0xfff2c14e;

    // Called when the bar appears or goes.
    std::function<void()> onVisibilityChange;

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    juce::String status;
    juce::StringArray messages;

    void update();
};

} // namespace mv::app
