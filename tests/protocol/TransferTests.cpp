#include "CaseName.h"
#include "ProtocolTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace
{
constexpr uint32_t fullImageSize = 157360;
constexpr int pumpLimit = 2000000;

// A firmware image of our own: every byte differs from its neighbours, so a misplaced chunk shows.
std::vector<uint8_t> makeImage (uint32_t size)
{
    std::vector<uint8_t> image (size);
    for (uint32_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t> ((i * 131u + (i >> 8) * 7u + 3u) & 0xFF);
    return image;
}

uint32_t u32At (const Bytes& b, size_t at)
{
    return static_cast<uint32_t> (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                  (static_cast<uint32_t> (b[at + 3]) << 24));
}

uint16_t u16At (const Bytes& b, size_t at)
{
    return static_cast<uint16_t> (b[at] | (b[at + 1] << 8));
}

bool isCmd (const Bytes& frame, uint8_t group, uint8_t cmd)
{
    return frame.size() >= 6 && frame[4] == group && frame[5] == cmd;
}

float expectedProgress (uint32_t pos, uint32_t total)
{
    return static_cast<float> (
        static_cast<double> (static_cast<float> (pos * 100ull) / static_cast<float> (total)) / 100.0);
}

class TransferTest : public ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        link.firmwareModelText = "MOD-01";
    }

    void useImage (uint32_t size)
    {
        image = makeImage (size);
        proto.setFirmware (image.data(), size);
    }

    // What the link component's start-update action does.
    void startUpdate()
    {
        answerOneRequest();
        ASSERT_TRUE (proto.Put_Message (2, 5, 5));
        link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.0);
        ASSERT_TRUE (link.updateStarted());
    }

    bool transferSettled()
    {
        return link.updateStage.load() != UpdateStage::started ||
               link.deviceState.load() != DeviceState::updating;
    }

    // Runs until the transfer has ended one way or the other and the queue has gone quiet.
    void runTransfer()
    {
        ASSERT_TRUE (pumpUntil (
            [&] { return transferSettled() && queued() == 0 && !proto.user_desktop_awaiting_ack(); },
            pumpLimit));
    }

    std::vector<uint8_t> image;
    TestPedal pedal;
};

TEST_F (TransferTest, FullImageGoesOutAsTheChainOfFramesAndFinishesOnTheEndsAck)
{
    useImage (fullImageSize);
    pedal.install (proto);
    std::vector<double> progressAtChunk; // as the view would read it when each chunk went out
    double progressAtEnd = -1.0;         // and when the end frame went out
    writeLog().onWrite = [&, install = writeLog().onWrite] (const Bytes& report)
    {
        if (isCmd (frameInReport (report), 5, 6))
            progressAtChunk.push_back (link.updateProgress.load());
        if (isCmd (frameInReport (report), 5, 7))
            progressAtEnd = link.updateProgress.load();
        return install (report);
    };

    startUpdate();
    host.printed.clear();
    runTransfer();
    const std::string printed = host.printed;

    const auto& f = pedal.frames;
    ASSERT_EQ (3216u, f.size()); // start, total, 3,211 + 1 chunks, end, post-transfer
    EXPECT_EQ ((Bytes{ 0xAA, 0x55, 0x03, 0x00, 0x05, 0x05, 0x00, 0x28, 0x05 }), f[0]);
    EXPECT_EQ (fullImageSize, u32At (f[1], 6));

    // First chunk: offset 0, 49 bytes, image bytes 0 to 48, in a 63-byte frame.
    const Bytes& first = f[2];
    ASSERT_EQ (63u, first.size());
    EXPECT_EQ ((Bytes{ 0xAA, 0x55, 0x39, 0x00, 0x05, 0x06, 0, 0, 0, 0, 0x31, 0x00 }),
               Bytes (first.begin(), first.begin() + 12));
    EXPECT_TRUE (std::equal (image.begin(), image.begin() + 49, first.begin() + 12));
    EXPECT_EQ (referenceCrc (first.data() + 2, 59), u16At (first, 61));

    // Every chunk in order; the last full one at 157,290, the last one of 21 bytes at 157,339.
    std::vector<uint8_t> received;
    for (size_t i = 2; i < 2 + 3212; ++i)
    {
        ASSERT_TRUE (isCmd (f[i], 5, 6)) << "frame " << i;
        ASSERT_EQ (received.size(), u32At (f[i], 6)) << "frame " << i;
        const uint16_t n = u16At (f[i], 10);
        received.insert (received.end(), f[i].begin() + 12, f[i].begin() + 12 + n);
    }
    EXPECT_EQ (157290u, u32At (f[3212], 6));
    EXPECT_EQ (49u, u16At (f[3212], 10));
    EXPECT_EQ (157339u, u32At (f[3213], 6));
    EXPECT_EQ (21u, u16At (f[3213], 10));
    EXPECT_EQ (image, received);
    EXPECT_EQ ((Bytes{ 0xAA, 0x55, 0x03, 0x00, 0x05, 0x07, 0x00, 0x4A, 0x63 }), f[3214]);
    EXPECT_EQ ((Bytes{ 0xAA, 0x55, 0x02, 0x00, 0x04, 0x02, 0x11, 0xFE }), f[3215]);

    // The progress counts acknowledged bytes: when chunk k + 1 goes out, the k chunks before it
    // are acknowledged, 49k / total in single precision; once the last one is, the whole image.
    ASSERT_EQ (3212u, progressAtChunk.size());
    EXPECT_EQ (0.0, progressAtChunk[0]) << "nothing is acknowledged when the first chunk goes out";
    EXPECT_NEAR (0.000311, progressAtChunk[1], 0.0000005);
    for (const uint32_t k : { 1u, 2u, 1606u, 3211u })
        EXPECT_FLOAT_EQ (expectedProgress (49 * k, fullImageSize), static_cast<float> (progressAtChunk[k]))
            << "chunk " << k;
    EXPECT_EQ (1.0, progressAtEnd) << "the last chunk acknowledged: the whole image";

    EXPECT_EQ ("100%\n", printed);
    EXPECT_EQ (UpdateStage::finished, link.updateStage.load());
    EXPECT_EQ (DeviceState::identified, link.deviceState.load());
    EXPECT_EQ (1.0, link.updateProgress.load());
}

