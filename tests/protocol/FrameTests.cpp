#include "CaseName.h"
#include "ProtocolTestSupport.h"

#include <algorithm>
#include <cstring>

namespace
{
class FrameTest : public ProtocolTest
{
};

Bytes ascii (const char* text)
{
    return Bytes (text, text + std::strlen (text));
}

struct CrcCase
{
    const char* name;
    Bytes data;
    uint16_t expected;
};

// Tests are listed under the case's name.

class CrcVectors : public ::testing::TestWithParam<CrcCase>
{
};

TEST_P (CrcVectors, MatchCatalogue)
{
    const CrcCase& c = GetParam();
    EXPECT_EQ (c.expected, desktop_crc16 (c.data.data(), static_cast<uint32_t> (c.data.size())));
    EXPECT_EQ (c.expected, referenceCrc (c.data.data(), c.data.size()));
}

INSTANTIATE_TEST_SUITE_P (
    Crc16Gsm, CrcVectors,
    ::testing::Values (
        // CRC-16/GSM's published check value.
        CrcCase{ "check_123456789", ascii ("123456789"), 0xCE3C },
        // Nothing fed: the inverted zero register.
        CrcCase{ "empty", {}, 0xFFFF },
        // Length and body of the worked frames (stored low byte first in the frame).
        CrcCase{ "device_info_request", { 0x02, 0x00, 0x04, 0x01 }, 0xCE72 },
        CrcCase{ "post_transfer", { 0x02, 0x00, 0x04, 0x02 }, 0xFE11 },
        CrcCase{ "start_transfer_odd_body", { 0x03, 0x00, 0x05, 0x05, 0x00 }, 0x0528 },
        CrcCase{ "total_length", { 0x06, 0x00, 0x05, 0x08, 0xB0, 0x66, 0x02, 0x00 }, 0x8060 },
        CrcCase{ "end_of_transfer", { 0x03, 0x00, 0x05, 0x07, 0x00 }, 0x634A }),
    [] (const ::testing::TestParamInfo<CrcCase>& p) { return std::string (p.param.name); });

TEST (CcittTable, EveryEntryIsTheRegisterAfterEightPolynomialSteps)
{
    EXPECT_EQ (0x0000, ccitt_table[0]);
    EXPECT_EQ (0x1021, ccitt_table[1]);
    EXPECT_EQ (0x2042, ccitt_table[2]);
    EXPECT_EQ (0x3063, ccitt_table[3]);
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t reg = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000) ? ((reg << 1) ^ 0x1021) & 0xFFFF : (reg << 1) & 0xFFFF;
        EXPECT_EQ (reg, ccitt_table[i]) << "entry " << i;
    }
}

// The frames the scheduler builds, byte for byte, as they reach the pedal.
struct WorkedFrame
{
    const char* name;
    int tag;
    int group;
    int cmd;
    Bytes expected;
};

// Tests are listed under the case's name.

class WorkedFrames : public ProtocolTest, public ::testing::WithParamInterface<WorkedFrame>
{
};

TEST_P (WorkedFrames, GoOutByteForByteInOneZeroPaddedReport)
{
    const WorkedFrame& w = GetParam();
    answerOneRequest(); // a transfer's start goes out only after one
    ASSERT_TRUE (proto.Put_Message (w.tag, w.group, w.cmd));
    pump();

    ASSERT_EQ (1u, writeLog().reports.size());
    Bytes report (desktop_report_size, 0);
    report[0] = 1;
    std::copy (w.expected.begin(), w.expected.end(), report.begin() + 1);
    EXPECT_EQ (report, writeLog().reports[0]);
}

INSTANTIATE_TEST_SUITE_P (
    Messages, WorkedFrames,
    ::testing::Values (
        WorkedFrame{ "device_info_request", 2, 4, 1, { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE } },
        WorkedFrame{ "post_transfer", 2, 4, 2, { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x02, 0x11, 0xFE } },
        WorkedFrame{ "start_transfer", 2, 5, 5, { 0xAA, 0x55, 0x03, 0x00, 0x05, 0x05, 0x00, 0x28, 0x05 } },
        WorkedFrame{ "end_of_transfer", 4, 5, 7, { 0xAA, 0x55, 0x03, 0x00, 0x05, 0x07, 0x00, 0x4A, 0x63 } },
        // A group other than 4 or 5 carries no command byte: L = 1.
        WorkedFrame{ "other_group_has_length_one", 2, 9, 1, makeFrameWithLength (1, { 0x09 }) },
        // A group-5 command without a step of its own has no payload.
        WorkedFrame{ "unknown_file_command", 2, 5, 0x20, makeFrame (5, 0x20, {}) }),
    [] (const ::testing::TestParamInfo<WorkedFrame>& p) { return std::string (p.param.name); });

TEST_F (FrameTest, TotalLengthFrameCarriesTheImageSize)
{
    std::vector<uint8_t> image (157360, 0x11);
    proto.setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    TestPedal pedal;
    pedal.install (proto);

    answerOneRequest();
    ASSERT_TRUE (proto.Put_Message (2, 5, 5));
    ASSERT_TRUE (pumpUntil ([&] { return pedal.frames.size() >= 2; }, 200));
    EXPECT_EQ ((Bytes{ 0xAA, 0x55, 0x06, 0x00, 0x05, 0x08, 0xB0, 0x66, 0x02, 0x00, 0x60, 0x80 }),
               pedal.frames[1]);
}

TEST_F (FrameTest, FrameWithEmptyPayloadIsEightBytesAndItsChecksumCoversFour)
{
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    pump();
    const Bytes frame = sentFrames().at (0);
    ASSERT_EQ (8u, frame.size());
    EXPECT_EQ (referenceCrc (frame.data() + 2, 4), frame[6] | (frame[7] << 8));
}
} // namespace
