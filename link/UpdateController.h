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
#include "HistoryWriter.h"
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class UpdateController final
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
        // Where sysfs is mounted: the pedal's USB port is read there (tests give a made-up tree).
        std::string sysfsRoot = kSysfsRoot;
        // Whether the protocol's console lines (percentages, an export's lines) go to standard
        // output: the window's do, the command line's standard output is its own.
        bool printProtocolLines = true;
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
    ~UpdateController();
    UpdateController (const UpdateController&) = delete;
    UpdateController& operator= (const UpdateController&) = delete;

    // Told of every change of the link, from update().
    std::function<void (const Event&)> onEvent;
    // Told each attempt's history entry once, when its outcome is decided; the entry is then on
    // its way to historyPath (flushHistory waits for it).
    std::function<void (const HistoryEntry&)> onAttemptEnded;
    // Where every update attempt is recorded; empty: nowhere.
    std::string historyPath;
    // Waits until every entry handed on so far is in the history (or failed to be written).
    void flushHistory() { historyWriter.flush(); }

    //==============================================================================
    // The owner's thread.

    // Every kTickInterval: the search (unless told a device) or the next device-information
    // request; after an update, the search for the pedal restarting into its new firmware,
    // wherever it comes back and never another device, and the wait for it.
    void tick();
    static constexpr std::chrono::milliseconds kTickInterval = DeviceLink::kTimerBodyInterval;

    // Turns what the link reports into events, feeds the attempt, settles the state shown and
    // gives the lock back once the pedal has gone.
    void update();

    // Links the device at path: opens it and takes the pedal lock. From then on the controller
    // never searches for another pedal; the pedal going away as its update ends is followed by
    // what survives its restart (PedalTrace), wherever it comes back.
    LinkResult linkTo (const std::string& path);
    // Why the last linkTo could not open its device: errno and the HID library's words.
    int openErrno() const { return lastOpenErrno; }
    const std::string& openError() const { return lastOpenError; }

    // Runs tick() at once and every kTickInterval, and update() after every change, on the calling
    // thread until done() holds, a stop is requested or the time runs out, and update() once more at
    // the end, so that the events match what done() saw. Returns done().
    bool run (const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Starts the transfer of the image to an identified pedal and an attempt that records it;
    // startedAt is the wall-clock time in ISO 8601. Anything but started: nothing was started.
    using Start = DeviceLink::Start;
    Start startUpdate (const std::string& startedAt);

    // Ends an attempt still undecided for a reason outside the link (the window closed, the
    // command line interrupted).
    void stopAttempt (Outcome outcome, const std::string& reason);

    // Lets what is already queued go out and be acknowledged (after Finished, the post-transfer
    // message), asking nothing new, for at most limit. True when nothing is left to send.
    bool finishSending (std::chrono::milliseconds limit);

    // Stops the controller: the link thread sends nothing after the pass it is in, and run()
    // returns. Only stores a lock-free atomic, so a signal handler may call it.
    void requestStop() noexcept { core->stopRequested.store (true); }
    bool stopWasRequested() const { return core->stopWasRequested(); }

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

    double progress() const { return core->state.updateProgress.load(); }
    DeviceIdentity identity() const { return core->state.deviceIdentity(); }
    bool isIdentified() const { return core->state.deviceState.load() == DeviceState::identified; }
    bool holdsLock() const { return core->link.holdsLock(); }
    // The link state the protocol, the link thread and this controller share (read only).
    const LinkState& link() const { return core->state; }

    //==============================================================================
    // Tests.

    // Replaces the pause after every report written; only before anything is linked.
    void setReportPauseForTest (void (*pause) (std::chrono::nanoseconds))
    {
        core->link.protocolHost().reportPause = pause;
    }
    LinkState& linkForTest() { return core->state; }
    // Whether the link thread is still running (also one that close() let go).
    bool linkThreadRunning() const { return linkThread.isRunning(); }
    // Puts the state shown where a test's row starts.
    void showForTest (Shown state, double fraction)
    {
        shownState = state;
        shownFraction = fraction;
    }

private:
    // Everything the link thread uses, shared with it: a thread let go by close() (stuck in a
    // write to a stalled pedal) keeps it alive until it returns, after its owner has gone.
    struct Core final
    {
        Core (std::string lockPath, std::string sysfsRoot, std::function<void()> onChange,
              const std::atomic<bool>* externalStop);
        Core (const Core&) = delete;
        Core& operator= (const Core&) = delete;

        // The link state the protocol, the link thread and the controller share. Its hooks are the
        // core's: a view update request notes a change for the owner, a wake-up ends the link
        // thread's sleep.
        class State final : public LinkState
        {
        public:
            explicit State (Core& owner)
                : core (owner)
            {
            }
            void requestViewUpdate() override { core.noteChange(); }
            void wakeLinkThread() override { core.wakeup.notify(); }

        private:
            Core& core;
        };

        // The link changed: wakes an owner waiting in run() and calls its change callback.
        void noteChange();
        bool stopWasRequested() const
        {
            return stopRequested.load() || threadStop.load() ||
                   (externalStop != nullptr && externalStop->load());
        }
        // The owner stops listening: no change callback runs after this returns.
        void closeCallback();

        State state{ *this }; // before the link, which holds it
        DeviceLink link;
        LinkWakeup wakeup;
        std::atomic<bool> stopRequested{ false }; // any thread, signal handlers included
        std::atomic<bool> threadStop{ false };    // set by close(), read by the link thread
        const std::atomic<bool>* const externalStop;

        // Change notices from the link thread to the owner.
        std::mutex changeMutex;
        std::condition_variable changeCondition;
        bool changed = false; // guarded by changeMutex
        // The owner's callback, called by the link thread under callbackMutex until closeCallback.
        std::mutex callbackMutex;
        std::function<void()> onChange; // guarded by callbackMutex
    };
    static_assert (std::atomic<bool>::is_always_lock_free, "requestStop must be async-signal-safe");

    void waitForChange (std::chrono::steady_clock::time_point until);
    void emit (EventKind kind);
    void emitEvents (DeviceState state, bool finished);
    void feedAttempt (DeviceState state, bool finished);
    void settleShown (DeviceState state);
    void awaitRestart();
    bool followingRestart() const;
    void followPedal();
    void settleVerdict();
    void releaseLockUnlessLinked();
    StatusFacts statusFacts() const;

    const Firmware image;
    const std::shared_ptr<Core> core;
    // Short names for what the owner's thread uses of the core.
    LinkState& linkState;
    DeviceLink& deviceLink;

    // The owner's thread only, from here on.
    std::string pinnedPath; // set by linkTo: the one device used
    int lastOpenErrno = 0;
    std::string lastOpenError;

    std::optional<UpdateAttempt> currentAttempt;
    std::uint64_t linksAtAttemptStart = 0;
    PedalTrace attemptTrace; // the pedal being updated, found again by it after its restart
    // The outcome shown once the attempt ended, and the link it came over: it stays on the screen
    // while that link lasts (Finished also while the pedal is off the bus).
    std::optional<Shown> verdict;
    std::uint64_t verdictLink = 0;
    bool verdictSettled = false;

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

    // Writes the history off the owner's thread; ends after writing what is queued.
    HistoryWriter historyWriter;
    // Never cancelled (see LinkThread.h); what it uses lives in the core.
    LinkThread linkThread;
};
