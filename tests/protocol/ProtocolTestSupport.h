#pragma once

// Shared by the protocol's unit tests: the reports written and the pauses, recorded; a pedal that
// acknowledges what it is sent; and a fixture that gives every test a protocol of its own, on the
// shared test link state and port (tests/support/TestLink.h).

#include "DesktopProtocol.h"
#include "TestLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// What the protocol wrote through its port's writeReport.
struct WriteLog
{
    std::vector<Bytes> reports;            // each as handed over: 65 bytes, report number first
    std::vector<size_t> pausesAfterWrites; // number of writes done when each pause began
    std::vector<std::chrono::nanoseconds> pauseGaps;
    int result = desktop_report_size; // what the next write returns unless onWrite decides
    std::function<int (const Bytes& report)> onWrite;
};
WriteLog& writeLog();

// Records a report written in writeLog(), which says how the write went.
int recordWrite (const std::uint8_t* report, std::size_t size);
// Records the pause instead of sleeping.
void recordPause (std::chrono::nanoseconds gap);

// Frame bytes with a correct CRC-16/GSM, computed bit by bit (independent of ccitt_table).
uint16_t referenceCrc (const uint8_t* data, size_t n);
Bytes makeFrame (uint8_t group, uint8_t cmd, const Bytes& payload);
// A frame whose length field says `length` whatever the body holds.
Bytes makeFrameWithLength (uint16_t length, const Bytes& body);

// The frame that a report carries from its first data byte (AA 55 L ...), or empty.
Bytes frameInReport (const Bytes& report);

// A pedal that answers each frame written with an acknowledgement in the ring, as the link thread
// would deliver its input report: by default 5A A1 followed by 62 zero bytes of padding.
struct TestPedal
{
    bool fullReports = true;
    uint8_t ackCode = desktop_ack_a1;
    std::set<int> silent;      // frames (counted from 0) left unacknowledged
    std::set<int> noisyBefore; // frames whose acknowledgement follows a lone 0x5A
    std::set<int> ackTwice;    // frames acknowledged twice, the second in a report of its own
    std::vector<Bytes> frames; // every frame received, in order

    // Answers from now on into this protocol's receive ring.
    void install (DesktopProtocol& protocol);
};

// The clock time of one of ProtocolTest's pumps, and the pumps that pass a frame's whole wait.
constexpr std::chrono::nanoseconds pumpTime = std::chrono::microseconds (100);
constexpr int pumpsPerAckTimeout = static_cast<int> (desktop_ack_timeout / pumpTime);

class ProtocolTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Input as from a pedal that answers at once, within the pause after our last write.
    void push (const Bytes& bytes);
    // Each pump moves the clock on by pumpTime, as a pass of the link thread takes about that
    // long while a frame awaits its acknowledgement: the scheduler's waits end by the clock.
    void pump (int times = 1);
    // Pumps until `done` holds or `limit` pumps have run; returns whether it held.
    bool pumpUntil (const std::function<bool()>& done, int limit);

    // A device-information request answered by one acknowledgement, as the link's first request
    // to a pedal is: a transfer may start only after one. Leaves the write log and the count of
    // wakes empty.
    void answerOneRequest();

    static std::vector<Bytes> sentFrames(); // frames of all reports written, in order
    TxState txState() const { return proto.state().user_comm_desktop.tx_state.load(); }
    uint32_t queued() const { return proto.state().user_comm_desktop.msg_count.load(); }
    // The protocol's state record, to look into or to set up mid-way.
    desktop_record_t& rec() { return proto.stateForTest(); }
    user_comm_desktop_t& ctx() { return proto.stateForTest().user_comm_desktop; }

    TestLinkState link;
    // Any start; only differences count.
    TestPort host{ link, ProtocolHost::Clock::time_point (std::chrono::seconds (1)) };
    DesktopProtocol proto{ host };
    static inline int fakeDeviceObject = 0;
    hid_device* const fakeDevice = reinterpret_cast<hid_device*> (&fakeDeviceObject);
};
