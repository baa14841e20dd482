// The update controller, the engine of the window and the command line alike, and the device
// survey against the simulated pedal, with the real link thread. Runs in the sanitizer builds too.

#include "DesktopProtocol.h"
#include "DeviceSurvey.h"
#include "LinkTestSupport.h"
#include "LockHolder.h"
#include "UpdateController.h"
#include "pedalsim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
using Kind = UpdateController::EventKind;
using namespace std::chrono_literals;

std::string makeTempDir()
{
    char pattern[] = "/tmp/updater-controller-test-XXXXXX";
    return mkdtemp (pattern) != nullptr ? pattern : "/tmp";
}

class ControllerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pedalsim_config_defaults (&pedal);
        image = makeTestImage();
        firmware = { image.data(), static_cast<uint32_t> (image.size()), "VMOD01", "V9.9.9", std::string (64, 'a') };
    }

    void TearDown() override
    {
        std::remove (lockPath.c_str());
        rmdir (tempDir.c_str());
    }

    // A controller whose writer does not pause: pacing is the writer's concern, tested there.
    // Set before anything is linked, so before the link thread first writes.
    std::unique_ptr<UpdateController> makeController()
    {
        auto controller =
            std::make_unique<UpdateController> (firmware, UpdateController::Options{ lockPath, nullptr, {} });
        controller->setReportPauseForTest ([] (std::chrono::nanoseconds) {});
        controller->onEvent = [this] (const UpdateController::Event& e)
        {
            events.push_back (e.kind);
            if (e.kind == Kind::progress)
                progressSeen.push_back (e.progress);
        };
        return controller;
    }

    bool saw (Kind kind) const { return std::find (events.begin(), events.end(), kind) != events.end(); }

    bool lockIsFree() const
    {
        auto lock = takeDeviceLock (lockPath);
        const bool free = lock != nullptr;
        releaseDeviceLock (lock);
        return free;
    }

    // Links pedalsim:0 and waits until it is identified.
    void linkAndIdentify (UpdateController& controller)
    {
        ASSERT_EQ (controller.linkTo ("pedalsim:0"), UpdateController::LinkResult::linked);
        ASSERT_TRUE (controller.run ([&] { return controller.isIdentified(); }, 5s));
    }

    std::string tempDir = makeTempDir();
    std::string lockPath = tempDir + "/hid_fw_update.lock";
    pedalsim_config pedal{};
    std::vector<uint8_t> image;
    UpdateController::Firmware firmware;
    std::vector<Kind> events;
    std::vector<double> progressSeen;
};
} // namespace

TEST_F (ControllerFixture, AnUpdateRunsToFinishedWithTheWholeImageAndGivesEverythingBack)
{
    pedalsim_reset (&pedal);
    auto controller = makeController();
    linkAndIdentify (*controller);
    EXPECT_EQ (controller->identity().model, "VMOD01");
    EXPECT_FALSE (lockIsFree()) << "a linked pedal is locked";

    ASSERT_TRUE (controller->startUpdate ("2026-12-13T00:00:00Z"));
    ASSERT_TRUE (controller->run ([this] { return saw (Kind::finished); }, 60s));
    EXPECT_TRUE (pedalsim_transfer_complete());
    std::vector<uint8_t> received (image.size() + 1);
    received.resize (pedalsim_image (received.data(), received.size()));
    EXPECT_EQ (received, image);

    // linked, answered and identified come once each, in that order, before any progress.
    const std::vector<Kind> start (events.begin(), events.begin() + 3);
    EXPECT_EQ (start, (std::vector<Kind>{ Kind::linked, Kind::answered, Kind::identified }));
    ASSERT_FALSE (progressSeen.empty());
    EXPECT_TRUE (std::is_sorted (progressSeen.begin(), progressSeen.end()));
    EXPECT_DOUBLE_EQ (controller->progress(), 1.0);
    EXPECT_FALSE (saw (Kind::failed));
    EXPECT_FALSE (saw (Kind::linkLost));

    EXPECT_TRUE (controller->finishSending (5s));
    EXPECT_TRUE (pedalsim_post_transfer_received()) << "the post-transfer message did not go out";
    controller->close();
    EXPECT_EQ (pedalsim_open_handles(), 0);
    EXPECT_TRUE (lockIsFree());
}

