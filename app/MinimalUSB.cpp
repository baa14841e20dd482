#include "MinimalUSB.h"

#include "DesktopProtocol.h"
#include "FirmwareTag.h"
#include "PrintableText.h"
#include "Resources.h"
#include "UpdateRules.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
const juce::Colour kBackgroundColour{ 0xFF323E44 };
// How long closing the window waits for the link thread: its longest sleep with a pedal linked is
// a 50 ms read, so only a thread stuck in a call to the pedal takes longer.
constexpr std::chrono::milliseconds kLinkThreadStopWait{ 1000 };

// The status words are UTF-8, the pedal's bytes in them decoded once by pedalText.
juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}

StatusFacts::Shown shownAs (DisplayState state)
{
    switch (state)
    {
        case DisplayState::connected:
            return StatusFacts::Shown::connected;
        case DisplayState::updating:
            return StatusFacts::Shown::updating;
        case DisplayState::finished:
            return StatusFacts::Shown::finished;
        case DisplayState::failed:
            return StatusFacts::Shown::failed;
        case DisplayState::unconnected:
        default:
            return StatusFacts::Shown::notConnected;
    }
}
} // namespace

MinimalUSB::MinimalUSB (std::string lockFilePath)
    : deviceLink (*this, std::move (lockFilePath))
{
    // A library that fails to start is tried again by every search.
    hid_init();

    const auto background =
        juce::ImageFileFormat::loadFrom (BG_IMAGE_DATA, static_cast<size_t> (BG_IMAGE_SIZE));
    setSize (background.getWidth(), background.getHeight());

    mainComponent.getStatusPanel().onUpdateClicked = [this] { startUpdate(); };
    addAndMakeVisible (mainComponent);

    firmwareCompany = readFirmwareTag ("Company", 4);
    firmwareModel = readFirmwareTag ("Model", 6);
    firmwareVersion = readFirmwareTag ("Version", 6);
    firmwareModelText = firmwareModel.toStdString();

    deviceLink.protocol().setFirmware (reinterpret_cast<const uint8_t*> (FIRMWARE_DATA),
                                       static_cast<uint32_t> (FIRMWARE_SIZE));

    mainComponent.getInstructionOverlay().setHistoryPath (juce::String (historyPath));
    showStatusText();

    // The timer fires at the pace of its work rather than every millisecond with a divider: each
    // tick wakes JUCE's timer thread and the message thread, which with a 1 ms timer measured
    // 7.9 % of a core with the window idle.
    startTimer (static_cast<int> (DeviceLink::kTimerBodyInterval.count()));
    linkThread.start ([this]
                      { deviceLink.runLinkThread ([this] { return linkThread.shouldStop(); }, linkWakeup); });
}

MinimalUSB::~MinimalUSB()
{
    // The link thread may be inside a read or a write on the pedal: it stops first, and only
    // then is the pedal closed and the HID library shut down.
    stopTimer();
    const bool stopped = linkThread.stop (kLinkThreadStopWait, [this] { linkWakeup.notify(); });
    cancelPendingUpdate();
    if (attempt)
        endAttempt ("window_closed", UpdateRules::bytesAcknowledged (false, bytesSent(), FIRMWARE_SIZE),
                    "the window was closed during the update");

    if (stopped)
    {
        deviceLink.closeDevice();
        hid_exit();
    }
    else
    {
        // The link thread is stuck in a write to a stalled pedal: closing the handle or the
        // library under it would free what it is using. It was let go, not cancelled; the
        // handle and the lock stay until the process ends, which it does next.
        deviceLink.abandonDevice();
    }
}

void MinimalUSB::paint (juce::Graphics& g)
{
    g.fillAll (kBackgroundColour);
}

void MinimalUSB::resized()
{
    mainComponent.setBounds (0, 0, getWidth(), getHeight());
}

void MinimalUSB::startUpdate()
{
    if (!deviceLink.startUpdate())
        return;
    beginAttempt();
    showDisplayState (DisplayState::updating);
    showStatusText();
}

void MinimalUSB::timerCallback()
{
    deviceLink.timerBody();
    checkRestart();
}

