#include "CaseName.h"
#include "LinkTestSupport.h"
#include "LinkThread.h"
#include "OpenFailure.h"

#include <hidapi/hidapi.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Holds the lock file the way a second updater would: its own open file description.
class ForeignLock
{
public:
    explicit ForeignLock (const std::string& path)
        : fd (::open (path.c_str(), O_RDWR | O_CREAT, 0666))
    {
        locked = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~ForeignLock() { release(); }

    void release()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    bool locked = false;

private:
    int fd;
};
} // namespace

TEST_F (LinkFixture, WithoutAPedalTheSearchLinksNothing)
{
    pedal.pedal_count = 0;
    plugPedal();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
    EXPECT_EQ (state.deviceHandle.load(), nullptr);
    EXPECT_FALSE (link.holdsLock());
    // The link thread passes without reading and rests.
    EXPECT_EQ (link.linkPass (std::chrono::milliseconds (0)), DeviceLink::Next::idle);
}

TEST_F (LinkFixture, AMatchingPedalIsLinkedThenIdentifiedOneBodyLater)
{
    plugPedal();
    startLinkThread();

    link.timerBody(); // the search
    ASSERT_EQ (state.deviceState.load(), DeviceState::linked);
    EXPECT_NE (state.deviceHandle.load(), nullptr);
    EXPECT_TRUE (link.holdsLock());
    EXPECT_EQ (pedalsim_message_count (4, 1), 0u) << "no request in the pass that searched";

    link.timerBody(); // the first device-information request
    ASSERT_TRUE (eventually ([this] { return state.deviceState.load() == DeviceState::identified; }));
    EXPECT_EQ (pedalsim_message_count (4, 1), 1u);
    EXPECT_GE (state.viewUpdates.load(), 1);
    EXPECT_EQ (state.deviceIdentity().model, "VMOD01");
    // The acknowledgement is written after the reply has been handled: waited for, not raced.
    EXPECT_TRUE (eventually ([] { return pedalsim_host_acks() == 1u; })) << "the reply is acknowledged";
    EXPECT_EQ (pedalsim_host_acks(), 1u);
}

TEST_F (LinkFixture, AnotherModelIsPassedOverUntilItIsUnplugged)
{
    std::snprintf (pedal.model, sizeof (pedal.model), "%s", "OTHER1");
    plugPedal();
    startLinkThread();
    link.timerBody(); // links it
    link.timerBody(); // asks who it is
    ASSERT_TRUE (eventually ([this] { return state.hasAnswered(); }));
    EXPECT_EQ (state.deviceState.load(), DeviceState::linked) << "never identified";
    EXPECT_EQ (state.deviceIdentity().model, "OTHER1");

    link.timerBody(); // gives it up
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
    EXPECT_EQ (state.linkProblem().problem, LinkProblem::otherModel);
    EXPECT_EQ (state.linkProblem().detail, "OTHER1");
    // The link thread closes the handle, then lets go of it: the search waits for both.
    ASSERT_TRUE (
        eventually ([this] { return pedalsim_open_handles() == 0 && state.deviceHandle.load() == nullptr; }))
        << "the link thread closes it";
    for (int body = 0; body < 3; ++body)
        link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal) << "not linked again while it stays";
    EXPECT_EQ (state.linkProblem().problem, LinkProblem::otherModel);
    EXPECT_FALSE (link.holdsLock());

    pedalsim_unplug();
    link.timerBody();
    EXPECT_EQ (state.linkProblem().problem, LinkProblem::noPedal);
    pedalsim_plug();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::linked) << "plugged in again, it is tried again";
}

TEST_F (LinkFixture, ADeviceThatNeverAnswersIsPassedOverAfterTheDeadline)
{
    pedal.answer_delay_ms = 600000; // its answers never arrive within the test
    plugPedal();
    startLinkThread();
    link.setAnswerDeadline (std::chrono::milliseconds (200));
    link.timerBody();
    ASSERT_EQ (state.deviceState.load(), DeviceState::linked);
    ASSERT_TRUE (eventually (
        [this]
        {
            link.timerBody();
            return state.deviceState.load() == DeviceState::noPedal;
        }));
    EXPECT_EQ (state.linkProblem().problem, LinkProblem::noAnswer);
    EXPECT_EQ (state.linkProblem().detail, "pedalsim:0");
}

