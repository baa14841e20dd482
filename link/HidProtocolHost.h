#pragma once

// The protocol's host in the programs: reports go to the link state's open pedal through
// hidapi's hid_write, the pause sleeps on the steady clock, and the facts and verbs are the link
// state's (LinkStatePort). The protocol's console lines go to standard output unless printsLines
// is cleared, and a pedal's export to ExportFile. Tests and benchmarks replace the pause with
// reportPause.
//
// The link that feeds the protocol may also give readInput: the protocol's reads (right before
// every write, and all through each real pause) then take the pedal's reports from it, and
// return; nothing is read inside a pause a test has replaced.

#include "ExportFile.h"
#include "LinkStatePort.h"

#include <functional>

class HidProtocolHost : public LinkStatePort
{
public:
    using LinkStatePort::LinkStatePort;

    ReportWrite writeReport (const std::uint8_t* report, std::size_t size) override;
    std::size_t readReport (std::uint8_t* report, std::size_t capacity, Clock::time_point until) override;
    void pauseAfterReport (Clock::time_point ends, std::chrono::nanoseconds gap) override;
    Clock::time_point now() const override { return Clock::now(); }

    void print (const std::string& text) override;
    bool openExportFile() override { return exportFile.open(); }
    void writeExportFile (const std::uint8_t* data, std::size_t size) override
    {
        exportFile.write (data, size);
    }
    void closeExportFile() override { exportFile.close(); }

    // Whether the protocol's console lines go to standard output (the window's) or nowhere (the
    // command line's standard output is its own). Set before the link thread starts.
    bool printsLines = true;

    // Sleeps on the steady clock until `gap` after the call (no busy loop).
    static void sleepAfterReport (std::chrono::nanoseconds gap);
    // The pause after every report; tests and benchmarks that need no pacing replace it.
    void (*reportPause) (std::chrono::nanoseconds gap) = sleepAfterReport;
    // Reads one report from the pedal, waiting until the given time at the latest (a time already
    // past: one that is waiting, without blocking); its size, 0 when none came. Link thread only;
    // empty: no reads.
    std::function<std::size_t (std::uint8_t* report, std::size_t capacity, Clock::time_point until)>
        readInput;

private:
    ExportFile exportFile; // link thread only
};
