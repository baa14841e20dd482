#pragma once

// Puts one JUCE window on the AT-SPI accessibility bus, so that screen readers on Linux read
// it: the JUCE side (JuceTreeSource) describes the window's components, the AT-SPI side
// (AtkTree, AtspiSession) mirrors them as ATK objects for atk-bridge. JUCE sends no
// accessibility events on Linux, so the bridge looks for changes itself, on the message
// thread: at once when the keyboard focus moves, and a few times a second otherwise.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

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

    // Message thread. Has a reader say `text` once, after what it is saying, without moving the
    // focus: for what changes on its own, such as a status. Said in the order given, with the
    // next read of the window (within 200 ms, at once when the focus moves), after the window's
    // own changes; what is said before the bridge is on the bus waits until it is.
    void announce (const juce::String& text);

    // How often the bus is served, and every how many of those the window is read again.
    static constexpr int pumpIntervalMs = 20;
    static constexpr int pumpsPerRefresh = 10; // 200 ms: a progress bar moves smoothly enough

private:
    struct Parts;
    explicit ScreenReaderBridge (std::unique_ptr<Parts> parts);

    void timerCallback() override;
    void globalFocusChanged (juce::Component* focusedComponent) override;
    // Says what waits to be said, after the tree's latest changes went out.
    void speak();

    std::unique_ptr<Parts> parts;
    int pumpsSinceRefresh = 0;
    std::vector<std::string> announcements; // not yet said, oldest first
    bool listenedTo = false;                // the first regular read since the start has run

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenReaderBridge)
};

} // namespace atspi