// Two devices with the product ID, in the library's order: the first is not the pedal.
namespace
{
struct FirstEntryCase
{
    const char* name;
    const char* firstModel; // null: the first entry never answers
    LinkProblem whyPassedOver;
};
} // namespace

class FirstEntry : public LinkFixture, public ::testing::WithParamInterface<FirstEntryCase>
{
};

TEST_P (FirstEntry, IsPassedOverAndThePedalBehindItIsFound)
{
    const FirstEntryCase& c = GetParam();
    pedal.pedal_count = 2;
    if (c.firstModel != nullptr)
        std::snprintf (pedal.pedal_model[0], sizeof (pedal.pedal_model[0]), "%s", c.firstModel);
    else
        pedal.pedal_silent[0] = 1;
    plugPedal();
    startLinkThread();
    link.setAnswerDeadline (std::chrono::milliseconds (300));

    ASSERT_TRUE (eventually (
        [this]
        {
            link.timerBody();
            return state.linkProblem().problem == GetParam().whyPassedOver;
        }))
        << "the first entry is given up";
    ASSERT_TRUE (identify()) << "the search goes on to the second entry";
    EXPECT_EQ (state.deviceIdentity().model, "VMOD01");
    EXPECT_EQ (pedalsim_open_handles(), 1) << "the first entry was closed";
}

INSTANTIATE_TEST_SUITE_P (
    TwoDevices, FirstEntry,
    ::testing::Values (FirstEntryCase{ "another_model", "OTHER1", LinkProblem::otherModel },
                       FirstEntryCase{ "never_answers", nullptr, LinkProblem::noAnswer }),
    [] (const ::testing::TestParamInfo<FirstEntryCase>& p) { return std::string (p.param.name); });

// The longest frame the pedal may send (length 1018, 1,024 bytes on the wire), read through the
// link thread's real read path: the ring must take it whole and still have room for the report
// behind it, whether the reads return 64 data bytes or a report number and 64 data bytes.
namespace
{
struct LongFrameCase
{
    const char* name;
    int inputReportNumber; // -1: 64-byte reads; else 65-byte reads led by this number
};
} // namespace

// Tests are listed under the case's name.

class LongFrameFromThePedal : public LinkFixture, public ::testing::WithParamInterface<LongFrameCase>
{
};

TEST_P (LongFrameFromThePedal, LeavesTheLinkListeningForTheReplyBehindIt)
{
    pedal.long_frame_length = static_cast<int> (desktop_max_rx_length);
    pedal.input_report_number = GetParam().inputReportNumber;
    plugPedal();
    // The pedal sends its long frame once: giving it up and linking it anew would hide the fault.
    link.setAnswerDeadline (std::chrono::minutes (10));
    startLinkThread();

    ASSERT_TRUE (identify()) << "the device-information reply behind the long frame was never heard";
    EXPECT_EQ (link.linkCount(), 1u);
    // The ring is the link thread's: looked at once that thread has stopped.
    stopLinkThread();
    EXPECT_EQ (link.protocol().user_desktop_rx_unread(), 0u) << "everything read was taken";
}

INSTANTIATE_TEST_SUITE_P (ReportSizes, LongFrameFromThePedal,
                          ::testing::Values (LongFrameCase{ "reads_of_64_bytes", -1 },
                                             LongFrameCase{ "reads_of_65_bytes", 1 }),
                          [] (const ::testing::TestParamInfo<LongFrameCase>& p)
                          { return std::string (p.param.name); });

namespace
{
// Where a transfer may end, as the last transfer frame the pedal saw (frames 0 start, 1 total
// length, then the chunks, the end, the post-transfer message).
struct FramesSeen
{
    long atLeast;
    long atMost;
};

constexpr FramesSeen exactly (long frame)
{
    return { frame, frame };
}
} // namespace

