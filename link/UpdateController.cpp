#include "UpdateController.h"

#include "DesktopProtocol.h"
#include "OpenFailure.h"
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

} // namespace

UpdateController::Core::Core (std::string lockPath, std::string sysfsRoot, std::function<void()> change,
                              const std::atomic<bool>* stop)
    : link (state, std::move (lockPath), std::move (sysfsRoot))
    , externalStop (stop)
    , onChange (std::move (change))
{
}

void UpdateController::Core::noteChange()
{
    {
        std::lock_guard<std::mutex> guard (changeMutex);
        changed = true;
    }
    changeCondition.notify_one();
    std::lock_guard<std::mutex> guard (callbackMutex);
    if (onChange)
        onChange();
}

void UpdateController::Core::closeCallback()
{
    std::lock_guard<std::mutex> guard (callbackMutex);
    onChange = nullptr;
}

UpdateController::UpdateController (Firmware firmware, Options options)
    : image (std::move (firmware))
    , core (std::make_shared<Core> (std::move (options.lockPath), std::move (options.sysfsRoot),
                                    std::move (options.onChange), options.externalStop))
    , linkState (core->state)
    , deviceLink (core->link)
{
    // The controller's own protocol starts reset with the link; it only needs the image, which
    // the owner keeps for the life of the process.
    deviceLink.protocol().setFirmware (image.data, image.size);
    linkState.firmwareModelText = image.model;
    deviceLink.protocolHost().printsLines = options.printProtocolLines;

    // The thread holds the core, never the controller.
    linkThread.start (
        [shared = core]
        { shared->link.runLinkThread ([&shared] { return shared->stopWasRequested(); }, shared->wakeup); });
}

UpdateController::~UpdateController()
{
    close();
}

bool UpdateController::close()
{
    requestStop();
    core->threadStop.store (true);
    core->closeCallback();
    // Only once the link thread is gone may the pedal be closed.
    if (linkThread.stop (kLinkThreadStopWait, [this] { core->wakeup.notify(); }))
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
            core->wakeup.notify();
            return LinkResult::linked;
        case DeviceLink::Outcome::lockRefused:
            return LinkResult::inUse;
        case DeviceLink::Outcome::cannotOpen:
        case DeviceLink::Outcome::permissionDenied:
            break;
    }
    lastOpenErrno = deviceLink.lastOpenErrno();
    lastOpenError = hidLibraryErrorText();
    return LinkResult::cannotOpen;
}

UpdateController::Start UpdateController::startUpdate (const std::string& startedAt)
{
    if (const Start start = deviceLink.startUpdate(); start != Start::started)
        return start;
    currentAttempt.emplace (startedAt, deviceLink.linkedDevicePath(), linkState.deviceIdentity(),
                            ImageFacts{ image.version, image.sha256, image.size },
                            UpdateAttempt::Clock::now());
    currentAttempt->onEnded = [this] (const HistoryEntry& entry)
    {
        historyWriter.append (historyPath, entry);
        if (onAttemptEnded)
            onAttemptEnded (entry);
    };
    linksAtAttemptStart = deviceLink.linkCount();
    attemptTrace = deviceLink.linkedDeviceTrace();
    verdict.reset();
    verdictSettled = false;
    writtenVersion.clear();
    shownState = Shown::updating;
    return Start::started;
}

void UpdateController::stopAttempt (Outcome outcome, const std::string& reason)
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
    while (!sent() && !stopWasRequested() && linkState.deviceState.load() != DeviceState::noPedal &&
           std::chrono::steady_clock::now() < deadline)
        waitForChange (deadline);
    return sent();
}

//==============================================================================
void UpdateController::tick()
{
    if (followingRestart())
        followPedal();
    // Told a device, the controller never searches for another.
    else if (linkState.deviceState.load() != DeviceState::noPedal || pinnedPath.empty())
        deviceLink.timerBody();
    awaitRestart();
}

bool UpdateController::followingRestart() const
{
    return currentAttempt && currentAttempt->phase() == UpdateAttempt::Phase::awaitingRestart &&
           currentAttempt->pedalWentAway();
}

