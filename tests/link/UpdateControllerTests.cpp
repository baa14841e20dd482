// The update controller, the engine of the window and the command line alike, and the device
// survey against the simulated pedal, with the real link thread. Runs in the sanitizer builds too.

#include "CaseName.h"
#include "DesktopProtocol.h"
#include "DeviceSurvey.h"
#include "LinkTestSupport.h"
#include "LockHolder.h"
#include "TempFolder.h"
#include "UpdateController.h"
#include "UpdateRules.h"
#include "pedalsim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

namespace
{
using Kind = UpdateController::EventKind;
using namespace std::chrono_literals;

class ControllerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pedalsim_config_defaults (&pedal);
        image = makeTestImage();
        firmware = { image.data(), static_cast<uint32_t> (image.size()), "VMOD01", "V9.9.9",
                     std::string (64, 'a') };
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

    // In a death test's child: a controller whose link thread is stuck in a write to a stalled
    // pedal, in the middle of an update. Exits 2 or 3 when it cannot be brought there.
    std::unique_ptr<UpdateController> controllerStuckInAWrite()
    {
        pedal.block_write_frame = 5;
        pedalsim_reset (&pedal);
        auto controller = makeController();
        linkAndIdentify (*controller);
        if (controller->startUpdate ("2026-12-13T00:00:00Z") != UpdateController::Start::started)
            std::_Exit (2);
        controller->run ([] { return pedalsim_blocked_writes() > 0; }, 30s);
        if (pedalsim_blocked_writes() != 1)
            std::_Exit (3);
        return controller;
    }

    // Links pedalsim:0 and waits until it is identified.
    void linkAndIdentify (UpdateController& controller)
    {
        ASSERT_EQ (controller.linkTo ("pedalsim:0"), UpdateController::LinkResult::linked);
        ASSERT_TRUE (controller.run ([&] { return controller.isIdentified(); }, 5s));
    }

    TempFolder temp{ "updater-controller-test" };
    std::string tempDir = temp.path();
    std::string lockPath = temp / "hid_fw_update.lock";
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

    ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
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
        ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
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
    ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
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
        // The end frame acknowledged without an attempt of this controller's: Finished only ever
        // comes with an attempt's verdict (ControllerRestart, FinishedComesWithTheVerdictAndStays).
        { DeviceState::identified, Shown::updating, UpdateStage::finished, Shown::connected, true, true },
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

// A pedal restarts into its new firmware right after it acknowledged the end frame, and comes
// back as a new device, at another node, maybe with another pedal plugged in meanwhile. Only
// the pedal that was updated may decide the outcome, by the version it reports; both front-ends
// follow it: the window's search and the command line's one device.
namespace
{
struct RestartCase
{
    const char* name;
    int restartAfterMs;       // after its end acknowledgement became readable; -1: once it was read
    int backAfterMs;          // how long the pedal stays off the bus
    const char* versionAfter; // what it reports when back; empty: the version it ran before
    const char* otherPedal;   // another pedal plugged in meanwhile, with this version; empty: none
    bool serials;             // the pedals have serial numbers
    bool ports;               // sysfs names their USB ports
    const char* outcome;
    bool confirmed;
    const char* lineHas; // in the status line once decided
};
} // namespace

class ControllerRestart : public ControllerFixture, public ::testing::WithParamInterface<RestartCase>
{
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        // A short image: what is under test is the end of the transfer.
        constexpr size_t kChunks = 40;
        image = makeTestImage (kChunks * desktop_chunk_size + 7);
        firmware.data = image.data();
        firmware.size = static_cast<uint32_t> (image.size());
        const RestartCase& c = GetParam();
        pedal.restart = PEDALSIM_RESTART_VANISH;
        pedal.restart_at = PEDALSIM_RESTART_AT_END;
        pedal.restart_after_ms = c.restartAfterMs;
        pedal.vanish_ms = c.backAfterMs;
        pedal.restart_new_path = 1;
        pedal.no_serial = c.serials ? 0 : 1;
        std::snprintf (pedal.app_version_after, sizeof (pedal.app_version_after), "%s", c.versionAfter);
        std::snprintf (pedal.other_pedal_version, sizeof (pedal.other_pedal_version), "%s", c.otherPedal);
        if (c.ports)
            std::snprintf (pedal.sysfs_root, sizeof (pedal.sysfs_root), "%s", (tempDir + "/sys").c_str());
        ::mkdir ((tempDir + "/sys").c_str(), 0700);
        pedalsim_reset (&pedal);
    }

    std::unique_ptr<UpdateController> controllerFor (bool window)
    {
        auto controller = std::make_unique<UpdateController> (
            firmware, UpdateController::Options{ lockPath, nullptr, {}, tempDir + "/sys" });
        controller->setReportPauseForTest ([] (std::chrono::nanoseconds) {});
        if (window)
            EXPECT_TRUE (controller->run ([&] { return controller->isIdentified(); }, 5s));
        else
        {
            EXPECT_EQ (controller->linkTo ("pedalsim:0"), UpdateController::LinkResult::linked);
            EXPECT_TRUE (controller->run ([&] { return controller->isIdentified(); }, 5s));
        }
        return controller;
    }

