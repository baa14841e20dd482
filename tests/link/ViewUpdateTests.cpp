// The view update of the device-link component, row by row: the real MinimalUSB, its view and
// its lock, with the simulated pedal linked through the real search, and no window.

#include "FirmwareTag.h"
#include "MinimalUSB.h"
#include "pedalsim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr auto kUnconnected = DisplayState::unconnected, kConnected = DisplayState::connected,
               kUpdating = DisplayState::updating, kFinished = DisplayState::finished,
               kFailed = DisplayState::failed;

class ViewUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pedalsim_config pedal;
        pedalsim_config_defaults (&pedal);
        pedalsim_reset (&pedal);
        link = std::make_unique<MinimalUSB> (lockPath.getFile().getFullPathName().toStdString());
        // The search runs from the timer on the message thread, about half a second in.
        for (int i = 0; i < 40 && link->deviceState.load() != DeviceState::linked; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ASSERT_EQ (link->deviceState.load(), DeviceState::linked);
        ASSERT_TRUE (link->holdsDeviceLock());
    }

    void TearDown() override { link.reset(); }

    // Runs the message loop (the search timer, the view updates) until done() holds, up to 10 s.
    bool runLoopUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 200 && !done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return done();
    }

    UIComponent& panel() { return link->getMainComponentForTest().getStatusPanel(); }

    // Puts the link and the panel where a row of the table starts, then runs the view update
    // directly, as the message thread would.
    void run (DeviceState deviceState, DisplayState shown, UpdateStage updateStage = UpdateStage::idle,
              double progress = 0.25)
    {
        panel().setDisplayState (shown);
        panel().setProgress (0.0f);
        link->overwriteForTest (deviceState, updateStage, progress);
        link->handleAsyncUpdate();
    }

    // A lock file of the test's own, so that an updater running on the machine does not matter.
    juce::TemporaryFile lockPath{ ".lock" };
    std::unique_ptr<MinimalUSB> link;
};
} // namespace

TEST_F (ViewUpdate, FollowsTheLinkStateRowByRow)
{
    struct Row
    {
        DeviceState deviceState;
        DisplayState shown;
        UpdateStage updateStage;
        DisplayState expectShown;
        bool expectProgressSet, expectLockHeld;
    };
    // With a pedal open: the rows of link state 1 never drop the lock, so a view update that
    // runs late, after the pedal was linked again, cannot end the new link's lock.
    const Row rows[] = {
        { DeviceState::noPedal, kFinished, UpdateStage::idle, kFinished, false, false },
        { DeviceState::noPedal, kUnconnected, UpdateStage::idle, kUnconnected, true, false },
        { DeviceState::noPedal, kConnected, UpdateStage::idle, kUnconnected, true, false },
        { DeviceState::noPedal, kUpdating, UpdateStage::idle, kUnconnected, true, false },
        { DeviceState::noPedal, kFailed, UpdateStage::idle, kUnconnected, true, false },
        { DeviceState::linked, kFinished, UpdateStage::idle, kFinished, false, true },
        { DeviceState::linked, kUnconnected, UpdateStage::idle, kUnconnected, true, true },
        { DeviceState::linked, kUpdating, UpdateStage::idle, kUnconnected, true, true },
        { DeviceState::identified, kUnconnected, UpdateStage::idle, kConnected, true, true },
        { DeviceState::identified, kFinished, UpdateStage::idle, kConnected, true, true },
        { DeviceState::identified, kUpdating, UpdateStage::failed, kFailed, true, true },
        { DeviceState::updating, kConnected, UpdateStage::started, kUpdating, true, true },
        // Finished keeps the lock while the pedal stays open (it goes with the pedal, row 1).
        { DeviceState::identified, kUpdating, UpdateStage::finished, kFinished, true, true },
    };

    for (const Row& row : rows)
    {
        // Every row starts from a freshly linked pedal holding the lock.
        TearDown();
        SetUp();
        if (HasFatalFailure())
            return;
        SCOPED_TRACE (testing::Message() << "deviceState " << int (row.deviceState) << ", shown "
                                         << int (row.shown) << ", stage " << int (row.updateStage));
        run (row.deviceState, row.shown, row.updateStage);
        EXPECT_EQ (panel().getDisplayState(), row.expectShown);
        EXPECT_FLOAT_EQ (panel().getProgressBar().getProgress(), row.expectProgressSet ? 0.25f : 0.0f);
        EXPECT_EQ (link->holdsDeviceLock(), row.expectLockHeld);
    }
}

TEST_F (ViewUpdate, FinishedIsShownOnceAndItsStageCleared)
{
    run (DeviceState::identified, kUpdating, UpdateStage::finished, 1.0);
    EXPECT_EQ (panel().getDisplayState(), kFinished);
    EXPECT_EQ (link->updateStage.load(), UpdateStage::idle);
    EXPECT_FLOAT_EQ (panel().getProgressBar().getProgress(), 1.0f);

    // The pedal answers again: Connected, as the design wants after a finished update.
    link->handleAsyncUpdate();
    EXPECT_EQ (panel().getDisplayState(), kConnected);
}

TEST_F (ViewUpdate, AFailureDoesNotOutliveThePedal)
{
    run (DeviceState::identified, kConnected, UpdateStage::failed);
    EXPECT_EQ (panel().getDisplayState(), kFailed);
    link->handleAsyncUpdate();
    EXPECT_EQ (panel().getDisplayState(), kFailed) << "a matching reply does not turn Failed into Connected";

    link->linkLost();
    link->handleAsyncUpdate();
    EXPECT_EQ (panel().getDisplayState(), kUnconnected);
    EXPECT_EQ (link->updateStage.load(), UpdateStage::idle) << "the next pedal starts without the failure";
}