// A whole transfer through the real link thread.
class TransferFixture : public LinkFixture
{
protected:
    // The last transfer frame the pedal saw after the update ended. A finished update is waited
    // for until the pedal has its post-transfer message (at most two seconds), which goes out
    // after the finish is published; after a failure the link thread is stopped first, so that
    // nothing it could still send is missed.
    void expectLastTransferFrame (UpdateStage outcome, FramesSeen seen)
    {
        if (outcome == UpdateStage::finished)
            eventually ([seen] { return pedalsim_transfer_frame() >= seen.atLeast; },
                        std::chrono::milliseconds (2000));
        else
            stopLinkThread();
        const long last = pedalsim_transfer_frame();
        EXPECT_GE (last, seen.atLeast);
        EXPECT_LE (last, seen.atMost);
    }
};

// A pedal slower than the report pause (20 ms), through the real link thread: acknowledgements
// are paired with frames by count and in time. One lone surplus acknowledgement 5 ms after a
// chunk's write, with the end frame left unacknowledged, must fail the update: credited to the
// chunk, it shifts every later acknowledgement onto the next frame, until the quiet window
// before the end frame meets the last chunk's own. The end frame is never sent. Where the link
// thread runs late (a loaded machine), it may read the surplus and the chunk's own answer
// together and stop sooner; never before the surplus.
namespace
{
struct SlowPedalCase
{
    const char* name;
    long loneAckFrame;
    long lostAckFrame;
    UpdateStage outcome;
    FramesSeen lastTransferFrame; // the last transfer frame the pedal saw
};
} // namespace

class SlowPedalUpdate : public TransferFixture, public ::testing::WithParamInterface<SlowPedalCase>
{
};

TEST_P (SlowPedalUpdate, EndsAsItsAcknowledgementsEarn)
{
    const SlowPedalCase& c = GetParam();
    // 21 chunks: frames 0 start, 1 total length, 2 to 22 chunks, 23 end, 24 post-transfer.
    image = makeTestImage (49 * 20 + 10);
    link.protocol().setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    pedal.answer_delay_ms = 20;
    pedal.lone_ack_frame = c.loneAckFrame;
    pedal.lone_ack_delay_ms = 5;
    pedal.lose_ack_frame = c.lostAckFrame;
    plugPedal();
    startLinkThread();
    link.timerBody();
    ASSERT_TRUE (identify());

    ASSERT_TRUE (link.startUpdate() == DeviceLink::Start::started);
    ASSERT_TRUE (eventually ([this] { return state.updateStage.load() != UpdateStage::started; },
                             std::chrono::milliseconds (20000)));
    EXPECT_EQ (state.updateStage.load(), c.outcome);
    expectLastTransferFrame (c.outcome, c.lastTransferFrame);
}

INSTANTIATE_TEST_SUITE_P (
    TwentyMilliseconds, SlowPedalUpdate,
    ::testing::Values (
        SlowPedalCase{ "every_frame_acknowledged", -1, -1, UpdateStage::finished, exactly (24) },
        SlowPedalCase{
            "lone_ack_at_a_chunk_and_end_unacknowledged", 10, 23, UpdateStage::failed, { 10, 22 } }),
    [] (const ::testing::TestParamInfo<SlowPedalCase>& p) { return std::string (p.param.name); });

// Pedals whose answers are uneven, through the real link thread and the simulated pedal's
// answer-time profiles: the transfer goes as fast as they answer and finishes byte-exact; one
// that also slips a surplus acknowledgement in where it slows down for good never finishes.
// 21 chunks: frames 0 start, 1 total length, 2 to 22 chunks, 23 end, 24 post-transfer.
namespace
{
struct PedalProfileCase
{
    const char* name;
    std::function<void (pedalsim_config&)> configure;
    UpdateStage outcome;
    FramesSeen lastTransferFrame;
};
} // namespace

class PedalProfileUpdate : public TransferFixture, public ::testing::WithParamInterface<PedalProfileCase>
{
};

TEST_P (PedalProfileUpdate, EndsAsItsAcknowledgementsEarn)
{
    const PedalProfileCase& c = GetParam();
    image = makeTestImage (49 * 20 + 10);
    link.protocol().setFirmware (image.data(), static_cast<uint32_t> (image.size()));
    c.configure (pedal);
    plugPedal();
    startLinkThread();
    link.timerBody();
    ASSERT_TRUE (identify());

    ASSERT_EQ (link.startUpdate(), DeviceLink::Start::started);
    ASSERT_TRUE (eventually ([this] { return state.updateStage.load() != UpdateStage::started; },
                             std::chrono::milliseconds (20000)));
    EXPECT_EQ (state.updateStage.load(), c.outcome);
    expectLastTransferFrame (c.outcome, c.lastTransferFrame);
    if (c.outcome == UpdateStage::finished)
    {
        EXPECT_TRUE (receivedWholeImage());
    }
}