    void runUpdate (bool window)
    {
        const RestartCase& c = GetParam();
        auto controller = controllerFor (window);
        ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
        std::vector<UpdateController::Shown> shown;
        ASSERT_TRUE (controller->run (
            [&]
            {
                if (controller->attempt()->hasEnded())
                    return true;
                if (shown.empty() || shown.back() != controller->shown())
                    shown.push_back (controller->shown());
                return false;
            },
            30s));
        controller->update();
        const HistoryEntry& entry = controller->attempt()->entry();
        EXPECT_STREQ (outcomeName (entry.outcome), c.outcome) << entry.reason;
        EXPECT_EQ (entry.versionConfirmed, c.confirmed);
        EXPECT_EQ (entry.device, "pedalsim:0");
        EXPECT_NE (controller->statusText().line.find (c.lineHas), std::string::npos)
            << controller->statusText().line;
        // Running until the verdict, never Finished or Failed before it.
        EXPECT_EQ (std::count (shown.begin(), shown.end(), UpdateController::Shown::finished), 0);
        EXPECT_EQ (std::count (shown.begin(), shown.end(), UpdateController::Shown::failed), 0);
        const auto verdict = std::string (c.outcome) == "finished" ? UpdateController::Shown::finished
                                                                   : UpdateController::Shown::failed;
        EXPECT_EQ (controller->shown(), verdict);
        // The verdict stays on the screen while the pedal answers on (a window that could not tell
        // the pedal apart links whichever it finds next, and shows that one).
        if (!window || c.confirmed || verdict == UpdateController::Shown::failed)
        {
            controller->run ([] { return false; }, 1200ms);
            EXPECT_EQ (controller->shown(), verdict);
        }
    }
};

TEST_P (ControllerRestart, TheWindowFollowsThePedalAndOnlyItDecides)
{
    // A pedal that never comes back is waited for the same way by both: once is enough.
    if (GetParam().backAfterMs > static_cast<int> (UpdateRules::kRestartWait.count()))
        GTEST_SKIP() << "covered by the command line's case";
    runUpdate (true);
}

TEST_P (ControllerRestart, TheCommandLineFollowsThePedalAndOnlyItDecides)
{
    runUpdate (false);
}

INSTANTIATE_TEST_SUITE_P (
    Restarts, ControllerRestart,
    ::testing::Values (
        // 20 ms after the end acknowledgement: read or not, the version decides.
        RestartCase{ "back_fast_at_another_node", 20, 300, "V9.9.9", "", true, false, "finished", true,
                     "Confirmed: the pedal now runs V9.9.9" },
        RestartCase{ "back_slowly_at_another_node", -1, 2000, "V9.9.9", "", true, false, "finished", true,
                     "Confirmed: the pedal now runs V9.9.9" },
        // Gone right after its end acknowledgement was read, and not back within the wait.
        RestartCase{ "not_back_acknowledged_not_confirmed", -1, 15000, "V9.9.9", "", true, false, "finished",
                     false, "acknowledged; not confirmed: the pedal did not come back within 10 s" },
        RestartCase{ "back_on_the_old_version", -1, 300, "", "", true, false, "failed", false,
                     "The pedal reports V1.0.0, not the V9.9.9 written" },
        RestartCase{ "another_pedal_with_the_image_never_confirms", -1, 1000, "", "V9.9.9", true, false,
                     "failed", false, "The pedal reports V1.0.0" },
        RestartCase{ "another_pedal_meanwhile_the_pedal_confirms", -1, 1000, "V9.9.9", "V1.0.0", true, false,
                     "finished", true, "Confirmed: the pedal now runs V9.9.9" },
        RestartCase{ "known_by_its_port_alone", -1, 1000, "V9.9.9", "V1.0.0", false, true, "finished", true,
                     "Confirmed: the pedal now runs V9.9.9" },
        RestartCase{ "neither_serial_nor_port_cannot_be_told_apart", -1, 1000, "V9.9.9", "V9.9.9", false,
                     false, "finished", false,
                     "could not be told apart from another device (pedalsim:1, pedalsim:other)" }),
    [] (const ::testing::TestParamInfo<RestartCase>& param) { return std::string (param.param.name); });

