#include "NoticeBar.h"

namespace mv::app
{

NoticeBar::NoticeBar()
{
    setVisible (false);
    setInterceptsMouseClicks (true, false);
}

void NoticeBar::add (const juce::String& message)
{
    // A message that repeats is shown once; a flood of them keeps the newest few.
    messages.removeString (message);
    messages.insert (0, message);
    messages.removeRange (8, messages.size());
    update();
}

void NoticeBar::setStatus (const juce::String& newStatus)
{
    if (newStatus == status)
        return;
    status = newStatus;
    update();
}

juce::String NoticeBar::shownText() const
{
    if (status.isNotEmpty())
        return status;
    if (messages.isEmpty())
        return {};
    auto text = messages[0];
    text << "  (click to close" << (messages.size() > 1 ? ", " + juce::String (messages.size() - 1) + " more)" : ")");
    return text;
}

void NoticeBar::update()
{
    const bool show = shownText().isNotEmpty();
    const bool changed = show != isVisible();
    setVisible (show);
    repaint();
    if (changed && onVisibilityChange)
        onVisibilityChange();
}

void NoticeBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kColour));
    g.setColour (juce::Colour (0xff101010));
    g.setFont (juce::Font (14.0f));
    g.drawFittedText (shownText(), getLocalBounds().reduced (10, 4), juce::Justification::centredLeft, 2, 0.9f);
}

void NoticeBar::mouseUp (const juce::MouseEvent&)
{
    // The state lasts until it is over; a message goes when clicked.
    if (status.isNotEmpty() || messages.isEmpty())
        return;
    messages.remove (0);
    update();
}

} // namespace mv::app
