#pragma once

// Puts one JUCE window on the AT-SPI accessibility bus, so that screen readers on Linux read
// it: the JUCE side (JuceTreeSource) describes the window's components, the AT-SPI side
// (AtkTree, AtspiSession) mirrors them as ATK objects for atk-bridge. JUCE sends no
// accessibility events on Linux, so the bridge looks for changes itself, on the message
// thread: at once when the keyboard focus moves, and a few times a second while reads find
// changes, a value (a progress bar) shows, or something waits to be said. The bus is served when
// its connections have something (MainContextWakes), not on a timer: while nothing changes and
// nobody reads, the bridge wakes nothing.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace atspi
{

class MainContextWakes;

class ScreenReaderBridge final : private juce::Timer,
                                 private juce::FocusChangeListener,
                                 private juce::ComponentListener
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

    // How often the window is read while reads find changes: a progress bar moves smoothly
    // enough. After this many reads in a row that find nothing new, with no value showing, the
    // reads rest until the focus moves, something is to be said, a reader acts or the window
    // moves.
    static constexpr int refreshIntervalMs = 200;
    static constexpr int quietReadsBeforeRest = 5;

private:
    struct Parts;
    ScreenReaderBridge (juce::Component& window, std::unique_ptr<Parts> parts);

    void timerCallback() override;
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentVisibilityChanged (juce::Component&) override;
    // The bus has something, or a deadline of its own fell due: serves it.
    void woken();
    // Hands the bus what the tree sent and arranges its next wake.
    void serve();
    // Reads the window, says what waits once a reader listens, and serves the bus; reads go on
    // on the timer while they find something.
    void read (bool regular);
    // Has the window read on the timer again, from its next tick on.
    void keepReading();
    // Says what waits to be said, after the tree's latest changes went out.
    void speak();
    void stop();

    std::unique_ptr<Parts> parts;
    juce::Component& window;
    int quietReads = 0;
    std::vector<std::string> announcements; // not yet said, oldest first
    bool listenedTo = false;                // the first regular read since the start has run
    bool wasRunning = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenReaderBridge)
};

} // namespace atspi
