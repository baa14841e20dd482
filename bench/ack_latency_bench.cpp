// The update's time against what the pedal's answers allow, through the real link logic, link
// thread and protocol (the updater's own code, no window) against the simulated pedal linked in,
// paced with the real 7.85 ms pause. One update per answer-time profile, side by side in one run.
// It starts no updater and uses a lock file of its own, so it needs no display and takes no
// machine-wide lock.
//
// What the answers allow: no frame can go out before the one before it was answered, nor sooner
// than one report pause after it, so the update from the start-transfer write to Finished takes
// at least the sum over its 3,215 frames (start, total length, 3,212 chunks, end) of the longer of
// the pause and that frame's answer time. The figures are start to Finished, that sum, and the
// ratio; for the 1 ms pedal the sum is the pacing floor, 3,215 x 7.85 ms.
//
// Run: build/release/bench/ack_latency_bench [PROFILE ...]
//   PROFILE: a steady answer time in ms ("12"), "vary" (8 to 16 ms, a pattern of 16 times) or
//   "erase" (1 ms, and 40 ms on one frame in 41: a flash erase every 2 KB).
//   Default: 1 12 20 30 vary erase. bench/pacing_bench.py runs it from two build trees, one
//   profile at a time, for figures side by side.

#include "DeviceLink.h"
#include "LinkState.h"
#include "LinkWakeup.h"
#include "TestLink.h"
#include "pedalsim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double reportGapMs = 7.85;
constexpr long framesToFinished = 3215; // start, total length, 3,212 chunks, end of transfer
constexpr std::size_t imageSize = 157360;
constexpr int steadyFastMs = 1; // the answer time between erase pauses
constexpr int eraseEvery = 41;  // frames: 41 chunks of 49 bytes are about 2 KB
constexpr int eraseMs = 40;
// 8 to 16 ms in an order that puts long and short answers side by side.
constexpr int varyingMs[] = { 8, 16, 11, 9, 14, 12, 8, 15, 10, 16, 9, 13, 11, 8, 14, 10 };
constexpr auto identifyWithin = std::chrono::seconds (10);
constexpr auto finishWithin = std::chrono::seconds (600);
constexpr auto finishedPoll = std::chrono::milliseconds (5);

// The pedal of a profile name; false when the name means nothing.
bool configureProfile (const std::string& name, pedalsim_config& pedal)
{
    pedalsim_config_defaults (&pedal);
    // For a closer look: the pedal's log of write times (README of tools/pedalsim).
    if (const char* log = std::getenv ("BENCH_WRITE_LOG"))
        std::snprintf (pedal.write_log, sizeof (pedal.write_log), "%s", log);
    if (name == "vary")
    {
        pedal.answer_delay_ms = varyingMs[0];
        std::copy (std::begin (varyingMs), std::end (varyingMs), pedal.delay_pattern_ms);
        pedal.delay_pattern_length = static_cast<int> (std::size (varyingMs));
        return true;
    }
    if (name == "erase")
    {
        pedal.answer_delay_ms = steadyFastMs;
        pedal.erase_every = eraseEvery;
        pedal.erase_ms = eraseMs;
        return true;
    }
    char* end = nullptr;
    const long ms = std::strtol (name.c_str(), &end, 10);
    if (end == name.c_str() || *end != '\0' || ms < 0)
        return false;
    pedal.answer_delay_ms = static_cast<int> (ms);
    return true;
}

double allowedSeconds (const pedalsim_config& pedal)
{
    double ms = 0.0;
    for (long frame = 0; frame < framesToFinished; ++frame)
        ms += std::max (reportGapMs, static_cast<double> (pedalsim_answer_ms (&pedal, frame)));
    return ms / 1000.0;
}

// Seconds from the start of the update to Finished; negative when it did not finish.
double updateSeconds (const pedalsim_config& pedal, const std::vector<uint8_t>& image,
                      const std::string& lockPath)
{
    pedalsim_reset (&pedal);

    TestLinkState state;
    state.firmwareModelText = "VMOD01";
    DeviceLink link (state, lockPath);
    link.protocol().setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    std::atomic<bool> stop{ false };
    std::thread linkThread ([&] { link.runLinkThread ([&] { return stop.load(); }, state.wakeup); });

    const auto identifyBy = Clock::now() + identifyWithin;
    while (state.deviceState.load() != DeviceState::identified && Clock::now() < identifyBy)
    {
        link.timerBody();
        std::this_thread::sleep_for (DeviceLink::kTimerBodyInterval);
    }
    double seconds = -1.0;
    if (state.deviceState.load() == DeviceState::identified &&
        link.startUpdate() == DeviceLink::Start::started)
    {
        const auto started = Clock::now();
        const auto giveUpAt = started + finishWithin;
        while (state.updateStage.load() == UpdateStage::started && Clock::now() < giveUpAt)
            std::this_thread::sleep_for (finishedPoll);
        if (state.updateStage.load() == UpdateStage::finished)
            seconds = std::chrono::duration<double> (Clock::now() - started).count();
    }
    stop = true;
    state.wakeup.notify();
    linkThread.join();
    link.closeDevice();
    return seconds;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> profiles (argv + 1, argv + argc);
    if (profiles.empty())
        profiles = { "1", "12", "20", "30", "vary", "erase" };

    std::vector<uint8_t> image (imageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t> (i * 131u + 7u);
    char dir[] = "/tmp/ack-latency-bench-XXXXXX";
    if (mkdtemp (dir) == nullptr)
        return 1;
    const std::string lockPath = std::string (dir) + "/pedal.lock";

    std::printf ("pacing floor (3,215 x 7.85 ms): %.3f s\n", framesToFinished * reportGapMs / 1000.0);
    int failures = 0;
    for (const std::string& name : profiles)
    {
        pedalsim_config pedal;
        if (!configureProfile (name, pedal))
        {
            std::printf ("profile %s: unknown\n", name.c_str());
            ++failures;
            continue;
        }
        const double s = updateSeconds (pedal, image, lockPath);
        const double allowed = allowedSeconds (pedal);
        if (s < 0)
        {
            std::printf ("profile %-6s: the update did not finish\n", name.c_str());
            ++failures;
            continue;
        }
        std::printf ("profile %-6s: start to Finished %8.3f s, the answers allow %8.3f s: %.4f x\n",
                     name.c_str(), s, allowed, s / allowed);
        std::fflush (stdout);
    }
    std::remove (lockPath.c_str());
    rmdir (dir);
    return failures == 0 ? 0 : 1;
}
