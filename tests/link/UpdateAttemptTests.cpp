// One update attempt's outcome from the events the link reports, as the window and the command
// line feed them: every sequence a real pedal can produce, with the time given, no pedal.

#include "DesktopProtocol.h"
#include "UpdateAttempt.h"
#include "UpdateRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Clock = UpdateAttempt::Clock;
using Phase = UpdateAttempt::Phase;

// Every expected count below is worked from this size. With 49000 bytes, half acknowledged is
// 24500, and a short last chunk of 21 bytes leaves 48979 acknowledged before it. Those are the
// first byte numbers the failure reasons name.
constexpr std::int64_t kImageSize = 49000; // a thousand chunks
// The image's version is what the 'a' events are compared with. A pedal that comes back reporting
// V1.1.0 has taken the image; one still reporting its `before` version has not.
const ImageFacts kImage{ "V1.1.0", "ab12", kImageSize };

// One event at a moment: 'p' progress to `fraction`, 'e' end acknowledged, 'u' a frame left
// unacknowledged, 'r' the start refused, 'l' the pedal lost, 'a' the pedal answered with
// `version`, 'm' look-alikes back that cannot be told apart, 's' the pedal stayed, 'n' the pedal
// watched for in vain until the wait ended, 'w' the restart wait looked at, 'x' stopped from
// outside ("window_closed").
struct Event
{
    // One of the letters listed above; any other letter fails the test from inside
    // Recorded::apply.
    char kind;
    // Milliseconds after the attempt's start, so every case runs on the same timeline whatever the
    // real clock says.
    int atMs;
    // Read only by 'p' events.
    double fraction = 0.0;
    // Read only by 'a' events; the default empty version is never used by the other kinds.
    const char* version = "";
};

// One sequence of events and what must follow from it. Everything past `phase` is checked only
// when the phase is ended, so non-ended rows fill those fields with 0 and empty strings that are
// never compared.
struct Case
{
    const char* name;
    std::vector<Event> events;
    Phase phase;
    const char* outcome; // empty while not ended
    // Worked from kImageSize, not from the fraction the case reported.
    std::int64_t bytesAcknowledged;
    const char* reasonHas; // empty: the reason is empty
    // Only a pedal back with the image's version, after the whole image was acknowledged, should
    // set this.
    bool confirmed = false;
    // Setting it to V1.1.0, the image's own version, makes the attempt a reinstall, where a
    // matching version proves nothing.
    const char* before = "V1.0.0"; // the version the pedal ran before the update
};

// Drives one UpdateAttempt with timed events and keeps every entry it hands on, so a case can
// check the entry came exactly once.
class Recorded
{
public:
    // The attempt is given startedAt, not the start member, because members are built in
    // declaration order and attempt comes before start.
    explicit Recorded (Clock::time_point startedAt, const char* versionBefore = "V1.0.0")
        : attempt ("2026-12-13T10:00:00.000Z", "/dev/hidraw3", identity (versionBefore), kImage, startedAt)
        , start (startedAt)
    {
        // The handler captures this, so a copy of a Recorded would still push into the original's
        // entries.
        attempt.onEnded = [this] (const HistoryEntry& e) { entries.push_back (e); };
    }

    // Model, boot version, board version and app version, in that order;
    // EntryNamesThePedalTheImageAndTheTime reads each one back from the entry.
    static DeviceIdentity identity (const char* version = "V1.0.0")
    {
        return { "VMOD01", "B1", "R2", version };
    }

    void apply (const Event& e)
    {
        // Turns the event's offset into the absolute time point the attempt is given. The attempt
        // never reads the clock itself, so the durations it works out come only from these values.
        const auto at = start + std::chrono::milliseconds (e.atMs);
        switch (e.kind)
        {
            case 'p':
                attempt.progress (e.fraction, at);
                break;
            case 'e':
                attempt.endAcknowledged (at);
                break;
            case 'u':
                attempt.frameUnacknowledged (at);
                break;
            case 'r':
                attempt.startRefused (at);
                break;
            case 'm':
                // These two paths reappear in the expected reason of the look-alikes case.
                attempt.pedalAmbiguous ("/dev/hidraw4, /dev/hidraw5", at);
                break;
            case 'l':
                attempt.pedalLost (at);
                break;
            case 'a':
                attempt.pedalAnswered (e.version, at);
                break;
            case 's':
                attempt.pedalStayed (at);
                break;
            case 'w':
                attempt.restartWaitOver (at);
                break;
            case 'n':
                attempt.pedalNotBack (at);
                break;
            case 'x':
                // The reason passed here is what the two window_closed cases look for.
                attempt.stop (Outcome::windowClosed, "the window was closed during the update", at);
                break;
            default:
                // FAIL only returns from apply, so the remaining events and checks of the case
                // still run.
                FAIL() << "unknown event " << e.kind;
        }
    }