TEST_F (TransferTest, FinishedOnlyAfterThePedalAcknowledgedTheEnd)
{
    useImage (100);
    pedal.install (proto);
    bool endWritten = false;
    writeLog().onWrite = [&, install = writeLog().onWrite] (const Bytes& report)
    {
        if (isCmd (frameInReport (report), 5, 7))
        {
            endWritten = true;
            // Built and sent, not yet acknowledged: still updating.
            EXPECT_EQ (UpdateStage::started, link.updateStage.load());
            EXPECT_EQ (DeviceState::updating, link.deviceState.load());
        }
        return install (report);
    };

    startUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return endWritten; }, pumpLimit));
    ASSERT_TRUE (pumpUntil ([&] { return link.updateStage.load() == UpdateStage::finished; }, 200));
    EXPECT_EQ (DeviceState::identified, link.deviceState.load());
    EXPECT_EQ (1.0, link.updateProgress.load());
    // The post-transfer message still goes out, and its acknowledgement decides nothing.
    ASSERT_TRUE (pumpUntil ([&] { return pedal.frames.size() == 7; }, 200));
    EXPECT_TRUE (isCmd (pedal.frames.back(), 4, 2));
}

// A frame of the transfer left unacknowledged ends it as failed: nothing more of it goes out, and
// the progress keeps the bytes acknowledged before it. Image of 200 bytes: frames 0 start,
// 1 total, 2 to 5 full chunks, 6 the last chunk of 4 bytes, 7 end, 8 post-transfer.
struct MissingAckCase
{
    const char* name;
    int frame;
    bool noiseInsteadOfSilence; // a lone 0x5A right before the acknowledgement swallows it
    double progressKept;
};

// Tests are listed under the case's name.

class MissingAck : public TransferTest, public ::testing::WithParamInterface<MissingAckCase>
{
};

TEST_P (MissingAck, AbortsTheTransferAndNeverReachesFinished)
{
    const MissingAckCase& c = GetParam();
    useImage (200);
    (c.noiseInsteadOfSilence ? pedal.noisyBefore : pedal.silent).insert (c.frame);
    pedal.install (proto);

    startUpdate();
    runTransfer();
    pump (20000); // long after: nothing more may go out

    EXPECT_EQ (static_cast<size_t> (c.frame + 1), pedal.frames.size())
        << "frames after the unacknowledged one";
    EXPECT_EQ (UpdateStage::failed, link.updateStage.load());
    EXPECT_EQ (DeviceState::identified, link.deviceState.load());
    EXPECT_FLOAT_EQ (static_cast<float> (c.progressKept), static_cast<float> (link.updateProgress.load()));
    EXPECT_EQ (0u, queued()) << "the chain's follow-up was removed";
    EXPECT_GE (link.viewUpdates.load(), 1);
    EXPECT_FALSE (rec().desktop_send_file.running);
}

