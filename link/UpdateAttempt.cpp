/*
 * Moves one attempt through running, awaitingRestart and ended. Running events (progress, the end
 * acknowledged, a frame unacknowledged, the pedal lost, a refused start) lead to stopped, which
 * records the first stop and its time and ends at once unless the whole image was acknowledged.
 * While a restart is awaited, the pedal's answer, a look-alike, a pedal that stayed or a wait that
 * ran out decide the outcome, most of them through endAsStopped. Only end sets the phase to ended,
 * fills the entry and calls onEnded; every event checks the phase first, so end runs at most once.
 */
#include "UpdateAttempt.h"

#include "DeviceLink.h"
#include "PrintableText.h"
#include "UpdateRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// restartWaitOver gives a pedal that stayed kRestartNotice to go away; the link must notice a loss
// within that time.
static_assert (UpdateRules::kRestartNotice == DeviceLink::kAnswerDeadline,
               "a pedal going away is noticed within the answer deadline");

namespace
{
// A steady_clock difference as fractional seconds: 1500 ms gives 1.5.
double secondsBetween (UpdateAttempt::Clock::time_point from, UpdateAttempt::Clock::time_point to)
{
    return std::chrono::duration<double> (to - from).count();
}

// With a null identity the model and the before-versions keep the entry's defaults; otherwise the
// raw bytes are decoded with pedalText.
HistoryEntry entryFor (std::string startedAt, std::string devicePath, const DeviceIdentity* identity,
                       const ImageFacts& image)
{
    HistoryEntry entry;
    entry.time = std::move (startedAt);
    entry.device = std::move (devicePath);
    if (identity != nullptr)
    {
        entry.model = pedalText (identity->model);
        entry.bootVersionBefore = pedalText (identity->bootVersion);
        entry.boardVersionBefore = pedalText (identity->boardVersion);
        entry.appVersionBefore = pedalText (identity->appVersion);
    }
    entry.imageVersion = image.version;
    entry.imageSha256 = image.sha256;
    entry.imageSize = image.size;
    return entry;
}
} // namespace

// lastProgressAt starts at now, so a first frame left unacknowledged is timed from the start.
UpdateAttempt::UpdateAttempt (std::string startedAt, std::string devicePath, const DeviceIdentity& identity,
                              ImageFacts image, Clock::time_point now)
    : record (entryFor (std::move (startedAt), std::move (devicePath), &identity, image))
    , started (now)
    , lastProgressAt (now)
{
}

// No attempt exists here: onEnded is not called, and duration and byte counts keep the entry's
// defaults.
HistoryEntry UpdateAttempt::refused (std::string startedAt, std::string devicePath,
                                     const DeviceIdentity* identity, const ImageFacts& image, Outcome outcome,
                                     std::string reason)
{
    HistoryEntry entry = entryFor (std::move (startedAt), std::move (devicePath), identity, image);
    entry.outcome = outcome;
    entry.reason = std::move (reason);
    return entry;
}

// Only a rise counts. A lost link that resets the reported fraction to 0 cannot lower furthest,
// and lastProgressAt marks the last real advance that unacknowledgedReason measures from.
void UpdateAttempt::progress (double fraction, Clock::time_point now)
{
    if (currentPhase != Phase::running || fraction <= furthest)
        return;
    furthest = fraction;
    lastProgressAt = now;
}

// furthest is forced to 1.0, so the stop counts the whole image as acknowledged.
void UpdateAttempt::endAcknowledged (Clock::time_point now)
{
    if (currentPhase != Phase::running)
        return;
    endAcked = true;
    furthest = 1.0;
    stopped (Stop::endAcknowledged, now);
}

void UpdateAttempt::frameUnacknowledged (Clock::time_point now)
{
    if (currentPhase == Phase::running)
        stopped (Stop::unacknowledged, now);
}

// Ends with 0 bytes acknowledged. Setting refusedAtStart before end lets a reader inside onEnded
// see it.
void UpdateAttempt::startRefused (Clock::time_point now)
{
    if (currentPhase != Phase::running)
        return;
    refusedAtStart = true;
    end (Outcome::failed, 0,
         "the update did not start: the pedal had not answered cleanly (on time, once, with nothing "
         "stray since), so its acknowledgements could not be trusted; nothing was sent",
         now);
}

// wentAway is set in any phase: a loss after the end frame is what turns the wait into watching
// for the pedal's return.
void UpdateAttempt::pedalLost (Clock::time_point now)
{
    wentAway = true;
    if (currentPhase == Phase::running)
        stopped (Stop::lost, now);
}

// The order of checks matters. Take an image of 2.1: a pedal that ran 2.0 and reports 2.1 is
// finished and confirmed. One that ran 2.1 and reports 2.1 is a reinstall, which the
// acknowledgements decide. Any other reported version fails.
void UpdateAttempt::pedalAnswered (const std::string& appVersion, Clock::time_point now)
{
    if (!wentAway || currentPhase != Phase::awaitingRestart)
        return; // the same link answering is no restart; after the outcome nothing changes it
    cameBack = true;
    versionReported = pedalText (appVersion);
    record.appVersionAfter = versionReported;
    if (versionReported != record.imageVersion)
    {
        end (Outcome::failed, acknowledgedBeforeStop(),
             "version not updated: the whole image was sent and the pedal restarted, but it reports " +
                 versionReported + ", not the " + record.imageVersion + " written",
             now);
        return;
    }
    // The version it ran before cannot confirm a reinstall: the acknowledgements decide.
    if (isReinstall())
    {
        // endAcked is set only in endAcknowledged, which stops with Stop::endAcknowledged, so
        // endAsStopped ends this as an unconfirmed finish.
        if (endAcked)
            endAsStopped (now, "the pedal ran " + record.imageVersion +
                                   " before, so its version cannot confirm the reinstall");
        else
            end (Outcome::failed, acknowledgedBeforeStop(),
                 firstStop == Stop::unacknowledged
                     ? unacknowledgedReason (stoppedAt)
                     : "the pedal went away before it acknowledged the end and came back running " +
                           versionReported + ", as before: nothing confirms the reinstall",
                 now);
        return;
    }
    record.versionConfirmed = true;
    end (Outcome::finished, record.imageSize, {}, now);
}

