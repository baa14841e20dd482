#pragma once

// Hands the framework the X events that Xlib has already read but nobody dispatched.
//
// Whenever Xlib waits for a reply (the framework asks the server whether its window is showing
// about once a second, for one), it reads everything that arrived before that reply and keeps the
// events in its own queue. The framework's message loop only wakes when the connection's socket is
// readable, so an event read that way waits for the next one to arrive: a close request, or a
// click, in a window nobody moves the mouse over, waits for good.
//
// Xlib turns every event it reads from the wire into its queued form through a converter per
// event type, whoever made it read. Each converter is wrapped in one that, after queuing, posts
// a message to the message thread; that message runs the framework's own handler for the
// connection when the queue still holds something. So a queued event is handled as soon as the
// code that made Xlib read it returns, and nothing wakes the program while nothing arrives.
// Until the converters are reached (or where they cannot be), a short timer looks at the queue
// instead. Without an X display it looks at nothing.

#include <juce_events/juce_events.h>

class QueuedXEvents final : private juce::Timer, private juce::AsyncUpdater
{
public:
    // Message thread.
    QueuedXEvents();
    ~QueuedXEvents() override;

    // True when events that the framework has not yet seen wait in Xlib's queue.
    static bool waiting();

    // Hands every waiting event to the framework now.
    static void dispatch();

    // True when the fallback timer runs: the converters are not wrapped (yet).
    bool polling() const { return isTimerRunning(); }

    // Called by the wrapped converters, on whichever thread made Xlib read, with the display
    // locked: has the queue looked at on the message thread.
    void eventQueued();

    // The fallback timer's period, the longest a queued event then waits. Each look wakes the
    // timer thread and the message thread: every 50 ms that cost about 0.15 % of a core with the
    // window idle, a seventh of an empty framework window's own idle cost.
    static constexpr int intervalMs = 200;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;

    // Wraps the converters once the framework has opened its display; true when they are.
    bool wrap();

    bool wrapped = false; // message thread only

    JUCE_DECLARE_NON_COPYABLE (QueuedXEvents)
};
