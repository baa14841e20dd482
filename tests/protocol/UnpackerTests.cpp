#include "CaseName.h"
#include "ProtocolTestSupport.h"

namespace
{
// Frames the receive callback got: group byte to the last checksum byte, and the unpacker run
// (counted from 1) that delivered each.
struct Delivery
{
    Bytes body;
    int run;
};
std::vector<Delivery> deliveries;
int currentRun = 0;

void recordDelivery (const uint8_t* p)
{
    const uint8_t* frame = p - 4;
    const size_t length = static_cast<size_t> (frame[2] | (frame[3] << 8));
    deliveries.push_back ({ Bytes (p, p + length + 2), currentRun });
}

class UnpackerTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        deliveries.clear();
        currentRun = 0;
        ctx().rec_callback = recordDelivery;
    }

    void run()
    {
        ++currentRun;
        proto.desktop_unpack_run();
    }
};

const Bytes deviceInfo = { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE };

// Each read goes into the ring, then the unpacker runs `runsPerRead` times.
struct StreamCase
{
    const char* name;
    std::vector<Bytes> reads;
    int runsPerRead;
    std::vector<Delivery> expected;
    TxState txStateAfter;
};

// Tests are listed under the case's name.

class UnpackerStreams : public UnpackerTest, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P (UnpackerStreams, DeliverWhatTheStreamHolds)
{
    const StreamCase& c = GetParam();
    ctx().tx_state.store (TxState::waiting); // a frame awaits its acknowledgement
    for (const Bytes& read : c.reads)
    {
        push (read);
        for (int i = 0; i < c.runsPerRead; ++i)
            run();
    }

    ASSERT_EQ (c.expected.size(), deliveries.size());
    for (size_t i = 0; i < deliveries.size(); ++i)
    {
        EXPECT_EQ (c.expected[i].body, deliveries[i].body) << "frame " << i;
        EXPECT_EQ (c.expected[i].run, deliveries[i].run) << "frame " << i;
    }
    EXPECT_EQ (c.txStateAfter, txState());
}

const Bytes body0401 = { 0x04, 0x01, 0x72, 0xCE };

INSTANTIATE_TEST_SUITE_P (
    Cases, UnpackerStreams,
    ::testing::Values (
        StreamCase{ "whole_frame_in_one_read", { deviceInfo }, 1, { { body0401, 1 } }, TxState::waiting },
        StreamCase{ "split_over_four_reads",
                    { { 0xAA }, { 0x55, 0x02 }, { 0x00, 0x04, 0x01, 0x72 }, { 0xCE } },
                    1,
                    { { body0401, 4 } },
                    TxState::waiting },
        StreamCase{ "second_aa_resyncs",
                    { { 0xAA, 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE } },
                    1,
                    { { body0401, 1 } },
                    TxState::waiting },
        StreamCase{ "length_1019_is_noise",
                    { { 0xAA, 0x55, 0xFB, 0x03, 0x04, 0x01, 0x00, 0x00 } },
                    8,
                    {},
                    TxState::waiting },
        StreamCase{ "aa_inside_a_refused_length_restarts_there",
                    { { 0xAA, 0x55, 0xFF, 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE } },
                    1,
                    { { body0401, 1 } },
                    TxState::waiting },
        StreamCase{
            "length_zero_is_dropped", { { 0xAA, 0x55, 0x00, 0x00, 0x12, 0x34 } }, 1, {}, TxState::waiting },
        StreamCase{ "two_frames_back_to_back_in_one_run",
                    { { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE, 0xAA, 0x55, 0x02, 0x00, 0x04, 0x02,
                        0x11, 0xFE } },
                    1,
                    { { body0401, 1 }, { { 0x04, 0x02, 0x11, 0xFE }, 1 } },
                    TxState::waiting },
        StreamCase{ "padding_is_skipped_in_the_same_run",
                    { { 0x00, 0x00, 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE } },
                    1,
                    { { body0401, 1 } },
                    TxState::waiting },
        StreamCase{ "damaged_checksum_is_delivered_unchanged",
                    { { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x00, 0x00 } },
                    1,
                    { { { 0x04, 0x01, 0x00, 0x00 }, 1 } },
                    TxState::waiting },
        StreamCase{ "ack_a1", { { 0x5A, 0xA1 } }, 1, {}, TxState::acknowledged },
        StreamCase{ "ack_a2", { { 0x5A, 0xA2 } }, 1, {}, TxState::acknowledged },
        StreamCase{ "ack_a3", { { 0x5A, 0xA3 } }, 1, {}, TxState::acknowledged },
        StreamCase{ "5a_with_other_code_is_no_ack", { { 0x5A, 0x7F } }, 2, {}, TxState::waiting },
        StreamCase{ "lone_5a_then_code_later_is_lost", { { 0x5A }, { 0xA1 } }, 1, {}, TxState::waiting },
        // The 0x5A is taken as the lead of an acknowledgement whose code is the next 0x5A.
        StreamCase{
            "5a_right_before_an_ack_swallows_it", { { 0x5A, 0x5A, 0xA1 } }, 3, {}, TxState::waiting }),
    [] (const ::testing::TestParamInfo<StreamCase>& p) { return std::string (p.param.name); });

