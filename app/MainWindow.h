#pragma once

#include "QueuedXEvents.h"
#include "ScreenReaderBridge.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MinimalUSB;

// The one window. Its whole content is the device-link component; closing it quits.
// Given name: MainWindow (a juce::DocumentWindow with the close button only).
class MainWindow final : public juce::DocumentWindow
{
public:
    explicit MainWindow (const juce::String& name);
    ~MainWindow() override;

    void closeButtonPressed() override;
    void activeWindowStatusChanged() override;

private:
    void announceStatusesOf (MinimalUSB& content);

    // Without it a close request could wait in Xlib's queue until the mouse moves.
    QueuedXEvents queuedXEvents;
    // Screen readers on Linux read the window through it; empty without an accessibility bus.
    // Destroyed before the window's content, which it reads.
    std::unique_ptr<atspi::ScreenReaderBridge> screenReaderBridge;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
