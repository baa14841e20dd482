/*
 * Drives the desktop protocol's send scheduler through ProtocolTest's pumps: the 100-entry message
 * queue and its index wrap, how Put_Message narrows its arguments, the per-frame wait that ends by
 * the host clock rather than by a count of pumps, the quiet wait after a timeout, stray and late
 * acknowledgements, and a failed write that empties the queue. Each test queues messages, pumps,
 * pushes acknowledgements and reads the outcome from txState, queued, the context's indices and
 * the frames in the write log.
 */
#include "CaseName.h"
#include "ProtocolTestSupport.h"

namespace
{
class SchedulerTest : public ProtocolTest
{
};

// Expected frames for group 4 with commands 1 and 2 and no payload: sync, length 2, group,
// command, then the CRC low byte first.
const Bytes deviceInfoFrame = { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE };
const Bytes postTransferFrame = { 0xAA, 0x55, 0x02, 0x00, 0x04, 0x02, 0x11, 0xFE };
const Bytes ackA1 = { 0x5A, 0xA1 };

TEST_F (SchedulerTest, StepWithEmptyQueueChangesNothing)
{
    // With nothing queued the pumps only move the clock: no write, no state change, and the read
    // index stays at 0.
    pump (3);
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_TRUE (writeLog().reports.empty());
    EXPECT_EQ (0u, ctx().msg_read);
}

TEST_F (SchedulerTest, QueueHoldsOneHundredAndDropsTheNext)
{
    // Each accepted put wakes the link once, so 100 puts give 100 wakes.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (proto.Put_Message (2, 4, 1)) << "message " << i;
    EXPECT_EQ (100, link.wakes.load());

    EXPECT_FALSE (proto.Put_Message (2, 4, 2));
    EXPECT_EQ (100u, queued());
    EXPECT_EQ (100, link.wakes.load()) << "a dropped message wakes nobody";

    // Taking one message for sending frees a slot, so exactly one more put fits.
    pump(); // one goes out
    EXPECT_EQ (99u, queued());
    EXPECT_TRUE (proto.Put_Message (2, 4, 2));
    EXPECT_FALSE (proto.Put_Message (2, 4, 2));
}

TEST_F (SchedulerTest, QueueIndicesWrapFrom99To0)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    // 100 puts into the 100-slot ring bring the write index back round to 0.
    EXPECT_EQ (0u, ctx().msg_write);

    for (int sent = 0; sent < 100; ++sent)
    {
        // Each message takes two pumps: one sends it, the next settles its acknowledgement, before
        // the following one is taken.
        pump(); // sends
        push (ackA1);
        pump(); // takes the acknowledgement
    }
    EXPECT_EQ (0u, ctx().msg_read);
    EXPECT_EQ (0u, queued());
    EXPECT_EQ (100u, sentFrames().size());

    // After the wrap the next put lands in slot 0 and moves the write index to 1.
    ASSERT_TRUE (proto.Put_Message (2, 4, 2));
    EXPECT_EQ (1u, ctx().msg_write);
    pump();
    EXPECT_EQ (1u, ctx().msg_read);
    EXPECT_EQ (postTransferFrame, sentFrames().back());
}

TEST_F (SchedulerTest, PutMessageKeepsTheLowByteOfEachArgument)
{
    // 0x302, 0x104 and 0x201 keep only their low bytes, 2, 4 and 1, so both the stored fields and
    // the sent frame match Put_Message (2, 4, 1).
    ASSERT_TRUE (proto.Put_Message (0x302, 0x104, 0x201));
    const desktop_message& m = ctx().msg_queue[0];
    EXPECT_EQ (2, m.tag);
    EXPECT_EQ (4, m.group);
    EXPECT_EQ (1, m.cmd);
    pump();
    EXPECT_EQ (deviceInfoFrame, sentFrames().at (0));
}

// The waits end by the host's clock, whatever the number of pumps: a busy machine pumps less
// often, an idle one more, and neither changes how long the pedal has to answer. Each case runs
// `pumps` pumps over `elapsed` of clock time since the frame's write.
struct WaitCase
{
    const char* name;
    int pumps;
    std::chrono::nanoseconds elapsed;
    bool timedOut;
};

class FrameWait : public ProtocolTest, public ::testing::WithParamInterface<WaitCase>
{
};

// One microsecond under the timeout: the latest clock time still inside the wait.
constexpr std::chrono::nanoseconds justShort = desktop_ack_timeout - std::chrono::microseconds (1);

