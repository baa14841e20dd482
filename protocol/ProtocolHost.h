#pragma once

// What the protocol needs from the program around it, and nothing more: a way to write one
// output report to the open pedal, a clock and a pause, the link state whose verbs it tells,
// and a way to ask for a view update or to wake the link thread. The protocol holds a reference
// to its host and calls nothing else outside itself, so two protocols can live side by side,
// each with its own host.

#include <chrono>
#include <cstddef>
#include <cstdint>

class LinkState;

class ProtocolHost
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~ProtocolHost() = default;

    enum class ReportWrite
    {
        written,
        failed, // the pedal refused the report: it has gone
        noPedal // no pedal is open: nothing was written
    };

    // Writes one output report (report number first) to the open pedal. Link thread only.
    virtual ReportWrite writeReport (const std::uint8_t* report, std::size_t size) = 0;
    // Waits `gap` after a report write: the pedal takes one report per gap. Link thread only.
    virtual void pauseAfterReport (std::chrono::nanoseconds gap) = 0;
    // The time on the clock the protocol times acknowledgements with. Any thread.
    virtual Clock::time_point now() const = 0;

    // The link state whose verbs the protocol tells (identified, progressed, updateFinished,
    // updateFailed, linkLost) and whose firmware model and device state it reads.
    virtual LinkState& linkState() = 0;
    // Asks the host to run its view update (merged with earlier requests). Any thread.
    virtual void requestViewUpdate() = 0;
    // Wakes the link thread from its idle sleep: a message was queued. Any thread.
    virtual void wakeLinkThread() = 0;
};
