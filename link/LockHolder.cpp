#include "LockHolder.h"

#include "PrintableText.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{
// A line reads "1: FLOCK  ADVISORY  WRITE 4711 00:1f:123456 0 EOF"; a process waiting for the
// lock is listed below the holder as "1: -> FLOCK ...".
struct LockLine
{
    bool waiting = false;
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    bool valid = false;
};

LockLine parseLockLine (const std::string& line)
{
    LockLine parsed;
    std::istringstream words (line);
    std::string id, kind, mode, access, file;
    words >> id >> kind;
    if (kind == "->")
    {
        parsed.waiting = true;
        words >> kind;
    }
    words >> mode >> access >> parsed.pid >> file;
    if (!words)
        return parsed;
    parsed.valid = std::sscanf (file.c_str(), "%x:%x:%llu", &parsed.major, &parsed.minor, &parsed.inode) == 3;
    return parsed;
}

std::string commandName (int pid, const std::string& procRoot)
{
    std::ifstream comm (procRoot + "/" + std::to_string (pid) + "/comm");
    std::string name;
    std::getline (comm, name);
    return printableName (name); // any program may name itself with terminal escapes
}
} // namespace

std::optional<int> lockHolderPid (std::istream& procLocks, dev_t device, ino_t inode)
{
    std::string line;
    while (std::getline (procLocks, line))
    {
        const LockLine lock = parseLockLine (line);
        if (!lock.valid || lock.waiting)
            continue;
        if (lock.major == major (device) && lock.minor == minor (device) && lock.inode == inode)
            return lock.pid > 0 ? static_cast<int> (lock.pid) : 0;
    }
    return std::nullopt;
}

std::optional<LockHolder> findLockHolder (const std::string& path, const std::string& procRoot)
{
    // lstat: the lock file is never followed through a symbolic link, so neither is its holder.
    struct stat st
    {
    };
    if (::lstat (path.c_str(), &st) != 0)
        return std::nullopt;

    std::ifstream procLocks (procRoot + "/locks");
    const auto pid = lockHolderPid (procLocks, st.st_dev, st.st_ino);
    if (!pid)
        return std::nullopt;

    LockHolder holder;
    holder.pid = *pid;
    if (holder.pid > 0)
        holder.program = commandName (holder.pid, procRoot);
    return holder;
}