TEST_F (ControllerFixture, ATransferFaultEndsTheSessionWithItsOwnEventAndNothingMoreIsSent)
{
    struct Case
    {
        const char* name;
        long pedalsim_config::*fault;
        long frame;
        Kind outcome;
    };
    for (const Case c : { Case{ "lost acknowledgement", &pedalsim_config::lose_ack_frame, 60, Kind::failed },
                          Case{ "unplugged", &pedalsim_config::unplug_at_frame, 500, Kind::linkLost } })
    {
        SCOPED_TRACE (c.name);
        events.clear();
        pedalsim_config_defaults (&pedal);
        pedal.*c.fault = c.frame;
        pedalsim_reset (&pedal);
        auto controller = makeController();
        linkAndIdentify (*controller);
        ASSERT_TRUE (controller->startUpdate ("2026-12-13T00:00:00Z"));
        ASSERT_TRUE (controller->run ([&] { return saw (c.outcome); }, 30s));
        EXPECT_FALSE (saw (Kind::finished));

        const auto reports = pedalsim_report_count();
        const long frame = pedalsim_transfer_frame();
        // Go on as the command line does until it exits: ticks, but no transfer.
        controller->run ([] { return false; }, 1200ms);
        EXPECT_EQ (pedalsim_transfer_frame(), frame) << "a transfer frame was sent after the outcome";
        EXPECT_LE (frame, c.frame);
        EXPECT_FALSE (pedalsim_transfer_complete());
        if (c.outcome == Kind::linkLost)
        {
            EXPECT_EQ (pedalsim_report_count(), reports) << "a report was written to a pedal that has gone";
        }
        controller.reset();
        EXPECT_EQ (pedalsim_open_handles(), 0);
        EXPECT_TRUE (lockIsFree());
    }
}

TEST_F (ControllerFixture, AStopMidTransferSendsNothingAfterThePassItIsIn)
{
    pedalsim_reset (&pedal);
    auto controller = makeController();
    // Paced as the pedal wants it, so the stop lands in the middle of the transfer.
    controller->setReportPauseForTest (HidProtocolHost::sleepAfterReport);
    linkAndIdentify (*controller);
    ASSERT_TRUE (controller->startUpdate ("2026-12-13T00:00:00Z"));
    ASSERT_TRUE (
        controller->run ([this] { return !progressSeen.empty() && progressSeen.back() > 0.02; }, 30s));

    const auto reportsAtStop = pedalsim_report_count();
    controller->requestStop();
    EXPECT_FALSE (controller->run ([] { return false; }, 5s)) << "run goes on after a stop";
    controller->close();
    // The pass under way may finish its one report; nothing after it.
    EXPECT_LE (pedalsim_report_count(), reportsAtStop + 1);
    EXPECT_FALSE (pedalsim_transfer_complete());
    EXPECT_EQ (pedalsim_open_handles(), 0);
    EXPECT_TRUE (lockIsFree());
}

TEST_F (ControllerFixture, LinkingADeviceSaysWhyItCouldNot)
{
    pedal.pedal_count = 2;
    pedal.first_unopenable = 1;
    pedalsim_reset (&pedal);
    {
        auto controller = makeController();
        EXPECT_EQ (controller->linkTo ("pedalsim:0"), UpdateController::LinkResult::cannotOpen);
        EXPECT_FALSE (controller->openError().empty());
        EXPECT_EQ (controller->linkTo ("pedalsim:7"), UpdateController::LinkResult::cannotOpen);
    }
    {
        const int fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
        auto controller = makeController();
        EXPECT_EQ (controller->linkTo ("pedalsim:1"), UpdateController::LinkResult::inUse);
        EXPECT_EQ (pedalsim_open_handles(), 0) << "a pedal in use is given back at once";
        ::close (fd);
        EXPECT_EQ (controller->linkTo ("pedalsim:1"), UpdateController::LinkResult::linked);
    }
    EXPECT_EQ (pedalsim_open_handles(), 0);
}

