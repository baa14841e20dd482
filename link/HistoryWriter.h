#pragma once

// Appends history entries on a thread of its own, in the order given, so that the caller never
// waits for the file: a write syncs to disk and may wait up to a quarter of a second for another
// writer's lock, which on the window's message thread would freeze the window. A write that fails
// is tried again a few times, so a lock held elsewhere for a moment loses no entry. GUI-free.

#include "UpdateHistory.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class HistoryWriter
{
public:
    HistoryWriter() = default;
    // Writes every entry still queued, then ends the thread.
    ~HistoryWriter();
    HistoryWriter (const HistoryWriter&) = delete;
    HistoryWriter& operator= (const HistoryWriter&) = delete;

    // Queues the entry for the history at path and returns at once. An empty path: nowhere.
    void append (std::string path, HistoryEntry entry);
    // Waits until every entry queued so far was written (or failed to be).
    void flush();

private:
    struct Job
    {
        std::string path;
        HistoryEntry entry;
    };
    void run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs; // guarded by mutex
    bool writing = false; // guarded by mutex: a job is being written
    bool ending = false;  // guarded by mutex
    std::thread thread;   // started with the first entry; the owner's thread only
};
