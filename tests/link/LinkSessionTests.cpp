// The link session (the command line's driver of the link logic) and the device survey against
// the simulated pedal, with the real link thread. Runs in the sanitizer builds too.

#include "DesktopProtocol.h"
#include "DeviceSurvey.h"
#include "LinkSession.h"
#include "LinkTestSupport.h"
#include "LockHolder.h"
#include "pedalsim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace
{
using Kind = LinkSession::EventKind;
using namespace std::chrono_literals;

std::string makeTempDir()
{
    // mkdtemp fills in the X characters of the pattern in place, so the pattern then holds the new
    // folder's name; if it fails, /tmp is used instead.
    char pattern[] = "/tmp/updater-session-test-XXXXXX";
    return mkdtemp (pattern) != nullptr ? pattern : "/tmp";
}

// Each test resets the simulated pedal, uses its own lock file in a fresh folder, and records
// every event and progress value the session reports.
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pedalsim_config_defaults (&pedal);
        image = makeTestImage();
        // The firmware holds a pointer into image, so image must stay unchanged for as long as any
        // session uses it.
        firmware = { image.data(), static_cast<uint32_t> (image.size()), "VMOD01" };
    }

    void TearDown() override
    {
        // The lock file is removed first, because rmdir only removes an empty folder.
        std::remove (lockPath.c_str());
        rmdir (tempDir.c_str());
    }

    // A session whose writer does not pause: pacing is the writer's concern, tested there.
    // Set before anything is linked, so before the link thread first writes.
    std::unique_ptr<LinkSession> makeSession()
    {
        auto session = std::make_unique<LinkSession> (firmware, lockPath);
        session->setReportPauseForTest ([] (std::chrono::nanoseconds) {});
        // The session reports its events through this callback; every kind is recorded in order,
        // and progress values also in their own list.
        session->onEvent = [this] (const LinkSession::Event& e)
        {
            events.push_back (e.kind);
            if (e.kind == Kind::progress)
                progressSeen.push_back (e.progress);
        };
        return session;
    }

    bool saw (Kind kind) const { return std::find (events.begin(), events.end(), kind) != events.end(); }

    // The lock counts as free only if this process can take it now; it is released again at once.
    bool lockIsFree() const
    {
        auto lock = takeDeviceLock (lockPath);
        const bool free = lock != nullptr;
        releaseDeviceLock (lock);
        return free;
    }

    // Links pedalsim:0 and waits until it is identified.
    void linkAndIdentify (LinkSession& session)
    {
        ASSERT_EQ (session.linkTo ("pedalsim:0"), LinkSession::LinkResult::linked);
        // run keeps the session going until the condition holds, and returns false if the time
        // runs out first.
        ASSERT_TRUE (session.run ([&] { return session.isIdentified(); }, 5s));
    }

    // tempDir is declared before lockPath, so it is set when lockPath is built from it.
    std::string tempDir = makeTempDir();
    std::string lockPath = tempDir + "/hid_fw_update.lock";
    pedalsim_config pedal{};
    std::vector<uint8_t> image;
    LinkSession::Firmware firmware;
    std::vector<Kind> events;
    std::vector<double> progressSeen;
};
} // namespace