constexpr long kSlipFrame = 7; // the sixth chunk

INSTANTIATE_TEST_SUITE_P (
    Profiles, PedalProfileUpdate,
    ::testing::Values (PedalProfileCase{ "erase_pauses",
                                         [] (pedalsim_config& p)
                                         {
                                             p.answer_delay_ms = 1;
                                             p.erase_every = 5;
                                             p.erase_ms = 40;
                                         },
                                         UpdateStage::finished, exactly (24) },
                       PedalProfileCase{ "answers_between_8_and_16_ms",
                                         [] (pedalsim_config& p)
                                         {
                                             const int pattern[] = { 8, 16, 11, 9, 14 };
                                             std::copy (std::begin (pattern), std::end (pattern),
                                                        p.delay_pattern_ms);
                                             p.delay_pattern_length = static_cast<int> (std::size (pattern));
                                         },
                                         UpdateStage::finished, exactly (24) },
                       // A pedal of 1 ms, a surplus 2 ms after the sixth chunk's write, answers
                       // of 10 ms from that chunk on (longer than the report pause) and the end
                       // never acknowledged: the quiet window before the end frame meets the last
                       // chunk's own acknowledgement (sooner where the link thread runs late and
                       // reads the surplus with the chunk's own answer).
                       PedalProfileCase{ "surplus_where_it_slows_down_for_good_end_unacknowledged",
                                         [] (pedalsim_config& p)
                                         {
                                             p.answer_delay_ms = 1;
                                             p.lone_ack_frame = kSlipFrame;
                                             p.lone_ack_delay_ms = 2;
                                             p.slow_from_frame = kSlipFrame;
                                             p.slow_ms = 10;
                                             p.lose_ack_frame = 23;
                                         },
                                         UpdateStage::failed,
                                         { kSlipFrame, 22 } }),
    [] (const ::testing::TestParamInfo<PedalProfileCase>& p) { return std::string (p.param.name); });

TEST_F (LinkFixture, APedalThisUserMayNotOpenIsReportedUntilItOpens)
{
    pedal.deny_open_pedals = 1;
    pedal.deny_open_ms = 400; // then "the udev rule is installed"
    plugPedal();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
    EXPECT_EQ (state.linkProblem().problem, LinkProblem::permissionDenied);
    ASSERT_TRUE (eventually (
        [this]
        {
            link.timerBody();
            return state.deviceState.load() == DeviceState::linked;
        }));
    EXPECT_EQ (state.linkProblem().problem, LinkProblem::none);
}

// A pedal that is plugged in but will not open for a reason other than permission is named as
// such, with the system's reason; the window must not tell the user to plug it in.
TEST_F (LinkFixture, APedalThatWillNotOpenIsNamedWithItsReasonNotAskedToBePluggedIn)
{
    pedal.first_unopenable = 1; // the open fails with EIO
    plugPedal();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
    const LinkProblemReport report = state.linkProblem();
    EXPECT_EQ (report.problem, LinkProblem::cannotOpen);
    EXPECT_EQ (report.detail, std::strerror (EIO));
}

// The three kinds, as the window, --list and --update name them.
TEST (OpenFailureKinds, PermissionBusyAndOtherAreToldApart)
{
    struct Case
    {
        int error;
        const char* libraryText;
        OpenFailureKind kind;
        std::string reason;
    };
    const Case cases[] = {
        { EACCES, "", OpenFailureKind::permission, "permission denied" },
        { EPERM, "", OpenFailureKind::permission, "permission denied" },
        { 0, "Failed to open a device with path 'x': Permission denied", OpenFailureKind::permission,
          "permission denied" },
        { EBUSY, "", OpenFailureKind::busy, "busy: another program has it open" },
        { EIO, "", OpenFailureKind::other, std::strerror (EIO) },
        { 0, "hid_open_path: no such device", OpenFailureKind::other, "hid_open_path: no such device" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.error);
        const OpenFailure failure = classifyOpenFailure (c.error, c.libraryText, "/nonexistent/hidraw9");
        EXPECT_EQ (failure.kind, c.kind);
        EXPECT_EQ (failure.reason, c.reason);
    }
}

