// The link state's transitions: which states each verb may leave, and the order in which a
// finished update becomes visible to a view update running on another thread; and the pause the
// programs' port sleeps after each report.

#include "CaseName.h"
#include "HidProtocolHost.h"
#include "LinkTestSupport.h"

#include <thread>

namespace
{
struct VerbCase
{
    const char* name;
    std::function<bool (LinkState&)> verb;
    DeviceState before;
    bool takesPlace;
    DeviceState after;
};

class Verb : public ::testing::TestWithParam<VerbCase>
{
protected:
    TestLinkState link;
};

TEST_P (Verb, LeavesOnlyTheStatesItMayLeave)
{
    const VerbCase& c = GetParam();
    link.overwriteForTest (c.before,
                           c.before == DeviceState::updating ? UpdateStage::started : UpdateStage::idle, 0.5);
    EXPECT_EQ (c.verb (link), c.takesPlace);
    EXPECT_EQ (link.deviceState.load(), c.after);
}

int fakeDevice = 0;
hid_device* const device = reinterpret_cast<hid_device*> (&fakeDevice);

bool linkedVerb (LinkState& l)
{
    return l.linked (device);
}
bool identifiedVerb (LinkState& l)
{
    return l.identified();
}
bool startedVerb (LinkState& l)
{
    return l.updateStarted();
}
bool finishedVerb (LinkState& l)
{
    return l.updateFinished();
}
bool failedVerb (LinkState& l)
{
    return l.updateFailed();
}
bool releasedVerb (LinkState& l)
{
    return l.released();
}

using DS = DeviceState;
INSTANTIATE_TEST_SUITE_P (
    Transitions, Verb,
    ::testing::Values (
        VerbCase{ "linked_from_no_pedal", linkedVerb, DS::noPedal, true, DS::linked },
        VerbCase{ "linked_not_over_a_pedal", linkedVerb, DS::identified, false, DS::identified },
        VerbCase{ "identified_from_linked", identifiedVerb, DS::linked, true, DS::identified },
        VerbCase{ "identified_never_from_no_pedal", identifiedVerb, DS::noPedal, false, DS::noPedal },
        VerbCase{ "identified_never_ends_an_update", identifiedVerb, DS::updating, false, DS::updating },
        VerbCase{ "started_from_identified", startedVerb, DS::identified, true, DS::updating },
        VerbCase{ "started_never_from_linked", startedVerb, DS::linked, false, DS::linked },
        VerbCase{ "finished_from_updating", finishedVerb, DS::updating, true, DS::identified },
        VerbCase{ "finished_never_revives_a_lost_pedal", finishedVerb, DS::noPedal, false, DS::noPedal },
        VerbCase{ "failed_from_updating", failedVerb, DS::updating, true, DS::identified },
        // An unidentified pedal must never be promoted by an ending transfer.
        VerbCase{ "failed_never_promotes_a_linked_pedal", failedVerb, DS::linked, false, DS::linked },
        VerbCase{ "failed_never_revives_a_lost_pedal", failedVerb, DS::noPedal, false, DS::noPedal },
        VerbCase{ "released_from_linked", releasedVerb, DS::linked, true, DS::noPedal },
        VerbCase{ "released_never_drops_an_identified_pedal", releasedVerb, DS::identified, false,
                  DS::identified }),
    [] (const ::testing::TestParamInfo<VerbCase>& p) { return std::string (p.param.name); });

TEST (LinkStateVerbs, StagesAndProgressFollowTheTransitions)
{
    TestLinkState link;
    link.overwriteForTest (DeviceState::identified, UpdateStage::idle, 0.7);
    ASSERT_TRUE (link.updateStarted());
    EXPECT_EQ (link.updateStage.load(), UpdateStage::started);
    EXPECT_EQ (link.updateProgress.load(), 0.0);

    link.progressed (1.5);
    EXPECT_EQ (link.updateProgress.load(), 1.0) << "clamped";
    link.progressed (0.25);
    ASSERT_TRUE (link.updateFailed());
    EXPECT_EQ (link.updateStage.load(), UpdateStage::failed);
    EXPECT_EQ (link.updateProgress.load(), 0.25) << "a failure keeps what was sent";

    link.linkLost();
    EXPECT_EQ (link.updateStage.load(), UpdateStage::idle) << "the failure leaves with the pedal";
    EXPECT_EQ (link.updateProgress.load(), 0.0);
    EXPECT_TRUE (link.closeRequested.load());
    link.progressed (0.5);
    EXPECT_EQ (link.updateProgress.load(), 0.0) << "no progress without an update";
}

TEST (LinkStateVerbs, AFinishedUpdateIsNeverSeenBeforeThePedalIsIdentifiedAgain)
{
    // The view update reads the stage, then the link state, while the link thread finishes the
    // update: it must never find the stage finished while the pedal still shows as updating, or
    // it would show Finished, and the view update that follows would show Connected.
    TestLinkState link;
    std::atomic<int> round{ 0 }, readerRound{ 0 };
    std::atomic<int> finishedWhileUpdating{ 0 };
    constexpr int rounds = 3000;
    std::thread viewThread (
        [&]
        {
            for (int r = 1; r <= rounds; ++r)
            {
                readerRound = r;
                while (round.load() != r)
                {
                }
                for (;;)
                {
                    const UpdateStage stage = link.updateStage.load();
                    const DeviceState deviceNow = link.deviceState.load();
                    if (stage == UpdateStage::finished)
                    {
                        finishedWhileUpdating += deviceNow == DeviceState::updating ? 1 : 0;
                        break;
                    }
                }
            }
        });
    for (int r = 1; r <= rounds; ++r)
    {
        while (readerRound.load() != r)
        {
        }
        link.overwriteForTest (DeviceState::updating, UpdateStage::started, 0.5);
        round = r;
        link.updateFinished();
        // The next round starts only once the reader has seen this one finish.
        while (readerRound.load() == r && r < rounds)
        {
        }
    }
    viewThread.join();
    EXPECT_EQ (finishedWhileUpdating.load(), 0);
}
TEST (HidProtocolHostLines, GoToStandardOutputUnlessTheOwnerDropsThem)
{
    TestLinkState state;
    HidProtocolHost host (state);
    ::testing::internal::CaptureStdout();
    host.print ("50%\r");
    host.print ("100%\n");
    host.printsLines = false;
    host.print ("Desktop:file export end\n");
    EXPECT_EQ ("50%\r100%\n", ::testing::internal::GetCapturedStdout());
}

TEST (HidProtocolHostPause, WaitsAtLeastTheGapOnTheSteadyClock)
{
    // Only a lower bound: sleeping may take longer on a busy machine, never shorter.
    const auto start = std::chrono::steady_clock::now();
    HidProtocolHost::sleepAfterReport (desktop_report_gap);
    HidProtocolHost::sleepAfterReport (desktop_report_gap);
    EXPECT_GE (std::chrono::steady_clock::now() - start, 2 * desktop_report_gap);
}
} // namespace
