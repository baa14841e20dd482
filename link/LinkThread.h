#pragma once

// The link thread's life: started with its loop, stopped by asking and waiting a bounded time.
// It is never cancelled: a thread cancelled while it blocks in a write to a stalled pedal unwinds
// by force, and a catch-all on its way (the framework's thread entry has one) makes the C library
// abort the whole program. A thread that does not stop in time is let go (detached) instead, and
// its owner must leave everything it uses in place: the pedal's handle stays open.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class LinkThread
{
public:
    LinkThread() = default;
    // Asks a thread still running to stop, waits for it as stop() does and lets it go if it
    // does not end.
    ~LinkThread();
    LinkThread (const LinkThread&) = delete;
    LinkThread& operator= (const LinkThread&) = delete;

    // Runs loop on a new thread; loop returns once shouldStop() holds.
    void start (std::function<void()> loop);

    // Any thread: whether a stop was asked for. The loop tests it between passes.
    bool shouldStop() const { return stopAsked.load(); }

    // Asks the thread to stop, calls wake (which rouses whatever the loop sleeps on) and waits
    // up to timeout for the loop to return. True when it did (or none was started): the thread
    // is gone. False when it is stuck: it keeps running, detached, and may come back from the
    // call it is stuck in at any time.
    bool stop (std::chrono::milliseconds timeout, const std::function<void()>& wake);

    // Whether the loop has not returned yet, also for a thread that was let go.
    bool isRunning() const;

private:
    // Shared with the thread, so that a thread let go can still say it ended.
    struct Ending
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool ended = false; // guarded by mutex
    };

    std::thread thread;
    std::shared_ptr<Ending> ending;
    std::atomic<bool> stopAsked{ false }; // written by the owner, read by the loop
};
