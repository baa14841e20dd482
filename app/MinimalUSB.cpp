#include "MinimalUSB.h"

#include "DesktopProtocol.h"
#include "FirmwareTag.h"
#include "PrintableText.h"
#include "Resources.h"

#include <hidapi/hidapi.h>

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
        attempt->stop ("window_closed", "the window was closed during the update",
                       UpdateAttempt::Clock::now());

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
    const ImageFacts image{ firmwareVersion.toStdString(), imageSha256, FIRMWARE_SIZE };
    attempt.emplace (juce::Time::getCurrentTime().toISO8601 (true).toStdString(),
                     deviceLink.linkedDevicePath(), deviceIdentity(), image, UpdateAttempt::Clock::now());
    // A history that cannot be written never touches the update itself.
    attempt->onEnded = [this] (const HistoryEntry& entry) { appendHistory (historyPath, entry); };
    linksAtAttemptStart = deviceLink.linkCount();
    writtenVersion.clear();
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
    feedAttempt (finished);

    if (attempt && attempt->phase() == UpdateAttempt::Phase::awaitingRestart)
    {
        // The whole image went out and the transfer stopped without Finished: the pedal may be
        // restarting into its new firmware. The update shows as running, at the progress it
        // reached, until the pedal tells its version or the wait ends; never a failure that the
        // verdict may take back.
        showDisplayState (DisplayState::updating);
        if (deviceState.load() == DeviceState::noPedal)
            deviceLink.releaseLock();
        else if (deviceState.load() == DeviceState::linked)
            releaseLockUnlessLinked();
        showStatusText();
        return;
    }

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
        if (onStatusSpoken)
            onStatusSpoken (text.spoken);
    }
}

void MinimalUSB::feedAttempt (bool finished)
{
    if (!attempt || attempt->hasEnded())
        return;
    const auto now = UpdateAttempt::Clock::now();
    const DeviceState state = deviceState.load();
    // A new link since the start means the pedal went away in between, however short.
    const bool relinked = deviceLink.linkCount() != linksAtAttemptStart;
    if (state == DeviceState::updating)
        attempt->progress (updateProgress.load(), now);
    if (finished)
        attempt->endAcknowledged (now);
    if (state == DeviceState::noPedal || relinked)
        attempt->pedalLost (now);
    else if (state == DeviceState::identified && updateStage.load() == UpdateStage::failed)
        attempt->frameUnacknowledged (now);
    if (relinked && state != DeviceState::noPedal && hasAnswered())
    {
        attempt->pedalAnswered (deviceIdentity().appVersion, now);
        if (attempt->hasEnded())
        {
            // The status line compares the version the pedal now reports with the one written.
            writtenVersion = firmwareVersion.toStdString();
            writtenOverLink = linksAtAttemptStart;
        }
    }
}

void MinimalUSB::checkRestart()
{
    if (!attempt || attempt->phase() != UpdateAttempt::Phase::awaitingRestart)
        return;
    attempt->restartWaitOver (UpdateAttempt::Clock::now());
    if (attempt->hasEnded())
        triggerAsyncUpdate(); // the view shows what the link state now says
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