void UpdateController::followPedal()
{
    // Linked again: ask it who it is. Off the bus: look for it, and only for it, wherever it is
    // back; the link thread lets go of the old node first, so until then nothing is linked.
    if (linkState.deviceState.load() != DeviceState::noPedal)
    {
        deviceLink.timerBody();
        return;
    }
    const TraceMatch match = deviceLink.linkTraced (attemptTrace);
    if (match.kind != TraceMatch::Kind::ambiguous)
        return;
    std::string lookAlike;
    for (const std::string& path : match.lookAlike)
        lookAlike += (lookAlike.empty() ? "" : ", ") + path;
    currentAttempt->pedalAmbiguous (lookAlike, UpdateAttempt::Clock::now());
    update();
}

void UpdateController::awaitRestart()
{
    if (!currentAttempt)
        return;
    UpdateAttempt& attempt = *currentAttempt;
    const bool wasEnded = attempt.hasEnded();
    attempt.restartWaitOver (UpdateAttempt::Clock::now());
    if (!wasEnded && attempt.hasEnded())
        update(); // the state shown follows the verdict
}

void UpdateController::update()
{
    // The link is read once, so that every step below judges the same moment. The stage comes
    // before the state: the link publishes the pedal identified before the stage finished, so a
    // finish read here never meets a state still updating. A pedal that restarts right after
    // acknowledging the end frame is published finished, then lost, perhaps between the two
    // reads: once the loss is read, the finish published before it is read again.
    bool finished = linkState.finishShown();
    const DeviceState state = linkState.deviceState.load();
    if (!finished && state == DeviceState::noPedal)
        finished = linkState.finishShown();
    emitEvents (state, finished);
    feedAttempt (state, finished);
    settleShown (state);
}

void UpdateController::emit (EventKind kind)
{
    if (onEvent)
        onEvent (Event{ kind, linkState.updateProgress.load(), linkState.deviceIdentity() });
}

void UpdateController::emitEvents (DeviceState state, bool finished)
{
    const DeviceState before = reportedState;
    reportedState = state;

    if (before == DeviceState::noPedal && state != DeviceState::noPedal)
        emit (EventKind::linked);

    const DeviceIdentity identity = linkState.deviceIdentity();
    if (!sameIdentity (identity, reportedIdentity) || (!answeredOnce && !identity.model.empty()))
    {
        reportedIdentity = identity;
        answeredOnce = true;
        emit (EventKind::answered);
    }
    if ((before == DeviceState::noPedal || before == DeviceState::linked) && state == DeviceState::identified)
        emit (EventKind::identified);

    const double sent = linkState.updateProgress.load();
    if (state == DeviceState::updating && sent != reportedProgress)
    {
        reportedProgress = sent;
        emit (EventKind::progress);
    }

    // Each outcome once: Finished was taken back to idle above; Failed stays until the next start
    // or the pedal goes.
    if (finished)
        emit (EventKind::finished);
    const UpdateStage stage = linkState.updateStage.load();
    if (stage == UpdateStage::failed && reportedStage != UpdateStage::failed)
        emit (EventKind::failed);
    reportedStage = stage;

    if (before != DeviceState::noPedal && state == DeviceState::noPedal)
        emit (EventKind::linkLost);
}

void UpdateController::feedAttempt (DeviceState state, bool finished)
{
    if (!currentAttempt)
        return;
    UpdateAttempt& attempt = *currentAttempt;
    const auto now = UpdateAttempt::Clock::now();
    // A new link since the start means the pedal went away in between, however short.
    const bool relinked = deviceLink.linkCount() != linksAtAttemptStart;
    // How far the transfer went, also when the loss of the pedal is what this update learns first.
    attempt.progress (linkState.transferReached.load(), now);
    if (finished)
        attempt.endAcknowledged (now);
    // After the outcome these only add to what is known of a restart.
    if (state == DeviceState::noPedal || relinked)
        attempt.pedalLost (now);
    else if (state == DeviceState::identified && linkState.updateStage.load() == UpdateStage::failed)
    {
        if (deviceLink.protocol().desktop_transfer_refused_at_start())
            attempt.startRefused (now);
        else
            attempt.frameUnacknowledged (now);
    }
    // Only the traced pedal is linked again while its restart is awaited.
    if (relinked && state != DeviceState::noPedal && linkState.hasAnswered())
        attempt.pedalAnswered (linkState.deviceIdentity().appVersion, now);
}

