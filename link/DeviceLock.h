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

// Opens the lock file and takes an exclusive, non-blocking lock on it. Returns the lock, or
// null when the file cannot be opened or another process holds the lock.
std::unique_ptr<DeviceLock> takeDeviceLock (const std::string& path);

// Unlocks and closes the file, and empties the holder. Does nothing to an empty holder.
void releaseDeviceLock (std::unique_ptr<DeviceLock>& lock);