    UpdateAttempt attempt;
    Clock::time_point start;
    std::vector<HistoryEntry> entries;
};

// The progress the link reports counts acknowledged bytes.
constexpr std::int64_t kHalfAcknowledged = kImageSize / 2;
// Used where the whole image was acknowledged but no end acknowledgement came.
constexpr std::int64_t kEndAcknowledged = kImageSize;
constexpr std::int64_t kLastChunk = 21; // a short last chunk, as the real image has
// 49000 - 21 = 48979, the first byte of the last frame in the "last chunk" cases.
constexpr std::int64_t kAllButTheLastChunk = kImageSize - kLastChunk;
// About 0.99957. The cases expect exactly 48979 bytes back, so the attempt has to recover the
// whole byte count from this fraction without losing a byte to rounding.
constexpr double kAllButTheLastChunkAcknowledged =
    static_cast<double> (kAllButTheLastChunk) / static_cast<double> (kImageSize);
} // namespace

TEST (UpdateAttempt, DecidesOneOutcomeFromTheEvents)
{
    // The counts are used as millisecond offsets. Pairs such as 200 + wait - 1 and 200 + wait sit
    // one millisecond either side of the limit, and the first must still be waiting.
    const int wait = static_cast<int> (UpdateRules::kRestartWait.count());
    const int notice = static_cast<int> (UpdateRules::kRestartNotice.count());
    // Times only ever increase within a case. Several cases end on an event that must change
    // nothing, such as a late 'e' after 'x', or 'n' for a pedal that never went away.
    const Case cases[] = {
        { "a frame unacknowledged half-way",
          { { 'p', 100, 0.5 }, { 'u', 1100 } },
          Phase::ended,
          "failed",
          kHalfAcknowledged,
          "did not acknowledge the frame carrying image bytes 24500 to 24549" },
        // The last chunk went out but its acknowledgement never came: the image is not whole, so
        // no restart can explain the stop.
        { "the last chunk unacknowledged",
          { { 'p', 100, kAllButTheLastChunkAcknowledged }, { 'u', 1100 } },
          Phase::ended,
          "failed",
          kAllButTheLastChunk,
          "did not acknowledge the frame carrying image bytes 48979 to 49000" },
        { "lost at the last chunk",
          { { 'p', 100, kAllButTheLastChunkAcknowledged }, { 'l', 200 } },
          Phase::ended,
          "link_lost",
          kAllButTheLastChunk,
          "the pedal went away" },
        { "the pedal lost half-way",
          { { 'p', 100, 0.5 }, { 'l', 200 } },
          Phase::ended,
          "link_lost",
          kHalfAcknowledged,
          "the pedal went away" },
        { "end acknowledged: the pedal's restart is awaited",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'w', 200 + notice - 1 } },
          Phase::awaitingRestart,
          "",
          0,
          "" },
        { "end acknowledged, the pedal stays: finished, not confirmed",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'w', 200 + notice } },
          Phase::ended,
          "finished",
          kImageSize,
          "not confirmed: the pedal did not restart" },
        { "end acknowledged, the pedal restarts: awaited",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'l', 220 }, { 'w', 200 + wait - 1 } },
          Phase::awaitingRestart,
          "",
          0,
          "" },
        { "end acknowledged, back with the image: confirmed",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'l', 220 }, { 'a', 2200, 0, "V1.1.0" } },
          Phase::ended,
          "finished",
          kImageSize,
          "",
          true },
        { "end acknowledged, back with the old version: failed",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'l', 220 }, { 'a', 1700, 0, "V1.0.0" } },
          Phase::ended,
          "failed",
          kImageSize,
          "version not updated: the whole image was sent and the pedal restarted, but it reports V1.0.0, not "
          "the V1.1.0 written" },
        { "end acknowledged, not back in time: finished, not confirmed",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'l', 220 }, { 'w', 200 + wait } },
          Phase::ended,
          "finished",
          kImageSize,
          "not confirmed: the pedal did not come back within 10 s" },
        { "end acknowledged, look-alikes back: finished, not confirmed",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'l', 220 }, { 'm', 2200 } },
          Phase::ended,
          "finished",
          kImageSize,
          "could not be told apart from another device (/dev/hidraw4, /dev/hidraw5)" },
        { "look-alikes before the pedal went away change nothing",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'm', 300 } },
          Phase::awaitingRestart,
          "",
          0,
          "" },
        { "a reinstall back with its version: finished, not confirmed",
          { { 'p', 100, 1.0 }, { 'e', 200 }, { 'l', 220 }, { 'a', 2200, 0, "V1.1.0" } },
          Phase::ended,
          "finished",
          kImageSize,
          "so its version cannot confirm the reinstall",
          false,
          "V1.1.0" },
        { "a reinstall with its end unacknowledged, back with its version: failed",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'l', 1200 }, { 'a', 2700, 0, "V1.1.0" } },
          Phase::ended,
          "failed",
          kEndAcknowledged,
          "did not acknowledge the frame carrying image bytes",
          false,
          "V1.1.0" },
        { "the start refused by the pedal's unclean answers",
          { { 'r', 50 } },
          Phase::ended,
          "failed",
          0,
          "the update did not start: the pedal had not answered cleanly" },
        { "end acknowledgement swallowed: waiting",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'l', 1200 }, { 'w', 1100 + wait - 1 } },
          Phase::awaitingRestart,
          "",
          0,
          "" },
        { "end acknowledgement swallowed, back with the image",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'l', 1200 }, { 'a', 2700, 0, "V1.1.0" } },
          Phase::ended,
          "finished",
          kImageSize,
          "",
          true },
        { "lost at the end, back with the old version",
          { { 'p', 100, 1.0 }, { 'l', 150 }, { 'a', 1650, 0, "V1.0.0" } },
          Phase::ended,
          "failed",
          kEndAcknowledged,
          "version not updated: the whole image was sent and the pedal restarted, but it reports V1.0.0" },
        { "lost at the end, not back in time",
          { { 'p', 100, 1.0 }, { 'l', 150 }, { 'w', 150 + wait } },
          Phase::ended,
          "link_lost",
          kEndAcknowledged,
          "did not come back within 10 s" },
        { "end unacknowledged, an answer over the same link is no restart",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'a', 1200, 0, "V1.1.0" } },
          Phase::awaitingRestart,
          "",
          0,
          "" },
        { "end unacknowledged, the pedal stays past the notice",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'w', 1100 + notice - 1 }, { 'w', 1100 + notice } },
          Phase::ended,
          "failed",
          kEndAcknowledged,
          "did not acknowledge the frame carrying image bytes" },
        { "gone at the end, watched for in vain",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'l', 1200 }, { 'n', 1300 } },
          Phase::ended,
          "link_lost",
          kEndAcknowledged,
          "did not come back within 10 s" },
        { "a pedal that stayed is no pedal not back",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 'n', 1300 } },
          Phase::awaitingRestart,
          "",
          0,
          "" },
        { "end unacknowledged, the pedal seen to stay",
          { { 'p', 100, 1.0 }, { 'u', 1100 }, { 's', 1200 } },
          Phase::ended,
          "failed",
          kEndAcknowledged,
          "did not acknowledge" },
        { "closed, then Finished comes too late",
          { { 'p', 100, 0.5 }, { 'x', 200 }, { 'e', 300 }, { 'u', 400 } },
          Phase::ended,
          "window_closed",
          kHalfAcknowledged,
          "the window was closed" },
        { "closed while a restart is awaited",
          { { 'p', 100, 1.0 }, { 'l', 150 }, { 'x', 300 } },
          Phase::ended,
          "window_closed",
          kEndAcknowledged,
          "the window was closed" },
    };
    // Each case builds its own attempt, so no state carries from one row to the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clock::now is only an anchor; every event time is taken relative to it.
        Recorded r (Clock::now(), c.before);
        for (const Event& e : c.events)
            r.apply (e);
        EXPECT_EQ (r.attempt.phase(), c.phase);
        // An attempt still waiting for the restart must not have handed on an entry yet.
        if (c.phase != Phase::ended)
        {
            EXPECT_TRUE (r.entries.empty());
            continue;
        }
        // A failure here is fatal to the whole test, ending all later cases, because front() below
        // needs an entry.
        ASSERT_EQ (r.entries.size(), 1u) << "the entry must be handed on exactly once";
        const HistoryEntry& e = r.entries.front();
        EXPECT_STREQ (outcomeName (e.outcome), c.outcome);
        EXPECT_EQ (e.bytesAcknowledged, c.bytesAcknowledged);
        // An empty reasonHas means the reason must be empty; otherwise any reason that contains
        // the text passes.
        if (std::string (c.reasonHas).empty())
            EXPECT_EQ (e.reason, "");
        else
            EXPECT_NE (e.reason.find (c.reasonHas), std::string::npos) << e.reason;
        // The entry handed to onEnded and the one the attempt keeps must serialize to the same
        // history line.
        EXPECT_EQ (historyLine (e), historyLine (r.attempt.entry()));
        EXPECT_EQ (e.versionConfirmed, c.confirmed);
        // The version after is recorded only when the pedal came back. In every other case it must
        // stay empty, even if an answer arrived, such as the 'a' over the same link that is no
        // restart.
        if (r.attempt.pedalCameBack())
            EXPECT_EQ (e.appVersionAfter, r.attempt.versionAfter());
        else
            EXPECT_EQ (e.appVersionAfter, "");
    }
}

