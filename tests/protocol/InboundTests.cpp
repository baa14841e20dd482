/*
 * Frames from the pedal are fed through push and desktop_unpack_run, as in the running program,
 * and the tests check what the protocol then stores, prints, acknowledges and writes to the export
 * file. Small helpers build the frames byte by byte: little-endian words, export-data pieces and
 * device-information payloads. Acknowledgements are counted from the reports the test port
 * recorded, and the parameterised suites list each case under its name. The export-file tests
 * follow the open, write and close calls the host records once an export request has been pumped
 * out.
 */
#include "CaseName.h"
#include "ProtocolTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
const Bytes ackReportData = { 0x5A, 0xA1 };

// Lowest byte first: 100 becomes 64 00 00 00, and each cast keeps only the low eight bits of the
// shift.
Bytes u32le (uint32_t v)
{
    return { static_cast<uint8_t> (v), static_cast<uint8_t> (v >> 8), static_cast<uint8_t> (v >> 16),
             static_cast<uint8_t> (v >> 24) };
}

// Builds a group 5, command 2 frame whose payload is a 6-byte header (4-byte offset, 2-byte count,
// both low byte first) followed by the data. The count is written apart from data.size(), so a
// case can claim more bytes than the frame carries.
Bytes exportData (uint32_t offset, uint16_t n, const Bytes& data)
{
    Bytes payload = u32le (offset);
    payload.push_back (static_cast<uint8_t> (n & 0xFF));
    payload.push_back (static_cast<uint8_t> (n >> 8));
    payload.insert (payload.end(), data.begin(), data.end());
    return makeFrame (5, 2, payload);
}

// A device-information payload: model at 0, versions at 16, 23 and 30, 7 bytes each.
Bytes infoPayload (const std::string& model, const std::string& boot, const std::string& board,
                   const std::string& app)
{
    // 37 bytes is the last field's start, 30, plus its 7 bytes. Each text must be at most 7 bytes
    // long or it spills into the next field.
    Bytes p (37, 0);
    std::copy (model.begin(), model.end(), p.begin());
    std::fill (p.begin() + 7, p.begin() + 16, 0x7E); // not read
    std::copy (boot.begin(), boot.end(), p.begin() + 16);
    std::copy (board.begin(), board.end(), p.begin() + 23);
    std::copy (app.begin(), app.end(), p.begin() + 30);
    return p;
}

class InboundTest : public ProtocolTest
{
protected:
    // The pedal's frame goes through the ring and the unpacker, as in the running program.
    void receive (const Bytes& frame)
    {
        // The frame goes into the ring first; the unpacker then reads it out and handles it.
        push (frame);
        proto.desktop_unpack_run();
    }

    // An acknowledgement goes out as a report whose two bytes after the first are 0x5A 0xA1, so
    // only those two positions are checked.
    static int acksSent()
    {
        int n = 0;
        for (const auto& r : writeLog().reports)
            if (r[1] == 0x5A && r[2] == 0xA1)
                ++n;
        return n;
    }
};

// stateBefore is forced in before the reply, model is the text the reply carries, and stateAfter
// and viewUpdates are what the link must show afterwards.
struct InfoCase
{
    const char* name;
    DeviceState stateBefore;
    std::string model;
    DeviceState stateAfter;
    int viewUpdates;
};

// Tests are listed under the case's name.

class DeviceInfoReply : public InboundTest, public ::testing::WithParamInterface<InfoCase>
{
};

// The link's firmware model is fixed at MOD-01, so only an exact match taken from the linked state
// moves to identified. Every case expects one view update, one acknowledgement and all four texts
// parsed.
TEST_P (DeviceInfoReply, ComparesTheModelAndAlwaysAcknowledges)
{
    const InfoCase& c = GetParam();
    link.firmwareModelText = "MOD-01";
    link.overwriteForTest (c.stateBefore, UpdateStage::idle, 0.0);

    receive (makeFrame (4, 1, infoPayload (c.model, "B1.0", "PCB-3", "A2.7")));

    EXPECT_EQ (c.stateAfter, link.deviceState.load());
    EXPECT_EQ (c.viewUpdates, link.viewUpdates.load());
    EXPECT_EQ (1, acksSent());
    const DeviceIdentity id = link.deviceIdentity();
    EXPECT_EQ (c.model, id.model);
    EXPECT_EQ ("B1.0", id.bootVersion);
    EXPECT_EQ ("PCB-3", id.boardVersion);
    EXPECT_EQ ("A2.7", id.appVersion);
}

