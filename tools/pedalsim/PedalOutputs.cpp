#include "PedalOutputs.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pedalsim
{
namespace
{
// Replacing a file costs about 0.3 ms of CPU on ext4, and the updater changes the state
// 127 times a second during a transfer: the state file is rewritten at most every 50 ms (the
// latest content wins), which keeps its cost near 0.5 % of a core. flush() does not wait.
constexpr auto kMinRewriteInterval = std::chrono::milliseconds (50);
} // namespace

void writeFileAtomically (const std::string& path, const void* data, size_t size)
{
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen (temporary.c_str(), "wb");
    if (file == nullptr)
        return;
    const bool written = size == 0 || std::fwrite (data, 1, size, file) == size;
    if (std::fclose (file) == 0 && written)
        std::rename (temporary.c_str(), path.c_str());
    else
        std::remove (temporary.c_str());
}

void OutputWriter::submit (const std::string& path, std::string content)
{
    std::lock_guard<std::mutex> lock (queueMutex);
    pending[path] = std::move (content);
    if (!started)
    {
        started = true;
        // Never joined: the writer lives as long as the process.
        worker = std::thread (
            [this]
            {
                // Named, so that measurements of the updater can tell the simulator's cost apart.
                pthread_setname_np (pthread_self(), "pedalsim-out");
                run();
            });
    }
    queued.notify_one();
}

void OutputWriter::flush()
{
    std::lock_guard<std::mutex> files (fileMutex);
    std::map<std::string, std::string> batch;
    {
        std::lock_guard<std::mutex> lock (queueMutex);
        batch.swap (pending);
    }
    writeBatch (batch);
}

void OutputWriter::run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock (queueMutex);
            queued.wait (lock, [this] { return !pending.empty(); });
        }
        {
            // The batch is taken only under fileMutex, so a flush() that finds nothing queued
            // knows that nothing is being written either.
            std::lock_guard<std::mutex> files (fileMutex);
            std::map<std::string, std::string> batch;
            {
                std::lock_guard<std::mutex> lock (queueMutex);
                batch.swap (pending);
            }
            writeBatch (batch);
        }
        std::this_thread::sleep_for (kMinRewriteInterval);
    }
}

void OutputWriter::writeBatch (std::map<std::string, std::string>& batch)
{
    for (const auto& [path, content] : batch)
        writeFileAtomically (path, content.data(), content.size());
}
} // namespace pedalsim
