#include "MinimalUSB.h"

#include "DesktopProtocol.h"
#include "FirmwareTag.h"
#include "Resources.h"

#include <hidapi/hidapi.h>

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

    mainComponent.statusPanel.onUpdateClicked = [this] { startUpdate(); };
    addAndMakeVisible (mainComponent);

    g_minimalUSBInstance = this;

    firmwareCompany = readFirmwareTag ("Company", 4);
    firmwareModel = readFirmwareTag ("Model", 6);
    firmwareVersion = readFirmwareTag ("Version", 6);
    firmwareModelText = firmwareModel.toStdString();

    desktop_firmware = { reinterpret_cast<const uint8_t*> (FIRMWARE_DATA),
                         static_cast<uint32_t> (FIRMWARE_SIZE) };
    user_desktop_reset();

    startTimer (timerIntervalMs);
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

    if (g_minimalUSBInstance == this)
        g_minimalUSBInstance = nullptr;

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
    if (deviceLink.startUpdate())
        showDisplayState (DisplayState::updating);
}

void MinimalUSB::timerCallback()
{
    if (timerBodyDue (tickCount, timerIntervalMs))
        deviceLink.timerBody();
}

void MinimalUSB::run()
{
    deviceLink.runLinkThread ([this] { return threadShouldExit(); }, linkWakeup);
}

void MinimalUSB::handleAsyncUpdate()
{
    const DisplayState shown = mainComponent.statusPanel.getDisplayState();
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
    }
}

void MinimalUSB::showDisplayState (DisplayState state)
{
    mainComponent.statusPanel.setDisplayState (state);
}

void MinimalUSB::setProgressFromLink()
{
    mainComponent.statusPanel.progressBar.setProgress (static_cast<float> (updateProgress.load()));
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