INSTANTIATE_TEST_SUITE_P (
    Frames, MissingAck,
    ::testing::Values (MissingAckCase{ "start", 0, false, 0.0 },
                       MissingAckCase{ "total_length", 1, false, 0.0 },
                       MissingAckCase{ "first_chunk", 2, false, 0.0 },
                       MissingAckCase{ "middle_chunk", 3, false, expectedProgress (49, 200) },
                       MissingAckCase{ "last_full_chunk", 5, false, expectedProgress (147, 200) },
                       MissingAckCase{ "last_chunk", 6, false, expectedProgress (196, 200) },
                       MissingAckCase{ "end_of_transfer", 7, false, 1.0 },
                       MissingAckCase{ "noise_swallows_middle_ack", 4, true, expectedProgress (98, 200) },
                       MissingAckCase{ "noise_swallows_end_ack", 7, true, 1.0 }),
    [] (const ::testing::TestParamInfo<MissingAckCase>& p) { return std::string (p.param.name); });

TEST_F (TransferTest, AbortRemovesOnlyTheChainsFollowUpAndKeepsTheOthersInOrder)
{
    useImage (200);
    pedal.silent.insert (3);
    pedal.install (proto);
    writeLog().onWrite = [&, install = writeLog().onWrite] (const Bytes& report)
    {
        const int written = install (report);
        if (pedal.frames.size() == 4 && isCmd (pedal.frames.back(), 5, 6))
        {
            // Other messages queue up behind the chain's next chunk while this one waits.
            EXPECT_TRUE (proto.Put_Message (2, 4, 1));
            EXPECT_TRUE (proto.Put_Message (2, 4, 2));
        }
        return written;
    };

    startUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return transferSettled(); }, 100000));
    EXPECT_EQ (UpdateStage::failed, link.updateStage.load());
    ASSERT_EQ (2u, queued());
    pump (pumpsPerAckTimeout + 400); // the quiet wait after the timeout, then the two
    ASSERT_EQ (6u, pedal.frames.size());
    EXPECT_TRUE (isCmd (pedal.frames[4], 4, 1));
    EXPECT_TRUE (isCmd (pedal.frames[5], 4, 2));
}

TEST_F (TransferTest, AllThreeAcknowledgementCodesCarryTheTransfer)
{
    for (const uint8_t code : { desktop_ack_a1, desktop_ack_a2, desktop_ack_a3 })
    {
        useImage (120);
        pedal = TestPedal{};
        pedal.ackCode = code;
        pedal.install (proto);
        startUpdate();
        runTransfer();
        EXPECT_EQ (UpdateStage::finished, link.updateStage.load()) << "code " << int (code);
        EXPECT_EQ (7u, pedal.frames.size());
        link.finishShown();
    }
}

// The image's size at the chunks' edges: every byte goes out once, in order, and the chunk that
// reaches the image's end is the last; an empty image fails before any chunk.
struct ImageSizeCase
{
    const char* name;
    uint32_t size; // 0: no image at all
    size_t frames; // start, total, the chunks, end and post-transfer; or start and total
    UpdateStage outcome;
};

class ImageSize : public TransferTest, public ::testing::WithParamInterface<ImageSizeCase>
{
};

TEST_P (ImageSize, EveryByteGoesOutOnceAndTheLastChunkEndsTheImage)
{
    const ImageSizeCase& c = GetParam();
    if (c.size == 0)
        proto.setFirmware (nullptr, 0);
    else
        useImage (c.size);
    pedal.install (proto);
    startUpdate();
    runTransfer();

    const auto& f = pedal.frames;
    ASSERT_EQ (c.frames, f.size());
    EXPECT_EQ (c.size, u32At (f[1], 6)) << "the total announced";
    EXPECT_EQ (c.outcome, link.updateStage.load());
    EXPECT_EQ (DeviceState::identified, link.deviceState.load());
    if (c.outcome != UpdateStage::finished)
        return;
    // The chunks, each at the offset where the one before ended, carry the image byte for byte.
    std::vector<uint8_t> sent;
    for (size_t i = 2; i < f.size() - 2; ++i)
    {
        ASSERT_EQ (sent.size(), u32At (f[i], 6)) << "chunk frame " << i;
        const uint16_t length = u16At (f[i], 10);
        sent.insert (sent.end(), f[i].begin() + 12, f[i].begin() + 12 + length);
    }
    EXPECT_EQ (sent, image);
    EXPECT_TRUE (isCmd (f[f.size() - 2], 5, 7)) << "the end of the transfer follows the last chunk";
}