TEST (UpdateAttempt, EntryNamesThePedalTheImageAndTheTime)
{
    const auto start = Clock::now();
    Recorded r (start);
    // A quarter acknowledged is 12250 bytes, checked below as kImageSize / 4.
    r.attempt.progress (0.25, start + std::chrono::milliseconds (500));
    // Losing the pedal mid-transfer ends the attempt at once. The start is at 0 and this event at
    // 2500 ms, so the duration must be 2.5 s.
    r.attempt.pedalLost (start + std::chrono::milliseconds (2500));
    ASSERT_EQ (r.entries.size(), 1u);
    const HistoryEntry& e = r.entries.front();
    EXPECT_EQ (e.time, "2026-12-13T10:00:00.000Z");
    EXPECT_EQ (e.device, "/dev/hidraw3");
    EXPECT_EQ (e.model, "VMOD01");
    EXPECT_EQ (e.bootVersionBefore, "B1");
    EXPECT_EQ (e.boardVersionBefore, "R2");
    EXPECT_EQ (e.appVersionBefore, "V1.0.0");
    EXPECT_EQ (e.imageVersion, "V1.1.0");
    EXPECT_EQ (e.imageSha256, "ab12");
    EXPECT_EQ (e.imageSize, kImageSize);
    // The sent count runs one chunk ahead of the acknowledged count: 12250 plus the chunk still in
    // flight.
    EXPECT_EQ (e.bytesSent, kImageSize / 4 + desktop_chunk_size) << "acknowledged, and the chunk in flight";
    EXPECT_EQ (e.bytesAcknowledged, kImageSize / 4);
    EXPECT_DOUBLE_EQ (e.durationSeconds, 2.5);
}