TEST_P (FrameWait, EndsWhenTheTimeHasPassedNotAfterACountOfPumps)
{
    const WaitCase& c = GetParam();
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    proto.user_desktop_pro(); // sends; the pause moves the clock on by the report gap
    ASSERT_EQ (TxState::waiting, txState());
    const auto writtenAt = ctx().frame_written_at;

    for (int i = 0; i < c.pumps; ++i)
    {
        // The pumps are spread evenly so the last lands exactly at writtenAt + elapsed; e.g. 3
        // pumps over the timeout run at one third, two thirds and the whole of it.
        host.setNow (writtenAt + c.elapsed * (i + 1) / c.pumps);
        proto.user_desktop_pro();
    }
    // Reaching the timeout exactly counts as timed out, while 30000 pumps ending one microsecond
    // short do not.
    EXPECT_EQ (c.timedOut ? TxState::timedOut : TxState::waiting, txState());
}

INSTANTIATE_TEST_SUITE_P (
    Orders, FrameWait,
    ::testing::Values (WaitCase{ "many_pumps_little_time", 30000, std::chrono::milliseconds (500), false },
                       WaitCase{ "many_pumps_just_short_of_the_time", 30000, justShort, false },
                       WaitCase{ "one_pump_after_the_time", 1, desktop_ack_timeout, true },
                       WaitCase{ "few_pumps_the_last_at_the_time", 3, desktop_ack_timeout, true }),
    [] (const ::testing::TestParamInfo<WaitCase>& p) { return std::string (p.param.name); });

TEST_F (SchedulerTest, TimeoutIsFollowedByAQuietWaitOfTheSameTimeAndNothingIsResent)
{
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    ASSERT_TRUE (proto.Put_Message (2, 4, 2));
    pump(); // sends the first
    ASSERT_EQ (TxState::waiting, txState());
    // Moves the clock straight to the timeout, so the next pump finds the wait over.
    host.advance (desktop_ack_timeout);
    pump();
    EXPECT_EQ (TxState::timedOut, txState());
    // The following pump settles the timeout to idle without resending the frame.
    pump();
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (1u, sentFrames().size());

    // A full wait passes quietly, so an acknowledgement that is only late finds nothing in flight.
    EXPECT_TRUE (proto.user_desktop_awaiting_ack()) << "the link thread keeps pumping through the quiet wait";
    EXPECT_FALSE (proto.user_desktop_message_ready());
    for (int i = 0; i < 3 * pumpsPerAckTimeout; ++i)
        proto.user_desktop_pro(); // however many pumps: the clock has not moved
    EXPECT_EQ (1u, sentFrames().size());
    // Stops just short of a full quiet wait; only the further advance of one pump's time crosses
    // it and lets the second message go out.
    host.advance (justShort - pumpTime);
    pump();
    EXPECT_EQ (1u, sentFrames().size()) << "still quiet";
    host.advance (pumpTime);
    pump();
    ASSERT_EQ (2u, sentFrames().size());
    EXPECT_EQ (postTransferFrame, sentFrames()[1]) << "the next message, not the first again";
}

TEST_F (SchedulerTest, AcknowledgedMessageIsFollowedTwoPumpsAfterItsSend)
{
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    ASSERT_TRUE (proto.Put_Message (2, 4, 2));
    pump();
    ASSERT_EQ (1u, sentFrames().size());
    push (ackA1);
    pump(); // recognises the acknowledgement and settles it
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (1u, sentFrames().size());
    // Only the following pump takes the second message, so settling an acknowledgement and the
    // next send never share a step.
    pump();
    EXPECT_EQ (2u, sentFrames().size());
}

TEST_F (SchedulerTest, AckWithNothingOutstandingIsCountedAndCreditsNoLaterFrame)
{
    // The acknowledgement is already in the ring when the first frame goes out; it must be counted
    // as stray, not credited to that frame.
    push (ackA1);
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    pump();
    EXPECT_EQ (1u, ctx().stray_acks);
    ASSERT_EQ (1u, sentFrames().size());
    // 100 pumps move the clock by 10 ms, inside the wait, which the FrameWait cases show lasts
    // beyond 500 ms.
    pump (100);
    EXPECT_EQ (TxState::waiting, txState()) << "the frame sent after it still awaits its own";
}

TEST_F (SchedulerTest, AckAfterTheWaitRanOutIsStrayEvenBeforeTheTimeoutIsSettled)
{
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    pump();
    host.advance (desktop_ack_timeout);
    pump();
    ASSERT_EQ (TxState::timedOut, txState());
    push (ackA1);
    // Unpacks without a scheduler step, so the acknowledgement meets the timedOut state before it
    // is settled.
    proto.desktop_unpack_run();
    EXPECT_EQ (TxState::timedOut, txState()) << "a late acknowledgement does not turn a timeout into success";
    EXPECT_EQ (1u, ctx().stray_acks);
}

