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
    // The update history: an attempt begins when a transfer starts and ends with its outcome.
    void beginAttempt();
    void recordOutcome (bool finished);
    void endAttempt (const std::string& outcome, std::int64_t bytesAcknowledged, const std::string& reason);
    std::int64_t bytesSent() const;
    // A transfer that ended without Finished once the whole image was sent: the pedal may be
    // restarting into it. The attempt stays open until it is back and has answered, or the
    // wait runs out; then its version says what happened.
    void awaitRestart (std::int64_t bytesAcknowledged);
    void checkRestart();
    std::optional<double> restartWaitEndsMs; // message thread only
    std::uint64_t linksWhenItWent = 0;
    std::int64_t acknowledgedWhenItWent = 0;

    // After Finished, until the pedal goes for good: the version written and the link it was
    // written over, so the first answer over a new link confirms what the pedal now runs.
    std::string writtenVersion;
    std::uint64_t writtenOverLink = 0;
    std::string lastStatusLine;
    std::optional<HistoryEntry> attempt; // the update running, message thread only
    double attemptStartedMs = 0.0;
    double lastProgressMs = 0.0;
    double lastProgressSeen = 0.0;

    DeviceLink deviceLink;
    LinkWakeup linkWakeup;
    // Last, so it is gone before anything it uses. Never cancelled (see LinkThread.h).
    LinkThread linkThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MinimalUSB)
};