// A pedal that acknowledges every frame and never restarts: Finished once the restart notice has
// passed, not confirmed, and it stays.
TEST_F (ControllerView, FinishedComesWithTheVerdictAndStays)
{
    image = makeTestImage (2000);
    firmware.data = image.data();
    firmware.size = static_cast<uint32_t> (image.size());
    linkBySearch();
    ASSERT_TRUE (controller->run ([this] { return controller->isIdentified(); }, 5s));
    ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
    ASSERT_TRUE (controller->run ([this] { return saw (Kind::finished); }, 30s));
    EXPECT_EQ (controller->shown(), Shown::updating);
    EXPECT_DOUBLE_EQ (controller->shownProgress(), 1.0);
    EXPECT_NE (controller->statusText().line.find ("waiting for the pedal to restart"), std::string::npos);
    ASSERT_TRUE (controller->run ([this] { return controller->attempt()->hasEnded(); }, 10s));
    EXPECT_EQ (controller->shown(), Shown::finished);
    EXPECT_EQ (controller->attempt()->entry().outcome, Outcome::finished);
    EXPECT_NE (controller->statusText().line.find ("acknowledged; not confirmed: the pedal did not restart"),
               std::string::npos)
        << controller->statusText().line;
    controller->run ([] { return false; }, 1200ms);
    EXPECT_EQ (controller->shown(), Shown::finished) << "the pedal's next answers do not take Finished away";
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
    image = makeTestImage (2000);
    firmware.data = image.data();
    firmware.size = static_cast<uint32_t> (image.size());
    pedalsim_reset (&pedal);
    auto controller = makeController();
    const std::string history = tempDir + "/history.jsonl";
    controller->historyPath = history;
    std::vector<HistoryEntry> ended;
    controller->onAttemptEnded = [&ended] (const HistoryEntry& entry) { ended.push_back (entry); };
    linkAndIdentify (*controller);
    ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
    ASSERT_TRUE (controller->run ([&] { return controller->attempt()->hasEnded(); }, 60s));
    controller->stopAttempt (Outcome::interrupted, "too late to count");
    controller->run ([] { return false; }, 600ms);
    controller->close();
    controller->flushHistory();

    ASSERT_EQ (ended.size(), 1u);
    EXPECT_EQ (ended[0].outcome, Outcome::finished);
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
            auto controller = controllerStuckInAWrite();
            controller->close();
            if (pedalsim_open_handles() != 1)
                std::_Exit (4);
            if (lockIsFree())
                std::_Exit (5);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// A link thread let go in a stalled write returns when the write does (usbhid gives up after a
// few seconds): by then its controller is gone and another may stand at the same address, as in
// --list's survey. What the thread uses must still be there, and it must not pump the new
// controller's protocol. The sanitizer builds catch the use after free and the race.
TEST_F (ControllerFixture, ALinkThreadLetGoKeepsWhatItUsesUntilItsWriteReturns)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            auto controller = controllerStuckInAWrite();
            if (controller->close())
                std::_Exit (6); // the thread was expected to be stuck
            controller.reset();
            auto next = makeController();
            pedalsim_unplug(); // the stuck write fails and the thread goes on
            if (!eventually ([] { return pedalsim_blocked_writes() == 0; }))
                std::_Exit (4);
            next->run ([] { return false; }, 300ms);
            next.reset();
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// Writing the history syncs the file and may wait for another writer's lock: never on the
// owner's thread, which is the window's message thread.
TEST_F (ControllerFixture, TheHistoryIsWrittenOffTheOwnersThread)
{
    image = makeTestImage (2000);
    firmware.data = image.data();
    firmware.size = static_cast<uint32_t> (image.size());
    pedalsim_reset (&pedal);
    const std::string history = tempDir + "/history.jsonl";
    const int held = ::open (history.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE (held, 0);
    ASSERT_EQ (::flock (held, LOCK_EX), 0);

    auto controller = makeController();
    controller->historyPath = history;
    linkAndIdentify (*controller);
    ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
    // The attempt ends on this thread; it must come back while the history is locked elsewhere
    // (longer than one write waits for the lock), leaving the entry to be written once it is free.
    controller->stopAttempt (Outcome::windowClosed, "the window was closed during the update");
    std::this_thread::sleep_for (400ms);
    ::close (held);
    controller->flushHistory();
    std::ifstream file (history);
    std::string line;
    int lines = 0;
    while (std::getline (file, line))
        ++lines;
    EXPECT_EQ (lines, 1) << "the entry was given up while the owner's thread waited for the lock";
    controller->close();
    std::remove (history.c_str());
}

// The owner may learn of a transfer only once the pedal has gone: every chunk acknowledged, then
// the write of the end frame failed, all between two of its updates. The attempt must still know
// that the whole image went out (the pedal may be restarting), not take it for a loss half-way.
TEST_F (ControllerFixture, AnAttemptKnowsHowFarTheTransferWentWhenItLearnsOfTheLossLate)
{
    constexpr size_t kChunks = 40;
    image = makeTestImage (kChunks * desktop_chunk_size + 7);
    firmware.data = image.data();
    firmware.size = static_cast<uint32_t> (image.size());
    // Frames: the start, the total, the chunks, then the end frame, whose write fails.
    pedal.unplug_at_frame = 2 + static_cast<long> (kChunks) + 1;
    pedalsim_reset (&pedal);
    auto controller = makeController();
    linkAndIdentify (*controller);
    ASSERT_EQ (controller->startUpdate ("2026-12-13T00:00:00Z"), UpdateController::Start::started);
    ASSERT_TRUE (eventually ([&] { return controller->link().deviceState.load() == DeviceState::noPedal; }));
    controller->update();
    ASSERT_NE (controller->attempt(), nullptr);
    EXPECT_TRUE (controller->attempt()->wholeImageSent());
    EXPECT_EQ (controller->attempt()->phase(), UpdateAttempt::Phase::awaitingRestart)
        << outcomeName (controller->attempt()->entry().outcome) << ": "
        << controller->attempt()->entry().reason;
}