TEST_F (SessionFixture, AnUpdateRunsToFinishedWithTheWholeImageAndGivesEverythingBack)
{
    pedalsim_reset (&pedal);
    auto session = makeSession();
    linkAndIdentify (*session);
    EXPECT_EQ (session->identity().model, "VMOD01");
    // While a pedal is linked the session holds the machine-wide lock, so the fixture cannot take
    // it.
    EXPECT_FALSE (lockIsFree()) << "a linked pedal is locked";

    ASSERT_TRUE (session->startUpdate());
    ASSERT_TRUE (session->run ([this] { return saw (Kind::finished); }, 60s));
    EXPECT_TRUE (pedalsim_transfer_complete());
    // The buffer is one byte longer than the image and then cut to the length the pedal reports,
    // so an image that came out longer would also fail the comparison.
    std::vector<uint8_t> received (image.size() + 1);
    received.resize (pedalsim_image (received.data(), received.size()));
    EXPECT_EQ (received, image);

    // linked, answered and identified come once each, in that order, before any progress.
    const std::vector<Kind> start (events.begin(), events.begin() + 3);
    EXPECT_EQ (start, (std::vector<Kind>{ Kind::linked, Kind::answered, Kind::identified }));
    ASSERT_FALSE (progressSeen.empty());
    EXPECT_TRUE (std::is_sorted (progressSeen.begin(), progressSeen.end()));
    EXPECT_DOUBLE_EQ (session->progress(), 1.0);
    EXPECT_FALSE (saw (Kind::failed));
    EXPECT_FALSE (saw (Kind::linkLost));

    // After the update finishes, the remaining message must still reach the pedal before close;
    // closing must then release every handle and the lock.
    EXPECT_TRUE (session->finishSending (5s));
    EXPECT_TRUE (pedalsim_post_transfer_received()) << "the post-transfer message did not go out";
    session->close();
    EXPECT_EQ (pedalsim_open_handles(), 0);
    EXPECT_TRUE (lockIsFree());
}

TEST_F (SessionFixture, ATransferFaultEndsTheSessionWithItsOwnEventAndNothingMoreIsSent)
{
    struct Case
    {
        const char* name;
        // A pointer to a config member picks which fault the case sets; the value is the frame at
        // which that fault happens.
        long pedalsim_config::*fault;
        long frame;
        Kind outcome;
    };
    for (const Case c : { Case{ "lost acknowledgement", &pedalsim_config::lose_ack_frame, 60, Kind::failed },
                          Case{ "unplugged", &pedalsim_config::unplug_at_frame, 500, Kind::linkLost } })
    {
        SCOPED_TRACE (c.name);
        events.clear();
        // The defaults are restored each pass, so the previous case's fault does not carry over.
        pedalsim_config_defaults (&pedal);
        pedal.*c.fault = c.frame;
        pedalsim_reset (&pedal);
        auto session = makeSession();
        linkAndIdentify (*session);
        ASSERT_TRUE (session->startUpdate());
        ASSERT_TRUE (session->run ([&] { return saw (c.outcome); }, 30s));
        EXPECT_FALSE (saw (Kind::finished));

        // The counts are taken as soon as the outcome is seen, so anything sent after it shows as
        // a change.
        const auto reports = pedalsim_report_count();
        const long frame = pedalsim_transfer_frame();
        // Go on as the command line does until it exits: ticks, but no transfer.
        session->run ([] { return false; }, 1200ms);
        EXPECT_EQ (pedalsim_transfer_frame(), frame) << "a transfer frame was sent after the outcome";
        EXPECT_LE (frame, c.frame);
        EXPECT_FALSE (pedalsim_transfer_complete());
        // For a lost link the bar is higher: no report at all may be written, not only no transfer
        // frame.
        if (c.outcome == Kind::linkLost)
        {
            EXPECT_EQ (pedalsim_report_count(), reports) << "a report was written to a pedal that has gone";
        }
        // Destroying the session without close must also release the pedal and the lock.
        session.reset();
        EXPECT_EQ (pedalsim_open_handles(), 0);
        EXPECT_TRUE (lockIsFree());
    }
}

TEST_F (SessionFixture, AStopMidTransferSendsNothingAfterThePassItIsIn)
{
    pedalsim_reset (&pedal);
    auto session = makeSession();
    // Paced as the pedal wants it, so the stop lands in the middle of the transfer.
    session->setReportPauseForTest (HidProtocolHost::sleepAfterReport);
    linkAndIdentify (*session);
    ASSERT_TRUE (session->startUpdate());
    ASSERT_TRUE (session->run ([this] { return !progressSeen.empty() && progressSeen.back() > 0.02; }, 30s));

    const auto reportsAtStop = pedalsim_report_count();
    session->requestStop();
    // After requestStop, run must return false even though time remains.
    EXPECT_FALSE (session->run ([] { return false; }, 5s)) << "run goes on after a stop";
    session->close();
    // The pass under way may finish its one report; nothing after it.
    EXPECT_LE (pedalsim_report_count(), reportsAtStop + 1);
    EXPECT_FALSE (pedalsim_transfer_complete());
    EXPECT_EQ (pedalsim_open_handles(), 0);
    EXPECT_TRUE (lockIsFree());
}

