#pragma once

// Who holds a lock on a file: read from the kernel's table of file locks (/proc/locks), so
// a program can say which other program keeps the pedal lock. GUI-free; reads nothing but /proc.

#include <istream>
#include <optional>
#include <string>

#include <sys/types.h>

struct LockHolder
{
    int pid = 0;         // 0 when the kernel does not say (a holder in another PID namespace)
    std::string program; // its command name (/proc/PID/comm), empty when unknown
};

// The holder of a granted lock on the file at path (not one merely waiting for it), or nothing
// when no process holds one or the file does not exist. procRoot is "/proc" but for tests.
std::optional<LockHolder> findLockHolder (const std::string& path, const std::string& procRoot = "/proc");

// The process id of the first granted lock on (device, inode) in a /proc/locks listing; nothing
// when none is listed. A holder whose pid the kernel cannot show is listed with 0 or -1: 0.
std::optional<int> lockHolderPid (std::istream& procLocks, dev_t device, ino_t inode);
