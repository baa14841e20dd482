#include "CaseName.h"
#include "ProtocolTestSupport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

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
// acknowledgement `loneDelay` after a chosen frame's write, may withhold the answers of chosen
// frames, and may slow down for good from a chosen frame on.
struct SlowPedal
{
    nanoseconds latency{};
    std::optional<int> loneAfterFrame;
    nanoseconds loneDelay{};
    std::set<int> unanswered;              // frames lost on the way, or whose answer is lost
    std::map<int, nanoseconds> slowFrames; // frames answered after a latency of their own
    std::optional<int> slowFrom;           // from this frame on, every answer takes slowLatency
    nanoseconds slowLatency{};
    std::function<nanoseconds (int frame)> latencyOf; // when set, every frame's answer time

    std::vector<Bytes> frames;
    std::vector<Clock::time_point> writtenAt;
    std::multimap<Clock::time_point, int> due; // acknowledgements still to come, by arrival

    void install (TestPort& host)
    {
        writeLog().onWrite = [this, &host] (const Bytes& report)
        {
            const Bytes frame = frameInReport (report);
            if (frame.empty())
                return desktop_report_size;
            const int index = static_cast<int> (frames.size());
            frames.push_back (frame);
            writtenAt.push_back (host.now());
            if (unanswered.count (index) == 0)
                due.emplace (host.now() + answerTime (index), index);
            if (loneAfterFrame == index)
                due.emplace (host.now() + loneDelay, -1);
            return desktop_report_size;
        };
    }

    nanoseconds answerTime (int frame) const
    {
        if (slowFrom && frame >= *slowFrom)
            return slowLatency;
        if (const auto slow = slowFrames.find (frame); slow != slowFrames.end())
            return slow->second;
        return latencyOf ? latencyOf (frame) : latency;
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
    if (c.lostFrame)
        pedal.unanswered.insert (*c.lostFrame);
    startTransfer (pedal);
    runUntilSettled (pedal);

    EXPECT_EQ (c.outcome, link.updateStage.load());
    EXPECT_EQ (c.framesWritten, static_cast<int> (pedal.frames.size()));
    // Whatever the outcome: no frame went out before an acknowledgement had come since the write
    // of the one before it, nor within the report pause.
    if (c.loneAfterFrame)
        return;
    for (size_t i = 1; i < pedal.writtenAt.size(); ++i)
        EXPECT_GE (pedal.writtenAt[i] - pedal.writtenAt[i - 1], std::max (pedal.latency, desktop_report_gap))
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
        // unacknowledged: once credited to chunk 8, every later frame takes its predecessor's
        // and the end frame would pass as acknowledged. The quiet window after the last chunk
        // meets the last chunk's own acknowledgement, and the update fails before the end frame.
        PairingCase{ "slow_pedal_lone_ack_while_a_chunk_waits", 20, 10, 5, endFrame, UpdateStage::failed,
                     endFrame },
        PairingCase{ "slow_pedal_end_frame_unacknowledged", 20, std::nullopt, 0, endFrame,
                     UpdateStage::failed, 24 },
        // A surplus right behind the end frame's own acknowledgement, within its quiet window.
        PairingCase{ "slow_pedal_surplus_after_the_end_ack", 20, endFrame, 21, std::nullopt,
                     UpdateStage::failed, 24 },
        PairingCase{ "fast_pedal_surplus_after_the_end_ack", 1, endFrame, 2, std::nullopt,
                     UpdateStage::failed, 24 }),
    [] (const ::testing::TestParamInfo<PairingCase>& p) { return std::string (p.param.name); });

// The pairing table on a longer image, long enough for quiet windows within the chunks: 301
// chunks, so frames 0 start, 1 total length, 2 to 302 the chunks (quiet windows after chunks 128
// and 256, frames 129 and 257, and after the last), 303 the end, 304 the post-transfer message.
// Each case is a pedal whose acknowledgements cannot all be paired right; none may end Finished.
constexpr int longImageChunks = 301;
constexpr int longEndFrame = longImageChunks + 2;
constexpr int firstChunkFrame = 2;
constexpr int middleChunkFrame = 150;
constexpr int lastChunkFrame = longEndFrame - 1;