TEST_F (SchedulerTest, FailedWriteEmptiesTheQueueAtTheNextStep)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (proto.Put_Message (2, 4, 1));

    // Every write fails from here: the first pump takes one message and marks the link lost,
    // leaving four queued.
    writeLog().result = -1;
    pump();
    EXPECT_EQ (TxState::linkLost, txState());
    EXPECT_EQ (4u, queued());

    // The next step empties the queue and sets both indices back to 0, and later pumps write
    // nothing.
    pump();
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (0u, queued());
    EXPECT_EQ (0u, ctx().msg_write);
    EXPECT_EQ (0u, ctx().msg_read);
    const size_t writes = writeLog().reports.size();
    pump (5);
    EXPECT_EQ (writes, writeLog().reports.size());
}

TEST_F (SchedulerTest, FailedAcknowledgementWriteEmptiesTheQueueAndKeepsTheWaitsStart)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    pump();   // the first goes out
    pump (5); // and waits
    const auto writtenAt = ctx().frame_written_at;

    // The pedal sends a frame; acknowledging it fails.
    writeLog().result = -1;
    // The pedal's frame makes the protocol write an acknowledgement, which fails.
    push (makeFrame (5, 3, {}));
    pump();
    EXPECT_EQ (TxState::idle, txState()) << "the same pump's step emptied the queue";
    EXPECT_EQ (0u, queued());
    EXPECT_EQ (writtenAt, ctx().frame_written_at) << "kept until the next send";
    EXPECT_TRUE (link.closeRequested.load());
}

TEST_F (SchedulerTest, LateAcknowledgementDoesNotUndoALostLink)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    writeLog().result = -1;
    pump();
    ASSERT_EQ (TxState::linkLost, txState());

    // The pedal's acknowledgement of the frame arrives before the next step.
    push (ackA1);
    pump();
    EXPECT_EQ (TxState::idle, txState());
    EXPECT_EQ (0u, queued()) << "the stale messages must not reach the next pedal";
    // The pushed acknowledgement is consumed as well, leaving the receive ring empty.
    EXPECT_EQ (0u, proto.user_desktop_rx_unread());
}

TEST_F (SchedulerTest, NothingIsSentThroughAnEmptySendSlot)
{
    // With this send slot cleared the message is taken but nothing is written; the frame still
    // enters its wait.
    proto.SendCallBackList[1] = nullptr;
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    pump();
    EXPECT_TRUE (writeLog().reports.empty());
    EXPECT_EQ (TxState::waiting, txState()) << "the wait runs out as for any frame that did not go";
}

// What the link thread asks before it rests.
struct QueryCase
{
    const char* name;
    TxState txState;
    bool messageWaiting;
    bool ready;
    bool awaitingAck;
};

// Tests are listed under the case's name.

class TransmitQueries : public ProtocolTest, public ::testing::WithParamInterface<QueryCase>
{
};

TEST_P (TransmitQueries, TellWhetherThePumpHasWork)
{
    const QueryCase& q = GetParam();
    if (q.messageWaiting)
    {
        ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    }
    // The state is forced after the put, so each case checks the two queries alone, not how the
    // state was reached.
    ctx().tx_state = q.txState;
    EXPECT_EQ (q.ready, proto.user_desktop_message_ready());
    EXPECT_EQ (q.awaitingAck, proto.user_desktop_awaiting_ack());
}

INSTANTIATE_TEST_SUITE_P (
    States, TransmitQueries,
    ::testing::Values (QueryCase{ "idle_empty", TxState::idle, false, false, false },
                       QueryCase{ "idle_with_message", TxState::idle, true, true, false },
                       QueryCase{ "waiting_with_message", TxState::waiting, true, false, true },
                       QueryCase{ "acked_waits_out_its_window", TxState::acknowledged, true, false, true },
                       QueryCase{ "timed_out_with_message", TxState::timedOut, true, true, false },
                       QueryCase{ "link_lost_empties_next_step", TxState::linkLost, true, true, false }),
    [] (const ::testing::TestParamInfo<QueryCase>& p) { return std::string (p.param.name); });

TEST_F (SchedulerTest, QueriesFollowAMessageThroughItsWait)
{
    EXPECT_FALSE (proto.user_desktop_message_ready());
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    EXPECT_TRUE (proto.user_desktop_message_ready());
    pump();
    EXPECT_FALSE (proto.user_desktop_message_ready());
    EXPECT_TRUE (proto.user_desktop_awaiting_ack());
    push (ackA1);
    // The acknowledgement's two bytes stay unread in the ring until the next pump unpacks them.
    EXPECT_EQ (2u, proto.user_desktop_rx_unread());
    pump();
    EXPECT_EQ (0u, proto.user_desktop_rx_unread());
    EXPECT_FALSE (proto.user_desktop_awaiting_ack());
    EXPECT_FALSE (proto.user_desktop_message_ready());
}
} // namespace
