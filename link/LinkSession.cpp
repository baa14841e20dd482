/*
 * Runs one pedal link for a caller without a window. The constructor starts a link thread that
 * runs the DeviceLink until a stop is requested, with the session itself serving as the link's
 * port. On the caller's thread, linkTo opens and locks one device, then run() calls the link's
 * timer body at its interval. After each wake-up, run() turns changes in the shared device state,
 * identity, progress and stage into onEvent events. The link side wakes the caller through
 * requestViewUpdate, and close() stops and joins the thread before the pedal is closed.
 */
#include "LinkSession.h"

#include "DesktopProtocol.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <cwchar>

namespace
{
// How often run() looks at the stop request when nothing else wakes it: a signal handler
// cannot notify a condition variable.
constexpr std::chrono::milliseconds kStopPollInterval{ 10 };

// Every identity field is compared, so a change in any version counts as a new answer.
bool sameIdentity (const DeviceIdentity& a, const DeviceIdentity& b)
{
    return a.model == b.model && a.bootVersion == b.bootVersion && a.boardVersion == b.boardVersion &&
           a.appVersion == b.appVersion;
}

std::string narrow (const wchar_t* text)
{
    std::string out;
    // Wide characters outside ASCII become '?' (L"é" gives "?"), and a null pointer gives an empty
    // string.
    for (; text != nullptr && *text != L'\0'; ++text)
        out += *text < 0x80 ? static_cast<char> (*text) : '?';
    return out;
}
} // namespace

LinkSession::LinkSession (Firmware firmware, std::string lockFilePath, const std::atomic<bool>* stopFlag)
    : deviceLink (*this, std::move (lockFilePath))
    , externalStop (stopFlag)
{
    // The session's own protocol starts reset with the link; it only needs the image.
    deviceLink.protocol().setFirmware (firmware.data, firmware.size);
    firmwareModelText = std::move (firmware.model);

    // The thread is started last, after every member it reads through this has been set.
    linkThread = std::thread (
        [this] { deviceLink.runLinkThread ([this] { return stopWasRequested(); }, linkWakeup); });
}

LinkSession::~LinkSession()
{
    close();
}

void LinkSession::close()
{
    requestStop();
    // The wake-up lets the link thread see the stop at once instead of finishing a wait first.
    linkWakeup.notify();
    if (linkThread.joinable())
        linkThread.join();
    // Only now that the link thread is gone may the pedal be closed.
    deviceLink.closeDevice();
}

LinkSession::LinkResult LinkSession::linkTo (const std::string& path)
{
    // A session linked by path never searches for another device; tick() depends on this.
    searching = false;
    lastOpenErrno = 0;
    lastOpenError.clear();
    switch (deviceLink.linkDevice (path))
    {
        case DeviceLink::Outcome::linked:
            linkWakeup.notify();
            return LinkResult::linked;
        case DeviceLink::Outcome::lockRefused:
            return LinkResult::inUse;
        case DeviceLink::Outcome::cannotOpen:
        case DeviceLink::Outcome::permissionDenied:
            break;
    }
    lastOpenErrno = deviceLink.lastOpenErrno();
    // hid_error with a null device gives the library's last error text, narrowed to ASCII for the
    // caller.
    lastOpenError = narrow (hid_error (nullptr));
    return LinkResult::cannotOpen;
}

bool LinkSession::startUpdate()
{
    return deviceLink.startUpdate();
}

bool LinkSession::finishSending (std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    DesktopProtocol& protocol = deviceLink.protocol();
    const auto sent = [&protocol]
    { return !protocol.user_desktop_message_ready() && !protocol.user_desktop_awaiting_ack(); };
    // The loop stops early on a stop request or a lost pedal; the result says whether everything
    // was actually sent and acknowledged.
    while (!sent() && !stopWasRequested() && deviceState.load() != DeviceState::noPedal &&
           std::chrono::steady_clock::now() < deadline)
        waitForChange (deadline);
    return sent();
}

bool LinkSession::isIdentified() const
{
    return deviceState.load() == DeviceState::identified;
}

bool LinkSession::run (const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // With a limit of 0 the first pass breaks at once, and run returns whatever done() says then.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto nextTick = std::chrono::steady_clock::now();
    while (!done() && !stopWasRequested())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        if (now >= nextTick)
        {
            tick();
            nextTick = now + DeviceLink::kTimerBodyInterval;
        }
        waitForChange (std::min (nextTick, deadline));
        // Events are reported before done() is checked again, so an onEvent handler can set what
        // done() reads.
        reportChanges();
    }
    return done();
}

void LinkSession::tick()
{
    const DeviceState state = deviceState.load();
    // The window's timer body, but a session linked to one device never searches for another.
    if (state != DeviceState::noPedal || searching)
        deviceLink.timerBody();
}

void LinkSession::requestViewUpdate()
{
    {
        std::lock_guard<std::mutex> guard (changeMutex);
        changed = true;
    }
    changeCondition.notify_one();
}

void LinkSession::waitForChange (std::chrono::steady_clock::time_point until)
{
    // The wait is capped at 10 ms so a stop set by a signal handler is seen soon. The flag is
    // cleared after either a notification or a timeout, and a change signalled before the wait is
    // not lost because the predicate sees the flag.
    const auto wakeAt = std::min (until, std::chrono::steady_clock::now() + kStopPollInterval);
    std::unique_lock<std::mutex> lock (changeMutex);
    changeCondition.wait_until (lock, wakeAt, [this] { return changed; });
    changed = false;
}

void LinkSession::emit (EventKind kind)
{
    if (onEvent)
        onEvent (Event{ kind, updateProgress.load(), deviceIdentity() });
}

void LinkSession::reportChanges()
{
    const DeviceState state = deviceState.load();
    const DeviceState before = reportedState;
    // Each event below compares against the last reported value, so an unchanged state emits
    // nothing.
    reportedState = state;

    // A jump from noPedal straight to identified in one pass emits linked, then answered, then
    // identified, in that order.
    if (before == DeviceState::noPedal && state != DeviceState::noPedal)
        emit (EventKind::linked);

    const DeviceIdentity identity = deviceIdentity();
    // Answered also fires the first time a non-empty model appears, even when the identity fields
    // equal those last reported.
    if (!sameIdentity (identity, reportedIdentity) || (!answeredOnce && !identity.model.empty()))
    {
        reportedIdentity = identity;
        answeredOnce = true;
        emit (EventKind::answered);
    }
    if ((before == DeviceState::noPedal || before == DeviceState::linked) && state == DeviceState::identified)
        emit (EventKind::identified);

    const double sent = updateProgress.load();
    // Progress is reported only while updating and only when the fraction differs from the last
    // one reported.
    if (state == DeviceState::updating && sent != reportedProgress)
    {
        reportedProgress = sent;
        emit (EventKind::progress);
    }

    // Each outcome is reported once: Finished is taken back to idle as the window's view update
    // does; Failed stays, as in the window, until the next start or the pedal goes.
    if (finishShown())
        emit (EventKind::finished);
    const UpdateStage stage = updateStage.load();
    if (stage == UpdateStage::failed && reportedStage != UpdateStage::failed)
        emit (EventKind::failed);
    reportedStage = stage;

    // The loss of the link is reported last, after any other events of the same pass.
    if (before != DeviceState::noPedal && state == DeviceState::noPedal)
        emit (EventKind::linkLost);
}