struct SlipCase
{
    const char* name;
    int latencyMs;
    std::optional<int> surplusAfter; // frame after whose write one surplus acknowledgement comes
    int surplusDelayMs;
    std::optional<int> slowFrom; // frame from which every answer takes slowMs
    int slowMs;
    std::set<int> unanswered; // the end frame never acknowledged, a chunk dropped
};

class PairingSlip : public AckPairingTest, public ::testing::WithParamInterface<SlipCase>
{
protected:
    void SetUp() override
    {
        AckPairingTest::SetUp();
        image.resize (desktop_chunk_size * (longImageChunks - 1) + 10);
        proto.setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    }
};

TEST_P (PairingSlip, NeverEndsFinished)
{
    const SlipCase& c = GetParam();
    SlowPedal pedal;
    pedal.latency = milliseconds (c.latencyMs);
    pedal.loneAfterFrame = c.surplusAfter;
    pedal.loneDelay = milliseconds (c.surplusDelayMs);
    pedal.slowFrom = c.slowFrom;
    pedal.slowLatency = milliseconds (c.slowMs);
    pedal.unanswered = c.unanswered;
    startTransfer (pedal);
    runUntilSettled (pedal);

    EXPECT_EQ (UpdateStage::failed, link.updateStage.load());
    EXPECT_LE (static_cast<int> (pedal.frames.size()), longEndFrame + 1) << "nothing after the end frame";
}

INSTANTIATE_TEST_SUITE_P (
    Slips, PairingSlip,
    ::testing::Values (
        // A pedal of 1 ms with one surplus, 2 ms after a chunk's write, from which on it answers
        // in 10 ms (longer than the report pause), and the end never acknowledged: every later
        // frame would take its predecessor's acknowledgement.
        SlipCase{ "early_surplus_slow_down_end_unacknowledged",
                  1,
                  firstChunkFrame,
                  2,
                  firstChunkFrame,
                  10,
                  { longEndFrame } },
        SlipCase{ "middle_surplus_slow_down_end_unacknowledged",
                  1,
                  middleChunkFrame,
                  2,
                  middleChunkFrame,
                  10,
                  { longEndFrame } },
        SlipCase{ "late_surplus_slow_down_end_unacknowledged",
                  1,
                  lastChunkFrame,
                  2,
                  lastChunkFrame,
                  10,
                  { longEndFrame } },
        SlipCase{ "middle_surplus_long_slow_down_end_unacknowledged",
                  1,
                  middleChunkFrame,
                  2,
                  middleChunkFrame,
                  40,
                  { longEndFrame } },
        SlipCase{
            "early_surplus_slow_down_all_else_acknowledged", 1, firstChunkFrame, 2, firstChunkFrame, 10, {} },
        // The surplus early, a chunk dropped after the next quiet window: the drop would even
        // out the count.
        SlipCase{ "early_surplus_slow_down_later_chunk_dropped",
                  1,
                  firstChunkFrame,
                  2,
                  firstChunkFrame,
                  30,
                  { 200 } },
        // Lone surpluses at various times after a chunk's write, on steady pedals.
        SlipCase{ "fast_pedal_surplus_2ms_after_a_chunk",
                  1,
                  middleChunkFrame,
                  2,
                  std::nullopt,
                  0,
                  { longEndFrame } },
        SlipCase{ "fast_pedal_surplus_5ms_after_a_chunk",
                  1,
                  middleChunkFrame,
                  5,
                  std::nullopt,
                  0,
                  { longEndFrame } },
        SlipCase{ "fast_pedal_surplus_13ms_after_a_chunk",
                  1,
                  middleChunkFrame,
                  13,
                  std::nullopt,
                  0,
                  { longEndFrame } },
        SlipCase{ "fast_pedal_surplus_17ms_after_a_chunk",
                  1,
                  middleChunkFrame,
                  17,
                  std::nullopt,
                  0,
                  { longEndFrame } },
        SlipCase{ "fast_pedal_surplus_25ms_after_a_chunk",
                  1,
                  middleChunkFrame,
                  25,
                  std::nullopt,
                  0,
                  { longEndFrame } },
        SlipCase{ "pedal_of_12ms_surplus_early", 12, firstChunkFrame, 5, std::nullopt, 0, { longEndFrame } },
        SlipCase{ "pedal_of_20ms_surplus_late", 20, lastChunkFrame, 5, std::nullopt, 0, { longEndFrame } },
        SlipCase{ "pedal_of_20ms_surplus_middle_chunk_dropped_later",
                  20,
                  middleChunkFrame,
                  5,
                  std::nullopt,
                  0,
                  { 280 } },
        // No surplus: a frame left unanswered.
        SlipCase{ "end_unacknowledged", 1, std::nullopt, 0, std::nullopt, 0, { longEndFrame } },
        SlipCase{ "chunk_dropped", 1, std::nullopt, 0, std::nullopt, 0, { middleChunkFrame } },
        SlipCase{ "slow_down_then_end_unacknowledged",
                  1,
                  std::nullopt,
                  0,
                  middleChunkFrame,
                  10,
                  { longEndFrame } }),
    [] (const ::testing::TestParamInfo<SlipCase>& p) { return std::string (p.param.name); });