TEST_F (LinkFixture, OneDeviceInformationRequestAtATime)
{
    // A pedal whose acknowledgements go missing: a request every body would fill the queue in
    // about two minutes, and a click would then do nothing.
    pedal.answer_delay_ms = 600000;
    plugPedal();
    link.timerBody();
    for (int body = 0; body < 300; ++body)
        link.timerBody();
    EXPECT_EQ (link.protocol().state().user_comm_desktop.msg_count.load(), 1u);
}

// What may sit at the lock path when a pedal appears. A FIFO would block a plain open() until
// someone writes to it (the window would freeze); the lock folder is world-writable, so a planted
// symbolic link must not make the updater create or lock its target; a lock held by another
// updater names that program. In each case the pedal stays closed and the status says why.
namespace
{
std::string thisProgramsName()
{
    std::string self;
    std::getline (std::ifstream ("/proc/self/comm"), self);
    return self;
}

struct LockHazardCase
{
    const char* name;
    // Puts the hazard at lockPath; what it returns holds it until the check is over.
    std::function<std::shared_ptr<void> (const std::string& lockPath, const std::string& victim)> plant;
    LinkProblem problem;
    bool detailIsTheLockPath; // otherwise the program holding the lock
};

class LockHazard : public LinkFixture, public ::testing::WithParamInterface<LockHazardCase>
{
};
} // namespace

TEST_P (LockHazard, LeavesThePedalClosedAndSaysWhy)
{
    const LockHazardCase& c = GetParam();
    const std::string victim = tempDir + "/victim";
    const auto hazard = c.plant (lockPath, victim);
    ASSERT_NE (hazard, nullptr);
    plugPedal();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
    EXPECT_EQ (pedalsim_open_handles(), 0);
    EXPECT_EQ (state.linkProblem().problem, c.problem);
    EXPECT_EQ (state.linkProblem().detail, c.detailIsTheLockPath ? lockPath : thisProgramsName());
    EXPECT_EQ (::access (victim.c_str(), F_OK), -1) << "a file was created through the lock path";
    std::remove (lockPath.c_str());
}

INSTANTIATE_TEST_SUITE_P (
    LockPath, LockHazard,
    ::testing::Values (
        LockHazardCase{ "fifo",
                        [] (const std::string& path, const std::string&) -> std::shared_ptr<void>
                        { return ::mkfifo (path.c_str(), 0666) == 0 ? std::make_shared<int> (0) : nullptr; },
                        LinkProblem::lockNotAFile, true },
        LockHazardCase{ "symbolic_link",
                        [] (const std::string& path, const std::string& victim) -> std::shared_ptr<void> {
                            return ::symlink (victim.c_str(), path.c_str()) == 0 ? std::make_shared<int> (0)
                                                                                 : nullptr;
                        },
                        LinkProblem::lockNotAFile, true },
        LockHazardCase{ "held_by_another_updater",
                        [] (const std::string& path, const std::string&) -> std::shared_ptr<void>
                        {
                            auto other = std::make_shared<ForeignLock> (path);
                            return other->locked ? other : nullptr;
                        },
                        LinkProblem::inUse, false }),
    [] (const ::testing::TestParamInfo<LockHazardCase>& p) { return std::string (p.param.name); });

TEST_F (LinkFixture, AStartWhoseSwapFailsLeavesNothingQueued)
{
    plugPedal();
    link.timerBody();
    ASSERT_TRUE (state.identified());
    // The link thread loses the pedal right as the start is queued.
    state.onWake = [this] { state.linkLost(); };
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::started);
    state.onWake = nullptr;
    link.linkPass (std::chrono::milliseconds (0)); // the link thread lets the lost pedal go
    EXPECT_EQ (link.protocol().state().user_comm_desktop.msg_count.load(), 0u)
        << "the start must not wait for the next pedal";
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
}