INSTANTIATE_TEST_SUITE_P (
    Edges, ImageSize,
    ::testing::Values (ImageSizeCase{ "no_image", 0, 2, UpdateStage::failed },
                       ImageSizeCase{ "one_byte", 1, 5, UpdateStage::finished },
                       ImageSizeCase{ "one_byte_short_of_a_chunk", 48, 5, UpdateStage::finished },
                       ImageSizeCase{ "ending_exactly_on_a_chunk", 98, 6, UpdateStage::finished },
                       ImageSizeCase{ "one_byte_past_a_chunk", 99, 7, UpdateStage::finished }),
    [] (const ::testing::TestParamInfo<ImageSizeCase>& p) { return std::string (p.param.name); });

TEST_F (TransferTest, ProgressDividesByTheImagesOwnLength)
{
    useImage (200);
    pedal.install (proto);
    startUpdate();
    // The first chunk acknowledged: the second goes out.
    ASSERT_TRUE (pumpUntil ([&] { return pedal.frames.size() == 4; }, 1000));
    EXPECT_FLOAT_EQ (0.245f, static_cast<float> (link.updateProgress.load()));
    EXPECT_EQ (200u, u32At (pedal.frames[1], 6));
}

TEST_F (TransferTest, LinkStateZeroWhenAChunkIsDueEndsTheChainWithoutFailedDisplay)
{
    useImage (200);
    pedal.install (proto);
    startUpdate();
    ASSERT_TRUE (pumpUntil ([&] { return pedal.frames.size() == 3; }, 1000));
    link.linkLost();
    pump (30000);

    EXPECT_EQ (3u, pedal.frames.size()) << "no further chunk";
    EXPECT_EQ (0u, queued());
    EXPECT_EQ (DeviceState::noPedal, link.deviceState.load());
    EXPECT_EQ (UpdateStage::started, link.updateStage.load()) << "a lost pedal is not a failed update";
}

TEST_F (TransferTest, WriteFailureDuringTheTransferIsALostLinkNotAFailedUpdate)
{
    useImage (300);
    pedal.silent.insert (4); // the pedal was unplugged as the fifth frame went out
    pedal.install (proto);
    writeLog().onWrite = [&, install = writeLog().onWrite] (const Bytes& report)
    {
        const bool unplugged = pedal.frames.size() >= 4;
        const int written = install (report);
        return unplugged ? -1 : written;
    };
    startUpdate();
    pump (50000);

    EXPECT_EQ (5u, pedal.frames.size()) << "the frame whose write failed is the last";
    EXPECT_EQ (DeviceState::noPedal, link.deviceState.load());
    EXPECT_EQ (0.0, link.updateProgress.load());
    EXPECT_EQ (UpdateStage::started, link.updateStage.load());
    EXPECT_TRUE (link.closeRequested.load());
    EXPECT_EQ (0u, queued());
    EXPECT_FALSE (rec().desktop_send_file.running);
}

