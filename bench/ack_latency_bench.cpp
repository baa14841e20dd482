// The update's time against the pedal's answer latency, through the real link logic, link thread
// and protocol (the updater's own code, no window) against the simulated pedal linked in, paced
// with the real 7.85 ms pause. One update per latency, side by side in one run. It starts no
// updater and uses a lock file of its own, so it needs no display and takes no machine-wide lock.
//
// Acknowledgements are paired with frames in time: a frame's wait ends once the pedal's measured
// latency and a 2 ms margin have passed since its write. A pedal answering within the pause must
// pay nothing (the start of the transfer to Finished stays at 3,215 x 7.85 ms); a slower one pays
// the margin per frame, shown against 3,217 x its latency.
//
// Run: build/release/bench/ack_latency_bench [LATENCY_MS ...]     (default: 1 20)

#include "DeviceLink.h"
#include "LinkState.h"
#include "LinkWakeup.h"
#include "pedalsim.h"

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
constexpr double reportGapS = 0.00785;
constexpr int reportsToFinished = 3215; // start, total length, 3,212 chunks, end of transfer
constexpr int framesWaited = 3217;      // the request before, and the post-transfer message after
constexpr std::size_t imageSize = 157360;

struct BenchLinkState final : LinkState
{
    void requestViewUpdate() override {}
    void wakeLinkThread() override { wakeup.notify(); }
    LinkWakeup wakeup;
};

// Seconds from the start of the update to Finished; negative when it did not finish.
double updateSeconds (int latencyMs, const std::vector<uint8_t>& image, const std::string& lockPath)
{
    pedalsim_config pedal{};
    pedalsim_config_defaults (&pedal);
    pedal.answer_delay_ms = latencyMs;
    pedalsim_reset (&pedal);

    BenchLinkState state;
    state.firmwareModelText = "VMOD01";
    DeviceLink link (state, lockPath);
    link.protocol().setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    std::atomic<bool> stop{ false };
    std::thread linkThread ([&] { link.runLinkThread ([&] { return stop.load(); }, state.wakeup); });

    const auto identifyBy = Clock::now() + std::chrono::seconds (10);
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
        const auto giveUpAt = started + std::chrono::seconds (600);
        while (state.updateStage.load() == UpdateStage::started && Clock::now() < giveUpAt)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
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
    std::vector<int> latencies;
    for (int i = 1; i < argc; ++i)
        latencies.push_back (std::atoi (argv[i]));
    if (latencies.empty())
        latencies = { 1, 20 };

    std::vector<uint8_t> image (imageSize);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t> (i * 131u + 7u);
    char dir[] = "/tmp/ack-latency-bench-XXXXXX";
    if (mkdtemp (dir) == nullptr)
        return 1;
    const std::string lockPath = std::string (dir) + "/pedal.lock";

    const double floorS = reportsToFinished * reportGapS;
    std::printf ("pacing floor (3,215 x 7.85 ms): %8.3f s\n", floorS);
    int failures = 0;
    for (const int ms : latencies)
    {
        const double s = updateSeconds (ms, image, lockPath);
        if (s < 0)
        {
            std::printf ("pedal answering in %3d ms: the update did not finish\n", ms);
            ++failures;
            continue;
        }
        const double answerFloorS = framesWaited * ms / 1000.0;
        std::printf ("pedal answering in %3d ms: start to Finished %8.3f s = %.4f x the pacing floor, "
                     "%.4f x %d x %d ms (%.3f s)\n",
                     ms, s, s / floorS, ms > 0 ? s / answerFloorS : 0.0, framesWaited, ms, answerFloorS);
    }
    std::remove (lockPath.c_str());
    rmdir (dir);
    return failures == 0 ? 0 : 1;
}
