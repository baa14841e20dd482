#include "LinkThread.h"

#include <pthread.h>

namespace
{
// How long the destructor waits, when its owner did not stop the thread first.
constexpr std::chrono::milliseconds kStopWaitOnDestruction{ 1000 };
} // namespace

LinkThread::~LinkThread()
{
    stop (kStopWaitOnDestruction, [] {});
}

void LinkThread::start (std::function<void()> loop)
{
    if (thread.joinable())
        return;
    stopAsked.store (false);
    ending = std::make_shared<Ending>();
    thread = std::thread (
        [loop = std::move (loop), ending = ending]
        {
            // Named as the link thread always was, so the system's tools can tell it apart.
            pthread_setname_np (pthread_self(), "LoopThread");
            loop();
            {
                std::lock_guard<std::mutex> guard (ending->mutex);
                ending->ended = true;
            }
            ending->condition.notify_all();
        });
}

bool LinkThread::stop (std::chrono::milliseconds timeout, const std::function<void()>& wake)
{
    stopAsked.store (true);
    if (!thread.joinable())
        return true;
    wake();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock (ending->mutex);
        ended = ending->condition.wait_for (lock, timeout, [this] { return ending->ended; });
    }
    if (ended)
        thread.join();
    else
        thread.detach(); // never cancelled: see the header
    return ended;
}

bool LinkThread::isRunning() const
{
    // A thread let go by stop() still says when it ends.
    if (ending == nullptr)
        return false;
    std::lock_guard<std::mutex> guard (ending->mutex);
    return !ending->ended;
}
