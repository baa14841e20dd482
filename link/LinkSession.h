#pragma once

// A link to the pedal without a window: the same link logic and protocol the window uses
// (DeviceLink, the link thread, the 550 ms search and identify tick), driven from the thread
// that calls run() instead of a message loop, with changes reported as events through onEvent
// instead of the view update. The command line uses it; nothing in it needs JUCE or a display.
//
// Each session has its own protocol (inside its DeviceLink), so sessions may live side by side.

#include "DeviceLink.h"
#include "DeviceLock.h"
#include "LinkState.h"
#include "LinkWakeup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class LinkSession final : private LinkState
{
public:
    struct Firmware
    {
        const std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        std::string model; // the image's Model tag: a pedal of this model is identified
    };

    enum class EventKind
    {
        linked,     // a pedal is open and the lock is ours
        answered,   // the pedal answered a device-information request (any model)
        identified, // its model is the image's: an update may start
        progress,   // more of the image was sent
        finished,   // the pedal acknowledged the end of the transfer
        failed,     // a frame of the transfer went unacknowledged
        linkLost    // a write to the pedal failed: it has gone
    };

    struct Event
    {
        EventKind kind;
        double progress = 0.0; // fraction of the image sent, 0 to 1
        DeviceIdentity identity;
    };

    enum class LinkResult
    {
        linked,
        cannotOpen, // the device would not open: see openError()
        inUse       // the pedal lock is held elsewhere
    };

    // externalStop, when given, stops the session as requestStop does once it is set: a signal
    // handler sets a flag of its own and never reaches into a session that may be ending.
    explicit LinkSession (Firmware firmware, std::string lockPath = kDeviceLockPath,
                          const std::atomic<bool>* externalStop = nullptr);
    ~LinkSession() override;

    // Called on the thread that runs run(), for every change of the link.
    std::function<void (const Event&)> onEvent;

    // Links the device at path: opens it and takes the pedal lock. Without a call to it the
    // session searches as the window does and links the first pedal that opens and locks.
    LinkResult linkTo (const std::string& path);
    // Why the last linkTo could not open its device: errno and the HID library's words.
    int openErrno() const { return lastOpenErrno; }
    const std::string& openError() const { return lastOpenError; }

    // Runs the session on the calling thread until done() holds, a stop is requested or the
    // time runs out: the search and identify tick at once and every 550 ms, as the window's
    // timer, and an event for every change the link thread reports. Returns done().
    bool run (const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Starts the transfer of the image to an identified pedal; false when none was started.
    bool startUpdate();

    // Lets what is already queued go out and be acknowledged (after Finished, the post-transfer
    // message), asking nothing new, for at most limit. True when nothing is left to send.
    bool finishSending (std::chrono::milliseconds limit);

    // Stops the session: the link thread sends nothing after the pass it is in, and run()
    // returns. Only stores a lock-free atomic, so a signal handler may call it.
    void requestStop() noexcept { stopRequested.store (true); }
    bool stopWasRequested() const
    {
        return stopRequested.load() || (externalStop != nullptr && externalStop->load());
    }

    // Stops the link thread, then closes the pedal and gives the lock back. Safe to repeat.
    void close();

    // Replaces the pause after every report written; only before anything is linked (tests).
    void setReportPauseForTest (void (*pause) (std::chrono::nanoseconds))
    {
        deviceLink.protocolHost().reportPause = pause;
    }

    double progress() const { return updateProgress.load(); }
    DeviceIdentity identity() const { return deviceIdentity(); }
    bool isIdentified() const;

private:
    void requestViewUpdate() override;
    void wakeLinkThread() override { linkWakeup.notify(); }
    void tick();
    void reportChanges();
    void emit (EventKind kind);
    void waitForChange (std::chrono::steady_clock::time_point until);

    DeviceLink deviceLink;
    LinkWakeup linkWakeup;
    std::thread linkThread;
    std::atomic<bool> stopRequested{ false };
    const std::atomic<bool>* const externalStop;
    static_assert (std::atomic<bool>::is_always_lock_free, "requestStop must be async-signal-safe");

    bool searching = true; // no linkTo: the tick searches while no pedal is linked
    int lastOpenErrno = 0;
    std::string lastOpenError;

    // Change notices from the link thread to the thread in run().
    std::mutex changeMutex;
    std::condition_variable changeCondition;
    bool changed = false; // guarded by changeMutex

    // What run() reported last: its thread only.
    DeviceState reportedState = DeviceState::noPedal;
    UpdateStage reportedStage = UpdateStage::idle;
    double reportedProgress = -1.0;
    DeviceIdentity reportedIdentity;
    bool answeredOnce = false;
};
