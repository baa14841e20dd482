#pragma once

// The device-link component: the window's content. It owns the pedal's handle and the lock
// (through DeviceLink), keeps the link state the protocol and the view share, runs the search
// timer and the link thread, and turns changes of the link state into changes of the view.

#include "DeviceLink.h"
#include "LinkState.h"
#include "LinkStatusText.h"
#include "LinkThread.h"
#include "LinkWakeup.h"
#include "MainComponent.h"
#include "UpdateAttempt.h"
#include "UpdateHistory.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

class MinimalUSB final : public juce::Component,
                         private juce::Timer,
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

    // The start-update action of the update button.
    void startUpdate();

    // The pedal's identity from its latest device-information reply.
    juce::String deviceModel() const;
    juce::String deviceBootVersion() const;
    juce::String deviceBoardVersion() const;
    juce::String deviceAppVersion() const;

    bool holdsDeviceLock() const { return deviceLink.holdsLock(); }
    // Tests run whole updates without the pedal's pacing.
    void setReportPauseForTest (void (*pause) (std::chrono::nanoseconds))
    {
        deviceLink.protocolHost().reportPause = pause;
    }

    // The view, the component's only child. Tests put its panel into the state a row starts from.
    const MainComponent& getMainComponent() const { return mainComponent; }
    MainComponent& getMainComponentForTest() { return mainComponent; }

    // The carried image's SHA-256 (lower-case hex), for the update history; set by the window.
    std::string imageSha256;
    // Where every update attempt is recorded; empty: nowhere. Tests give their own.
    std::string historyPath = defaultHistoryPath();
    // Told every new status (as a screen reader reads it), after it is printed on standard
    // output; tests follow what the window said through it.
    std::function<void (const std::string&)> onStatusSpoken;

private:
    // The embedded image's identity tags, read once at construction.
    juce::String firmwareModel;
    juce::String firmwareVersion;
    juce::String firmwareCompany;

    MainComponent mainComponent;

    void timerCallback() override;
    void requestViewUpdate() override { triggerAsyncUpdate(); }
    void wakeLinkThread() override { linkWakeup.notify(); }
    void showDisplayState (DisplayState state);
    void setProgressFromLink();
    void releaseLockUnlessLinked();

    // The status note, the overlay's help and the screen reader's text, from the link's facts.
    void showStatusText();
    StatusFacts statusFacts() const;
    // The update running (message thread only): its record and outcome, fed from the link
    // state at every view update and from the timer while a restarting pedal is awaited.
    void feedAttempt (bool finished);
    void checkRestart();
    std::optional<UpdateAttempt> attempt;
    std::uint64_t linksAtAttemptStart = 0;

    // After Finished, until the pedal goes for good: the version written and the link it was
    // written over, so the first answer over a new link confirms what the pedal now runs.
    std::string writtenVersion;
    std::uint64_t writtenOverLink = 0;
    std::string lastStatusLine;

    DeviceLink deviceLink;
    LinkWakeup linkWakeup;
    // Last, so it is gone before anything it uses. Never cancelled (see LinkThread.h).
    LinkThread linkThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalUSB)
};
