// The window's adapter over the update controller: the real MinimalUSB, its view and
// its lock, with the simulated pedal linked through the real search, and no window.

#include "FirmwareTag.h"
#include "MinimalUSB.h"
#include "pedalsim.h"

#include <gtest/gtest.h>

#include <algorithm>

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
        makeLink();
        // The search runs from the timer on the message thread, about half a second in.
        ASSERT_TRUE (runLoopUntil ([this] { return state() != DeviceState::noPedal; }));
        ASSERT_TRUE (link->getController().holdsLock());
    }

    void makeLink()
    {
        link = std::make_unique<MinimalUSB> (lockPath.getFile().getFullPathName().toStdString());
        link->onStatusSpoken = [this] (const std::string& status) { spoken.push_back (status); };
    }

    DeviceState state() { return link->getController().link().deviceState.load(); }
    UpdateStage stage() { return link->getController().link().updateStage.load(); }

    void TearDown() override { link.reset(); }

    // Runs the message loop (the search timer, the view updates) until done() holds, up to 10 s.
    bool runLoopUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 200 && !done(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return done();
    }

    UIComponent& panel() { return link->getMainComponentForTest().getStatusPanel(); }

    // A lock file of the test's own, so that an updater running on the machine does not matter.
    juce::TemporaryFile lockPath{ ".lock" };
    std::unique_ptr<MinimalUSB> link;
    std::vector<std::string> spoken;
};
} // namespace

// The window shows what the controller decides (its rules are tested row by row without a
// window): the state, the progress and the words.
TEST_F (ViewUpdate, ShowsTheControllersStateProgressAndWords)
{
    struct Row
    {
        DeviceState deviceState;
        UpdateStage updateStage;
        DisplayState expectShown;
        const char* spokenStart;
    };
    const Row rows[] = {
        { DeviceState::updating, UpdateStage::started, kUpdating, "Updating, Writing " },
        { DeviceState::identified, UpdateStage::failed, kFailed, "Update failed - try again" },
        // The end frame acknowledged outside an attempt: Finished only ever comes with an
        // attempt's verdict, once the pedal has had its last word (ViewRestart).
        { DeviceState::identified, UpdateStage::finished, kConnected, "Connected, " },
        { DeviceState::noPedal, UpdateStage::idle, kUnconnected, "Not connected, " },
        { DeviceState::identified, UpdateStage::idle, kConnected, "Connected, " },
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE (testing::Message()
                      << "deviceState " << int (row.deviceState) << ", stage " << int (row.updateStage));
        link->getController().linkForTest().overwriteForTest (row.deviceState, row.updateStage, 0.25);
        link->handleAsyncUpdate();
        EXPECT_EQ (panel().getDisplayState(), row.expectShown);
        EXPECT_FLOAT_EQ (panel().getProgressBar().getProgress(), 0.25f);
        EXPECT_EQ (spoken.back().rfind (row.spokenStart, 0), 0u) << spoken.back();
    }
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
    makeLink();
    ASSERT_TRUE (runLoopUntil ([this] { return state() == DeviceState::linked; }));

    panel().onUpdateClicked();
    EXPECT_EQ (state(), DeviceState::linked);
    EXPECT_EQ (stage(), UpdateStage::idle);
    EXPECT_EQ (panel().getDisplayState(), kUnconnected);
}

// From Connected the click starts the transfer. The pedal is identified by its real answer first:
// a transfer starts only after a request answered on time.
TEST_F (ViewUpdate, TheUpdateButtonStartsATransferFromConnected)
{
    ASSERT_TRUE (runLoopUntil ([this] { return state() == DeviceState::identified; }));
    ASSERT_TRUE (runLoopUntil ([this] { return panel().getDisplayState() == kConnected; }));
    panel().onUpdateClicked();
    EXPECT_EQ (state(), DeviceState::updating);
    EXPECT_EQ (stage(), UpdateStage::started);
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
            for (int i = 0;
                 i < 200 && link->getController().link().deviceState.load() != DeviceState::identified; ++i)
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
        const char* verdict; // the last status said
    };
    const Case cases[] = {
        { "back with the image", "image", "\"outcome\":\"finished\"", "\"reason\":null",
          "Finished, Confirmed: the pedal now runs V1.1.0" },
        { "back with the old version", "", "\"outcome\":\"failed\"", "version not updated",
          "Update failed - try again, The pedal reports V1.0.0, not the V1.1.0 written: click UPDATE to "
          "start "
          "again" },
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
        link->getController().historyPath = history.getFile().getFullPathName().toStdString();
        link->getController().setReportPauseForTest ([] (std::chrono::nanoseconds) {});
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
        const auto state = [&link] { return link->getController().link().deviceState.load(); };
        for (int i = 0; i < 200 && state() != DeviceState::identified; ++i)
            messages->runDispatchLoopUntil (50);
        ASSERT_EQ (state(), DeviceState::identified);
        link->startUpdate();
        const auto written = [&] { return history.getFile().loadFileAsString().toStdString(); };
        for (int i = 0; i < 1200 && written().empty(); ++i)
            messages->runDispatchLoopUntil (50);
        const std::string line = written();
        EXPECT_NE (line.find (c.outcome), std::string::npos) << line;
        EXPECT_NE (line.find (c.reasonHas), std::string::npos) << line;
        EXPECT_EQ (line.find ("did not acknowledge"), std::string::npos) << line;
        EXPECT_EQ (pedalsim_transfer_complete(), 1);
        ASSERT_FALSE (said.empty());
        EXPECT_EQ (said.back(), c.verdict);
        // Before the verdict only Updating: never a Finished or a failure it could take back.
        const auto started = std::find_if (
            said.begin(), said.end(), [] (const std::string& s) { return s.rfind ("Updating, ", 0) == 0; });
        for (auto status = started; status != said.end() - 1; ++status)
            EXPECT_EQ (status->rfind ("Updating, ", 0), 0u) << "shown while waiting: " << *status;
        EXPECT_NE (
            std::find (said.begin(), said.end(), "Updating, V1.1.0 sent: waiting for the pedal to restart"),
            said.end());
        link.reset();
    }
}
