#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The one window. Its whole content is the device-link component; closing it quits.
class MainWindow final : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& name);

    void closeButtonPressed() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