// What the controller tells its front-end, row by row: the state shown, the progress and the
// lock, from each state the link may be in and each state shown before. The pedal is linked
// through the real search, as in the window.
class ControllerView : public ControllerFixture
{
protected:
    using Shown = UpdateController::Shown;

    void linkBySearch()
    {
        pedalsim_reset (&pedal);
        controller = makeController();
        ASSERT_TRUE (controller->run ([this] { return state() == DeviceState::linked; }, 5s));
        ASSERT_TRUE (controller->holdsLock());
    }

    // Puts the link and the state shown where a row starts, then runs the update as the owner
    // would after a change.
    void run (DeviceState deviceState, Shown shown, UpdateStage updateStage = UpdateStage::idle,
              double progress = 0.25)
    {
        controller->showForTest (shown, 0.0);
        controller->linkForTest().overwriteForTest (deviceState, updateStage, progress);
        controller->update();
    }

    DeviceState state() const { return controller->link().deviceState.load(); }

    std::unique_ptr<UpdateController> controller;
};

TEST_F (ControllerView, FollowsTheLinkStateRowByRow)
{
    struct Row
    {
        DeviceState deviceState;
        Shown shown;
        UpdateStage updateStage;
        Shown expectShown;
        bool expectProgressSet, expectLockHeld;
    };
    // With a pedal open: the rows of link state 1 never drop the lock, so an update that runs
    // late, after the pedal was linked again, cannot end the new link's lock.
    const Row rows[] = {
        { DeviceState::noPedal, Shown::finished, UpdateStage::idle, Shown::finished, false, false },
        { DeviceState::noPedal, Shown::notConnected, UpdateStage::idle, Shown::notConnected, true, false },
        { DeviceState::noPedal, Shown::connected, UpdateStage::idle, Shown::notConnected, true, false },
        { DeviceState::noPedal, Shown::updating, UpdateStage::idle, Shown::notConnected, true, false },
        { DeviceState::noPedal, Shown::failed, UpdateStage::idle, Shown::notConnected, true, false },
        { DeviceState::linked, Shown::finished, UpdateStage::idle, Shown::finished, false, true },
        { DeviceState::linked, Shown::notConnected, UpdateStage::idle, Shown::notConnected, true, true },
        { DeviceState::linked, Shown::updating, UpdateStage::idle, Shown::notConnected, true, true },
        { DeviceState::identified, Shown::notConnected, UpdateStage::idle, Shown::connected, true, true },
        { DeviceState::identified, Shown::finished, UpdateStage::idle, Shown::connected, true, true },
        { DeviceState::identified, Shown::updating, UpdateStage::failed, Shown::failed, true, true },
        { DeviceState::updating, Shown::connected, UpdateStage::started, Shown::updating, true, true },
        // Finished keeps the lock while the pedal stays open (it goes with the pedal, row 1).
        { DeviceState::identified, Shown::updating, UpdateStage::finished, Shown::finished, true, true },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "deviceState " << int (row.deviceState) << ", shown "
                                         << int (row.shown) << ", stage " << int (row.updateStage));
        // Every row starts from a freshly linked pedal holding the lock.
        controller.reset();
        linkBySearch();
        if (HasFatalFailure())
            return;
        run (row.deviceState, row.shown, row.updateStage);
        EXPECT_EQ (controller->shown(), row.expectShown);
        EXPECT_DOUBLE_EQ (controller->shownProgress(), row.expectProgressSet ? 0.25 : 0.0);
        EXPECT_EQ (controller->holdsLock(), row.expectLockHeld);
    }
}

TEST_F (ControllerView, FinishedIsShownOnceAndItsStageCleared)
{
    linkBySearch();
    run (DeviceState::identified, Shown::updating, UpdateStage::finished, 1.0);
    EXPECT_EQ (controller->shown(), Shown::finished);
    EXPECT_EQ (controller->link().updateStage.load(), UpdateStage::idle);
    EXPECT_DOUBLE_EQ (controller->shownProgress(), 1.0);
    EXPECT_EQ (std::count (events.begin(), events.end(), Kind::finished), 1);

    // The pedal answers again: Connected, as the design wants after a finished update.
    controller->update();
    EXPECT_EQ (controller->shown(), Shown::connected);
    EXPECT_EQ (std::count (events.begin(), events.end(), Kind::finished), 1);
}

