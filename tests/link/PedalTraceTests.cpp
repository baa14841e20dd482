// Telling the pedal being updated apart from any other device after its restart: its USB port
// read from a made-up sysfs tree, and the match over what is on the bus.

#include "PedalTrace.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A fixture that builds a made-up sysfs tree in its own temporary folder, so that usbPortOf can be
// pointed at that root instead of the real one. Google Test constructs a fresh fixture for each
// test, so no test sees another's nodes.
class SysfsTree : public ::testing::Test
{
protected:
    // mkdir makes no parents, so each parent is created before its child, and "/class/hidraw" and
    // "/devices/pci0000:00" exist before any test adds nodes or devices under them.
    void SetUp() override
    {
        folder ("/class");
        folder ("/class/hidraw");
        folder ("/devices");
        folder ("/devices/pci0000:00");
    }
    // The return value of mkdir is ignored, so asking for a folder that already exists leaves it
    // as it is.
    void folder (const std::string& path) { ::mkdir ((root + path).c_str(), 0700); }
    void file (const std::string& path) { std::ofstream (root + path) << "1\n"; }
    // Gives a node its folder under /class/hidraw and a "device" symlink to the target. The target
    // is taken as written, absolute or relative. ASSERT_EQ ends the test if the link cannot be
    // made, for example when the node already has one.
    void link (const std::string& node, const std::string& target)
    {
        folder ("/class/hidraw/" + node);
        ASSERT_EQ (::symlink (target.c_str(), (root + "/class/hidraw/" + node + "/device").c_str()), 0);
    }

    // A USB device on port 1-2.3 with its HID interface, as the kernel nests them.
    std::string usbDevice (const std::string& port)
    {
        // Only the port folder gets busnum and devpath, not the interface or HID folders below it.
        // For "1-2.3" the returned path is
        // "/devices/pci0000:00/1-2.3/1-2.3:1.0/0003:F1E1:1234.0007", relative to root.
        const std::string device = "/devices/pci0000:00/" + port;
        folder (device);
        file (device + "/busnum");
        file (device + "/devpath");
        folder (device + "/" + port + ":1.0");
        folder (device + "/" + port + ":1.0/0003:F1E1:1234.0007");
        return device + "/" + port + ":1.0/0003:F1E1:1234.0007";
    }

    // Members initialise in declaration order, so temp must stay above root for temp.path() to be
    // read from a folder that already exists.
    TempFolder temp{ "updater-sysfs-test" };
    std::string root = temp.path();
};
} // namespace

TEST_F (SysfsTree, ThePortIsTheFirstFolderAboveTheNodeWithBusnumAndDevpath)
{
    link ("hidraw3", root + usbDevice ("1-2.3"));
    EXPECT_EQ (usbPortOf ("/dev/hidraw3", root), "1-2.3");
    // Relative links, as sysfs has them, lead to the same place.
    link ("hidraw4", "../../../devices/pci0000:00/1-2.3/1-2.3:1.0/0003:F1E1:1234.0007");
    // The link sits in root/class/hidraw/hidraw4. Its three ".." steps climb hidraw4, hidraw and
    // class back to root, and then descend to the same HID folder as the absolute link.
    EXPECT_EQ (usbPortOf ("/dev/hidraw4", root), "1-2.3");
}

TEST_F (SysfsTree, NoPortWhereTheTreeDoesNotName)
{
    // A device with no USB parent (a Bluetooth or virtual one), a node sysfs does not know, a
    // link that leads out of the tree, and paths that are not nodes.
    folder ("/devices/virtual");
    // Neither this folder nor any above it under root holds busnum and devpath, so no port can be
    // found from it.
    folder ("/devices/virtual/hid");
    link ("hidraw5", root + "/devices/virtual/hid");
    // This folder lies outside root but holds both files, so it would pass as a port if a link
    // leaving the tree were followed.
    const TempFolder outsideFolder{ "updater-sysfs-outside" };
    const std::string outside = outsideFolder.path();
    std::ofstream (outside + "/busnum") << "1\n";
    std::ofstream (outside + "/devpath") << "1\n";
    link ("hidraw6", outside);
    // hidraw9 has no link, "" is empty, "/dev/.." names no node, and "pedalsim:0" is no /dev path
    // at all. Streaming the path into the failure message shows which one failed.
    for (const char* path : { "/dev/hidraw5", "/dev/hidraw9", "/dev/hidraw6", "", "/dev/..", "pedalsim:0" })
        EXPECT_EQ (usbPortOf (path, root), "") << path;
    // A root that does not exist gives no port even for a node that the real tree has.
    EXPECT_EQ (usbPortOf ("/dev/hidraw5", root + "/missing"), "");
}

