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
    cannotOpen,      // the file cannot be opened at all (a symbolic link, no access)
    replaced         // the path named another file, or none, once the lock was taken: try again
};

// Opens the lock file and takes an exclusive, non-blocking lock on it. Returns the lock, or
// null, with the reason in `why` when given.
std::unique_ptr<DeviceLock> takeDeviceLock (const std::string& path, LockRefusal* why = nullptr);

// The second half of takeDeviceLock, for a file already open as fd: takes the lock and checks
// that the path still names the file locked. Takes fd over: it is closed when refused.
std::unique_ptr<DeviceLock> lockOpenedFile (int fd, const std::string& path, LockRefusal* why = nullptr);

// Unlocks and closes the file, and empties the holder. Does nothing to an empty holder.
void releaseDeviceLock (std::unique_ptr<DeviceLock>& lock);
