#pragma once

// The machine-wide advisory lock that keeps a second updater away from the pedal while one
// talks to it. The lock dies with the process that holds it; the file itself stays.

#include <memory>
#include <string>

constexpr const char* kDeviceLockPath = "/tmp/hid_fw_update.lock";

struct DeviceLock
{
    std::string path;
    int fd = -1; // descriptor of the open lock file; -1 when none is open
};

// Why a lock could not be taken.
enum class LockRefusal
{
    none,
    held,            // another process holds it
    notARegularFile, // a FIFO, a device or a folder sits at the path: treated as held
    cannotOpen       // the file cannot be opened at all (a symbolic link, no access)
};

// Opens the lock file and takes an exclusive, non-blocking lock on it. Returns the lock, or
// null, with the reason in `why` when given.
std::unique_ptr<DeviceLock> takeDeviceLock (const std::string& path, LockRefusal* why = nullptr);

// Unlocks and closes the file, and empties the holder. Does nothing to an empty holder.
void releaseDeviceLock (std::unique_ptr<DeviceLock>& lock);
