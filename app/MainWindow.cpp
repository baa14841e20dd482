#include "MainWindow.h"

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
    setContentOwned (new MinimalUSB(), true);
    setTitleBarButtonsRequired (DocumentWindow::closeButton, false);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