TEST_F (TransferTest, FollowUpDroppedByAFullQueueAbortsTheTransferAndTellsNoProgressForIt)
{
    // Another thread keeps the queue full, so that sooner or later a chunk's follow-up finds no
    // room between the scheduler's take and the chain's put. Whatever the interleaving, the
    // progress never counts a chunk that was not sent, and the chain leaves nothing behind.
    useImage (49 * 40);
    int abortedAtAChunk = 0;
    // Bounded by time, not by a count of attempts: how often the producer wins the race depends on
    // the machine's load.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (abortedAtAChunk == 0 && std::chrono::steady_clock::now() < giveUpAt)
    {
        pedal = TestPedal{};
        pedal.install (proto);
        std::atomic<bool> fill{ false }, stop{ false };
        writeLog().onWrite = [&, install = writeLog().onWrite] (const Bytes& report)
        {
            const int written = install (report);
            fill = pedal.frames.size() >= 3;
            return written;
        };
        std::thread producer (
            [&]
            {
                while (!stop)
                    if (fill)
                        proto.Put_Message (2, 4, 1);
            });
        startUpdate();
        const bool settled = pumpUntil ([&] { return transferSettled(); }, pumpLimit);
        stop = true;
        producer.join();
        ASSERT_TRUE (settled);

        uint32_t chunkBytesSent = 0;
        size_t lastTransferFrame = 0;
        for (size_t i = 0; i < pedal.frames.size(); ++i)
        {
            if (isCmd (pedal.frames[i], 5, 6))
                chunkBytesSent += u16At (pedal.frames[i], 10);
            if (pedal.frames[i][4] == 5)
                lastTransferFrame = i;
        }
        EXPECT_LE (link.updateProgress.load(),
                   static_cast<double> (chunkBytesSent) / static_cast<double> (image.size()) + 1e-6);
        for (uint32_t i = 0; i < queued(); ++i)
            EXPECT_EQ (4, ctx().msg_queue[(ctx().msg_read + i) % 100].group)
                << "only the other producer's messages wait";

        if (link.updateStage.load() == UpdateStage::failed && isCmd (pedal.frames[lastTransferFrame], 5, 6))
        {
            ++abortedAtAChunk;
            EXPECT_EQ (DeviceState::identified, link.deviceState.load());
        }
        proto.user_desktop_reset();
        link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.0);
    }
    EXPECT_GE (abortedAtAChunk, 1) << "the queue was never full at a chunk's follow-up";
}

TEST_F (TransferTest, AnExtraAcknowledgementEndsTheTransferAtOnce)
{
    // The pedal acknowledges the first chunk twice and withholds a later acknowledgement: were
    // the second credited to the next frame, every frame after would take its predecessor's and
    // the missing one would be passed over.
    useImage (49 * 10);
    pedal.ackTwice.insert (2);
    pedal.silent.insert (6);
    pedal.install (proto);

    startUpdate();
    runTransfer();
    pump (pumpsPerAckTimeout * 2);

    EXPECT_EQ (UpdateStage::failed, link.updateStage.load());
    EXPECT_EQ (3u, pedal.frames.size()) << "nothing is sent after the accounting broke";
    EXPECT_EQ (1u, ctx().stray_acks);
    EXPECT_EQ (0u, queued());
}

TEST_F (TransferTest, ALateAnswerToATimedOutRequestIsNotCreditedToTheStart)
{
    // The device-information request's acknowledgement comes after its wait ran out, just as the
    // user clicks; a later chunk goes unacknowledged. The update must fail there, never finish.
    useImage (49 * 10);
    pedal.silent = { 0, 5 }; // the request; the third chunk
    pedal.install (proto);
    link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.0);
    ASSERT_TRUE (proto.Put_Message (2, 4, 1));
    pump();
    startUpdate();
    ASSERT_TRUE (pumpUntil ([this] { return txState() == TxState::timedOut; }, 2 * pumpsPerAckTimeout));
    pump (100);
    push ({ desktop_ack_lead, desktop_ack_a1 }); // late, not lost
    runTransfer();
    pump (pumpsPerAckTimeout * 2);

    EXPECT_EQ (UpdateStage::failed, link.updateStage.load());
    EXPECT_EQ (6u, pedal.frames.size()) << "nothing is sent after the unacknowledged chunk";
    EXPECT_EQ (1u, ctx().stray_acks);
}

TEST_F (TransferTest, SecondUpdateStartsAgainFromOffsetZero)
{
    useImage (150);
    pedal.install (proto);
    startUpdate();
    runTransfer();
    ASSERT_EQ (UpdateStage::finished, link.updateStage.load());
    const size_t firstRun = pedal.frames.size();

    link.finishShown();
    startUpdate();
    runTransfer();
    ASSERT_EQ (2 * firstRun, pedal.frames.size());
    EXPECT_EQ (0u, u32At (pedal.frames[firstRun + 2], 6));
    EXPECT_EQ (UpdateStage::finished, link.updateStage.load());
}

TEST_F (TransferTest, LateAckAfterATimedOutChunkDoesNotRevive)
{
    useImage (200);
    pedal.silent.insert (3);
    pedal.install (proto);
    startUpdate();
    runTransfer();
    ASSERT_EQ (UpdateStage::failed, link.updateStage.load());

    push ({ 0x5A, 0xA1 });
    pump (100);
    EXPECT_EQ (4u, pedal.frames.size());
    EXPECT_EQ (UpdateStage::failed, link.updateStage.load());
}
} // namespace