TEST (UpdateAttempt, RefusalHasTheAttemptsKeys)
{
    const DeviceIdentity identity = Recorded::identity();
    // A refusal builds its entry without any attempt or events, so both byte counts must be 0.
    const HistoryEntry refused = UpdateAttempt::refused (
        "2026-12-13T10:00:00.000Z", "/dev/hidraw3", &identity, kImage, Outcome::declined, "Not updated.");
    // With no identity and an empty device, the history line must carry null for the device and
    // model rather than empty strings. The image facts are still written.
    const HistoryEntry noPedal =
        UpdateAttempt::refused ("2026-12-13T10:00:00.000Z", "", nullptr, kImage, Outcome::noUpdatablePedal,
                                "No pedal found: plug the pedal in.");
    const std::string line = historyLine (refused);
    // Substring checks only, so the key order and the other fields of the line are left free.
    for (const char* key :
         { "\"outcome\":\"declined\"", "\"reason\":\"Not updated.\"", "\"model\":\"VMOD01\"",
           "\"image_sha256\":\"ab12\"", "\"bytes_sent\":0", "\"bytes_acknowledged\":0" })
        EXPECT_NE (line.find (key), std::string::npos) << key << " in " << line;
    const std::string bare = historyLine (noPedal);
    // A refusal never has a pedal that came back, so app_version_after is null and
    // version_confirmed is false.
    for (const char* key : { "\"device\":null", "\"model\":null", "\"image_version\":\"V1.1.0\"",
                             "\"outcome\":\"no_updatable_pedal\"", "\"app_version_after\":null",
                             "\"version_confirmed\":false" })
        EXPECT_NE (bare.find (key), std::string::npos) << key << " in " << bare;
}
