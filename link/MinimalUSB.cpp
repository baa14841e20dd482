#include "MinimalUSB.h"

#include "DesktopProtocol.h"
#include "FirmwareTag.h"
#include "Resources.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
const juce::Colour kBackgroundColour{ 0xFF323E44 };

// The pedal reports its identity as raw bytes, one character each.
juce::String latin1 (const std::string& bytes)
{
    juce::String text;
    for (const unsigned char c : bytes)
        text += juce::String::charToString (static_cast<juce::juce_wchar> (c));
    return text;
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
    : juce::Thread ("LoopThread")
    , deviceLink (*this, std::move (lockFilePath))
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
    startThread (juce::Thread::Priority::normal);
}

MinimalUSB::~MinimalUSB()
{
    // The link thread may be inside a read or a write on the pedal: it stops first, and only
    // then is the pedal closed and the HID library shut down.
    stopTimer();
    signalThreadShouldExit();
    linkWakeup.notify();
    const bool stopped = stopThread (1000);
    cancelPendingUpdate();
    if (attempt)
        endAttempt ("window_closed", std::max<std::int64_t> (0, bytesSent() - desktop_chunk_size),
                    "the window was closed during the update");

    if (stopped)
    {
        deviceLink.closeDevice();
        hid_exit();
    }
    else
    {
        // The link thread is stuck in a write to a stalled pedal: closing the handle or the
        // library under it would free what it is using. The process ends next anyway.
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
}

void MinimalUSB::run()
{
    deviceLink.runLinkThread ([this] { return threadShouldExit(); }, linkWakeup);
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
        showDisplayState (DisplayState::finished);
        deviceLink.releaseLock();
        writtenVersion = firmwareVersion.toStdString();
        writtenOverLink = deviceLink.linkCount();
    }
    recordOutcome (finished);
    showStatusText();
}

StatusFacts MinimalUSB::statusFacts() const
{
    StatusFacts facts;
    facts.shown = shownAs (mainComponent.getStatusPanel().getDisplayState());
    facts.linked = deviceState.load() == DeviceState::linked;
    facts.problem = linkProblem();
    if (hasAnswered())
        facts.pedalVersion = deviceIdentity().appVersion;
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
    mainComponent.getStatusPanel().setStatusNote (latin1 (text.line), latin1 (text.spoken));
    mainComponent.getInstructionOverlay().setHelpText (latin1 (text.help));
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
    entry.model = identity.model;
    entry.bootVersionBefore = identity.bootVersion;
    entry.boardVersionBefore = identity.boardVersion;
    entry.appVersionBefore = identity.appVersion;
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
    // The chunk in flight is the last one counted as sent: the ones before it were acknowledged.
    const auto acknowledged = std::max<std::int64_t> (0, bytesSent() - desktop_chunk_size);
    if (finished)
        endAttempt ("finished", FIRMWARE_SIZE, {});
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
    return latin1 (deviceIdentity().model);
}
juce::String MinimalUSB::deviceBootVersion() const
{
    return latin1 (deviceIdentity().bootVersion);
}
juce::String MinimalUSB::deviceBoardVersion() const
{
    return latin1 (deviceIdentity().boardVersion);
}
juce::String MinimalUSB::deviceAppVersion() const
{
    return latin1 (deviceIdentity().appVersion);
}
