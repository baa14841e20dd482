#include "DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
constexpr mode_t kLockFileMode = 0666; // every user of the machine shares the one lock

// O_NOFOLLOW: the folder is world-writable, so a planted symbolic link must not redirect the
// open to another file. A file created earlier by another user may refuse read-write (the
// creation mode is masked by that user's umask, or fs.protected_regular refuses O_CREAT on it);
// flock works on a read-only descriptor too, so a second user can still lock it.
int openLockFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
    if (fd >= 0)
        return fd;
    return ::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}
} // namespace

std::unique_ptr<DeviceLock> takeDeviceLock (const std::string& path)
{
    auto lock = std::make_unique<DeviceLock>();
    lock->path = path;
    lock->fd = openLockFile (path);
    if (lock->fd < 0)
        return nullptr;

    if (::flock (lock->fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (lock->fd);
        return nullptr;
    }
    return lock;
}

void releaseDeviceLock (std::unique_ptr<DeviceLock>& lock)
{
    if (lock == nullptr)
        return;
    if (lock->fd >= 0)
    {
        ::flock (lock->fd, LOCK_UN);
        ::close (lock->fd);
        lock->fd = -1;
    }
    lock.reset();
}