void UpdateController::settleShown (DeviceState state)
{
    if (currentAttempt && currentAttempt->phase() == UpdateAttempt::Phase::awaitingRestart)
    {
        // The whole image went out: the pedal is restarting into its new firmware, or about to.
        // The update shows as running, at the progress it reached, until the pedal tells its
        // version or the wait ends; never Finished or a failure that the verdict may take back.
        shownState = Shown::updating;
        shownFraction = std::max (shownFraction, currentAttempt->endWasAcknowledged() ? 1.0 : 0.0);
        if (state == DeviceState::noPedal)
            deviceLink.releaseLock();
        else if (state == DeviceState::linked)
            releaseLockUnlessLinked();
        return;
    }
    settleVerdict();
    if (verdict && deviceLink.linkCount() == verdictLink &&
        (state != DeviceState::noPedal || *verdict == Shown::finished))
    {
        shownState = *verdict;
        if (state == DeviceState::noPedal)
            deviceLink.releaseLock();
        return;
    }

    const Shown before = shownState;
    switch (state)
    {
        case DeviceState::noPedal:
            // Finished stays while the pedal restarts.
            if (before != Shown::finished)
            {
                shownState = Shown::notConnected;
                shownFraction = linkState.updateProgress.load();
            }
            deviceLink.releaseLock();
            break;
        case DeviceState::linked:
            if (before != Shown::finished)
            {
                shownState = Shown::notConnected;
                shownFraction = linkState.updateProgress.load();
                releaseLockUnlessLinked();
            }
            break;
        case DeviceState::identified:
            // Failed stays until the user starts again or the pedal goes.
            shownState =
                linkState.updateStage.load() == UpdateStage::failed ? Shown::failed : Shown::connected;
            shownFraction = linkState.updateProgress.load();
            break;
        case DeviceState::updating:
            shownState = Shown::updating;
            shownFraction = linkState.updateProgress.load();
            break;
    }
}

void UpdateController::settleVerdict()
{
    if (!currentAttempt || !currentAttempt->hasEnded() || verdictSettled)
        return;
    verdictSettled = true;
    const Outcome outcome = currentAttempt->entry().outcome;
    if (outcome == Outcome::finished)
    {
        // The lock stays for as long as the pedal is open: a second updater must not open it
        // meanwhile (hidraw hands every input report to both). It ends when the pedal goes.
        verdict = Shown::finished;
        shownFraction = 1.0;
        writtenVersion = image.version;
        writtenOverLink = deviceLink.linkCount();
    }
    else if (outcome == Outcome::failed)
        verdict = Shown::failed;
    verdictLink = deviceLink.linkCount();
}

void UpdateController::releaseLockUnlessLinked()
{
    // An update that runs late, after the pedal was linked again, must not drop the new link's
    // lock.
    if (linkState.deviceHandle.load() == nullptr)
        deviceLink.releaseLock();
}

StatusFacts UpdateController::statusFacts() const
{
    StatusFacts facts;
    facts.shown = shownState;
    facts.linked = linkState.deviceState.load() == DeviceState::linked;
    facts.problem = linkState.linkProblem();
    if (linkState.hasAnswered())
        facts.pedalVersion = pedalText (linkState.deviceIdentity().appVersion);
    facts.imageModel = image.model;
    facts.imageVersion = image.version;
    facts.writtenVersion = writtenVersion;
    facts.restartedSinceWrite = !writtenVersion.empty() && deviceLink.linkCount() != writtenOverLink &&
                                linkState.deviceState.load() == DeviceState::identified &&
                                linkState.hasAnswered();
    if (currentAttempt)
    {
        const UpdateAttempt& attempt = *currentAttempt;
        facts.awaitingRestart = attempt.phase() == UpdateAttempt::Phase::awaitingRestart;
        if (attempt.hasEnded() && verdict)
        {
            facts.verdict.confirmed = attempt.versionConfirmed();
            facts.verdict.versionAfter = attempt.entry().appVersionAfter;
            facts.verdict.versionNotUpdated =
                attempt.entry().outcome == Outcome::failed && attempt.pedalCameBack();
            if (attempt.entry().outcome == Outcome::finished)
                facts.verdict.notConfirmedWhy = attempt.entry().reason;
            else
                facts.verdict.failedWhy = attempt.entry().reason;
        }
    }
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
    // The link may have moved between the last update and the check that ended the wait (the
    // pedal identified, say): its events come out before the caller goes on.
    update();
    return done();
}

void UpdateController::waitForChange (std::chrono::steady_clock::time_point until)
{
    const auto wakeAt = std::min (until, std::chrono::steady_clock::now() + kStopPollInterval);
    std::unique_lock<std::mutex> lock (core->changeMutex);
    core->changeCondition.wait_until (lock, wakeAt, [this] { return core->changed; });
    core->changed = false;
}
