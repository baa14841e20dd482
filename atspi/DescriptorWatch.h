#pragma once

// Waits on a set of file descriptors on a thread of its own and says once when one is ready.
//
// The framework's message loop polls every descriptor registered with it each time it runs,
// and an idle JUCE window runs it a few hundred times a second (its vertical-blank timer): a
// descriptor added there costs at every pass, whether or not anything ever arrives on it.
// Waited on here, a connection that is silent costs nothing.
//
// The thread polls copies of the descriptors it is given (dup), and only it closes them: the
// library that owns the originals may close or reuse them at any time, and the watch never
// polls a descriptor it does not hold.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/types.h>

namespace atspi
{

class DescriptorWatch final
{
public:
    // A descriptor and the poll(2) events asked for.
    using Descriptors = std::vector<std::pair<int, short>>;

    // `ready` runs on the watch's thread, at most once per arm(), when a descriptor of the set
    // armed is ready (or has an error or a hang-up): the owner is expected to handle it and to
    // arm again.
    explicit DescriptorWatch (std::function<void()> ready);
    // Stops the thread and closes the copies; once it returns, `ready` neither runs nor will.
    ~DescriptorWatch();

    // One owning thread: watches `descriptors` from now on, until one is ready. A set naming the
    // same files as the last one keeps its copies. An empty set watches nothing.
    void arm (const Descriptors& descriptors);

    // False when the watch could not start or its poll failed: arm() then watches nothing, and
    // the owner has to look on its own.
    bool isRunning() const noexcept { return running; }

private:
    // Which open file a descriptor names (its device and inode): a socket's is its own.
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator== (const FileIdentity& other) const
        {
            return device == other.device && inode == other.inode;
        }
    };
    static std::vector<FileIdentity> identitiesOf (const Descriptors& descriptors);

    void run();
    void signal() const;
    static void closeAll (std::vector<pollfd>& copies);

    std::function<void()> ready;
    int wakeFd = -1; // eventfd: arm() and the destructor interrupt the thread's poll
    std::atomic<bool> running{ false };
    Descriptors armedSet;                 // the owner's: what arm() was last given
    std::vector<FileIdentity> armedFiles; // the owner's: the files armedSet named then

    std::mutex lock;
    std::vector<pollfd> pendingCopies; // guarded: copies of armedSet the thread has not taken
    bool pending = false;              // guarded: pendingCopies holds a set to take
    bool armed = false;                // guarded: `ready` may run
    bool exiting = false;              // guarded

    std::thread thread;
};

} // namespace atspi
