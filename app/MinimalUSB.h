#pragma once

// The device-link component: the window's content, and the window's adapter over the update
// controller. Its timer ticks the controller, the controller's changes come back through an
// asynchronous update on the message thread, and each update shows what the controller says:
// the state, the progress and the status words.
//
// Given names: MinimalUSB (this component); startUpdate (the update button's action: starts an
// update of the linked pedal); handleAsyncUpdate (the view update on the message thread);
// timerCallback (the controller's tick); deviceModel, deviceBootVersion, deviceBoardVersion,
// deviceAppVersion (what the linked pedal reported about itself).

#include "FirmwareImage.h"
#include "MainComponent.h"
#include "UpdateController.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

class MinimalUSB final : public juce::Component, private juce::Timer, public juce::AsyncUpdater
{
public:
    // The lock file is the machine-wide one; tests give their own. The image is the one the
    // program carries, as the command line sees it too.
    explicit MinimalUSB (std::string lockFilePath = kDeviceLockPath,
                         UpdateController::Firmware image = FirmwareImage::embedded().forLink());
    ~MinimalUSB() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void handleAsyncUpdate() override;

    // The start-update action of the update button.
    void startUpdate();

    // The pedal's identity from its latest device-information reply.
    juce::String deviceModel() const;
    juce::String deviceBootVersion() const;
    juce::String deviceBoardVersion() const;
    juce::String deviceAppVersion() const;

    UpdateController& getController() { return controller; }

    // The view, the component's only child.
    const MainComponent& getMainComponent() const { return mainComponent; }
    MainComponent& getMainComponentForTest() { return mainComponent; }

    // Told every new status (as a screen reader reads it), after it is printed on standard
    // output; tests follow what the window said through it, the window has readers say it.
    std::function<void (const std::string&)> onStatusSpoken;
    // The status last printed: the one said before onStatusSpoken was set.
    const std::string& getStatusLine() const noexcept { return lastStatusLine; }

private:
    void timerCallback() override;
    // Puts the controller's state, progress and words on the view.
    void showController();

    MainComponent mainComponent;
    std::string lastStatusLine;
    // Last, so it is gone before the view it reports to.
    UpdateController controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalUSB)
};