TEST_F (ControllerView, AFailureDoesNotOutliveThePedal)
{
    linkBySearch();
    run (DeviceState::identified, Shown::connected, UpdateStage::failed);
    EXPECT_EQ (controller->shown(), Shown::failed);
    controller->update();
    EXPECT_EQ (controller->shown(), Shown::failed) << "a matching reply does not turn Failed into Connected";

    controller->linkForTest().linkLost();
    controller->update();
    EXPECT_EQ (controller->shown(), Shown::notConnected);
    EXPECT_EQ (controller->link().updateStage.load(), UpdateStage::idle)
        << "the next pedal starts without the failure";
}

// The controller records the attempt it ran, once, whichever front-end started it.
TEST_F (ControllerFixture, AnAttemptIsRecordedOnceInTheHistoryWithItsOutcome)
{
    pedalsim_reset (&pedal);
    auto controller = makeController();
    const std::string history = tempDir + "/history.jsonl";
    controller->historyPath = history;
    std::vector<HistoryEntry> ended;
    controller->onAttemptEnded = [&ended] (const HistoryEntry& entry) { ended.push_back (entry); };
    linkAndIdentify (*controller);
    ASSERT_TRUE (controller->startUpdate ("2026-12-13T00:00:00Z"));
    ASSERT_TRUE (controller->run ([&] { return controller->attempt()->hasEnded(); }, 60s));
    controller->stopAttempt ("interrupted", "too late to count");
    controller->run ([] { return false; }, 600ms);
    controller->close();

    ASSERT_EQ (ended.size(), 1u);
    EXPECT_EQ (ended[0].outcome, "finished");
    EXPECT_EQ (ended[0].bytesAcknowledged, static_cast<std::int64_t> (image.size()));
    EXPECT_EQ (ended[0].model, "VMOD01");
    std::ifstream file (history);
    std::string line, all;
    int lines = 0;
    while (std::getline (file, line))
    {
        ++lines;
        all = line;
    }
    EXPECT_EQ (lines, 1);
    EXPECT_EQ (all, historyLine (ended[0]));
    std::remove (history.c_str());
}

TEST_F (ControllerFixture, TheSurveyTellsEachDeviceApart)
{
    struct Case
    {
        const char* name;
        int pedals;
        int firstUnopenable;
        const char* model;
        int updatable;
        bool firstOpens;
    };
    for (const Case c :
         { Case{ "none", 0, 0, "VMOD01", 0, false }, Case{ "two pedals", 2, 0, "VMOD01", 2, true },
           Case{ "first unopenable", 2, 1, "VMOD01", 1, false },
           Case{ "another model", 1, 0, "OTHER1", 0, true } })
    {
        SCOPED_TRACE (c.name);
        pedalsim_config_defaults (&pedal);
        pedal.pedal_count = c.pedals;
        pedal.first_unopenable = c.firstUnopenable;
        std::snprintf (pedal.model, sizeof (pedal.model), "%s", c.model);
        pedalsim_reset (&pedal);

        SurveyOptions options;
        options.firmware = firmware;
        options.lockPath = lockPath;
        const DeviceSurvey survey = surveyDevices (options);
        ASSERT_EQ (survey.devices.size(), static_cast<size_t> (c.pedals));
        EXPECT_EQ (survey.updatableCount(), c.updatable);
        EXPECT_FALSE (survey.lockHeld);
        if (c.pedals > 0)
        {
            const auto& first = survey.devices.front();
            EXPECT_EQ (first.mayOpen, c.firstOpens);
            EXPECT_EQ (first.answered, c.firstOpens);
            if (c.firstOpens)
            {
                EXPECT_EQ (first.identity.model, c.model);
            }
            EXPECT_EQ (first.productId, DeviceLink::kProductId);
        }
        EXPECT_EQ (pedalsim_open_handles(), 0);
        EXPECT_TRUE (lockIsFree());
    }
}

