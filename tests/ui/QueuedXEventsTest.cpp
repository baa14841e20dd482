// An X event that Xlib read while it waited for a reply must still reach the window. Runs on an X
// display (CTest starts one with xvfb-run).

// Before the X headers, whose macros (None, Bool) would otherwise rename its identifiers.
#include <gtest/gtest.h>

#include "QueuedXEvents.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
// On a desktop the window manager has made the protocol atoms and stays connected; the framework
// only looks them up when it starts. A bare X server forgets its atoms when the last client
// leaves, so this connection lives as long as the test program.
class WindowManagerConnection
{
public:
    WindowManagerConnection()
    {
        // The framework loads Xlib when it first opens a window; this connection comes first.
        if (!x().loadAllSymbols())
            return;
        display = x().xOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        protocols = x().xInternAtom (display, "WM_PROTOCOLS", False);
        deleteWindow = x().xInternAtom (display, "WM_DELETE_WINDOW", False);
        for (const char* name :
             { "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            x().xInternAtom (display, name, False);
        x().xSync (display, False);
    }
    ~WindowManagerConnection()
    {
        if (display != nullptr)
            x().xCloseDisplay (display);
    }

    bool open() const { return display != nullptr; }

    // What a window manager sends when the close button in the title bar is pressed; returns
    // once the server has handed it on to the window's owner.
    void askToClose (::Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        x().xSendEvent (display, window, False, NoEventMask, &event);
        x().xSync (display, False);
    }

private:
    static juce::X11Symbols& x() { return *juce::X11Symbols::getInstance(); }

    ::Display* display = nullptr;
    Atom protocols = 0;
    Atom deleteWindow = 0;
};

std::unique_ptr<WindowManagerConnection> windowManager;

class XEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        windowManager = std::make_unique<WindowManagerConnection>();
        juceGui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override
    {
        juceGui.reset();
        windowManager.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceGui;
};

class CountingWindow final : public juce::DocumentWindow
{
public:
    CountingWindow()
        : DocumentWindow ("close me", juce::Colours::black, DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (true);
        centreWithSize (200, 100);
        setVisible (true);
    }

    void closeButtonPressed() override { ++closeRequests; }

    int closeRequests = 0;
};

// Lets the window appear and the server's first events (map, expose, focus) be handled, so that
// later nothing but the test's own request arrives.
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
}

// The close request arrives, and the framework's own connection then waits for a reply (as it
// does when it asks whether the window is showing): Xlib reads the request on the way and keeps
// it in its queue, leaving nothing on the socket to wake the message loop.
void closeRequestReadDuringAReply (const CountingWindow& window)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    windowManager->askToClose (static_cast<::Window> (
        reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle())));
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (display, False);
}
} // namespace

TEST (QueuedXEvents, ACloseRequestReadDuringAReplyReachesTheWindow)
{
    ASSERT_TRUE (windowManager->open()) << "no X display";
    CountingWindow window;
    const QueuedXEvents queuedXEvents;
    settle();
    ASSERT_FALSE (QueuedXEvents::waiting());

    closeRequestReadDuringAReply (window);
    ASSERT_TRUE (QueuedXEvents::waiting()) << "the request did not end up in Xlib's queue";
    EXPECT_EQ (window.closeRequests, 0);

    // Waits for the request to arrive, with a deadline far beyond the timer's interval.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (window.closeRequests == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (QueuedXEvents::intervalMs);
    EXPECT_EQ (window.closeRequests, 1);
    EXPECT_FALSE (QueuedXEvents::waiting());
}

// Xlib's converters are wrapped, so no timer wakes the program to look at the queue: the request
// is handed on by a message posted while Xlib queued it, ready on the very next pass of the loop.
TEST (QueuedXEvents, ARequestReadDuringAReplyIsHandledOnTheNextPassWithoutATimer)
{
    ASSERT_TRUE (windowManager->open()) << "no X display";
    CountingWindow window;
    const QueuedXEvents queuedXEvents;
    settle();
    EXPECT_FALSE (queuedXEvents.polling());
    ASSERT_FALSE (QueuedXEvents::waiting());

    closeRequestReadDuringAReply (window);
    ASSERT_TRUE (QueuedXEvents::waiting()) << "the request did not end up in Xlib's queue";
    EXPECT_EQ (window.closeRequests, 0);

    // One pass over what is ready now, without waiting for anything.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    EXPECT_EQ (window.closeRequests, 1);
    EXPECT_FALSE (QueuedXEvents::waiting());
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new XEnvironment);
    return RUN_ALL_TESTS();
}
