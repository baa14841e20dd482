#pragma once

// The update history: one JSON line per update attempt, in the user's state directory, so a
// user can send support the record of what was written into the pedal and how it ended. The
// window and the command line both append to it. GUI-free; a write that fails is reported to
// the caller and never stops or changes an update.

#include <cstdint>
#include <string>

// How an update attempt ended, or why none was made; the history names it (outcomeName).
enum class Outcome
{
    finished,         // every frame acknowledged, or confirmed by the restarted pedal's version
    failed,           // a frame unacknowledged, or the restarted pedal reports another version
    linkLost,         // the pedal went away
    windowClosed,     // the window was closed during the update
    interrupted,      // Ctrl-C or SIGTERM
    noUpdatablePedal, // refused: none plugged in, another model, or not allowed to open it
    pedalInUse,       // refused: another program holds the pedal lock
    severalPedals,    // refused: more than one pedal could be updated
    declined,         // refused: the user said no
    refused           // refused for another reason (no terminal to ask on, nothing could be queued)
};

// The outcome's name in the history and in --json: finished, link_lost, no_updatable_pedal, ...
const char* outcomeName (Outcome outcome);

struct HistoryEntry
{
    std::string time;   // ISO 8601, when the attempt started
    std::string device; // the device path
    std::string model, bootVersionBefore, boardVersionBefore, appVersionBefore;
    // The application version the pedal reported after its restart (empty: unknown, written as
    // null), and whether that version confirms the image: only then is an update confirmed.
    std::string appVersionAfter;
    bool versionConfirmed = false;
    std::string imageVersion, imageSha256;
    std::int64_t imageSize = 0;
    Outcome outcome = Outcome::interrupted;
    std::int64_t bytesSent = 0;
    std::int64_t bytesAcknowledged = 0;
    double durationSeconds = 0.0;
    std::string reason; // why it failed or was refused; for a finish, why it is not confirmed
};

// The attempts kept: older lines are dropped when a new one is appended.
constexpr int kHistoryEntriesKept = 1000;

// $XDG_STATE_HOME/vardle-modulation-updater/history.jsonl, else the same under ~/.local/state;
// empty when neither is known.
std::string defaultHistoryPath();

// The entry as one JSON object on one line, without the line feed.
std::string historyLine (const HistoryEntry& entry);

// Appends the entry, keeping the newest `kept` lines. The folder is made (0700) when missing;
// the file is created 0600 and never opened through a symbolic link. The new history is written
// to a new file, synced and renamed into place, so a failure at any moment leaves the old one
// whole. Waits a bounded time (a quarter of a second) for another writer's lock. Returns false
// on any error.
bool appendHistory (const std::string& path, const HistoryEntry& entry, int kept = kHistoryEntriesKept);
