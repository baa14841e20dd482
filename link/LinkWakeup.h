#pragma once

// The link thread's sleep: waits with microsecond resolution until the time runs out or
// someone calls notify(). A notify that comes while nobody waits is kept for the next wait,
// so a message queued just before the thread goes to sleep is never missed.

#include <chrono>
#include <condition_variable>
#include <mutex>

class LinkWakeup
{
public:
    void notify()
    {
        {
            std::lock_guard<std::mutex> guard (mutex);
            signalled = true;
        }
        condition.notify_one();
    }

    // Returns true when woken by notify(), false when the time ran out.
    bool waitFor (std::chrono::microseconds timeout)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const bool woken = condition.wait_for (lock, timeout, [this] { return signalled; });
        signalled = false;
        return woken;
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false; // guarded by mutex
};
