#pragma once

// The protocol's one port to the program around it, and everything it needs from there: a way
// to write one output report to the pedal, a clock and a pause, the few facts it reads
// (the firmware's model, whether a pedal is linked) and the verbs it tells (the pedal answered,
// it is identified, the transfer progressed, finished or failed, the link is lost), its console
// lines and the file it stores a pedal's export in, and a way to ask for a view update or to
// wake the link thread. The protocol holds a reference to its host
// and calls nothing else outside itself, so two protocols can live side by side, each with its
// own host. The link implements it on its link state (link/HidProtocolHost.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The pedal's identity from its latest device-information reply: raw bytes, one character
// each (code points 0 to 255), up to the first zero byte.
struct DeviceIdentity
{
    std::string model;
    std::string bootVersion;
    std::string boardVersion;
    std::string appVersion;
};

class ProtocolHost
{
public:
    using Clock = std::chrono::steady_clock;

    virtual ~ProtocolHost() = default;

    enum class ReportWrite
    {
        written,
        failed, // the pedal refused the report: it has gone
        noPedal // no pedal is linked: nothing was written
    };

    // Writes one output report (report number first) to the linked pedal. Link thread only.
    virtual ReportWrite writeReport (const std::uint8_t* report, std::size_t size) = 0;
    // Reads one input report the pedal has sent into `report`, waiting for one until `until` at
    // the latest (a time already past: only one already waiting), and returns its size; 0 when
    // none came by then, or the host reads no input here. The protocol reads right before each
    // write (an acknowledgement that came before a frame is then known to have come before it)
    // and all through each pause (each acknowledgement timed as it comes, not when the pause
    // ends). Link thread only.
    virtual std::size_t readReport (std::uint8_t* report, std::size_t capacity, Clock::time_point until) = 0;
    // Waits until `ends`, `gap` after a report write, whatever the reads left of it: the pedal
    // takes one report per gap. Link thread only.
    virtual void pauseAfterReport (Clock::time_point ends, std::chrono::nanoseconds gap) = 0;
    // The time on the clock the protocol times acknowledgements with. Any thread.
    virtual Clock::time_point now() const = 0;

    //==============================================================================
    // What the protocol reads.

    // The firmware image's Model tag; empty for an image without one.
    virtual std::string firmwareModel() const = 0;
    // Whether a pedal is linked (linked, identified or updating).
    virtual bool pedalLinked() const = 0;

    //==============================================================================
    // What the protocol tells, all on the link thread. The verbs that return say whether they
    // took place: only then does the protocol ask for a view update.

    // The pedal answered a device-information request with this identity.
    virtual void pedalAnswered (DeviceIdentity identity) = 0;
    // It answered with the firmware's model: a pedal just linked is identified.
    virtual bool pedalIdentified() = 0;
    // While updating: the fraction of the image the pedal has acknowledged, 0.0 to 1.0.
    virtual void transferProgressed (double fraction) = 0;
    // The pedal acknowledged the end of the transfer.
    virtual bool transferFinished() = 0;
    // A frame of the transfer went unacknowledged, or its chain was dropped.
    virtual bool transferFailed() = 0;
    // A report write failed: the pedal has gone.
    virtual void linkLost() = 0;

    // One of the protocol's console lines (a transfer's last percentage, an export's progress
    // and ends), as printed: its line ending ("\n", or "\r" for a percentage still moving)
    // included. The host decides where they go, if anywhere.
    virtual void print (const std::string& text) = 0;

    // The file an export request stores the pedal's export in, written piece by piece in the
    // order the pieces come. openExportFile starts it afresh and empty (the protocol closes the
    // one before first); false: this export is stored nowhere.
    virtual bool openExportFile() = 0;
    virtual void writeExportFile (const std::uint8_t* data, std::size_t size) = 0;
    virtual void closeExportFile() = 0;

    // Asks the host to run its view update (merged with earlier requests). Any thread.
    virtual void requestViewUpdate() = 0;
    // Wakes the link thread from its idle sleep: a message was queued. Any thread.
    virtual void wakeLinkThread() = 0;
};