TEST_F (SessionFixture, LinkingADeviceSaysWhyItCouldNot)
{
    // Of two pedals the first cannot be opened; pedalsim:7 does not exist, and it too gives
    // cannotOpen.
    pedal.pedal_count = 2;
    pedal.first_unopenable = 1;
    pedalsim_reset (&pedal);
    {
        auto session = makeSession();
        EXPECT_EQ (session->linkTo ("pedalsim:0"), LinkSession::LinkResult::cannotOpen);
        EXPECT_FALSE (session->openError().empty());
        EXPECT_EQ (session->linkTo ("pedalsim:7"), LinkSession::LinkResult::cannotOpen);
    }
    {
        // Another descriptor holds the lock file exclusively, as a second updater would.
        const int fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
        auto session = makeSession();
        EXPECT_EQ (session->linkTo ("pedalsim:1"), LinkSession::LinkResult::inUse);
        // The pedal is opened only long enough to find the lock taken, then closed at once.
        EXPECT_EQ (pedalsim_open_handles(), 0) << "a pedal in use is given back at once";
        ::close (fd);
        // Closing the descriptor drops its flock, so the same link now succeeds.
        EXPECT_EQ (session->linkTo ("pedalsim:1"), LinkSession::LinkResult::linked);
    }
    EXPECT_EQ (pedalsim_open_handles(), 0);
}

TEST_F (SessionFixture, TheSurveyTellsEachDeviceApart)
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
    // Each case gives the pedal count, the first-unopenable setting, the model, the number of
    // pedals expected to be updatable, and whether the first one opens and answers.
    for (const Case c :
         { Case{ "none", 0, 0, "VMOD01", 0, false }, Case{ "two pedals", 2, 0, "VMOD01", 2, true },
           Case{ "first unopenable", 2, 1, "VMOD01", 1, false },
           Case{ "another model", 1, 0, "OTHER1", 0, true } })
    {
        SCOPED_TRACE (c.name);
        pedalsim_config_defaults (&pedal);
        pedal.pedal_count = c.pedals;
        pedal.first_unopenable = c.firstUnopenable;
        // snprintf copies the model into the fixed array, cutting it short if it does not fit.
        std::snprintf (pedal.model, sizeof (pedal.model), "%s", c.model);
        pedalsim_reset (&pedal);

        SurveyOptions options;
        options.firmware = firmware;
        options.lockPath = lockPath;
        const DeviceSurvey survey = surveyDevices (options);
        ASSERT_EQ (survey.devices.size(), static_cast<size_t> (c.pedals));
        // "another model" opens and answers, yet is not updatable, because its model does not
        // match the firmware's "VMOD01".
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
    // The file is on device 00:2d, inode 1234, written as 00:2d:1234 in the lines of this
    // /proc/locks-style table.
    const dev_t device = makedev (0x00, 0x2d);
    struct Case
    {
        const char* table;
        std::optional<int> pid;
    };
    // Only a granted lock on that device and inode gives its holder: a lock on another device or
    // inode is skipped, a waiting line (marked "->") is not a holder, a pid of -1 gives 0, and
    // unreadable text gives none.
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
    // A file nobody has locked has no holder.
    EXPECT_FALSE (findLockHolder (pattern).has_value());

    ASSERT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0);
    const auto holder = findLockHolder (pattern);
    ASSERT_TRUE (holder.has_value());
    // The holder must be this very process, with its name as /proc/self/comm reports it.
    EXPECT_EQ (holder->pid, ::getpid());
    std::ifstream comm ("/proc/self/comm");
    std::string ownName;
    std::getline (comm, ownName);
    EXPECT_EQ (holder->program, ownName);

    ::close (fd);
    EXPECT_FALSE (findLockHolder (pattern).has_value());
    std::remove (pattern);
    // Once the file is gone, asking about the path gives no holder rather than an error.
    EXPECT_FALSE (findLockHolder (pattern).has_value()) << "no file, no holder";
}
