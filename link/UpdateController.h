#pragma once

// The update engine, one for the window and the command line: the link to the pedal (the search,
// or one device it is told to use; the lock; the link thread), the tick that searches and asks the
// pedal who it is, the events, the update attempt with its outcome and history entry, and what
// the user is told (the state shown, the progress, the status words with the problem). GUI-free:
// the window drives it from a timer and an asynchronous update, the command line from run() on
// its own thread.
//
// Threads: the owner calls everything from one thread of its choice (the window's message thread,
// the command line's main thread). The link thread reports changes through onChange; the owner
// then calls update() on its thread. Each controller has its own protocol, so controllers may live
// side by side.

#include "DeviceLink.h"
#include "DeviceLock.h"
#include "LinkState.h"
#include "LinkStatusText.h"
#include "LinkThread.h"
#include "LinkWakeup.h"
#include "UpdateAttempt.h"
#include "UpdateHistory.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class UpdateController final : private LinkState
{
public:
    struct Firmware
    {
        const std::uint8_t* data = nullptr;
        std::uint32_t size = 0;
        std::string model;   // the image's Model tag: a pedal of this model is identified
        std::string version; // its Version tag, for the history and the status
        std::string sha256;  // lower-case hex, for the history
    };

    struct Options
    {
        std::string lockPath = kDeviceLockPath;
        // When given, stops the controller as requestStop does once it is set: a signal handler
        // sets a flag of its own and never reaches into a controller that may be ending.
        const std::atomic<bool>* externalStop = nullptr;
        // Called from any thread (mostly the link thread) when the link changed: the owner runs
        // update() on its own thread soon after. run() needs none: it waits for changes itself.
        std::function<void()> onChange;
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

    using Shown = StatusFacts::Shown;

    UpdateController (Firmware firmware, Options options);
    ~UpdateController() override;

    // Told of every change of the link, from update().
    std::function<void (const Event&)> onEvent;
    // Told each attempt's history entry once, when its outcome is decided, after the entry was
    // appended to historyPath.
    std::function<void (const HistoryEntry&)> onAttemptEnded;
    // Where every update attempt is recorded; empty: nowhere.
    std::string historyPath;

    //==============================================================================
    // The owner's thread.

    // Every kTickInterval: the search (unless told a device) or the next device-information
    // request, bringing back a pedal that went away as its update ended, and the wait for it.
    void tick();
    static constexpr std::chrono::milliseconds kTickInterval = DeviceLink::kTimerBodyInterval;

    // Turns what the link reports into events, feeds the attempt, settles the state shown and
    // gives the lock back once the pedal has gone.
    void update();

    // Links the device at path: opens it and takes the pedal lock. From then on the controller
    // never searches; a pedal that goes away as its update ends is linked again at the same path.
    LinkResult linkTo (const std::string& path);
    // Why the last linkTo could not open its device: errno and the HID library's words.
    int openErrno() const { return lastOpenErrno; }
    const std::string& openError() const { return lastOpenError; }

    // Runs tick() at once and every kTickInterval, and update() after every change, on the calling
    // thread until done() holds, a stop is requested or the time runs out. Returns done().
    bool run (const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Starts the transfer of the image to an identified pedal and an attempt that records it;
    // startedAt is the wall-clock time in ISO 8601. False when nothing was started.
    bool startUpdate (const std::string& startedAt);

    // Ends an attempt still undecided for a reason outside the link (the window closed, the
    // command line interrupted).
    void stopAttempt (const std::string& outcome, const std::string& reason);

    // Lets what is already queued go out and be acknowledged (after Finished, the post-transfer
    // message), asking nothing new, for at most limit. True when nothing is left to send.
    bool finishSending (std::chrono::milliseconds limit);

    // Stops the controller: the link thread sends nothing after the pass it is in, and run()
    // returns. Only stores a lock-free atomic, so a signal handler may call it.
    void requestStop() noexcept { stopRequested.store (true); }
    bool stopWasRequested() const
    {
        return stopRequested.load() || (externalStop != nullptr && externalStop->load());
    }

    // Stops the link thread, then closes the pedal and gives the lock back. A link thread stuck
    // in a call to the pedal is let go after a bounded wait, and the handle and the lock are
    // left as they are. Safe to repeat. True when the link thread ended and the pedal was closed.
    bool close();

    //==============================================================================
    // What the owner shows. The owner's thread.

    Shown shown() const { return shownState; }
    // The progress to show, 0 to 1.
    double shownProgress() const { return shownFraction; }
    // The status words: the line under the picture, the help, and what a screen reader reads.
    StatusText statusText() const { return describeStatus (statusFacts()); }
    // The attempt started last, if any: its phase, its entry and what is known of a restart.
    const UpdateAttempt* attempt() const { return currentAttempt ? &*currentAttempt : nullptr; }

    double progress() const { return updateProgress.load(); }
    DeviceIdentity identity() const { return deviceIdentity(); }
    bool isIdentified() const { return deviceState.load() == DeviceState::identified; }
    bool holdsLock() const { return deviceLink.holdsLock(); }
    // The link state the protocol, the link thread and this controller share (read only).
    const LinkState& link() const { return *this; }

    //==============================================================================
    // Tests.

    // Replaces the pause after every report written; only before anything is linked.
    void setReportPauseForTest (void (*pause) (std::chrono::nanoseconds))
    {
        deviceLink.protocolHost().reportPause = pause;
    }
    LinkState& linkForTest() { return *this; }
    // Puts the state shown where a test's row starts.
    void showForTest (Shown state, double fraction)
    {
        shownState = state;
        shownFraction = fraction;
    }

private:
    void requestViewUpdate() override;
    void wakeLinkThread() override { linkWakeup.notify(); }
    void waitForChange (std::chrono::steady_clock::time_point until);
    void emit (EventKind kind);
    void emitEvents (bool finished);
    void feedAttempt (bool finished);
    void settleShown (bool finished);
    void awaitRestart();
    void releaseLockUnlessLinked();
    StatusFacts statusFacts() const;

    const Firmware image;
    DeviceLink deviceLink;
    LinkWakeup linkWakeup;
    const std::function<void()> onChange;
    // Cleared by close(): a link thread let go must not call into an owner that is ending.
    std::atomic<bool> changeCallbackOpen{ true };
    std::atomic<bool> stopRequested{ false };
    const std::atomic<bool>* const externalStop;
    static_assert (std::atomic<bool>::is_always_lock_free, "requestStop must be async-signal-safe");

    // The owner's thread only, from here on.
    std::string pinnedPath; // set by linkTo: the one device used
    int lastOpenErrno = 0;
    std::string lastOpenError;

    std::optional<UpdateAttempt> currentAttempt;
    std::uint64_t linksAtAttemptStart = 0;

    Shown shownState = Shown::notConnected;
    double shownFraction = 0.0;
    // After Finished, until the pedal goes for good: the version written and the link it was
    // written over, so the first answer over a new link confirms what the pedal now runs.
    std::string writtenVersion;
    std::uint64_t writtenOverLink = 0;

    // What update() reported last.
    DeviceState reportedState = DeviceState::noPedal;
    UpdateStage reportedStage = UpdateStage::idle;
    double reportedProgress = -1.0;
    DeviceIdentity reportedIdentity;
    bool answeredOnce = false;

    // Change notices from the link thread to run().
    std::mutex changeMutex;
    std::condition_variable changeCondition;
    bool changed = false; // guarded by changeMutex

    // Last, so it is gone before anything it uses. Never cancelled (see LinkThread.h).
    LinkThread linkThread;
};