// The link thread may take the start the moment it is queued. When the pedal's answers were not
// clean, the start is refused there: the transfer must then show as failed, never as running at
// 0 % for good.
TEST_F (LinkFixture, AStartTheLinkThreadRefusesAtOnceEndsAsFailed)
{
    plugPedal();
    startLinkThread();
    ASSERT_TRUE (identify());
    ASSERT_TRUE (eventually (
        [this] {
            return !link.protocol().user_desktop_message_ready() &&
                   !link.protocol().user_desktop_awaiting_ack();
        }));
    stopLinkThread();
    link.protocol().stateForTest().user_comm_desktop.answered_cleanly = false;
    // The link thread takes the start inside the queueing, before startUpdate returns.
    state.onWake = [this]
    {
        for (int pass = 0; pass < 100 && link.protocol().user_desktop_message_ready(); ++pass)
            link.linkPass (std::chrono::milliseconds (0));
    };
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::started);
    state.onWake = nullptr;
    EXPECT_EQ (state.deviceState.load(), DeviceState::identified);
    EXPECT_EQ (state.updateStage.load(), UpdateStage::failed);
    EXPECT_TRUE (link.protocol().desktop_transfer_refused_at_start());
    EXPECT_EQ (pedalsim_message_count (5, 5), 0u) << "a refused start sends nothing";
}

TEST_F (LinkFixture, AnEmptyImageOrOneWithoutAModelNeverStarts)
{
    plugPedal();
    link.timerBody();
    ASSERT_TRUE (state.identified());
    const auto keep = link.protocol().firmware();

    link.protocol().setFirmware (keep.data, 0);
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::noImage);
    link.protocol().setFirmware (keep.data, keep.size);
    state.firmwareModelText.clear();
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::noImage);

    EXPECT_EQ (link.protocol().state().user_comm_desktop.msg_count.load(), 0u);
    EXPECT_EQ (state.deviceState.load(), DeviceState::identified);
}

TEST_F (LinkFixture, ShuttingDownWithAStuckLinkThreadLeavesTheHandleOpen)
{
    plugPedal();
    link.timerBody();
    ASSERT_EQ (pedalsim_open_handles(), 1);
    hid_device* const handle = state.deviceHandle.load();
    link.abandonDevice();
    EXPECT_EQ (pedalsim_open_handles(), 1) << "the stuck thread may still be writing to it";
    EXPECT_FALSE (link.holdsLock());
    EXPECT_EQ (state.deviceHandle.load(), nullptr);
    EXPECT_FALSE (ForeignLock (lockPath).locked)
        << "no other updater may open the pedal before this process ends";
    hid_close (handle); // here nobody is using it any more
}

// A link thread stuck in a write that really blocks (the simulated pedal stalls) is let go
// after the wait, without being cancelled: the program goes on. Once the write returns, the
// thread ends by itself.
TEST (LinkThreadStop, AThreadStuckInAWriteIsLetGoAndEndsWhenTheWriteReturns)
{
    pedalsim_config pedal;
    pedalsim_config_defaults (&pedal);
    pedal.block_write_frame = 0; // the start-transfer message
    pedalsim_reset (&pedal);
    hid_device* const handle = hid_open_path ("pedalsim:0");
    ASSERT_NE (handle, nullptr);

    LinkThread thread;
    std::atomic<int> written{ 1 };
    thread.start (
        [&]
        {
            const std::vector<std::uint8_t> startTransfer{ 1,    0xAA, 0x55, 0x03, 0x00,
                                                           0x05, 0x05, 0x00, 0x28, 0x05 };
            std::vector<std::uint8_t> report (65, 0);
            std::copy (startTransfer.begin(), startTransfer.end(), report.begin());
            while (!thread.shouldStop())
                written.store (hid_write (handle, report.data(), report.size()));
        });
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (pedalsim_blocked_writes() == 0 && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_EQ (pedalsim_blocked_writes(), 1u);

    EXPECT_FALSE (thread.stop (std::chrono::milliseconds (100), [] {}));
    EXPECT_TRUE (thread.isRunning()) << "let go, still in its write";

    pedalsim_unplug(); // the write returns, and the loop sees the stop
    while (thread.isRunning() && std::chrono::steady_clock::now() < giveUpAt)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    EXPECT_FALSE (thread.isRunning());
    EXPECT_EQ (written.load(), -1);
    hid_close (handle);
}

TEST (LinkThreadStop, AThreadThatStopsIsJoined)
{
    LinkWakeup wakeup;
    LinkThread thread;
    thread.start (
        [&]
        {
            while (!thread.shouldStop())
                wakeup.waitFor (std::chrono::seconds (60));
        });
    EXPECT_TRUE (thread.isRunning());
    EXPECT_TRUE (thread.stop (std::chrono::seconds (30), [&] { wakeup.notify(); }));
    EXPECT_FALSE (thread.isRunning());
    EXPECT_TRUE (thread.stop (std::chrono::seconds (30), [] {})) << "stopping again is harmless";
}

TEST_F (LinkFixture, ALockHeldElsewhereKeepsThePedalClosedUntilReleased)
{
    plugPedal();
    ForeignLock other (lockPath);
    ASSERT_TRUE (other.locked);

    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::noPedal);
    EXPECT_EQ (state.deviceHandle.load(), nullptr);
    EXPECT_FALSE (link.holdsLock());
    EXPECT_EQ (pedalsim_open_handles(), 0) << "the pedal is given back at once";

    other.release();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::linked);
    EXPECT_TRUE (link.holdsLock());
}

