#include "UpdateHistory.h"

#include "SameFile.h"
#include "UserFolders.h"

#include "PrintableText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
constexpr const char* kFolderName = "vardle-modulation-updater";
constexpr const char* kFileName = "history.jsonl";

// Every field is UTF-8 text (the pedal's bytes decoded once, by pedalText); a stray byte that is no
// UTF-8 is written as the character it stands for, so every line stays valid JSON.
std::string quoted (const std::string& text)
{
    return "\"" + jsonEscaped (text) + "\"";
}

std::string orNull (const std::string& text)
{
    return text.empty() ? "null" : quoted (text);
}

bool makeFolders (const std::string& folder)
{
    for (std::size_t slash = folder.find ('/', 1);; slash = folder.find ('/', slash + 1))
    {
        const std::string part = folder.substr (0, slash);
        if (::mkdir (part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool readAll (int fd, std::string& text)
{
    char buffer[16384];
    for (;;)
    {
        const ssize_t n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append (buffer, static_cast<std::size_t> (n));
    }
}

bool writeAll (int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write (fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t> (n);
    }
    return true;
}

// The text with only its newest `kept` lines, each ending in a line feed.
std::string newestLines (const std::string& text, int kept)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();)
    {
        starts.push_back (at);
        const auto end = text.find ('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    if (starts.size() <= static_cast<std::size_t> (kept))
        return text;
    return text.substr (starts[starts.size() - static_cast<std::size_t> (kept)]);
}

// Another process (the window and the command line may end an update at the same moment) holds
// the lock only while it writes; waiting longer than this would freeze the caller's view.
constexpr auto kLockWait = std::chrono::milliseconds (250);
constexpr auto kLockRetryPause = std::chrono::milliseconds (5);

bool lockWithin (int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (kLockRetryPause);
    }
}

// Only a regular file of this user: a FIFO would block, a device would take anything.
bool isOwnRegularFile (int fd)
{
    struct stat st
    {
    };
    return ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid();
}

// Opens the history and locks it. A writer that held the lock meanwhile may have renamed a new
// file into place: the lock must be on the file the path names, so that is checked and retried.
int openLocked (const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;)
    {
        // O_NOFOLLOW: a symbolic link planted at the path is refused, never written through.
        const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0)
            return -1;
        if (!isOwnRegularFile (fd) || !lockWithin (fd, deadline))
        {
            ::close (fd);
            return -1;
        }
        if (pathNamesFile (path, fd))
            return fd;
        ::close (fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
    }
}

// Writes the text to a new file beside the history, syncs it and renames it into place: a crash,
// a kill, a power cut or a full disk leaves either the old history or the new one, whole.
bool replaceWhole (const std::string& path, const std::string& text)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp (temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    const bool written = writeAll (fd, text) && ::fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;
    if (written && closed && ::rename (temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink (temporary.c_str());
    return false;
}

bool appendToLockedFile (const std::string& path, int fd, const std::string& line, int kept)
{
    std::string text;
    if (!readAll (fd, text))
        return false;
    if (!text.empty() && text.back() != '\n')
        text += '\n'; // a line cut short by an earlier failure stays on a line of its own
    return replaceWhole (path, newestLines (text + line + "\n", kept));
}
} // namespace

std::string defaultHistoryPath()
{
    const std::string folder = xdgUserFolder ("XDG_STATE_HOME", ".local/state");
    if (folder.empty())
        return {};
    return folder + "/" + kFolderName + "/" + kFileName;
}

const char* outcomeName (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::finished:
            return "finished";
        case Outcome::failed:
            return "failed";
        case Outcome::linkLost:
            return "link_lost";
        case Outcome::windowClosed:
            return "window_closed";
        case Outcome::interrupted:
            return "interrupted";
        case Outcome::noUpdatablePedal:
            return "no_updatable_pedal";
        case Outcome::pedalInUse:
            return "pedal_in_use";
        case Outcome::severalPedals:
            return "several_pedals";
        case Outcome::declined:
            return "declined";
        case Outcome::refused:
            return "refused";
    }
    return "interrupted";
}

std::string historyLine (const HistoryEntry& e)
{
    char numbers[160];
    std::snprintf (numbers, sizeof (numbers),
                   "\"image_size\":%lld,\"bytes_sent\":%lld,\"bytes_acknowledged\":%lld,\"duration_s\":%.3f",
                   static_cast<long long> (e.imageSize), static_cast<long long> (e.bytesSent),
                   static_cast<long long> (e.bytesAcknowledged), e.durationSeconds);
    return "{\"time\":" + quoted (e.time) + ",\"device\":" + orNull (e.device) +
           ",\"model\":" + orNull (e.model) + ",\"boot_version_before\":" + orNull (e.bootVersionBefore) +
           ",\"board_version_before\":" + orNull (e.boardVersionBefore) +
           ",\"app_version_before\":" + orNull (e.appVersionBefore) +
           ",\"app_version_after\":" + orNull (e.appVersionAfter) +
           ",\"version_confirmed\":" + (e.versionConfirmed ? "true" : "false") +
           ",\"image_version\":" + quoted (e.imageVersion) + ",\"image_sha256\":" + quoted (e.imageSha256) +
           ",\"outcome\":" + quoted (outcomeName (e.outcome)) + "," + numbers +
           ",\"reason\":" + orNull (e.reason) + "}";
}

bool appendHistory (const std::string& path, const HistoryEntry& entry, int kept)
{
    const auto slash = path.rfind ('/');
    if (path.empty() || slash == std::string::npos || kept < 1)
        return false;
    if (slash > 0 && !makeFolders (path.substr (0, slash)))
        return false;

    const int fd = openLocked (path);
    if (fd < 0)
        return false;
    const bool written = appendToLockedFile (path, fd, historyLine (entry), kept);
    ::close (fd); // ends the lock, after the new file is in place
    return written;
}
