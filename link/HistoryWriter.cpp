#include "HistoryWriter.h"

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
        appendHistory (job.path, job.entry);
        lock.lock();
        writing = false;
        changed.notify_all();
    }
}
