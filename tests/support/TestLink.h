#pragma once

// The link state and the protocol port that the tests, the fuzzer and the benchmarks share.
//
// TestLinkState has the real transitions; its hooks count (view updates, wakes), run a test's
// function where one is set, and wake a link thread that sleeps on `wakeup`.
//
// TestPort is the protocol's port on a link state as the programs have it (LinkStatePort), with
// the pedal and the time the caller's: each report goes to onWrite (none: written), and none is
// written while the link state has no open pedal, as in the programs; the pause runs onPause
// (none: nothing) and moves the clock on by its gap, and advance moves it by hand, so that the
// timing of acknowledgements is the caller's to choose. The console lines are kept in `printed`,
// and what the protocol does with its export file in `exportCalls`. Link thread only, as the
// protocol's own calls.

#include "LinkState.h"
#include "LinkStatePort.h"
#include "LinkWakeup.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TestLinkState final : public LinkState
{
public:
    void requestViewUpdate() override
    {
        ++viewUpdates;
        if (onViewUpdate)
            onViewUpdate();
    }
    void wakeLinkThread() override
    {
        ++wakes;
        if (onWake)
            onWake();
        wakeup.notify();
    }

    std::atomic<int> viewUpdates{ 0 };
    std::atomic<int> wakes{ 0 };
    std::function<void()> onViewUpdate; // runs inside requestViewUpdate, on the calling thread
    std::function<void()> onWake;       // runs inside wakeLinkThread, on the calling thread
    LinkWakeup wakeup;
};

class TestPort : public LinkStatePort
{
public:
    explicit TestPort (LinkState& state, Clock::time_point start = Clock::time_point{})
        : LinkStatePort (state)
        , clockNs (start.time_since_epoch().count())
    {
    }

    ReportWrite writeReport (const std::uint8_t* report, std::size_t size) override
    {
        if (link.deviceHandle.load() == nullptr)
            return ReportWrite::noPedal;
        const int result = onWrite ? onWrite (report, size) : static_cast<int> (size);
        return result < 0 ? ReportWrite::failed : ReportWrite::written;
    }
    // The caller's pedal puts its input in the protocol's ring itself.
    std::size_t readReport (std::uint8_t*, std::size_t, Clock::time_point) override { return 0; }
    void pauseAfterReport (Clock::time_point, std::chrono::nanoseconds gap) override
    {
        if (onPause != nullptr)
            onPause (gap);
        advance (gap);
    }
    Clock::time_point now() const override { return Clock::time_point (Clock::duration (clockNs.load())); }
    void advance (std::chrono::nanoseconds by)
    {
        clockNs.fetch_add (std::chrono::duration_cast<Clock::duration> (by).count());
    }
    void setNow (Clock::time_point time) { clockNs.store (time.time_since_epoch().count()); }

    void print (const std::string& text) override { printed += text; }
    bool openExportFile() override
    {
        exportCalls.push_back (exportFileOpens ? "open" : "open refused");
        return exportFileOpens;
    }
    void writeExportFile (const std::uint8_t* data, std::size_t size) override
    {
        exportCalls.push_back ("write " + std::string (reinterpret_cast<const char*> (data), size));
    }
    void closeExportFile() override { exportCalls.push_back ("close"); }

    // Takes each report written; a negative result fails the write, as hid_write's does.
    std::function<int (const std::uint8_t* report, std::size_t size)> onWrite;
    // Runs at each pause, before the clock moves on.
    void (*onPause) (std::chrono::nanoseconds gap) = nullptr;
    // Whether openExportFile succeeds.
    bool exportFileOpens = true;
    std::string printed;
    std::vector<std::string> exportCalls; // "open", "open refused", "write <bytes>", "close"

private:
    std::atomic<Clock::rep> clockNs;
};
