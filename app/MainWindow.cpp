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
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
