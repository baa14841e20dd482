#pragma once

// Hands the framework the X events that Xlib has already read but nobody dispatched.
//
// Whenever Xlib waits for a reply (the framework asks the server whether its window is showing
// about once a second, for one), it reads everything that arrived before that reply and keeps the
// events in its own queue. The framework's message loop only wakes when the connection's socket is
// readable, so an event read that way waits for the next one to arrive: a close request, or a
// click, in a window nobody moves the mouse over, waits for good. A short timer on the message
// thread looks at Xlib's queue and runs the framework's own handler for the connection when the
// queue holds something. Without an X display it does nothing.

#include <juce_events/juce_events.h>

class QueuedXEvents final : private juce::Timer
{
public:
    QueuedXEvents();
    ~QueuedXEvents() override;

    // True when events that the framework has not yet seen wait in Xlib's queue.
    static bool waiting();

    // Hands every waiting event to the framework now; the timer does the same.
    static void dispatch();

    // The longest a queued event waits. Each look wakes the timer thread and the message thread:
    // every 50 ms that cost about 0.15 % of a core with the window idle, a seventh of an empty
    // framework window's own idle cost; every 200 ms it no longer shows in that measurement, and
    // a queued close request or key press still waits no more than a fifth of a second.
    static constexpr int intervalMs = 200;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (QueuedXEvents)
};
