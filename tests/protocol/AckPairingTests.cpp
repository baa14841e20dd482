#include "ProtocolTestSupport.h"

#include <map>
#include <optional>

// Acknowledgements carry no sequence number, so the protocol pairs them with frames in time.
// These tests run a pedal with a latency of its own on the test host's clock, which only the
// pauses and the test move.
namespace
{
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = ProtocolHost::Clock;

constexpr nanoseconds step = std::chrono::microseconds (500); // clock time per pump
// The test image's frames, counted from the start-transfer message: 0 start, 1 total length,
// 2 to 22 the chunks, 23 the end of the transfer, 24 the post-transfer message.
constexpr int endFrame = 23;

// Answers every frame written with 5A A1 `latency` after the write; may add one lone
// acknowledgement `loneDelay` after a chosen frame's write, and may withhold one frame's.
struct SlowPedal
{
    nanoseconds latency{};
    std::optional<int> loneAfterFrame;
    nanoseconds loneDelay{};
    std::optional<int> lostFrame;
    std::map<int, nanoseconds> slowFrames; // frames answered after a latency of their own

    std::vector<Bytes> frames;
    std::vector<Clock::time_point> writtenAt;
    std::multimap<Clock::time_point, int> due; // acknowledgements still to come, by arrival

    void install (TestHost& host)
    {
        hidLog().onWrite = [this, &host] (const Bytes& report)
        {
            const Bytes frame = frameInReport (report);
            if (frame.empty())
                return desktop_report_size;
            const int index = static_cast<int> (frames.size());
            frames.push_back (frame);
            writtenAt.push_back (host.now());
            const auto slow = slowFrames.find (index);
            if (lostFrame != index)
                due.emplace (host.now() + (slow != slowFrames.end() ? slow->second : latency), index);
            if (loneAfterFrame == index)
                due.emplace (host.now() + loneDelay, -1);
            return desktop_report_size;
        };
    }

    // Puts every acknowledgement due by now into the ring, each as arrived when it was due.
    void deliver (DesktopProtocol& protocol, Clock::time_point now)
    {
        while (!due.empty() && due.begin()->first <= now)
        {
            const uint8_t ack[2] = { desktop_ack_lead, desktop_ack_a1 };
            protocol.user_desktop_rx_push (ack, 2, due.begin()->first);
            due.erase (due.begin());
        }
    }

    // Frames counted from the start-transfer message.
    int indexOf (const Bytes& frame) const
    {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i] == frame)
                return static_cast<int> (i);
        return -1;
    }
};

class AckPairingTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        link.firmwareModelText = "MOD-01";
        image.resize (49 * 20 + 10); // 21 chunks: frames 0 start, 1 total, 2-22 chunks, 23 end
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t> (i * 7 + 1);
        proto.setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    }

    // The clock moves by `step` per pump; the pedal's acknowledgements arrive when due.
    void runUntilSettled (SlowPedal& pedal)
    {
        for (int i = 0; i < 400000; ++i)
        {
            pedal.deliver (proto, host.now());
            proto.user_desktop_pro();
            host.advance (step);
            const bool settled = link.updateStage.load() != UpdateStage::started;
            if (settled && queued() == 0 && !proto.user_desktop_awaiting_ack() && pedal.due.empty())
                return;
        }
        FAIL() << "the transfer did not settle";
    }

    void startTransfer (SlowPedal& pedal)
    {
        // The handshake on this pedal: one request, answered after its latency.
        pedal.install (host);
        ASSERT_TRUE (proto.Put_Message (2, desktop_group_device, desktop_cmd_device_info));
        for (int i = 0; i < 1000 && !proto.state().user_comm_desktop.answered_cleanly; ++i)
        {
            pedal.deliver (proto, host.now());
            proto.user_desktop_pro();
            host.advance (step);
        }
        ASSERT_TRUE (proto.state().user_comm_desktop.answered_cleanly);
        pedal.frames.clear();
        pedal.writtenAt.clear();
        link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.0);
        ASSERT_TRUE (proto.Put_Message (2, 5, 5));
        ASSERT_TRUE (link.updateStarted());
    }

    std::vector<uint8_t> image;
};

struct PairingCase
{
    const char* name;
    int latencyMs;
    std::optional<int> loneAfterFrame;
    int loneDelayMs;
    std::optional<int> lostFrame;
    UpdateStage outcome;
    int framesWritten; // transfer frames, end included, and the post-transfer message
};

void PrintTo (const PairingCase& c, std::ostream* os)
{
    *os << c.name;
}

class AckPairing : public AckPairingTest, public ::testing::WithParamInterface<PairingCase>
{
};

