#pragma once

// The device link's logic, free of any GUI: the search for the pedal and its lock (the owner's
// thread), the start of an update (the owner's thread), and one pass of the link thread that
// feeds the pedal's input to the protocol and pumps it. UpdateController owns one and calls it
// from its tick, its start and its link thread; the tests drive it directly. "Message thread"
// below means the owner's thread: the window's message thread, or the command line's.

#include "DesktopProtocol.h"
#include "DeviceLock.h"
#include "HidProtocolHost.h"
#include "LinkState.h"
#include "LinkWakeup.h"
#include "OpenFailure.h"
#include "PedalTrace.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class DeviceLink
{
public:
    static constexpr unsigned short kProductId = 0x1234; // any vendor
    static constexpr int kReportSize = 65;               // report number + 64 data bytes

    explicit DeviceLink (LinkState& state, std::string lockPath = kDeviceLockPath,
                         std::string sysfsRoot = kSysfsRoot);

    // The protocol this link feeds and pumps, and its host (the open pedal, the pause).
    DesktopProtocol& protocol() { return desktopProtocol; }
    HidProtocolHost& protocolHost() { return host; }

    //==============================================================================
    // Message thread.

    // The timer body: search while no pedal is linked, otherwise ask the pedal who it is
    // (never while an update runs, and never while a request is still queued or in flight).
    // A linked device that answers with another model, or not at all within the answer
    // deadline, is released and passed over until it is unplugged.
    void timerBody();
    // Opens the first pedal, in the library's order, that is not passed over and whose lock can
    // be taken; publishes it as linked. When none is, says why in the link state.
    void search();
    // How a start went.
    enum class Start
    {
        started,       // the start-transfer message is queued and the link state is updating
        notIdentified, // no identified pedal (gone, or not yet answered)
        noImage,       // no image to send, or one without a model
        lockTaken,     // another program holds the pedal lock
        queueFull      // the message queue is full
    };
    // Starts a transfer from link state identified. Anything but started leaves nothing queued
    // and the link state as it was.
    Start startUpdate();
    void releaseLock();
    bool holdsLock() const { return deviceLock != nullptr; }
    // Devices linked so far: a new value means the pedal was opened anew (after a restart).
    std::uint64_t linkCount() const { return links; }
    // The path of the device linked last.
    const std::string& linkedDevicePath() const { return linkedTrace.path; }
    // What tells the device linked last apart from others, through a restart.
    const PedalTrace& linkedDeviceTrace() const { return linkedTrace; }

    // How an attempt to link one device ended.
    enum class Outcome
    {
        linked,
        cannotOpen,
        permissionDenied,
        lockRefused
    };
    // Links the device at path, as the search links a candidate, without looking at any other.
    // For a controller that was told which device to use.
    Outcome linkDevice (const std::string& path);
    // Links the traced pedal wherever it is on the bus now (after its restart), never another
    // device. Says whether it was found (and linked), is not there yet, or cannot be told apart
    // from another device. Nothing is linked while the previous handle is still open.
    TraceMatch linkTraced (const PedalTrace& trace);
    // errno of the last open that failed, for the words the caller shows.
    int lastOpenErrno() const { return openErrno; }

    //==============================================================================
    // Link thread.

    // What the link thread should do after a pass.
    enum class Next
    {
        passAgain, // bytes came in or a message is ready: no wait at all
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

    // Pause between passes while a frame awaits its acknowledgement: how soon an acknowledgement
    // that arrives after the report pause is taken. The wait itself ends by the clock.
    static constexpr std::chrono::microseconds kAckPollInterval{ 90 };
    // Longest blocking read while idle with a pedal linked: a queued message waits at most this
    // long, and so does a request to stop (far below the 1,000 ms that stopping allows).
    static constexpr std::chrono::milliseconds kIdleReadTimeout{ 50 };
    // Longest sleep while idle with no pedal; queueing a message and stopping wake it earlier.
    // Linking a pedal wakes it too, so this only bounds how long a missed wake could cost.
    static constexpr std::chrono::microseconds kIdleSleep{ 2000000 };

    // Passes run so far, for tests and measurements. Any thread.
    std::uint64_t passCount() const { return passes.load (std::memory_order_relaxed); }

    // How often the owner runs timerBody: the search, or the next device-information request.
    static constexpr std::chrono::milliseconds kTimerBodyInterval{ 550 };

    // How long a linked device has to answer the device-information request: six timer bodies,
    // so six requests, each given the scheduler's full wait of about a second.
    static constexpr std::chrono::milliseconds kAnswerDeadline{ 3300 };
    void setAnswerDeadline (std::chrono::milliseconds deadline) { answerDeadline = deadline; } // for tests

    //==============================================================================
    // Shutdown, after the link thread has stopped: closes the pedal and ends the lock.
    void closeDevice();
    // Shutdown when the link thread did not stop in time (stuck in a write to a stalled pedal):
    // forgets the handle and the lock but closes neither: that thread may still be using the
    // handle, and the lock keeps other updaters away until the process ends.
    void abandonDevice();

private:
    Outcome openCandidate (const char* path, const wchar_t* serial, LockRefusal& refusal);
    // A read failed: a node that fails a second, immediate read too has gone (a signal may
    // interrupt one read, not two), and the pedal is let go at the end of the pass. Returns what
    // the second read got (its size, 0 when nothing).
    std::size_t readAgainAfterFailure (hid_device* handle, unsigned char* report, std::size_t capacity);
    // Link thread: reads the reports waiting (the first read may wait up to readTimeout) into the
    // protocol's ring.
    void readReports (std::chrono::milliseconds readTimeout);
    // Link thread, for the protocol's reads around its writes (HidProtocolHost::readInput): one
    // report, waiting for it until `until` at the latest; its size, 0 when none came. A failed
    // read ends the reads until that `until`: the rest of the wait is the pause's.
    std::size_t readReportUntil (unsigned char* report, std::size_t capacity,
                                 std::chrono::steady_clock::time_point until);
    bool ringHasRoomForAReport();
    void checkLinkedDevice();
    void passOver (LinkProblem problem, std::string detail);
    void reportNothingLinked (bool sawDevice, bool permissionDenied, LockRefusal refusal);
    // The command name of the process holding the pedal lock; empty when unknown.
    std::string lockHolderName() const;

    LinkState& state;
    HidProtocolHost host{ state };
    DesktopProtocol desktopProtocol{ host };
    const std::string lockPath;
    std::unique_ptr<DeviceLock> deviceLock; // message thread only
    const std::string sysfsRoot;
    // Message thread only: the linked device, when it was linked, and the devices passed over,
    // with why, until they leave the bus.
    PedalTrace linkedTrace;
    std::chrono::steady_clock::time_point linkedAt;
    std::chrono::milliseconds answerDeadline = kAnswerDeadline;
    std::map<std::string, LinkProblemReport> passedOver;
    int openErrno = 0;
    // Why the last open in the current search failed (message thread only); empty when none did.
    std::optional<OpenFailure> lastFailedOpen;
    std::uint64_t links = 0;
    // The last read failed: a pedal that has gone answers every read at once with an error,
    // so an idle pass must not count on the read to wait. Link thread only.
    bool readFailed = false;
    // A read said the node has gone: let go after the pass. Link thread only.
    bool nodeGone = false;
    // The `until` of the protocol's reads that a failed read ended. Link thread only.
    std::chrono::steady_clock::time_point readsEndedUntil{};
    std::atomic<std::uint64_t> passes{ 0 }; // written by the link thread, read by any
};
