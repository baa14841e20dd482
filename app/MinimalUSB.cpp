#include "MinimalUSB.h"

#include "PrintableText.h"
#include "Resources.h"

#include <hidapi/hidapi.h>

#include <cstdio>

namespace
{
const juce::Colour kBackgroundColour{ 0xFF323E44 };

// The status words are UTF-8, the pedal's bytes in them decoded once by pedalText.
juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}

DisplayState displayStateOf (UpdateController::Shown shown)
{
    switch (shown)
    {
        case UpdateController::Shown::connected:
            return DisplayState::connected;
        case UpdateController::Shown::updating:
            return DisplayState::updating;
        case UpdateController::Shown::finished:
            return DisplayState::finished;
        case UpdateController::Shown::failed:
            return DisplayState::failed;
        case UpdateController::Shown::notConnected:
            break;
    }
    return DisplayState::unconnected;
}

} // namespace

MinimalUSB::MinimalUSB (std::string lockFilePath, UpdateController::Firmware image)
    : controller (std::move (image),
                  { std::move (lockFilePath), nullptr, [this] { triggerAsyncUpdate(); } })
{
    // A library that fails to start is tried again by every search.
    hid_init();

    const auto background =
        juce::ImageFileFormat::loadFrom (BG_IMAGE_DATA, static_cast<size_t> (BG_IMAGE_SIZE));
    setSize (background.getWidth(), background.getHeight());

    mainComponent.getStatusPanel().onUpdateClicked = [this] { startUpdate(); };
    addAndMakeVisible (mainComponent);

    controller.historyPath = defaultHistoryPath();
    mainComponent.getInstructionOverlay().setHistoryPath (juce::String (controller.historyPath));
    showController();

    // The timer fires at the pace of its work rather than every millisecond with a divider: each
    // tick wakes JUCE's timer thread and the message thread, which with a 1 ms timer measured
    // 7.9 % of a core with the window idle.
    startTimer (static_cast<int> (UpdateController::kTickInterval.count()));
}

MinimalUSB::~MinimalUSB()
{
    stopTimer();
    controller.stopAttempt (Outcome::windowClosed, "the window was closed during the update");
    // The link thread may be inside a read or a write on the pedal: it stops first, and only
    // then are the pedal and the HID library closed. A link thread stuck in a write to a stalled
    // pedal is let go, not cancelled; the handle, the lock and the library stay until the
    // process ends, which it does next.
    const bool closed = controller.close();
    cancelPendingUpdate();
    if (closed)
        hid_exit();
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
    if (controller.startUpdate (juce::Time::getCurrentTime().toISO8601 (true).toStdString()) ==
        UpdateController::Start::started)
        showController();
}

void MinimalUSB::timerCallback()
{
    controller.tick();
    showController();
}

void MinimalUSB::handleAsyncUpdate()
{
    controller.update();
    showController();
}

void MinimalUSB::showController()
{
    UIComponent& panel = mainComponent.getStatusPanel();
    panel.setDisplayState (displayStateOf (controller.shown()));
    panel.setProgress (static_cast<float> (controller.shownProgress()));

    const StatusText text = controller.statusText();
    panel.setStatusNote (utf8 (text.line), utf8 (text.spoken));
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

juce::String MinimalUSB::deviceModel() const
{
    return utf8 (pedalText (controller.identity().model));
}
juce::String MinimalUSB::deviceBootVersion() const
{
    return utf8 (pedalText (controller.identity().bootVersion));
}
juce::String MinimalUSB::deviceBoardVersion() const
{
    return utf8 (pedalText (controller.identity().boardVersion));
}
juce::String MinimalUSB::deviceAppVersion() const
{
    return utf8 (pedalText (controller.identity().appVersion));
}