TEST_P (AckPairing, CreditsEachFrameOnlyWithItsOwnAcknowledgement)
{
    const PairingCase& c = GetParam();
    SlowPedal pedal;
    pedal.latency = milliseconds (c.latencyMs);
    pedal.loneAfterFrame = c.loneAfterFrame;
    pedal.loneDelay = milliseconds (c.loneDelayMs);
    pedal.lostFrame = c.lostFrame;
    startTransfer (pedal);
    runUntilSettled (pedal);

    EXPECT_EQ (c.outcome, link.updateStage.load());
    EXPECT_EQ (c.framesWritten, static_cast<int> (pedal.frames.size()));
    // Whatever the outcome: no frame went out before the one before it had its window.
    for (size_t i = 1; i < pedal.writtenAt.size(); ++i)
        EXPECT_GE (pedal.writtenAt[i] - pedal.writtenAt[i - 1], pedal.latency + desktop_ack_margin)
            << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Pedals, AckPairing,
    ::testing::Values (
        // Every frame acknowledged once: Finished, then the post-transfer message.
        PairingCase{ "fast_pedal_all_acknowledged", 1, std::nullopt, 0, std::nullopt, UpdateStage::finished,
                     25 },
        PairingCase{ "slow_pedal_all_acknowledged", 20, std::nullopt, 0, std::nullopt, UpdateStage::finished,
                     25 },
        // One lone acknowledgement 5 ms after chunk 8's write, and the end frame left
        // unacknowledged: once credited to chunk 8, every later frame would take its
        // predecessor's and the end frame would pass as acknowledged. It fails at chunk 8.
        PairingCase{ "slow_pedal_lone_ack_while_a_chunk_waits", 20, 10, 5, endFrame, UpdateStage::failed,
                     11 },
        PairingCase{ "slow_pedal_end_frame_unacknowledged", 20, std::nullopt, 0, endFrame,
                     UpdateStage::failed, 24 },
        // A surplus right behind the end frame's own acknowledgement, within its window.
        PairingCase{ "slow_pedal_surplus_after_the_end_ack", 20, endFrame, 21, std::nullopt,
                     UpdateStage::failed, 24 },
        PairingCase{ "fast_pedal_surplus_after_the_end_ack", 1, endFrame, 2, std::nullopt,
                     UpdateStage::failed, 24 }),
    [] (const ::testing::TestParamInfo<PairingCase>& p) { return std::string (p.param.name); });

TEST_F (AckPairingTest, ASlowAnswerLengthensOnlyTheWindowsShortlyBehindIt)
{
    // The start of a transfer answered after 300 ms (a pedal erasing its flash), every other
    // frame within 1 ms.
    static_assert (desktop_latencies_kept + 2 < 25, "the slow answer must age out within the transfer");
    SlowPedal pedal;
    pedal.latency = milliseconds (1);
    pedal.slowFrames[0] = milliseconds (300);
    startTransfer (pedal);
    runUntilSettled (pedal);
    ASSERT_EQ (UpdateStage::finished, link.updateStage.load());
    ASSERT_EQ (25u, pedal.writtenAt.size());

    const auto gap = [&pedal] (size_t i) { return pedal.writtenAt[i] - pedal.writtenAt[i - 1]; };
    EXPECT_GE (gap (1), milliseconds (300) + desktop_ack_margin);
    EXPECT_GE (gap (desktop_latencies_kept), milliseconds (300) + desktop_ack_margin)
        << "the slow answer is still among the latencies kept";
    for (size_t i = desktop_latencies_kept + 1; i < pedal.writtenAt.size(); ++i)
        EXPECT_LT (gap (i), milliseconds (10)) << "frame " << i << ": the slow answer has aged out";
}

TEST_F (AckPairingTest, AnAcknowledgementAlreadyWaitingIsNeverCreditedToTheNextFrame)
{
    answerOneRequest();
    ASSERT_TRUE (proto.Put_Message (2, desktop_group_device, desktop_cmd_device_info));
    // An acknowledgement that came before the frame was written, read only after it.
    const auto before = host.now();
    host.advance (milliseconds (1));
    pump();
    ASSERT_EQ (TxState::waiting, txState());
    const uint8_t ack[2] = { desktop_ack_lead, desktop_ack_a1 };
    proto.user_desktop_rx_push (ack, 2, before);
    pump();
    EXPECT_EQ (TxState::waiting, txState()) << "the frame still awaits its own";
    EXPECT_EQ (1u, ctx().stray_acks);
    EXPECT_FALSE (ctx().answered_cleanly);
}

// A transfer starts only after a request answered on time with nothing stray since.
struct HandshakeCase
{
    const char* name;
    int acksForTheRequest; // -1: no request at all
    bool strayAfterwards;
    bool starts;
};

void PrintTo (const HandshakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartGate : public AckPairingTest, public ::testing::WithParamInterface<HandshakeCase>
{
};

TEST_P (StartGate, StartsOnlyAfterACleanAnswer)
{
    const HandshakeCase& c = GetParam();
    if (c.acksForTheRequest >= 0)
    {
        ASSERT_TRUE (proto.Put_Message (2, desktop_group_device, desktop_cmd_device_info));
        pump();
        for (int i = 0; i < c.acksForTheRequest; ++i)
            push ({ desktop_ack_lead, desktop_ack_a1 });
        // Past the window, or past the wait when nothing came.
        ASSERT_TRUE (pumpUntil ([this] { return txState() == TxState::idle && !ctx().quiet_wait; },
                                3 * pumpsPerAckTimeout));
    }
    if (c.strayAfterwards)
    {
        push ({ desktop_ack_lead, desktop_ack_a1 });
        pump();
    }
    hidLog().reports.clear();
    link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.0);
    ASSERT_TRUE (proto.Put_Message (2, 5, 5));
    ASSERT_TRUE (link.updateStarted());
    pump();

    EXPECT_EQ (c.starts, !sentFrames().empty());
    EXPECT_EQ (c.starts ? UpdateStage::started : UpdateStage::failed, link.updateStage.load());
}

INSTANTIATE_TEST_SUITE_P (Handshakes, StartGate,
                          ::testing::Values (HandshakeCase{ "answered_once", 1, false, true },
                                             HandshakeCase{ "no_request", -1, false, false },
                                             HandshakeCase{ "request_unanswered", 0, false, false },
                                             HandshakeCase{ "request_answered_twice", 2, false, false },
                                             HandshakeCase{ "stray_since_the_answer", 1, true, false }),
                          [] (const ::testing::TestParamInfo<HandshakeCase>& p)
                          { return std::string (p.param.name); });
} // namespace