TEST_F (LinkFixture, TheFirstPedalThatOpensIsLinked)
{
    pedal.pedal_count = 2;
    pedal.first_unopenable = 1;
    plugPedal();
    link.timerBody();
    EXPECT_EQ (state.deviceState.load(), DeviceState::linked);
    EXPECT_EQ (pedalsim_open_handles(), 1);
}

TEST_F (LinkFixture, AFullUpdateSendsTheWholeImageAndFinishesOnTheLastAcknowledgement)
{
    plugPedal();
    startLinkThread();
    link.timerBody();
    ASSERT_TRUE (identify());

    ASSERT_TRUE (link.startUpdate() == DeviceLink::Start::started);
    EXPECT_EQ (state.deviceState.load(), DeviceState::updating);
    ASSERT_TRUE (eventually ([this] { return state.updateStage.load() == UpdateStage::finished; },
                             std::chrono::milliseconds (60000)));
    EXPECT_EQ (state.deviceState.load(), DeviceState::identified);
    EXPECT_DOUBLE_EQ (state.updateProgress.load(), 1.0);
    EXPECT_TRUE (pedalsim_transfer_complete());
    EXPECT_EQ (pedalsim_announced_total(), static_cast<long> (image.size()));
    EXPECT_TRUE (receivedWholeImage());
    EXPECT_TRUE (eventually ([] { return pedalsim_post_transfer_received() != 0; }));
}

TEST_F (LinkFixture, ALostAcknowledgementFailsTheUpdateAndASecondClickRetries)
{
    pedal.lose_ack_frame = 100;
    plugPedal();
    startLinkThread();
    link.timerBody();
    ASSERT_TRUE (identify());

    ASSERT_TRUE (link.startUpdate() == DeviceLink::Start::started);
    ASSERT_TRUE (eventually ([this] { return state.updateStage.load() == UpdateStage::failed; },
                             std::chrono::milliseconds (20000)));
    EXPECT_EQ (state.deviceState.load(), DeviceState::identified);
    EXPECT_FALSE (pedalsim_transfer_complete());
    EXPECT_EQ (pedalsim_transfer_frame(), 100) << "nothing of the transfer is sent after the lost frame";
    EXPECT_TRUE (link.holdsLock()) << "a failed update keeps the pedal locked";

    // Faults fire once: the retry goes through, from offset 0.
    ASSERT_EQ (link.startUpdate(), DeviceLink::Start::started);
    ASSERT_TRUE (eventually ([this] { return state.updateStage.load() == UpdateStage::finished; },
                             std::chrono::milliseconds (60000)));
    EXPECT_TRUE (receivedWholeImage());
}