// Pedals whose answers are right but uneven: each frame waits for its own answer (never a
// shorter one than the report pause), and the update finishes.
struct EvenPacingCase
{
    const char* name;
    std::function<nanoseconds (int frame)> answerTime;
};

class UnevenAnswers : public AckPairingTest, public ::testing::WithParamInterface<EvenPacingCase>
{
protected:
    void SetUp() override
    {
        AckPairingTest::SetUp();
        image.resize (desktop_chunk_size * (longImageChunks - 1) + 10);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t> (i * 13 + 5);
        proto.setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    }
};

constexpr int eraseEvery = 41;
constexpr milliseconds erasePause{ 40 };
// A frame goes out at most this long after the pedal answered the one before it, or after the
// report pause, whichever is later: a few pumps to take the answer and to send.
constexpr nanoseconds takeAndSend = 4 * step;

TEST_P (UnevenAnswers, FinishWithEachChunkPacedByItsOwnAnswer)
{
    SlowPedal pedal;
    pedal.latencyOf = GetParam().answerTime;
    startTransfer (pedal);
    runUntilSettled (pedal);
    ASSERT_EQ (UpdateStage::finished, link.updateStage.load());
    ASSERT_EQ (longEndFrame + 2, static_cast<int> (pedal.frames.size()));

    // The chunks the pedal received, byte for byte.
    std::vector<uint8_t> received;
    for (int i = firstChunkFrame; i <= lastChunkFrame; ++i)
    {
        const Bytes& f = pedal.frames[static_cast<size_t> (i)];
        const size_t n = static_cast<size_t> (f[10] | (f[11] << 8));
        received.insert (received.end(), f.begin() + 12, f.begin() + 12 + static_cast<std::ptrdiff_t> (n));
    }
    EXPECT_EQ (image, received);

    // A chunk that follows one without a quiet window goes out once that one is answered.
    for (int i = firstChunkFrame + 1; i <= lastChunkFrame; ++i)
    {
        if ((i - firstChunkFrame) % static_cast<int> (desktop_chunks_per_check) == 0)
            continue; // behind a quiet window
        const auto gap =
            pedal.writtenAt[static_cast<size_t> (i)] - pedal.writtenAt[static_cast<size_t> (i - 1)];
        const auto answered = std::max (pedal.answerTime (i - 1), nanoseconds (desktop_report_gap));
        EXPECT_GE (gap, answered) << "frame " << i;
        EXPECT_LE (gap, answered + takeAndSend) << "frame " << i << " waited for more than its predecessor";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Pedals, UnevenAnswers,
    ::testing::Values (EvenPacingCase{ "erase_pauses",
                                       [] (int frame)
                                       {
                                           return frame > 0 && frame % eraseEvery == 0
                                                      ? nanoseconds (erasePause)
                                                      : nanoseconds (milliseconds (1));
                                       } },
                       EvenPacingCase{ "between_8_and_16_ms", [] (int frame)
                                       { return nanoseconds (milliseconds (8 + (frame * 5) % 9)); } },
                       EvenPacingCase{ "slow_start_then_fast", [] (int frame)
                                       { return nanoseconds (milliseconds (frame == 0 ? 300 : 1)); } },
                       EvenPacingCase{
                           "lasting_slow_down", [] (int frame)
                           { return nanoseconds (milliseconds (frame < middleChunkFrame ? 1 : 30)); } }),
    [] (const ::testing::TestParamInfo<EvenPacingCase>& p) { return std::string (p.param.name); });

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
    writeLog().reports.clear();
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