TEST (LockHolder, ReadsTheGrantedHolderOfTheFileFromTheKernelsTable)
{
    const dev_t device = makedev (0x00, 0x2d);
    struct Case
    {
        const char* table;
        std::optional<int> pid;
    };
    for (const Case c : {
             Case{ "1: FLOCK  ADVISORY  WRITE 4711 00:2d:1234 0 EOF\n", 4711 },
             Case{ "1: POSIX  ADVISORY  WRITE 9 08:01:1234 0 EOF\n2: FLOCK  ADVISORY  WRITE 77 00:2d:1234 0 "
                   "EOF\n",
                   77 },
             Case{ "1: FLOCK  ADVISORY  WRITE 4711 00:2d:12345 0 EOF\n", std::nullopt }, // another inode
             Case{ "1: -> FLOCK  ADVISORY  WRITE 5 00:2d:1234 0 EOF\n", std::nullopt },  // only waiting
             Case{ "1: FLOCK  ADVISORY  WRITE -1 00:2d:1234 0 EOF\n", 0 },               // pid not shown
             Case{ "garbage\n\n", std::nullopt },
         })
    {
        std::istringstream table (c.table);
        EXPECT_EQ (lockHolderPid (table, device, 1234), c.pid) << c.table;
    }
}

TEST (LockHolder, NamesTheProcessThatHoldsTheLock)
{
    char pattern[] = "/tmp/updater-lockholder-XXXXXX";
    const int fd = ::mkstemp (pattern);
    ASSERT_GE (fd, 0);
    EXPECT_FALSE (findLockHolder (pattern).has_value());

    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    const auto holder = findLockHolder (pattern);
    ASSERT_TRUE (holder.has_value());
    EXPECT_EQ (holder->pid, ::getpid());
    std::ifstream comm ("/proc/self/comm");
    std::string ownName;
    std::getline (comm, ownName);
    EXPECT_EQ (holder->program, ownName);

    ::close (fd);
    EXPECT_FALSE (findLockHolder (pattern).has_value());
    std::remove (pattern);
    EXPECT_FALSE (findLockHolder (pattern).has_value()) << "no file, no holder";
}

// Any program may give itself a name with terminal escapes; --list and the window print it.
TEST (LockHolder, ANameWithTerminalEscapesIsShownPrintable)
{
    char pattern[] = "/tmp/updater-lockholder-XXXXXX";
    const int fd = ::mkstemp (pattern);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    char ownName[16] = {};
    ASSERT_EQ (::prctl (PR_GET_NAME, ownName, 0, 0, 0), 0);
    ASSERT_EQ (::prctl (PR_SET_NAME,
                        "\x1b[2Jx\x9b"
                        "1m",
                        0, 0, 0),
               0);
    const auto holder = findLockHolder (pattern);
    ::prctl (PR_SET_NAME, ownName, 0, 0, 0);
    ::close (fd);
    std::remove (pattern);
    ASSERT_TRUE (holder.has_value());
    EXPECT_EQ (holder->program, "?[2Jx?1m");
}

// Closing a controller whose link thread is stuck in a write that really blocks (the simulated
// pedal stalls) returns after a bounded wait instead of joining for ever, and leaves the handle
// open and the lock taken. In a child process of its own: the stuck thread goes with it.
TEST_F (ControllerFixture, ClosingWithTheLinkThreadStuckInAWriteReturnsAndLeavesTheHandleOpen)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            pedal.block_write_frame = 5;
            pedalsim_reset (&pedal);
            auto controller = makeController();
            linkAndIdentify (*controller);
            if (!controller->startUpdate ("2026-12-13T00:00:00Z"))
                std::_Exit (2);
            controller->run ([] { return pedalsim_blocked_writes() > 0; }, 30s);
            if (pedalsim_blocked_writes() != 1)
                std::_Exit (3);
            controller->close();
            if (pedalsim_open_handles() != 1)
                std::_Exit (4);
            if (lockIsFree())
                std::_Exit (5);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}