TEST (PedalTrace, FindsThePedalByWhatSurvivesItsRestart)
{
    using Kind = TraceMatch::Kind;
    // index is checked only when kind is found. lookAlike is compared in every case, holding the
    // nodes that could not be told apart, in their order on the bus.
    struct Case
    {
        const char* name;
        PedalTrace trace;
        std::vector<PedalTrace> onTheBus;
        Kind kind;
        std::size_t index;
        std::vector<std::string> lookAlike;
    };
    // Each PedalTrace is built as node, serial, port. These three traces know the pedal by its
    // serial, by its port, or by its node alone.
    const PedalTrace bySerial{ "/dev/hidraw3", "S1", "" };
    const PedalTrace byPort{ "/dev/hidraw3", "", "1-2" };
    const PedalTrace bare{ "/dev/hidraw3", "", "" };
    const Case cases[] = {
        { "not back yet", bySerial, {}, Kind::none, 0, {} },
        { "back at another node by serial", bySerial, { { "/dev/hidraw7", "S1", "" } }, Kind::found, 0, {} },
        { "another pedal alone is never it", bySerial, { { "/dev/hidraw7", "S2", "" } }, Kind::none, 0, {} },
        { "another pedal at the old node is never it",
          bySerial,
          { { "/dev/hidraw3", "S2", "" } },
          Kind::none,
          0,
          {} },
        { "found beside another pedal",
          bySerial,
          { { "/dev/hidraw4", "S2", "1-2" }, { "/dev/hidraw7", "S1", "1-2" } },
          Kind::found,
          1,
          {} },
        { "the same serial on another port is another pedal",
          { "/dev/hidraw3", "S1", "1-2" },
          { { "/dev/hidraw7", "S1", "1-3" } },
          Kind::none,
          0,
          {} },
        { "back at another node by port", byPort, { { "/dev/hidraw7", "", "1-2" } }, Kind::found, 0, {} },
        { "a device on another port is never it",
          byPort,
          { { "/dev/hidraw7", "", "1-4" } },
          Kind::none,
          0,
          {} },
        { "devices without serial or port are not a pedal known by its serial",
          bySerial,
          { { "/dev/hidraw7", "", "" }, { "/dev/hidraw8", "", "" } },
          Kind::none,
          0,
          {} },
        { "two pedals with the same serial cannot be told apart",
          bySerial,
          { { "/dev/hidraw7", "S1", "" }, { "/dev/hidraw8", "S1", "" } },
          Kind::ambiguous,
          0,
          { "/dev/hidraw7", "/dev/hidraw8" } },
        { "known by its node alone: back there", bare, { { "/dev/hidraw3", "", "" } }, Kind::found, 0, {} },
        { "known by its node alone: elsewhere is not it",
          bare,
          { { "/dev/hidraw7", "", "" } },
          Kind::none,
          0,
          {} },
        { "known by its node alone: two cannot be told apart",
          bare,
          { { "/dev/hidraw7", "", "" }, { "/dev/hidraw8", "", "" } },
          Kind::ambiguous,
          0,
          { "/dev/hidraw7", "/dev/hidraw8" } },
    };
    for (const Case& c : cases)
    {
        // SCOPED_TRACE adds the case name to every failure inside this iteration.
        SCOPED_TRACE (c.name);
        const TraceMatch match = findTracedPedal (c.trace, c.onTheBus);
        EXPECT_EQ (match.kind, c.kind);
        // For none and ambiguous the returned index is left unchecked, so a case's index field
        // only matters when it expects found.
        if (c.kind == Kind::found)
        {
            EXPECT_EQ (match.index, c.index);
        }
        // Vector equality makes the order matter, so "/dev/hidraw7" must come before
        // "/dev/hidraw8", as on the bus.
        EXPECT_EQ (match.lookAlike, c.lookAlike);
    }
}
