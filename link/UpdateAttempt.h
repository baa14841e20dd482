#pragma once

// One update attempt from the moment its transfer starts to its outcome, for the window and the
// command line alike: it keeps the attempt's history entry (the pedal's identity, the image's
// version, SHA-256 and size), takes what the link reports (progress, the end frame acknowledged,
// a frame left unacknowledged, the pedal gone, the pedal's answer after a restart) and decides
// the one outcome. The first final outcome wins. A transfer that stops after its whole image was
// sent is not final at once: a real pedal restarts into its new firmware right after the end
// frame, sometimes before its acknowledgement can be read, so the attempt waits for the pedal to
// come back and tell its version. The pedal has the last word: an update is finished only when
// every frame was acknowledged in turn or the restarted pedal reports the image's version, and
// confirmed only by that version; a pedal back with any other version failed. Until what the
// pedal does after the transfer is known, the attempt waits (awaitingRestart). The entry is
// handed to onEnded exactly once.
//
// GUI-free and clock-free: the caller gives the time with every event, so every sequence of
// events can be tested without a pedal.

#include "LinkState.h"
#include "UpdateHistory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The carried image as the history names it.
struct ImageFacts
{
    std::string version;
    std::string sha256;
    std::int64_t size = 0;
};

class UpdateAttempt
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Phase
    {
        running,         // the transfer is under way
        awaitingRestart, // the whole image went out: waiting for the pedal to restart and tell its version
        ended            // the outcome is decided and the entry handed on
    };

    // startedAt: the wall-clock time in ISO 8601; identity: the pedal's raw identity bytes.
    UpdateAttempt (std::string startedAt, std::string devicePath, const DeviceIdentity& identity,
                   ImageFacts image, Clock::time_point now);

    // The entry of an update refused before anything was sent, with the same keys as an
    // attempt's: the outcome names the refusal, the reason is the words the user was given.
    // identity may be null when no pedal was chosen.
    static HistoryEntry refused (std::string startedAt, std::string devicePath,
                                 const DeviceIdentity* identity, const ImageFacts& image, Outcome outcome,
                                 std::string reason);

    // Receives the entry once, when the outcome is decided.
    std::function<void (const HistoryEntry&)> onEnded;

    void progress (double fraction, Clock::time_point now);
    void endAcknowledged (Clock::time_point now);
    void frameUnacknowledged (Clock::time_point now);
    // The transfer was refused at its start, before anything was sent: the pedal had not
    // answered a request cleanly (late, twice, or with a stray acknowledgement since).
    void startRefused (Clock::time_point now);
    void pedalLost (Clock::time_point now);
    // The pedal answered over a new link after it went away; appVersion as raw bytes.
    void pedalAnswered (const std::string& appVersion, Clock::time_point now);
    // Devices came back that cannot be told apart from the pedal (their paths, described): its
    // version cannot be known, so the attempt ends as for a pedal that did not come back.
    void pedalAmbiguous (const std::string& lookAlike, Clock::time_point now);
    // The pedal was watched for going away after the stop and stayed: the stop stands.
    void pedalStayed (Clock::time_point now);
    // Called from time to time while a restart is awaited: a pedal that stayed past the notice
    // (UpdateRules::kRestartNotice) ends it as pedalStayed; one that went away and is not back
    // within UpdateRules::kRestartWait of the stop ends it as a lost link.
    void restartWaitOver (Clock::time_point now);
    // The pedal went away and was watched for, in vain, until the restart wait ended.
    void pedalNotBack (Clock::time_point now);
    // Ends an attempt not yet ended for a reason outside the link (the window closed, interrupted).
    void stop (Outcome outcome, const std::string& reason, Clock::time_point now);

    Phase phase() const { return currentPhase; }
    bool hasEnded() const { return currentPhase == Phase::ended; }
    // The pedal has acknowledged every byte of the image (the progress counts acknowledged bytes).
    bool wholeImageSent() const;
    // The bytes acknowledged and at most one chunk in flight beyond them.
    std::int64_t bytesSent() const;

    // The end frame was acknowledged: every frame of the transfer was, in turn.
    bool endWasAcknowledged() const { return endAcked; }
    // The pedal came back after its restart reporting the image's version (not a reinstall).
    bool versionConfirmed() const { return record.versionConfirmed; }
    bool wasRefusedAtStart() const { return refusedAtStart; }

    // What is known of a restart: the pedal went away during or after the end of the transfer,
    // and the version it reported when it came back (decoded; empty until it answered).
    bool pedalWentAway() const { return wentAway; }
    bool pedalCameBack() const { return cameBack; }
    const std::string& versionAfter() const { return versionReported; }

    // The history entry: complete once ended.
    const HistoryEntry& entry() const { return record; }

private:
    enum class Stop
    {
        endAcknowledged,
        unacknowledged,
        lost
    };
    void stopped (Stop why, Clock::time_point now);
    // Ends as the stop stands, without a version to confirm it; why: the words for a finish that
    // is not confirmed.
    void endAsStopped (Clock::time_point now, const std::string& why);
    bool isReinstall() const { return record.appVersionBefore == record.imageVersion; }
    void end (Outcome outcome, std::int64_t bytesAcknowledged, const std::string& reason,
              Clock::time_point now);
    std::int64_t acknowledgedBeforeStop() const;
    std::string unacknowledgedReason (Clock::time_point now) const;

    HistoryEntry record;
    Clock::time_point started;
    Phase currentPhase = Phase::running;
    double furthest = 0.0; // a lost link puts the progress back to 0: the furthest seen counts
    Clock::time_point lastProgressAt;
    std::optional<Stop> firstStop; // why the transfer stopped, while a restart is awaited
    Clock::time_point stoppedAt;
    bool endAcked = false;
    bool refusedAtStart = false;
    bool wentAway = false;
    bool cameBack = false;
    std::string versionReported;
};
