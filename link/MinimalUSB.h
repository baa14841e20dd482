#pragma once

// The device-link component: the window's content. It owns the pedal's handle and the lock
// (through DeviceLink), keeps the link state the protocol and the view share, runs the search
// timer and the link thread, and turns changes of the link state into changes of the view.

#include "DeviceLink.h"
#include "LinkState.h"
#include "LinkWakeup.h"
#include "MainComponent.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

class MinimalUSB final : public juce::Component,
                         private juce::Timer,
                         public juce::Thread,
                         public juce::AsyncUpdater,
                         public LinkState
{
public:
    // The lock file is the machine-wide one; tests give their own.
    explicit MinimalUSB (std::string lockFilePath = kDeviceLockPath);
    ~MinimalUSB() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void handleAsyncUpdate() override;
    void run() override;

    // The start-update action of the update button.
    void startUpdate();

    // The pedal's identity from its latest device-information reply.
    juce::String deviceModel() const;
    juce::String deviceBootVersion() const;
    juce::String deviceBoardVersion() const;
    juce::String deviceAppVersion() const;

    juce::String firmwareModel;
    juce::String firmwareVersion;
    juce::String firmwareCompany;

    MainComponent mainComponent;

    bool holdsDeviceLock() const { return deviceLink.holdsLock(); }

private:
    // The timer fires every timerIntervalMs and its body runs on every (500 / timerIntervalMs + 1)th
    // tick: every 550 ms, the first search 550 ms after start-up. Firing at the body's own pace
    // rather than every millisecond: each tick wakes JUCE's timer thread and the message thread,
    // which with a 1 ms timer measured 7.9 % of a core with the window idle.
    static constexpr int timerIntervalMs = 550;
    int tickCount = 0;

    void timerCallback() override;
    void requestViewUpdate() override { triggerAsyncUpdate(); }
    void wakeLinkThread() override { linkWakeup.notify(); }
    void showDisplayState (DisplayState state);
    void setProgressFromLink();
    void releaseLockUnlessLinked();

    DeviceLink deviceLink;
    LinkWakeup linkWakeup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalUSB)
};
