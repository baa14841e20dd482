#include "StatusLine.h"

StatusLine::StatusLine()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    // The AT-SPI bridge reads this as a status bar (a role JUCE has no name for), the place
    // where readers look for a window's status.
    getProperties().set ("atspi-role", "status bar");
}

void StatusLine::setText (const juce::String& spoken)
{
    if (spoken == getTitle())
        return;
    setTitle (spoken);
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

std::unique_ptr<juce::AccessibilityHandler> StatusLine::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}
