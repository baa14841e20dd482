#pragma once

// The status as a screen reader reads it: one line of text, the state of the pedal and the
// update with the reason or the versions. It draws nothing and takes no clicks: the pictures
// and the note of the status panel show the same to the eye.

#include <juce_gui_basics/juce_gui_basics.h>

class StatusLine final : public juce::Component
{
public:
    StatusLine();

    // Message thread. Tells screen readers when the text changed.
    void setText (const juce::String& spoken);
    juce::String getText() const { return getTitle(); }

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLine)
};
