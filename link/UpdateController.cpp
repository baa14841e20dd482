#include "UpdateController.h"

#include "DesktopProtocol.h"
#include "PrintableText.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>

namespace
{
// How often run() looks at the stop request when nothing else wakes it: a signal handler
// cannot notify a condition variable.
constexpr std::chrono::milliseconds kStopPollInterval{ 10 };
// How long closing waits for the link thread: its longest sleep with a pedal linked is a 50 ms
// read, so only a thread stuck in a call to the pedal takes longer.
constexpr std::chrono::milliseconds kLinkThreadStopWait{ 1000 };

bool sameIdentity (const DeviceIdentity& a, const DeviceIdentity& b)
{
    return a.model == b.model && a.bootVersion == b.bootVersion && a.boardVersion == b.boardVersion &&
           a.appVersion == b.appVersion;
}

std::string narrow (const wchar_t* text)
{
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text)
        out += *text < 0x80 ? static_cast<char> (*text) : '?';
    return out;
}
} // namespace

UpdateController::UpdateController (Firmware firmware, Options options)
    : image (std::move (firmware))
    , deviceLink (*this, std::move (options.lockPath))
    , onChange (std::move (options.onChange))
    , externalStop (options.externalStop)
{
    // The controller's own protocol starts reset with the link; it only needs the image.
    deviceLink.protocol().setFirmware (image.data, image.size);
    firmwareModelText = image.model;

    linkThread.start (
        [this] {
            deviceLink.runLinkThread ([this] { return stopWasRequested() || linkThread.shouldStop(); },
                                      linkWakeup);
        });
}

UpdateController::~UpdateController()
{
    close();
}

bool UpdateController::close()
{
    requestStop();
    changeCallbackOpen.store (false);
    // Only once the link thread is gone may the pedal be closed.
    if (linkThread.stop (kLinkThreadStopWait, [this] { linkWakeup.notify(); }))
    {
        deviceLink.closeDevice();
        return true;
    }
    deviceLink.abandonDevice();
    return false;
}

//==============================================================================
UpdateController::LinkResult UpdateController::linkTo (const std::string& path)
{
    pinnedPath = path;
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
    lastOpenError = narrow (hid_error (nullptr));
    return LinkResult::cannotOpen;
}

bool UpdateController::startUpdate (const std::string& startedAt)
{
    if (!deviceLink.startUpdate())
        return false;
    currentAttempt.emplace (startedAt, deviceLink.linkedDevicePath(), deviceIdentity(),
                            ImageFacts{ image.version, image.sha256, image.size },
                            UpdateAttempt::Clock::now());
    currentAttempt->onEnded = [this] (const HistoryEntry& entry)
    {
        // A history that cannot be written never touches the update itself.
        if (!historyPath.empty())
            appendHistory (historyPath, entry);
        if (onAttemptEnded)
            onAttemptEnded (entry);
    };
    linksAtAttemptStart = deviceLink.linkCount();
    writtenVersion.clear();
    shownState = Shown::updating;
    return true;
}

void UpdateController::stopAttempt (const std::string& outcome, const std::string& reason)
{
    if (currentAttempt)
        currentAttempt->stop (outcome, reason, UpdateAttempt::Clock::now());
}

bool UpdateController::finishSending (std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    DesktopProtocol& protocol = deviceLink.protocol();
    const auto sent = [&protocol]
    { return !protocol.user_desktop_message_ready() && !protocol.user_desktop_awaiting_ack(); };
    while (!sent() && !stopWasRequested() && deviceState.load() != DeviceState::noPedal &&
           std::chrono::steady_clock::now() < deadline)
        waitForChange (deadline);
    return sent();
}

//==============================================================================
void UpdateController::tick()
{
    // Told a device, the controller never searches for another.
    if (deviceState.load() != DeviceState::noPedal || pinnedPath.empty())
        deviceLink.timerBody();
    awaitRestart();
}

void UpdateController::awaitRestart()
{
    if (!currentAttempt)
        return;
    UpdateAttempt& attempt = *currentAttempt;
    const auto now = UpdateAttempt::Clock::now();
    const bool wasEnded = attempt.hasEnded();
    attempt.restartWaitOver (now);
    if (!wasEnded && attempt.hasEnded())
        update(); // the state shown follows the verdict

    // A pedal restarting into its new firmware comes back at the same path; the search finds it
    // anyway. The link thread lets go of the old handle first: until then, and while the pedal
    // is off the bus, linking fails and is tried again at the next tick.
    if (!pinnedPath.empty() && deviceState.load() == DeviceState::noPedal && attempt.pedalWentAway() &&
        !attempt.pedalCameBack() && attempt.wholeImageSent() && !attempt.restartKnown (now))
        deviceLink.linkDevice (pinnedPath);
}

void UpdateController::update()
{
    // The stage is read before the link state: the link publishes the pedal identified before
    // the stage finished, so a finish seen here is never followed by a link state still updating.
    const bool finished = finishShown();
    emitEvents (finished);
    feedAttempt (finished);
    settleShown (finished);
}

void UpdateController::emit (EventKind kind)
{
    if (onEvent)
        onEvent (Event{ kind, updateProgress.load(), deviceIdentity() });
}