void UpdateAttempt::pedalAmbiguous (const std::string& lookAlike, Clock::time_point now)
{
    if (currentPhase != Phase::awaitingRestart || !wentAway)
        return;
    endAsStopped (now, "after its restart the pedal could not be told apart from another device (" +
                           lookAlike + ")");
}

void UpdateAttempt::pedalStayed (Clock::time_point now)
{
    if (currentPhase == Phase::awaitingRestart && !wentAway)
        endAsStopped (now, "the pedal did not restart to report its version");
}

// Branches are tried in order. An empty why comes only from stopped and skips the whole-image
// branch. Otherwise a pedal that went away after every byte was acknowledged, without the end
// frame, is a lost link rather than a failure.
void UpdateAttempt::endAsStopped (Clock::time_point now, const std::string& why)
{
    if (firstStop == Stop::endAcknowledged)
        end (Outcome::finished, record.imageSize, "not confirmed: " + why, now);
    else if (wentAway && wholeImageSent() && !why.empty())
        end (Outcome::linkLost, acknowledgedBeforeStop(),
             "the whole image was sent; the pedal went away before it confirmed the end, and " + why, now);
    else if (firstStop == Stop::unacknowledged)
        end (Outcome::failed, acknowledgedBeforeStop(), unacknowledgedReason (stoppedAt), now);
    else
        end (Outcome::linkLost, acknowledgedBeforeStop(), "the pedal went away: a write to it failed", now);
}

// Both waits run from stoppedAt, not from the loss: a pedal that never left has kRestartNotice to
// go, and one that left has kRestartWait to come back.
void UpdateAttempt::restartWaitOver (Clock::time_point now)
{
    if (currentPhase != Phase::awaitingRestart)
        return;
    if (!wentAway)
    {
        if (now - stoppedAt >= UpdateRules::kRestartNotice)
            pedalStayed (now);
        return;
    }
    if (now - stoppedAt >= UpdateRules::kRestartWait)
        pedalNotBack (now);
}

void UpdateAttempt::pedalNotBack (Clock::time_point now)
{
    if (currentPhase != Phase::awaitingRestart || !wentAway)
        return;
    // The count is divided by 1000 and truncated, so a count of 2500 prints 2.
    endAsStopped (now, "the pedal did not come back within " +
                           std::to_string (UpdateRules::kRestartWait.count() / 1000) +
                           " s to report its version");
}

// An awaited restart ends here too, with the bytes acknowledged so far.
void UpdateAttempt::stop (Outcome outcome, const std::string& reason, Clock::time_point now)
{
    if (!hasEnded())
        end (outcome, acknowledgedBeforeStop(), reason, now);
}

bool UpdateAttempt::wholeImageSent() const
{
    return UpdateRules::wholeImageSent (furthest, record.imageSize);
}

std::int64_t UpdateAttempt::bytesSent() const
{
    return UpdateRules::bytesSent (false, acknowledgedBeforeStop(), record.imageSize);
}

// Only called while running, and it leaves running, so firstStop keeps the first stop.
void UpdateAttempt::stopped (Stop why, Clock::time_point now)
{
    firstStop = why;
    stoppedAt = now;
    currentPhase = Phase::awaitingRestart;
    // Before the end no restart can explain the stop: it is the outcome.
    if (!wholeImageSent())
        endAsStopped (now, {});
}

// A finish records the whole image as sent; any other outcome uses bytesSent(). The duration runs
// from construction, and onEnded may be empty.
void UpdateAttempt::end (Outcome outcome, std::int64_t bytesAcknowledged, const std::string& reason,
                         Clock::time_point now)
{
    currentPhase = Phase::ended;
    record.outcome = outcome;
    record.bytesSent = outcome == Outcome::finished ? record.imageSize : bytesSent();
    record.bytesAcknowledged = bytesAcknowledged;
    record.durationSeconds = secondsBetween (started, now);
    record.reason = reason;
    if (onEnded)
        onEnded (record);
}

// Once the end is acknowledged, every byte counts; before that, the furthest fraction is converted
// by UpdateRules.
std::int64_t UpdateAttempt::acknowledgedBeforeStop() const
{
    if (endAcked)
        return record.imageSize;
    return UpdateRules::bytesAcknowledged (furthest, record.imageSize);
}

std::string UpdateAttempt::unacknowledgedReason (Clock::time_point stopped) const
{
    // snprintf cuts text longer than the 200-byte buffer. The time prints to one decimal, so 2.34
    // s shows as 2.3.
    char reason[200];
    std::snprintf (
        reason, sizeof (reason),
        "the pedal did not acknowledge the frame carrying image bytes %lld to %lld; the update stopped "
        "%.1f s after the last frame it acknowledged",
        static_cast<long long> (acknowledgedBeforeStop()), static_cast<long long> (bytesSent()),
        secondsBetween (lastProgressAt, stopped));
    return reason;
}