INSTANTIATE_TEST_SUITE_P (
    Replies, DeviceInfoReply,
    ::testing::Values (
        InfoCase{ "match_while_linked_identifies", DeviceState::linked, "MOD-01", DeviceState::identified,
                  1 },
        InfoCase{ "match_while_updating_keeps_state", DeviceState::updating, "MOD-01", DeviceState::updating,
                  1 },
        InfoCase{ "match_while_identified_updates_view", DeviceState::identified, "MOD-01",
                  DeviceState::identified, 1 },
        // The view still hears of it: it tells the user which model is plugged in.
        InfoCase{ "other_model_changes_no_state", DeviceState::linked, "MOD-02", DeviceState::linked, 1 },
        InfoCase{ "comparison_is_case_sensitive", DeviceState::linked, "mod-01", DeviceState::linked, 1 }),
    [] (const ::testing::TestParamInfo<InfoCase>& p) { return std::string (p.param.name); });

// Both texts are empty here, yet the state stays linked: an empty firmware model matches nothing.
TEST_F (InboundTest, AnImageWithoutAModelIdentifiesNoPedal)
{
    link.firmwareModelText = "";
    link.overwriteForTest (DeviceState::linked, UpdateStage::idle, 0.0);
    receive (makeFrame (4, 1, infoPayload ("", "B1.0", "PCB-3", "A2.7")));
    EXPECT_EQ (DeviceState::linked, link.deviceState.load());
}

// ABC is padded with zeros, so the model ends at the first zero. SEVENCH fills all seven bytes,
// and the 0x7E filler at byte 7 must not join it.
TEST_F (InboundTest, ModelTextEndsAtTheFirstZeroOrAfterSevenBytes)
{
    receive (makeFrame (4, 1, infoPayload ("ABC", "", "", "")));
    EXPECT_EQ ("ABC", link.deviceIdentity().model);
    EXPECT_EQ ((Bytes{ 'A', 'B', 'C', 0, 0, 0, 0 }), Bytes (rec().product_model, rec().product_model + 7));

    receive (makeFrame (4, 1, infoPayload ("SEVENCH", "", "", "")));
    EXPECT_EQ ("SEVENCH", link.deviceIdentity().model);

    // Bytes above 127 are one character each.
    receive (makeFrame (4, 1, infoPayload ("\xE9t\xE9", "", "", "")));
    EXPECT_EQ (std::string ("\xE9t\xE9"), link.deviceIdentity().model);
}

// The first reply fills every field, so a reply that merely left the old bytes in place would
// still show them. Two replies, so two acknowledgements.
TEST_F (InboundTest, ShortReplyReadsZerosPastItsPayloadNotAnEarlierFrame)
{
    receive (makeFrame (4, 1, infoPayload ("LONGMOD", "BOOT123", "BOARD45", "APP6789")));
    ASSERT_EQ ("APP6789", link.deviceIdentity().appVersion);

    // Three payload bytes: the rest of the frame buffer still holds the earlier reply.
    receive (makeFrame (4, 1, { 'X', 'Y', 'Z' }));
    const DeviceIdentity id = link.deviceIdentity();
    EXPECT_EQ ("XYZ", id.model);
    EXPECT_EQ ("", id.bootVersion);
    EXPECT_EQ ("", id.boardVersion);
    EXPECT_EQ ("", id.appVersion);
    EXPECT_EQ (Bytes (7, 0), Bytes (rec().product_app_version, rec().product_app_version + 7));
    EXPECT_EQ (2, acksSent());
}

TEST_F (InboundTest, ReplyFillsTheArraysAndAcknowledgesThroughTheSendSlot)
{
    int acks = 0;
    // Replacing the send slot shows that the acknowledgement reaches the port through
    // SendCallBackList[1] as exactly two bytes.
    proto.SendCallBackList[1] = [&acks] (const uint8_t* data, int n)
    {
        if (n == 2 && data[0] == 0x5A && data[1] == 0xA1)
            ++acks;
    };
    receive (makeFrame (4, 1, infoPayload ("MOD-01", "b", "c", "d")));

    EXPECT_EQ ('M', rec().product_model[0]);
    EXPECT_EQ ('d', rec().product_app_version[0]);
    EXPECT_EQ (1, acks);
}