void UpdateController::emitEvents (bool finished)
{
    const DeviceState state = deviceState.load();
    const DeviceState before = reportedState;
    reportedState = state;

    if (before == DeviceState::noPedal && state != DeviceState::noPedal)
        emit (EventKind::linked);

    const DeviceIdentity identity = deviceIdentity();
    if (!sameIdentity (identity, reportedIdentity) || (!answeredOnce && !identity.model.empty()))
    {
        reportedIdentity = identity;
        answeredOnce = true;
        emit (EventKind::answered);
    }
    if ((before == DeviceState::noPedal || before == DeviceState::linked) && state == DeviceState::identified)
        emit (EventKind::identified);

    const double sent = updateProgress.load();
    if (state == DeviceState::updating && sent != reportedProgress)
    {
        reportedProgress = sent;
        emit (EventKind::progress);
    }

    // Each outcome once: Finished was taken back to idle above; Failed stays until the next start
    // or the pedal goes.
    if (finished)
        emit (EventKind::finished);
    const UpdateStage stage = updateStage.load();
    if (stage == UpdateStage::failed && reportedStage != UpdateStage::failed)
        emit (EventKind::failed);
    reportedStage = stage;

    if (before != DeviceState::noPedal && state == DeviceState::noPedal)
        emit (EventKind::linkLost);
}

void UpdateController::feedAttempt (bool finished)
{
    if (!currentAttempt)
        return;
    UpdateAttempt& attempt = *currentAttempt;
    const auto now = UpdateAttempt::Clock::now();
    const DeviceState state = deviceState.load();
    const bool wasEnded = attempt.hasEnded();
    // A new link since the start means the pedal went away in between, however short.
    const bool relinked = deviceLink.linkCount() != linksAtAttemptStart;
    if (state == DeviceState::updating)
        attempt.progress (updateProgress.load(), now);
    if (finished)
        attempt.endAcknowledged (now);
    // After the outcome these only add to what is known of a restart.
    if (state == DeviceState::noPedal || relinked)
        attempt.pedalLost (now);
    else if (state == DeviceState::identified && updateStage.load() == UpdateStage::failed)
        attempt.frameUnacknowledged (now);
    if (relinked && state != DeviceState::noPedal && hasAnswered())
    {
        attempt.pedalAnswered (deviceIdentity().appVersion, now);
        if (!wasEnded && attempt.hasEnded())
        {
            // The status compares the version the pedal now reports with the one written.
            writtenVersion = image.version;
            writtenOverLink = linksAtAttemptStart;
        }
    }
}

void UpdateController::settleShown (bool finished)
{
    const Shown before = shownState;
    const DeviceState state = deviceState.load();
    if (currentAttempt && currentAttempt->phase() == UpdateAttempt::Phase::awaitingRestart)
    {
        // The whole image went out and the transfer stopped without Finished: the pedal may be
        // restarting into its new firmware. The update shows as running, at the progress it
        // reached, until the pedal tells its version or the wait ends; never a failure that the
        // verdict may take back.
        shownState = Shown::updating;
        if (state == DeviceState::noPedal)
            deviceLink.releaseLock();
        else if (state == DeviceState::linked)
            releaseLockUnlessLinked();
        return;
    }

    switch (state)
    {
        case DeviceState::noPedal:
            // Finished stays while the pedal restarts.
            if (before != Shown::finished)
            {
                shownState = Shown::notConnected;
                shownFraction = updateProgress.load();
            }
            deviceLink.releaseLock();
            break;
        case DeviceState::linked:
            if (before != Shown::finished)
            {
                shownState = Shown::notConnected;
                shownFraction = updateProgress.load();
                releaseLockUnlessLinked();
            }
            break;
        case DeviceState::identified:
            // Failed stays until the user starts again or the pedal goes.
            shownState = updateStage.load() == UpdateStage::failed ? Shown::failed : Shown::connected;
            shownFraction = updateProgress.load();
            break;
        case DeviceState::updating:
            shownState = Shown::updating;
            shownFraction = updateProgress.load();
            break;
    }

    if (finished)
    {
        // The lock stays for as long as the pedal is open: the link goes on asking the restarted
        // pedal for its version, and a second updater must not open it meanwhile (hidraw hands
        // every input report to both). It ends when the pedal goes.
        shownState = Shown::finished;
        writtenVersion = image.version;
        writtenOverLink = deviceLink.linkCount();
    }
}

void UpdateController::releaseLockUnlessLinked()
{
    // An update that runs late, after the pedal was linked again, must not drop the new link's
    // lock.
    if (deviceHandle.load() == nullptr)
        deviceLink.releaseLock();
}

StatusFacts UpdateController::statusFacts() const
{
    StatusFacts facts;
    facts.shown = shownState;
    facts.linked = deviceState.load() == DeviceState::linked;
    facts.problem = linkProblem();
    if (hasAnswered())
        facts.pedalVersion = pedalText (deviceIdentity().appVersion);
    facts.imageModel = image.model;
    facts.imageVersion = image.version;
    facts.writtenVersion = writtenVersion;
    facts.restartedSinceWrite = !writtenVersion.empty() && deviceLink.linkCount() != writtenOverLink &&
                                deviceState.load() == DeviceState::identified && hasAnswered();
    return facts;
}

//==============================================================================
bool UpdateController::run (const std::function<bool()>& done, std::chrono::milliseconds limit)
{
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
            nextTick = now + kTickInterval;
        }
        waitForChange (std::min (nextTick, deadline));
        update();
    }
    return done();
}

void UpdateController::requestViewUpdate()
{
    {
        std::lock_guard<std::mutex> guard (changeMutex);
        changed = true;
    }
    changeCondition.notify_one();
    if (onChange && changeCallbackOpen.load())
        onChange();
}

void UpdateController::waitForChange (std::chrono::steady_clock::time_point until)
{
    const auto wakeAt = std::min (until, std::chrono::steady_clock::now() + kStopPollInterval);
    std::unique_lock<std::mutex> lock (changeMutex);
    changeCondition.wait_until (lock, wakeAt, [this] { return changed; });
    changed = false;
}
