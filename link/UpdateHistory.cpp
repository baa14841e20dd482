#include "UpdateHistory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr const char* kFolderName = "vardle-modulation-updater";
constexpr const char* kFileName = "history.jsonl";

// The pedal's fields are raw bytes, one character each: bytes above 0x7F are written as the code
// points they stand for, so every line stays valid JSON whatever the pedal sent.
std::string quoted (const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char> (c);
        }
        else if (c < 0x20 || c >= 0x7F)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            out += escaped;
        }
        else
        {
            out += static_cast<char> (c);
        }
    }
    return out + "\"";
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

bool appendToOpenFile (int fd, const std::string& line, int kept)
{
    std::string text;
    if (!readAll (fd, text))
        return false;
    if (!text.empty() && text.back() != '\n')
        text += '\n'; // a line cut short by an earlier failure stays on a line of its own
    const std::string result = newestLines (text + line + "\n", kept);
    if (::ftruncate (fd, 0) != 0 || ::lseek (fd, 0, SEEK_SET) != 0)
        return false;
    return writeAll (fd, result);
}
} // namespace

std::string defaultHistoryPath()
{
    std::string folder;
    if (const char* state = std::getenv ("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        folder = state;
    else if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        folder = std::string (home) + "/.local/state";
    else
        return {};
    return folder + "/" + kFolderName + "/" + kFileName;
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
           ",\"image_version\":" + quoted (e.imageVersion) + ",\"image_sha256\":" + quoted (e.imageSha256) +
           ",\"outcome\":" + quoted (e.outcome) + "," + numbers + ",\"reason\":" + orNull (e.reason) + "}";
}

bool appendHistory (const std::string& path, const HistoryEntry& entry, int kept)
{
    const auto slash = path.rfind ('/');
    if (path.empty() || slash == std::string::npos || kept < 1)
        return false;
    if (slash > 0 && !makeFolders (path.substr (0, slash)))
        return false;

    // O_NOFOLLOW: a symbolic link planted at the path is refused, never written through.
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    bool written = false;
    // Only a regular file of this user: a FIFO would block, a device would take anything.
    if (::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid())
    {
        // The window and the command line may end an update at the same moment.
        if (::flock (fd, LOCK_EX) == 0)
        {
            written = appendToOpenFile (fd, historyLine (entry), kept);
            ::flock (fd, LOCK_UN);
        }
    }
    ::close (fd);
    return written;
}
