#include "HistoryWriter.h"

#include <chrono>

namespace
{
// A write that failed is tried again a few times: another updater may hold the history's lock
// for a moment (each try waits a quarter of a second for it). A history that cannot be written
// at all costs these tries on this thread only.
constexpr int kTries = 8;
constexpr std::chrono::milliseconds kPauseBetweenTries{ 50 };
} // namespace

HistoryWriter::~HistoryWriter()
{
    {
        std::lock_guard<std::mutex> guard (mutex);
        ending = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void HistoryWriter::append (std::string path, HistoryEntry entry)
{
    if (path.empty())
        return;
    {
        std::lock_guard<std::mutex> guard (mutex);
        jobs.push_back ({ std::move (path), std::move (entry) });
    }
    if (!thread.joinable())
        thread = std::thread ([this] { run(); });
    changed.notify_all();
}

void HistoryWriter::flush()
{
    std::unique_lock<std::mutex> lock (mutex);
    changed.wait (lock, [this] { return jobs.empty() && !writing; });
}

void HistoryWriter::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        changed.wait (lock, [this] { return !jobs.empty() || ending; });
        if (jobs.empty())
            return; // ending, with everything written
        Job job = std::move (jobs.front());
        jobs.pop_front();
        writing = true;
        lock.unlock();
        // A history that cannot be written never touches the update itself.
        for (int attempt = 0; attempt < kTries && !appendHistory (job.path, job.entry); ++attempt)
            std::this_thread::sleep_for (kPauseBetweenTries);
        lock.lock();
        writing = false;
        changed.notify_all();
    }
}