TEST_F (InboundTest, ExportSequencePrintsItsLinesAndAcknowledgesFourTimes)
{
    // Total 100 prints its line. The first piece ends at 50, so 50 * 100 / 100 prints 50% ending
    // in a carriage return. The piece ending at 100 prints 100% ending in a newline, and command 3
    // prints the end line. All four frames are acknowledged.
    receive (makeFrame (5, 4, u32le (100)));
    receive (exportData (0, 50, Bytes (50, 0x31)));
    receive (exportData (50, 50, Bytes (50, 0x32)));
    receive (makeFrame (5, 3, {}));
    EXPECT_EQ ("total len:100\n50%\r100%\nDesktop:file export end\n", host.printed);
    EXPECT_EQ (4, acksSent());
}

TEST_F (InboundTest, ExportStartPrintsItsLineAndIsNotAcknowledged)
{
    // An export start coming from the pedal prints its line but gets no acknowledgement, unlike
    // the other export commands.
    receive (makeFrame (5, 1, { 0x00 }));
    EXPECT_EQ ("Desktop:file requst!\n", host.printed);
    EXPECT_EQ (0, acksSent());
}

struct ExportDataCase
{
    const char* name;
    uint32_t total;
    uint32_t offset;
    uint16_t n;
    // n is the count the header claims; carried is how many data bytes follow it.
    size_t carried; // data bytes the frame really holds
    const char* printed;
    int acks;
};

// Tests are listed under the case's name.

class ExportData : public InboundTest, public ::testing::WithParamInterface<ExportDataCase>
{
};

TEST_P (ExportData, PercentageInSixtyFourBitsAndCountCheckedAgainstTheFrame)
{
    const ExportDataCase& c = GetParam();
    // The total is set directly, as if a total-length frame had been received before the piece.
    rec().desktop_rec_file.total = c.total;
    receive (exportData (c.offset, c.n, Bytes (c.carried, 0x44)));
    EXPECT_EQ (c.printed, host.printed);
    EXPECT_EQ (c.acks, acksSent());
}

// Large: 99999990 + 10 = 100000000, times 100 is 10^10, above 2^32, so 64-bit arithmetic gives
// 100%. Half: 50000000 * 100 / 100000000 = 50. The cases with no total or an over-range sum print
// nothing but are still acknowledged, while a count larger than the carried bytes drops the frame
// unacknowledged. Count 5 of total 100 prints 5%.
INSTANTIATE_TEST_SUITE_P (
    Cases, ExportData,
    ::testing::Values (
        // (offset + n) * 100 is 10^10 here: 32 bits would wrap and print a wrong figure.
        ExportDataCase{ "large_export_last_piece", 100000000, 99999990, 10, 10, "100%\n", 1 },
        ExportDataCase{ "large_export_half", 100000000, 49999990, 10, 10, "50%\r", 1 },
        // offset + n wraps 32 bits to 16, which would pass the range check.
        ExportDataCase{ "sum_beyond_total_prints_nothing", 0xFFFFFF00u, 0xFFFFFFF0u, 0x20, 0x20, "", 1 },
        ExportDataCase{ "no_total_prints_nothing", 0, 0, 10, 10, "", 1 },
        ExportDataCase{ "count_beyond_frame_is_ignored", 100, 0, 40, 5, "", 0 },
        ExportDataCase{ "count_exactly_the_frame", 100, 0, 5, 5, "5%\r", 1 }),
    [] (const ::testing::TestParamInfo<ExportDataCase>& p) { return std::string (p.param.name); });

TEST_F (InboundTest, ExportDataShorterThanItsHeaderIsIgnored)
{
    rec().desktop_rec_file.total = 100;
    // Three payload bytes cannot hold the 6-byte offset-and-count header, so nothing is
    // acknowledged.
    receive (makeFrame (5, 2, { 0x00, 0x00, 0x00 }));
    EXPECT_EQ (0, acksSent());
}

struct IgnoredCase
{
    const char* name;
    uint8_t group;
    uint8_t cmd;
};

// Tests are listed under the case's name.