void MinimalUSB::handleAsyncUpdate()
{
    const DisplayState shown = mainComponent.getStatusPanel().getDisplayState();
    // The stage before the link state: the link publishes the pedal identified before the stage
    // finished, so a finish seen here is never followed by a link state still updating.
    const bool finished = finishShown();

    switch (deviceState.load())
    {
        case DeviceState::noPedal:
            // Finished stays on the screen while the pedal restarts.
            if (shown != DisplayState::finished)
            {
                showDisplayState (DisplayState::unconnected);
                setProgressFromLink();
            }
            deviceLink.releaseLock();
            break;
        case DeviceState::linked:
            if (shown != DisplayState::finished)
            {
                showDisplayState (DisplayState::unconnected);
                setProgressFromLink();
                releaseLockUnlessLinked();
            }
            break;
        case DeviceState::identified:
            // Failed stays until the user starts again or the pedal goes.
            showDisplayState (updateStage.load() == UpdateStage::failed ? DisplayState::failed
                                                                        : DisplayState::connected);
            setProgressFromLink();
            break;
        case DeviceState::updating:
            showDisplayState (DisplayState::updating);
            setProgressFromLink();
            break;
    }

    if (finished)
    {
        // The lock stays for as long as the pedal is open: the link goes on asking the
        // restarted pedal for its version, and a second updater must not open it meanwhile
        // (hidraw hands every input report to both). It ends when the pedal goes.
        showDisplayState (DisplayState::finished);
        writtenVersion = firmwareVersion.toStdString();
        writtenOverLink = deviceLink.linkCount();
    }
    recordOutcome (finished);
    checkRestart();
    showStatusText();
}

StatusFacts MinimalUSB::statusFacts() const
{
    StatusFacts facts;
    facts.shown = shownAs (mainComponent.getStatusPanel().getDisplayState());
    facts.linked = deviceState.load() == DeviceState::linked;
    facts.problem = linkProblem();
    if (hasAnswered())
        facts.pedalVersion = pedalText (deviceIdentity().appVersion);
    facts.imageModel = firmwareModelText;
    facts.imageVersion = firmwareVersion.toStdString();
    facts.writtenVersion = writtenVersion;
    facts.restartedSinceWrite = !writtenVersion.empty() && deviceLink.linkCount() != writtenOverLink &&
                                deviceState.load() == DeviceState::identified && hasAnswered();
    return facts;
}

void MinimalUSB::showStatusText()
{
    const StatusText text = describeStatus (statusFacts());
    mainComponent.getStatusPanel().setStatusNote (utf8 (text.line), utf8 (text.spoken));
    mainComponent.getInstructionOverlay().setHelpText (utf8 (text.help));
    if (text.spoken != lastStatusLine)
    {
        // One line per change on standard output: a record of what the window said, for
        // whoever started it from a terminal (and for the end-to-end tests).
        lastStatusLine = text.spoken;
        std::printf ("Status: %s\n", text.spoken.c_str());
        std::fflush (stdout);
    }
}

std::int64_t MinimalUSB::bytesSent() const
{
    // A lost link puts the progress back to 0: the last value seen tells how far it came.
    const double fraction = std::max (updateProgress.load(), lastProgressSeen);
    return static_cast<std::int64_t> (std::llround (fraction * static_cast<double> (FIRMWARE_SIZE)));
}

void MinimalUSB::beginAttempt()
{
    HistoryEntry entry;
    entry.time = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    entry.device = deviceLink.linkedDevicePath();
    const DeviceIdentity identity = deviceIdentity();
    entry.model = pedalText (identity.model);
    entry.bootVersionBefore = pedalText (identity.bootVersion);
    entry.boardVersionBefore = pedalText (identity.boardVersion);
    entry.appVersionBefore = pedalText (identity.appVersion);
    entry.imageVersion = firmwareVersion.toStdString();
    entry.imageSha256 = imageSha256;
    entry.imageSize = FIRMWARE_SIZE;
    attempt = entry;
    writtenVersion.clear();
    attemptStartedMs = lastProgressMs = juce::Time::getMillisecondCounterHiRes();
    lastProgressSeen = 0.0;
}

