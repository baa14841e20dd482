/*
 * Checks how the protocol's send call turns outgoing bytes into fixed-size reports, using the
 * ProtocolTest fixture's recording link and host. Each send is cut into reports whose first byte
 * is 1, followed by up to 64 data bytes and zero padding. Every write, failed or not, is followed
 * by a pause of the report gap. A missing device handle drops the send with no write, pause or
 * state change, while each failed write marks the link lost and the pedal gone.
 */
#include "CaseName.h"
#include "ProtocolTestSupport.h"

#include <numeric>
#include <thread>

namespace
{
class WriterTest : public ProtocolTest
{
};

// Yields 1, 2, ..., n as bytes; every case here stays at or below 130, so no value wraps round to
// the zero that marks padding.
Bytes sequence (int n)
{
    Bytes data (static_cast<size_t> (n));
    std::iota (data.begin(), data.end(), uint8_t (1)); // no zero byte, so padding stands out
    return data;
}

// One cutting case: n data bytes are sent, they must fill `reports` reports, and
// `dataInLastReport` of them land in the last one.
struct CutCase
{
    const char* name;
    int n;
    size_t reports;
    int dataInLastReport;
};

// Tests are listed under the case's name.

class ReportCutting : public ProtocolTest, public ::testing::WithParamInterface<CutCase>
{
};

TEST_P (ReportCutting, CutsIntoZeroPaddedReportsNumberedOne)
{
    const CutCase& c = GetParam();
    const Bytes data = sequence (c.n);
    proto.user_desktop_send2mcu (data.data(), c.n);

    const auto& reports = writeLog().reports;
    ASSERT_EQ (c.reports, reports.size());
    Bytes received;
    for (size_t r = 0; r < reports.size(); ++r)
    {
        ASSERT_EQ (static_cast<size_t> (desktop_report_size), reports[r].size());
        EXPECT_EQ (1, reports[r][0]) << "report " << r;
        // Every report but the last carries a full payload; with n = 65, report 0 holds the values
        // 1 to 64 and report 1 holds only 65, the rest of it zero.
        const int dataBytes = r + 1 == reports.size() ? c.dataInLastReport : desktop_report_data_size;
        received.insert (received.end(), reports[r].begin() + 1, reports[r].begin() + 1 + dataBytes);
        for (int i = 1 + dataBytes; i < desktop_report_size; ++i)
            EXPECT_EQ (0, reports[r][static_cast<size_t> (i)]) << "padding of report " << r << " at " << i;
    }
    EXPECT_EQ (data, received);
}

INSTANTIATE_TEST_SUITE_P (
    Sizes, ReportCutting,
    ::testing::Values (CutCase{ "ack_2", 2, 1, 2 }, CutCase{ "chunk_frame_63", 63, 1, 63 },
                       CutCase{ "exactly_64", 64, 1, 64 }, CutCase{ "one_over_65", 65, 2, 1 },
                       CutCase{ "two_full_128", 128, 2, 64 }, CutCase{ "single_byte", 1, 1, 1 }),
    [] (const ::testing::TestParamInfo<CutCase>& p) { return std::string (p.param.name); });

TEST_F (WriterTest, AcknowledgementReportIsNumberOneThenTheTwoBytes)
{
    const uint8_t ack[2] = { 0x5A, 0xA1 };
    proto.user_desktop_send2mcu (ack, 2);
    Bytes expected (desktop_report_size, 0);
    expected[0] = 1;
    expected[1] = 0x5A;
    expected[2] = 0xA1;
    ASSERT_EQ (1u, writeLog().reports.size());
    EXPECT_EQ (expected, writeLog().reports[0]);
}

TEST_F (WriterTest, PauseOf7850MicrosecondsFollowsEveryWriteFailedOrNot)
{
    const Bytes data = sequence (130); // three reports
    int call = 0;
    // Only the second of the three writes fails; a pause must still follow it.
    writeLog().onWrite = [&] (const Bytes&) { return ++call == 2 ? -1 : desktop_report_size; };
    proto.user_desktop_send2mcu (data.data(), static_cast<int> (data.size()));

    EXPECT_EQ ((std::vector<size_t>{ 1, 2, 3 }), writeLog().pausesAfterWrites);
    for (const auto gap : writeLog().pauseGaps)
        EXPECT_EQ (std::chrono::nanoseconds (7850000), gap);
}

TEST_F (WriterTest, NoHandleDropsTheUnitSilently)
{
    const Bytes data = sequence (70); // two reports: the second is not tried either
    // A known state set beforehand shows that dropping the send leaves every part of it untouched.
    link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.5);

    link.deviceHandle = nullptr;
    proto.user_desktop_send2mcu (data.data(), 70);

    EXPECT_TRUE (writeLog().reports.empty());
    EXPECT_TRUE (writeLog().pauseGaps.empty());
    EXPECT_EQ (DeviceState::identified, link.deviceState.load());
    EXPECT_EQ (0.5, link.updateProgress.load());
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (0, link.viewUpdates.load());
}

TEST_F (WriterTest, FailedWriteDeclaresTheLinkLostOncePerFailedReport)
{
    link.overwriteForTest (DeviceState::updating, UpdateStage::started, 0.4);
    writeLog().result = -1;

    const Bytes data = sequence (65); // two reports, both fail
    proto.user_desktop_send2mcu (data.data(), 65);

    EXPECT_EQ (2u, writeLog().reports.size()) << "a failed report does not stop the unit";
    EXPECT_EQ (TxState::linkLost, txState());
    EXPECT_EQ (DeviceState::noPedal, link.deviceState.load());
    EXPECT_EQ (0.0, link.updateProgress.load());
    EXPECT_TRUE (link.closeRequested.load());
    // Each failed report counts once: two reports give two view updates.
    EXPECT_EQ (2, link.viewUpdates.load());
}

void sleepTheGap (std::chrono::nanoseconds gap)
{
    // Waits against the steady clock, so changes to the wall clock do not shorten the sleep.
    std::this_thread::sleep_until (std::chrono::steady_clock::now() + gap);
}

TEST_F (WriterTest, RealPauseWaitsAtLeastTheGapOnTheSteadyClock)
{
    // Only a lower bound: sleeping may take longer on a busy machine, never shorter.
    host.onPause = sleepTheGap;
    const Bytes data = sequence (2);
    const auto start = std::chrono::steady_clock::now();
    proto.user_desktop_send2mcu (data.data(), 2);
    proto.user_desktop_send2mcu (data.data(), 2);
    // Each two-byte send is one report followed by one pause, so two sends span at least two gaps.
    EXPECT_GE (std::chrono::steady_clock::now() - start, 2 * desktop_report_gap);
}
} // namespace