class IgnoredFrames : public InboundTest, public ::testing::WithParamInterface<IgnoredCase>
{
};

// Each frame carries a full 37-byte payload, so any effect would come from the group and command
// alone.
TEST_P (IgnoredFrames, HaveNoEffectAndNoAcknowledgement)
{
    const IgnoredCase& c = GetParam();
    link.overwriteForTest (DeviceState::linked, UpdateStage::idle, 0.0);
    receive (makeFrame (c.group, c.cmd, infoPayload ("", "", "", "")));
    EXPECT_EQ ("", host.printed);
    EXPECT_EQ (0, acksSent());
    EXPECT_EQ (DeviceState::linked, link.deviceState.load());
    EXPECT_EQ (0, link.viewUpdates.load());
}

INSTANTIATE_TEST_SUITE_P (
    Frames, IgnoredFrames,
    ::testing::Values (IgnoredCase{ "group4_cmd2", 4, 2 }, IgnoredCase{ "group6", 6, 1 },
                       IgnoredCase{ "group5_unknown_cmd", 5, 9 }, IgnoredCase{ "group0", 0, 1 }),
    [] (const ::testing::TestParamInfo<IgnoredCase>& p) { return std::string (p.param.name); });

// The export file: only an export request opens it, through the port; the pieces go there in
// the order they come, and the end of the export closes it. Where it lies and how it is written
// is the link's (tests/link/ExportFileTests.cpp).
class ExportFileTest : public InboundTest
{
protected:
    // Queues an export request (group 5, command 1) and pumps once, so it goes out and the port
    // opens the export file.
    void requestExport()
    {
        ASSERT_TRUE (proto.Put_Message (2, 5, 1));
        pump();
    }
    using Calls = std::vector<std::string>;
};

// The pieces are written in the order they arrive, not sorted by offset, so def comes before abc;
// the end frame then closes the file.
TEST_F (ExportFileTest, RequestOpensTheFileAndTheExportIsStoredInArrivalOrder)
{
    requestExport();
    EXPECT_EQ (makeFrame (5, 1, { 0x00 }), sentFrames().at (0));
    ASSERT_TRUE (rec().desktop_rec_file.exportFileOpen);

    receive (makeFrame (5, 4, u32le (6)));
    receive (exportData (3, 3, { 'd', 'e', 'f' }));
    receive (exportData (0, 3, { 'a', 'b', 'c' }));
    receive (makeFrame (5, 3, {}));

    EXPECT_FALSE (rec().desktop_rec_file.exportFileOpen);
    EXPECT_EQ ((Calls{ "open", "write def", "write abc", "close" }), host.exportCalls);
}

// With the open refused, the piece is written nowhere but is still acknowledged.
TEST_F (ExportFileTest, AFileThatWillNotOpenStoresNothingButTheExportIsAcknowledged)
{
    host.exportFileOpens = false;
    requestExport();
    EXPECT_FALSE (rec().desktop_rec_file.exportFileOpen);

    receive (exportData (0, 2, { 'x', 'y' }));
    EXPECT_EQ ((Calls{ "open refused" }), host.exportCalls);
    EXPECT_EQ (1, acksSent());
}

TEST_F (ExportFileTest, SecondRequestClosesTheFirstFileAndStartsAnother)
{
    requestExport();
    receive (exportData (0, 3, { '1', '2', '3' }));
    // The pedal's acknowledgement of the first request is pushed and pumped before the second
    // request is queued.
    push ({ 0x5A, 0xA1 });
    pump (3);
    requestExport();
    ASSERT_TRUE (rec().desktop_rec_file.exportFileOpen);
    receive (exportData (0, 1, { '9' }));
    receive (makeFrame (5, 3, {}));
    // The first file is closed before the second opens, and each holds only its own pieces.
    EXPECT_EQ ((Calls{ "open", "write 123", "close", "open", "write 9", "close" }), host.exportCalls);
}

TEST_F (ExportFileTest, TheResetClosesAnExportFileLeftOpen)
{
    requestExport();
    // The reset alone closes the file; no end-of-export frame was received.
    proto.user_desktop_reset();
    EXPECT_FALSE (rec().desktop_rec_file.exportFileOpen);
    EXPECT_EQ ((Calls{ "open", "close" }), host.exportCalls);
}
} // namespace
