#pragma once

// The protocol's host in the programs: reports go to the link state's open pedal through
// hidapi's hid_write, the pause sleeps on the steady clock, and view updates and wake-ups go to
// the link state's own hooks. Tests and benchmarks replace the pause with reportPause.

#include "LinkState.h"
#include "ProtocolHost.h"

class HidProtocolHost : public ProtocolHost
{
public:
    explicit HidProtocolHost (LinkState& state)
        : link (state)
    {
    }

    ReportWrite writeReport (const std::uint8_t* report, std::size_t size) override;
    void pauseAfterReport (std::chrono::nanoseconds gap) override { reportPause (gap); }
    Clock::time_point now() const override { return Clock::now(); }
    LinkState& linkState() override { return link; }
    void requestViewUpdate() override { link.requestViewUpdate(); }
    void wakeLinkThread() override { link.wakeLinkThread(); }

    // Sleeps on the steady clock until `gap` after the call (no busy loop).
    static void sleepAfterReport (std::chrono::nanoseconds gap);
    // The pause after every report; tests and benchmarks that need no pacing replace it.
    void (*reportPause) (std::chrono::nanoseconds gap) = sleepAfterReport;

private:
    LinkState& link;
};