TEST_F (LinkFixture, UnplugMidTransferDropsTheLinkAndASecondUpdateStartsFromZero)
{
    pedal.unplug_at_frame = 500;
    pedal.replug_after_ms = 100;
    plugPedal();
    startLinkThread();
    link.timerBody();
    ASSERT_TRUE (identify());
    ASSERT_TRUE (link.startUpdate() == DeviceLink::Start::started);

    ASSERT_TRUE (eventually ([this] { return state.deviceState.load() == DeviceState::noPedal; },
                             std::chrono::milliseconds (20000)));
    EXPECT_DOUBLE_EQ (state.updateProgress.load(), 0.0);
    EXPECT_NE (state.updateStage.load(), UpdateStage::finished);
    // The link thread closes the dead handle; only then does the search look again.
    ASSERT_TRUE (eventually ([this] { return state.deviceHandle.load() == nullptr; }));
    EXPECT_TRUE (eventually ([] { return pedalsim_open_handles() == 0; }));

    ASSERT_TRUE (eventually ([] { return pedalsim_plugged() != 0; }));
    ASSERT_TRUE (identify());
    ASSERT_TRUE (link.startUpdate() == DeviceLink::Start::started);
    ASSERT_TRUE (eventually ([this] { return state.updateStage.load() == UpdateStage::finished; },
                             std::chrono::milliseconds (60000)));
    EXPECT_TRUE (receivedWholeImage());
}

TEST_F (LinkFixture, StartUpdateActsOnlyOnAnIdentifiedPedalWithTheLock)
{
    plugPedal();
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::notIdentified) << "no pedal";
    link.timerBody();
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::notIdentified) << "linked but not identified";
    EXPECT_EQ (state.deviceState.load(), DeviceState::linked);

    startLinkThread();
    ASSERT_TRUE (identify());
    // The lock ends at Finished while the pedal stays open; another updater may take it then.
    link.releaseLock();
    ForeignLock other (lockPath);
    ASSERT_TRUE (other.locked);
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::lockTaken);
    EXPECT_EQ (state.deviceState.load(), DeviceState::identified);
    EXPECT_EQ (pedalsim_message_count (5, 5), 0u);

    other.release();
    EXPECT_TRUE (link.startUpdate() == DeviceLink::Start::started)
        << "the lock is taken again for the new transfer";
    EXPECT_TRUE (link.holdsLock());
}

TEST_F (LinkFixture, StartUpdateLeavesTheStateAloneWhenTheQueueIsFull)
{
    plugPedal();
    link.timerBody();
    state.identified(); // as after a reply; no link thread drains the queue
    while (link.protocol().Put_Message (2, 4, 1))
        ;
    EXPECT_EQ (link.startUpdate(), DeviceLink::Start::queueFull);
    EXPECT_EQ (state.deviceState.load(), DeviceState::identified);
    EXPECT_EQ (state.updateStage.load(), UpdateStage::idle);
}

TEST_F (LinkFixture, APartialFrameThatNeverCompletesLetsTheLinkThreadRest)
{
    const uint8_t partial[] = { 0xAA, 0x55, 0x05, 0x00, 0x04 };
    link.protocol().user_desktop_rx_push (partial, sizeof (partial));
    EXPECT_EQ (link.linkPass (std::chrono::milliseconds (0)), DeviceLink::Next::passAgain)
        << "bytes were taken in";
    EXPECT_EQ (link.linkPass (std::chrono::milliseconds (0)), DeviceLink::Next::idle)
        << "waiting for the rest is no work";

    link.protocol().Put_Message (2, 4, 1);
    EXPECT_EQ (link.linkPass (std::chrono::milliseconds (0)), DeviceLink::Next::awaitAck)
        << "the request went out (to no pedal) and awaits its acknowledgement";
}

TEST_F (LinkFixture, APedalThatVanishesWhileIdleDoesNotMakeTheLinkThreadSpin)
{
    plugPedal();
    startLinkThread();
    link.timerBody();
    ASSERT_TRUE (identify());
    // Every request that identify() queued has gone out and been answered.
    ASSERT_TRUE (eventually (
        [this] {
            return !link.protocol().user_desktop_message_ready() &&
                   !link.protocol().user_desktop_awaiting_ack();
        }));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // Gone between two device-information requests: every read now fails at once. The failed
    // read itself lets the node go, with nothing written, and the thread then sleeps.
    pedalsim_unplug();
    EXPECT_TRUE (eventually ([this] { return state.deviceState.load() == DeviceState::noPedal; }));
    EXPECT_TRUE (eventually ([this] { return state.deviceHandle.load() == nullptr; }));
    const auto passesBefore = link.passCount();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto passes = link.passCount() - passesBefore;
    // An idle thread sleeps until woken; a spinning one makes many thousands of passes.
    EXPECT_LT (passes, 100u);
}
