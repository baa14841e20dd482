/*
 * Runs a thread that polls duplicated copies of the armed descriptors together with a nonblocking
 * eventfd. arm(), on the owner's thread, compares the new set and the files it names with the last
 * one, duplicates only when something differs, and hands the copies over under the lock. It then
 * writes to the eventfd to interrupt the poll. The thread swaps in pending copies, closing its old
 * ones, polls, and runs `ready` only while still armed with nothing pending. The destructor sets
 * `exiting`, wakes the thread and joins it.
 */
#include "DescriptorWatch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atspi
{

DescriptorWatch::DescriptorWatch (std::function<void()> readyToRun)
    : ready (std::move (readyToRun))
{
    // If this fails no thread starts, `running` stays false and signal() does nothing.
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return;
    running = true;
    thread = std::thread ([this] { run(); });
}

DescriptorWatch::~DescriptorWatch()
{
    {
        const std::scoped_lock guard (lock);
        exiting = true;
    }
    // Not joinable when the eventfd could not be made.
    if (thread.joinable())
    {
        signal();
        thread.join();
    }
    // Any set armed after the thread's last take is closed here, once the thread has stopped.
    closeAll (pendingCopies);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void DescriptorWatch::arm (const Descriptors& descriptors)
{
    std::vector<pollfd> copies;
    // The same numbers may name other files by now: a connection closed and another opened.
    const std::vector<FileIdentity> files = identitiesOf (descriptors);
    // Same numbers but a different inode behind one of them (say fd 7 now a new socket) counts as
    // changed and is duplicated again.
    const bool changed = descriptors != armedSet || files != armedFiles;
    if (changed)
    {
        // A descriptor whose duplicate fails is left out of the set handed over.
        for (const auto& [fd, events] : descriptors)
            if (const int copy = ::fcntl (fd, F_DUPFD_CLOEXEC, 0); copy >= 0)
                copies.push_back ({ copy, events, 0 });
        armedSet = descriptors;
        armedFiles = files;
    }
    {
        const std::scoped_lock guard (lock);
        if (changed)
        {
            // A set the thread never took is this thread's to close.
            closeAll (pendingCopies);
            pendingCopies = std::move (copies);
            pending = true;
        }
        // Set even when nothing changed, so arming again after `ready` reuses the thread's copies.
        armed = true;
    }
    signal();
}

std::vector<DescriptorWatch::FileIdentity> DescriptorWatch::identitiesOf (const Descriptors& descriptors)
{
    std::vector<FileIdentity> files;
    for (const auto& descriptor : descriptors)
    {
        struct stat status = {};
        if (::fstat (descriptor.first, &status) == 0)
            files.push_back ({ status.st_dev, status.st_ino });
        else
            files.push_back ({});
    }
    return files;
}

void DescriptorWatch::run()
{
    ::pthread_setname_np (::pthread_self(), "fd-watch");
    std::vector<pollfd> copies; // this thread's: only it polls and closes them
    std::vector<pollfd> polled;
    for (;;)
    {
        {
            const std::scoped_lock guard (lock);
            if (exiting)
                break;
            if (pending)
            {
                closeAll (copies);
                copies = std::move (pendingCopies);
                pendingCopies.clear();
                pending = false;
            }
            polled.clear();
            if (armed)
                polled = copies;
        }
        // The eventfd always goes last, so polled.back() is it; when not armed it is the only
        // entry polled.
        polled.push_back ({ wakeFd, POLLIN, 0 });
        if (::poll (polled.data(), polled.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            // Nothing can be watched any more: the owner is told once and looks on its own.
            running = false;
            ready();
            break;
        }
        if (polled.back().revents != 0)
        {
            std::uint64_t count = 0;
            // Reading resets the eventfd's counter, so the next poll blocks again.
            [[maybe_unused]] const auto drained = ::read (wakeFd, &count, sizeof count);
        }
        // Only the eventfd woke us: loop to pick up the new state.
        if (std::none_of (polled.begin(), polled.end() - 1, [] (const pollfd& p) { return p.revents != 0; }))
            continue;
        {
            const std::scoped_lock guard (lock);
            // A set armed since the poll began is polled afresh rather than told about.
            if (!armed || pending)
                continue;
            // Cleared before `ready` runs, so it runs at most once until the next arm().
            armed = false;
        }
        ready();
    }
    // On exit the thread closes the copies it holds.
    closeAll (copies);
}

void DescriptorWatch::signal() const
{
    if (wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof one);
}

void DescriptorWatch::closeAll (std::vector<pollfd>& copies)
{
    for (const auto& copy : copies)
        ::close (copy.fd);
    copies.clear();
}

} // namespace atspi