// A click before the pedal is identified starts nothing. The pedal never answers, so nothing but
// the click can move the link state.
TEST_F (ViewUpdate, TheUpdateButtonStartsNothingBeforeThePedalIsIdentified)
{
    link.reset();
    pedalsim_config silentPedal;
    pedalsim_config_defaults (&silentPedal);
    silentPedal.silent = 1;
    pedalsim_reset (&silentPedal);
    link = std::make_unique<MinimalUSB> (lockPath.getFile().getFullPathName().toStdString());
    ASSERT_TRUE (runLoopUntil ([this] { return link->deviceState.load() == DeviceState::linked; }));

    panel().onUpdateClicked();
    EXPECT_EQ (link->deviceState.load(), DeviceState::linked);
    EXPECT_EQ (link->updateStage.load(), UpdateStage::idle);
    EXPECT_EQ (panel().getDisplayState(), kUnconnected);
}

// From Connected the click starts the transfer. The pedal is identified by its real answer first:
// a transfer starts only after a request answered on time.
TEST_F (ViewUpdate, TheUpdateButtonStartsATransferFromConnected)
{
    ASSERT_TRUE (runLoopUntil ([this] { return link->deviceState.load() == DeviceState::identified; }));
    panel().setDisplayState (kConnected);
    panel().onUpdateClicked();
    EXPECT_EQ (link->deviceState.load(), DeviceState::updating);
    EXPECT_EQ (link->updateStage.load(), UpdateStage::started);
    EXPECT_EQ (panel().getDisplayState(), kUpdating);
}

// Closing the window while the link thread is stuck in a write that really blocks (the simulated
// pedal stalls): the link thread is let go, never cancelled, and the program ends normally
// instead of aborting. In a child process of its own: the stuck thread goes with it.
TEST (ViewShutdown, ClosingWithTheLinkThreadStuckInAWriteNeitherAbortsNorClosesTheHandle)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            pedalsim_config pedal;
            pedalsim_config_defaults (&pedal);
            pedal.block_write_frame = 5;
            pedalsim_reset (&pedal);
            juce::TemporaryFile lockPath{ ".lock" };
            auto link = std::make_unique<MinimalUSB> (lockPath.getFile().getFullPathName().toStdString());
            auto* messages = juce::MessageManager::getInstance();
            for (int i = 0; i < 200 && link->deviceState.load() != DeviceState::identified; ++i)
                messages->runDispatchLoopUntil (50);
            link->startUpdate();
            for (int i = 0; i < 200 && pedalsim_blocked_writes() == 0; ++i)
                messages->runDispatchLoopUntil (50);
            if (pedalsim_blocked_writes() != 1)
                std::_Exit (3);
            link.reset();
            std::_Exit (pedalsim_open_handles() == 1 ? 0 : 4);
        },
        ::testing::ExitedWithCode (0), "");
}

// A pedal that restarts into its new firmware at the moment it acknowledges the end of the
// transfer (the acknowledgement is never read): the window waits for it to come back, asks its
// version and records what it reports, never a frame it "did not acknowledge", and never shows
// the update as failed while it waits.
TEST (ViewRestart, APedalRestartingAtTheEndFrameIsAskedItsVersionWhenItIsBack)
{
    struct Case
    {
        const char* name;
        const char* versionAfter; // empty: the pedal keeps reporting V1.0.0
        const char* outcome;
        const char* reasonHas;
    };
    const Case cases[] = {
        { "back with the image", "image", "\"outcome\":\"finished\"", "\"reason\":null" },
        { "back with the old version", "", "\"outcome\":\"failed\"", "but it reports V1.0.0, not the" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TemporaryFile lockPath{ ".lock" }, history{ ".jsonl" };
        pedalsim_config pedal;
        pedalsim_config_defaults (&pedal);
        pedal.restart = PEDALSIM_RESTART_VANISH;
        pedal.restart_at = PEDALSIM_RESTART_AT_END;
        pedal.restart_after_ms = 0;
        pedal.vanish_ms = 1500;
        pedalsim_reset (&pedal);
        auto link = std::make_unique<MinimalUSB> (lockPath.getFile().getFullPathName().toStdString());
        link->historyPath = history.getFile().getFullPathName().toStdString();
        link->setReportPauseForTest ([] (std::chrono::nanoseconds) {});
        std::vector<std::string> said;
        link->onStatusSpoken = [&said] (const std::string& status) { said.push_back (status); };
        if (std::string (c.versionAfter) == "image")
        {
            // The image's own version, as the pedal will report it after the restart.
            const std::string version = readFirmwareTag ("Version", 6).toStdString();
            std::snprintf (pedal.app_version_after, sizeof (pedal.app_version_after), "%s", version.c_str());
            pedalsim_reset (&pedal);
        }
        auto* messages = juce::MessageManager::getInstance();
        for (int i = 0; i < 200 && link->deviceState.load() != DeviceState::identified; ++i)
            messages->runDispatchLoopUntil (50);
        ASSERT_EQ (link->deviceState.load(), DeviceState::identified);
        link->startUpdate();
        const auto written = [&] { return history.getFile().loadFileAsString().toStdString(); };
        for (int i = 0; i < 1200 && written().empty(); ++i)
            messages->runDispatchLoopUntil (50);
        const std::string line = written();
        EXPECT_NE (line.find (c.outcome), std::string::npos) << line;
        EXPECT_NE (line.find (c.reasonHas), std::string::npos) << line;
        EXPECT_EQ (line.find ("did not acknowledge"), std::string::npos) << line;
        EXPECT_EQ (pedalsim_transfer_complete(), 1);
        for (const std::string& status : said)
            EXPECT_EQ (status.rfind ("Update failed", 0), std::string::npos)
                << "shown while waiting: " << status;
        link.reset();
    }
}
