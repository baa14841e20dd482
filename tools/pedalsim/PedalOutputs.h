#pragma once

// Writes the pedal's output files (state file, received image) on a thread of their own.
// Replacing a file by rename makes ext4 flush its data first, which takes about half a
// millisecond: on the caller's thread that would stretch every report the updater writes.
// Internal to libpedalsim.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace pedalsim
{
class OutputWriter
{
public:
    // Queues the file's new content; a newer content for the same path replaces one not yet
    // written. Any thread.
    void submit (const std::string& path, std::string content);
    // Writes everything queued so far before it returns. Any thread.
    void flush();

private:
    void run();
    void writeBatch (std::map<std::string, std::string>& batch);

    std::mutex queueMutex;
    std::condition_variable queued;
    std::map<std::string, std::string> pending; // guarded by queueMutex
    bool started = false;                       // guarded by queueMutex
    // Held while files are written, so flush() never returns while a batch is half done.
    std::mutex fileMutex;
    std::thread worker;
};

// Replaces the file as a whole: readers polling it never see half of one.
void writeFileAtomically (const std::string& path, const void* data, size_t size);
} // namespace pedalsim