void MinimalUSB::recordOutcome (bool finished)
{
    if (!attempt)
        return;
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (updateProgress.load() != lastProgressSeen && deviceState.load() == DeviceState::updating)
    {
        lastProgressSeen = updateProgress.load();
        lastProgressMs = now;
    }
    const auto acknowledged = UpdateRules::bytesAcknowledged (false, bytesSent(), FIRMWARE_SIZE);
    if (restartWaitEndsMs)
        return; // the outcome waits for the restarting pedal (checkRestart)
    const bool wholeImageSent = UpdateRules::wholeImageSent (lastProgressSeen, FIRMWARE_SIZE);
    const bool endedEarly =
        deviceState.load() == DeviceState::noPedal ||
        (deviceState.load() == DeviceState::identified && updateStage.load() == UpdateStage::failed);
    if (finished)
        endAttempt ("finished", FIRMWARE_SIZE, {});
    else if (wholeImageSent && endedEarly)
        awaitRestart (acknowledged);
    else if (deviceState.load() == DeviceState::noPedal)
        endAttempt ("link_lost", acknowledged, "the pedal went away: a write to it failed");
    else if (deviceState.load() == DeviceState::identified && updateStage.load() == UpdateStage::failed)
    {
        char reason[200];
        std::snprintf (reason, sizeof (reason),
                       "the pedal did not acknowledge the frame carrying image bytes %lld to %lld; "
                       "the update stopped %.1f s after the last frame it acknowledged",
                       static_cast<long long> (acknowledged), static_cast<long long> (bytesSent()),
                       (now - lastProgressMs) / 1000.0);
        endAttempt ("failed", acknowledged, reason);
    }
}

void MinimalUSB::awaitRestart (std::int64_t bytesAcknowledged)
{
    restartWaitEndsMs =
        juce::Time::getMillisecondCounterHiRes() + static_cast<double> (UpdateRules::kRestartWait.count());
    linksWhenItWent = deviceLink.linkCount();
    acknowledgedWhenItWent = bytesAcknowledged;
}

void MinimalUSB::checkRestart()
{
    if (!restartWaitEndsMs || !attempt)
        return;
    const bool back = deviceLink.linkCount() != linksWhenItWent &&
                      deviceState.load() != DeviceState::noPedal && hasAnswered();
    if (back)
    {
        restartWaitEndsMs.reset();
        const std::string version = pedalText (deviceIdentity().appVersion);
        // The status line compares the version the pedal now reports with the one written.
        writtenVersion = firmwareVersion.toStdString();
        writtenOverLink = linksWhenItWent;
        if (version == writtenVersion)
            endAttempt ("finished", FIRMWARE_SIZE, {});
        else
            endAttempt ("failed", acknowledgedWhenItWent,
                        "the whole image was sent and the pedal restarted, but it reports " + version +
                            ", not the " + writtenVersion + " written");
        showStatusText();
        return;
    }
    if (juce::Time::getMillisecondCounterHiRes() >= *restartWaitEndsMs)
    {
        restartWaitEndsMs.reset();
        endAttempt ("link_lost", acknowledgedWhenItWent,
                    "the whole image was sent; the pedal went away before it confirmed the end and did not "
                    "come back within " +
                        std::to_string (UpdateRules::kRestartWait.count() / 1000) + " s");
    }
}

void MinimalUSB::endAttempt (const std::string& outcome, std::int64_t bytesAcknowledged,
                             const std::string& reason)
{
    HistoryEntry entry = *attempt;
    attempt.reset();
    entry.outcome = outcome;
    entry.bytesSent = outcome == "finished" ? FIRMWARE_SIZE : bytesSent();
    entry.bytesAcknowledged = bytesAcknowledged;
    entry.durationSeconds = (juce::Time::getMillisecondCounterHiRes() - attemptStartedMs) / 1000.0;
    entry.reason = reason;
    // A history that cannot be written never touches the update itself.
    appendHistory (historyPath, entry);
}

void MinimalUSB::showDisplayState (DisplayState state)
{
    mainComponent.getStatusPanel().setDisplayState (state);
}

void MinimalUSB::setProgressFromLink()
{
    mainComponent.getStatusPanel().setProgress (static_cast<float> (updateProgress.load()));
}

void MinimalUSB::releaseLockUnlessLinked()
{
    // A view update that runs late, after the pedal was linked again, must not drop the new
    // link's lock.
    if (deviceHandle.load() == nullptr)
        deviceLink.releaseLock();
}

juce::String MinimalUSB::deviceModel() const
{
    return utf8 (pedalText (deviceIdentity().model));
}
juce::String MinimalUSB::deviceBootVersion() const
{
    return utf8 (pedalText (deviceIdentity().bootVersion));
}
juce::String MinimalUSB::deviceBoardVersion() const
{
    return utf8 (pedalText (deviceIdentity().boardVersion));
}
juce::String MinimalUSB::deviceAppVersion() const
{
    return utf8 (pedalText (deviceIdentity().appVersion));
}
