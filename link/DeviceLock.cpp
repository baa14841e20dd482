#include "DeviceLock.h"

#include "SameFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr mode_t kLockFileMode = 0666; // every user of the machine shares the one lock

// O_NOFOLLOW: the folder is world-writable, so a planted symbolic link must not redirect the
// open to another file. O_NONBLOCK: a FIFO planted at the path would otherwise block the open
// until someone writes to it. A file created earlier by another user may refuse read-write
// (the creation mode is masked by that user's umask, or fs.protected_regular refuses O_CREAT
// on it); flock works on a read-only descriptor too, so a second user can still lock it.
int openLockFile (const std::string& path)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | flags, kLockFileMode);
    if (fd >= 0)
        return fd;
    return ::open (path.c_str(), O_RDONLY | flags);
}

// The creation mode is masked by the creator's umask (077 would leave 0600 and lock every other
// account out), so the owner sets it again. Another user's file is left as it is: fchmod fails.
void shareWithEveryone (int fd)
{
    struct stat st
    {
    };
    if (::fstat (fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kLockFileMode)
        ::fchmod (fd, kLockFileMode);
}

bool isRegularFile (int fd)
{
    struct stat st
    {
    };
    return ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode);
}

std::unique_ptr<DeviceLock> refuse (LockRefusal reason, LockRefusal* why, int fd = -1)
{
    if (fd >= 0)
        ::close (fd);
    if (why != nullptr)
        *why = reason;
    return nullptr;
}
} // namespace

std::unique_ptr<DeviceLock> takeDeviceLock (const std::string& path, LockRefusal* why)
{
    const int fd = openLockFile (path);
    if (fd < 0)
        return refuse (LockRefusal::cannotOpen, why);
    if (!isRegularFile (fd))
        return refuse (LockRefusal::notARegularFile, why, fd);
    shareWithEveryone (fd);
    return lockOpenedFile (fd, path, why);
}

std::unique_ptr<DeviceLock> lockOpenedFile (int fd, const std::string& path, LockRefusal* why)
{
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        return refuse (LockRefusal::held, why, fd);
    if (!pathNamesFile (path, fd))
        return refuse (LockRefusal::replaced, why, fd); // closing the descriptor drops the lock

    if (why != nullptr)
        *why = LockRefusal::none;
    auto lock = std::make_unique<DeviceLock>();
    lock->path = path;
    lock->fd = fd;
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