TEST_F (UnpackerTest, AckInsideBrokenFrameHeaderIsLost)
{
    // AA 5A fails the second sync test: both bytes are held and dropped by the resync, so the A1
    // behind them is ordinary noise.
    push ({ 0xAA, 0x5A, 0xA1 });
    run();
    run();
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (0u, proto.user_desktop_rx_unread());
}

TEST_F (UnpackerTest, LengthOf1018IsTheLargestAccepted)
{
    for (const uint16_t length : { uint16_t (1018), uint16_t (1019) })
    {
        deliveries.clear();
        Bytes body (length, 0x33);
        body[0] = 0x06; // a group nobody handles
        const Bytes frame = makeFrameWithLength (length, body);
        // A 1019 frame is refused on its header alone: the rest need not be there.
        push (Bytes (frame.begin(), frame.begin() + std::min<size_t> (frame.size(), desktop_rx_ring_size)));
        run();
        if (length == 1018)
        {
            ASSERT_EQ (1u, deliveries.size());
            EXPECT_EQ (1020u, deliveries[0].body.size());
        }
        else
        {
            EXPECT_TRUE (deliveries.empty());
        }
        // Drain whatever the resync left in the ring.
        for (int i = 0; i < 2048 && proto.user_desktop_rx_unread() > 0; ++i)
            run();
        EXPECT_TRUE (length == 1018 || deliveries.empty());
    }
}

TEST_F (UnpackerTest, ReportsWithAckAndPaddingAreTakenWholeInOneRun)
{
    // Two reports, as a pedal that acknowledges twice sends them: both are looked at before the
    // scheduler's next step, so the second cannot be left for the next frame to be credited with.
    Bytes reports (128, 0);
    reports[0] = reports[64] = 0x5A;
    reports[1] = reports[65] = 0xA1;
    ctx().tx_state.store (TxState::waiting);
    push (reports);

    run();
    EXPECT_EQ (TxState::acknowledged, txState());
    EXPECT_EQ (0u, proto.user_desktop_rx_unread());
    EXPECT_EQ (2u, ctx().frame_acks) << "both came in the frame's window";

    // The window closes at the next step: two in it means one is surplus.
    host.advance (desktop_ack_margin);
    proto.user_desktop_pro();
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (1u, ctx().stray_acks) << "the second had no frame to belong to";
}

TEST_F (UnpackerTest, SplitFrameWaitsAcrossRunsWithoutConsumingItsBytes)
{
    push ({ 0xAA, 0x55, 0x02, 0x00, 0x04 });
    for (int i = 0; i < 5; ++i)
        run();
    EXPECT_TRUE (deliveries.empty());
    EXPECT_EQ (UnpackState::body, ctx().unpack_state);
    EXPECT_EQ (1u, proto.user_desktop_rx_unread()); // the body waits to be taken in one go
    push ({ 0x01, 0x72, 0xCE });
    run();
    ASSERT_EQ (1u, deliveries.size());
    EXPECT_EQ (body0401, deliveries[0].body);
}

TEST_F (UnpackerTest, RingKeepsUnreadBytesAndDropsWhatDoesNotFit)
{
    Bytes input (desktop_rx_ring_size + 1);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t> (i % 0x50); // no 0xAA, no 0x5A
    push (input);
    EXPECT_EQ (desktop_rx_ring_size, proto.user_desktop_rx_unread());

    // A run takes every byte; the byte written then wraps to slot 0.
    run();
    EXPECT_EQ (0u, proto.user_desktop_rx_unread());
    push ({ 0x77 });
    EXPECT_EQ (1u, proto.user_desktop_rx_unread());
    EXPECT_EQ (1u, ctx().rx_write);
    EXPECT_EQ (0x77, ctx().rx_ring[0]);
}

TEST_F (UnpackerTest, AProtocolUnpacksFromItsConstruction)
{
    // The construction is the reset: the unpacker has its frame buffer and its callback at once.
    DesktopProtocol fresh (host);
    fresh.user_desktop_rx_push (deviceInfo.data(), static_cast<int> (deviceInfo.size()));
    fresh.desktop_unpack_run();
    EXPECT_EQ (0u, fresh.user_desktop_rx_unread());
    ASSERT_EQ (1u, writeLog().reports.size());
    EXPECT_EQ ((Bytes{ 0x01, 0x5A, 0xA1 }),
               Bytes (writeLog().reports[0].begin(), writeLog().reports[0].begin() + 3))
        << "the device-information reply was handled and acknowledged";
}
} // namespace
