#pragma once

// The device link's logic, free of any GUI: the search for the pedal and its lock (message
// thread), the start of an update (message thread), and one pass of the link thread that
// feeds the pedal's input to the protocol and pumps it. MinimalUSB owns one and calls it from
// its timer, its button action and its thread; the tests drive it directly.

#include "DeviceLock.h"
#include "LinkState.h"

#include "LinkWakeup.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The search timer's divider: counts timer ticks and says when the timer body is due, on every
// (500 / timerIntervalMs + 1)th tick, so about twice a second whatever the interval.
inline bool timerBodyDue (int& tickCount, int timerIntervalMs)
{
    if (tickCount < 500 / timerIntervalMs)
    {
        ++tickCount;
        return false;
    }
    tickCount = 0;
    return true;
}

class DeviceLink
{
public:
    static constexpr unsigned short kProductId = 0x1234; // any vendor
    static constexpr int kReportSize = 65;               // report number + 64 data bytes

    explicit DeviceLink (LinkState& state, std::string lockPath = kDeviceLockPath);

    //==============================================================================
    // Message thread.

    // The timer body: search while no pedal is linked, otherwise ask the pedal who it is
    // (never while an update runs).
    void timerBody();
    // Opens the first pedal whose lock can be taken; publishes it as link state 1.
    void search();
    // Starts a transfer from link state 2. Returns true when the start-transfer message was
    // queued and the link state is now 3; false when nothing was started.
    bool startUpdate();
    void releaseLock();
    bool holdsLock() const { return deviceLock != nullptr; }

    //==============================================================================
    // Link thread.

    // What the link thread should do after a pass.
    enum class Next
    {
        passAgain, // bytes were consumed or a message is ready: no wait at all
        awaitAck,  // a frame awaits its acknowledgement: a short wait, then pass again
        idle       // nothing to do until the pedal, a queued message or a stop wakes us
    };

    // Reads at most one input report into the protocol's ring (waiting up to readTimeout for
    // it when the previous pass found nothing to do and a pedal is linked), pumps the protocol
    // once, closes a pedal whose write failed, and says what to do next.
    Next linkPass (std::chrono::milliseconds readTimeout);

    // The link thread's loop: passes until shouldExit() says stop. It never spins idle: with
    // nothing to do it blocks in a short timed read while a pedal is linked, or sleeps on
    // wakeup (which queueing a message and stopping both notify) while none is.
    void runLinkThread (const std::function<bool()>& shouldExit, LinkWakeup& wakeup);

    // Pause between passes while a frame awaits its acknowledgement: the scheduler counts
    // 10,000 passes before it gives up, so this keeps a lost acknowledgement to about a second.
    static constexpr std::chrono::microseconds kAckPollInterval{ 90 };
    // Longest blocking read while idle with a pedal linked: a queued message waits at most this
    // long, and so does a request to stop (far below the 1,000 ms that stopping allows).
    static constexpr std::chrono::milliseconds kIdleReadTimeout{ 50 };
    // Longest sleep while idle with no pedal; queueing a message and stopping wake it earlier.
    static constexpr std::chrono::microseconds kIdleSleep{ 250000 };

    // Passes run so far, for tests and measurements. Any thread.
    std::uint64_t passCount() const { return passes.load (std::memory_order_relaxed); }

    //==============================================================================
    // Shutdown, after the link thread has stopped: closes the pedal and ends the lock.
    void closeDevice();

private:
    bool openCandidate (const char* path);

    LinkState& state;
    const std::string lockPath;
    std::unique_ptr<DeviceLock> deviceLock; // message thread only
    // The last read failed: a pedal that has gone answers every read at once with an error,
    // so an idle pass must not count on the read to wait. Link thread only.
    bool readFailed = false;
    std::atomic<std::uint64_t> passes{ 0 }; // written by the link thread, read by any
};
