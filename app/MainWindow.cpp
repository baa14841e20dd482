#include "MainWindow.h"

#include "FirmwareImage.h"
#include "MinimalUSB.h"

MainWindow::MainWindow (const juce::String& name)
    : DocumentWindow (name,
                      juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                          juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons)
{
    setUsingNativeTitleBar (true);
    // The link component sizes itself to the background picture and starts searching for the
    // pedal at once, so the search already runs when the window appears.
    auto* content = new MinimalUSB (kDeviceLockPath, FirmwareImage::embedded().forLink());
    setContentOwned (content, true);
    // The content takes the keyboard focus when the window gets it, so that Tab starts there.
    setWantsKeyboardFocus (false);
    setTitleBarButtonsRequired (DocumentWindow::closeButton, false);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
    screenReaderBridge = atspi::ScreenReaderBridge::startFor (*this, name);
    if (screenReaderBridge != nullptr)
        announceStatusesOf (*content);
}

MainWindow::~MainWindow()
{
    // The content outlives this window's members, the bridge among them: it must not report to
    // them while it closes.
    if (auto* content = dynamic_cast<MinimalUSB*> (getContentComponent()))
        content->onStatusSpoken = nullptr;
}

void MainWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    // A reader names the window that gets the focus; its state, the status, follows.
    if (screenReaderBridge != nullptr && isActiveWindow())
        if (auto* content = dynamic_cast<MinimalUSB*> (getContentComponent()))
            screenReaderBridge->announce (juce::String::fromUTF8 (content->getStatusLine().c_str()));
}

void MainWindow::announceStatusesOf (MinimalUSB& content)
{
    // Every status the window prints, the first one included, is said once: a blind user hears
    // that the pedal connected, that the update started, finished or failed and why, without
    // looking for the status bar.
    const auto announce = [this] (const std::string& status)
    { screenReaderBridge->announce (juce::String::fromUTF8 (status.c_str())); };
    announce (content.getStatusLine());
    content.onStatusSpoken = announce;
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
