#pragma once

// What tells the pedal being updated apart from any other device, and survives its restart into
// the new firmware: its place on the USB bus (the port, as sysfs names it: "1-2.3"), its serial
// number where it has one, and, as a last resort, its device node. A restarting pedal leaves
// the bus and comes back as a new device, often at another /dev/hidrawN, while another pedal
// may be plugged in meanwhile: only what survives the restart may confirm the update.
// GUI-free; sysfs is read under a root the caller gives, so tests use a made-up folder tree.

#include <cstddef>
#include <string>
#include <vector>

struct PedalTrace
{
    std::string path;   // the device node it was linked at
    std::string serial; // empty: the device has none
    std::string port;   // empty: unknown (not a hidraw node, or no sysfs)
};

// Where the kernel's device tree is mounted.
inline const char* const kSysfsRoot = "/sys";

// The USB port of the hidraw node at path: <root>/class/hidraw/<node>/device resolved, then its
// folders walked up to the first that holds busnum and devpath, whose name is the port. Empty
// when there is none.
std::string usbPortOf (const std::string& path, const std::string& sysfsRoot);

// How a device found on the bus relates to the pedal traced before its restart.
struct TraceMatch
{
    enum class Kind
    {
        none,     // the pedal is not (yet) among the candidates
        found,    // exactly one candidate is the pedal
        ambiguous // several candidates could be the pedal and nothing tells them apart
    };
    Kind kind = Kind::none;
    std::size_t index = 0;              // found: the candidate's index
    std::vector<std::string> lookAlike; // ambiguous: the candidates' paths
};

// Finds the traced pedal among the candidates. A candidate whose serial or port differs from the
// trace's (both known) is another device; one whose serial or port agrees is the pedal. With no
// agreement, only a candidate at the same node is taken, since another pedal may have been
// plugged in meanwhile; two or more that cannot be told apart make the match ambiguous.
TraceMatch findTracedPedal (const PedalTrace& trace, const std::vector<PedalTrace>& candidates);

// "pedal at PATH (serial S, port P)" as the words name a candidate.
std::string describeTrace (const PedalTrace& trace);
