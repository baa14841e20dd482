#pragma once

// Puts one JUCE window on the AT-SPI accessibility bus, so that screen readers on Linux read
// it: the JUCE side (JuceTreeSource) describes the window's components, the AT-SPI side
// (AtkTree, AtspiSession) mirrors them as ATK objects for atk-bridge. JUCE sends no
// accessibility events on Linux, so the bridge looks for changes itself, on the message
// thread: at once when the keyboard focus moves, and a few times a second otherwise.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace atspi
{

class ScreenReaderBridge final : private juce::Timer, private juce::FocusChangeListener
{
public:
    // Message thread, with the window on the desktop. Nothing when there is no session bus (as
    // on the command line or in CI). Otherwise the session bus is asked, without waiting,
    // whether it offers the accessibility bus; without one, the bridge lets go of everything
    // and the window goes on as before.
    static std::unique_ptr<ScreenReaderBridge> startFor (juce::Component& window,
                                                         const juce::String& applicationName);
    ~ScreenReaderBridge() override;

    // On the accessibility bus.
    bool isRunning() const;

    // How often the bus is served, and every how many of those the window is read again.
    static constexpr int pumpIntervalMs = 20;
    static constexpr int pumpsPerRefresh = 10; // 200 ms: a progress bar moves smoothly enough

private:
    struct Parts;
    explicit ScreenReaderBridge (std::unique_ptr<Parts> parts);

    void timerCallback() override;
    void globalFocusChanged (juce::Component* focusedComponent) override;

    std::unique_ptr<Parts> parts;
    int pumpsSinceRefresh = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenReaderBridge)
};

} // namespace atspi
