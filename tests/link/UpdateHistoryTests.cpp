// The update history file: its lines, its mode, its bound, and the places it refuses to write.

#include "UpdateHistory.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Each test gets a fresh temporary root; the folders between it and the history file are not
// created here, so writes must create them, or a test creates them itself before placing something
// at the path.
class HistoryFixture : public ::testing::Test
{
protected:
    TempFolder temp{ "history-test" };
    std::string root = temp.path();
    std::string path = temp / "state/vardle-modulation-updater/history.jsonl";

    // Reads the file afresh on each call, one element per newline-separated line; a missing file
    // reads as an empty vector.
    std::vector<std::string> lines() const
    {
        std::ifstream file (path);
        std::vector<std::string> all;
        for (std::string line; std::getline (file, line);)
            all.push_back (line);
        return all;
    }

    // Fills the fields the tests check, with bytesAcknowledged unlike bytesSent so the two can be
    // told apart; reason, appVersionAfter, versionConfirmed and the boot and board versions keep
    // their defaults, which the expected line below shows as null and false.
    static HistoryEntry entry (Outcome outcome)
    {
        HistoryEntry e;
        e.time = "2024-05-01T10:00:00.000+02:00";
        e.device = "pedalsim:0";
        e.model = "VMOD01";
        e.appVersionBefore = "V1.0.0";
        e.imageVersion = "V1.1.0";
        // Sixty-four characters, the length of a SHA-256 digest in hex.
        e.imageSha256 = std::string (64, 'a');
        e.imageSize = 1000;
        e.outcome = outcome;
        e.bytesSent = 500;
        e.bytesAcknowledged = 451;
        e.durationSeconds = 1.25;
        return e;
    }
};

// Two appends give two lines in call order. The file must be readable by its owner only and the
// created folder private to its owner.
TEST_F (HistoryFixture, LinesAreAppendedToAPrivateFileInNewFolders)
{
    ASSERT_TRUE (appendHistory (path, entry (Outcome::failed)));
    ASSERT_TRUE (appendHistory (path, entry (Outcome::finished)));
    const auto all = lines();
    ASSERT_EQ (all.size(), 2u);
    EXPECT_NE (all[0].find ("\"outcome\":\"failed\""), std::string::npos);
    EXPECT_NE (all[1].find ("\"outcome\":\"finished\""), std::string::npos);
    struct stat st
    {
    };
    ASSERT_EQ (::stat (path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    ASSERT_EQ (::stat ((root + "/state/vardle-modulation-updater").c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

// The expected text fixes the field order, writes unset versions as null, and prints the duration
// with three decimals, so 1.25 becomes 1.250.
TEST_F (HistoryFixture, OneLineCarriesEveryFieldAndEscapesThePedalsBytes)
{
    HistoryEntry e = entry (Outcome::failed);
    e.model = std::string ("V\"M\\\n") + static_cast<char> (0xE9);
    e.reason = "the pedal did not acknowledge";
    EXPECT_EQ (
        historyLine (e),
        "{\"time\":\"2024-05-01T10:00:00.000+02:00\",\"device\":\"pedalsim:0\",\"model\":"
        "\"V\\\"M\\\\\\u000a\\u00e9\","
        "\"boot_version_before\":null,\"board_version_before\":null,\"app_version_before\":\"V1.0.0\","
        "\"app_version_after\":null,\"version_confirmed\":false,"
        "\"image_version\":\"V1.1.0\",\"image_sha256\":\"" +
            std::string (64, 'a') +
            "\",\"outcome\":\"failed\",\"image_size\":1000,\"bytes_sent\":500,\"bytes_acknowledged\":451,"
            "\"duration_s\":1.250,\"reason\":\"the pedal did not acknowledge\"}");
    // Setting both fields turns null and false into a string and true, in the same place in the
    // line.
    e.appVersionAfter = "V1.1.0";
    e.versionConfirmed = true;
    EXPECT_NE (historyLine (e).find ("\"app_version_after\":\"V1.1.0\",\"version_confirmed\":true,"),
               std::string::npos);
}

// With a bound of 5 and seven appends numbered 0 to 6 by bytesSent, entries 0 and 1 are dropped
// and 2 to 6 remain, oldest first.
TEST_F (HistoryFixture, OnlyTheNewestAttemptsAreKept)
{
    for (int i = 0; i < 7; ++i)
    {
        HistoryEntry e = entry (Outcome::finished);
        e.bytesSent = i;
        ASSERT_TRUE (appendHistory (path, e, 5));
    }
    const auto all = lines();
    ASSERT_EQ (all.size(), 5u);
    EXPECT_NE (all.front().find ("\"bytes_sent\":2,"), std::string::npos);
    EXPECT_NE (all.back().find ("\"bytes_sent\":6,"), std::string::npos);
}

TEST_F (HistoryFixture, ALineCutShortEarlierStaysOnItsOwnLine)
{
    fs::create_directories (fs::path (path).parent_path());
    std::ofstream (path) << "{\"time\":\"cut";
    ASSERT_TRUE (appendHistory (path, entry (Outcome::finished)));
    const auto all = lines();
    ASSERT_EQ (all.size(), 2u);
    // rfind with position 0 matches only at the start, so this is a starts-with check.
    EXPECT_EQ (all[1].rfind ("{\"time\"", 0), 0u);
}

// Through a symbolic link the target must stay unchanged. For a FIFO with no reader, opening it
// for writing would wait for a reader, so refusing it must also not hang.
TEST_F (HistoryFixture, NeitherASymbolicLinkNorAFifoIsWrittenThrough)
{
    fs::create_directories (fs::path (path).parent_path());
    const std::string target = root + "/target";
    std::ofstream (target) << "keep\n";
    fs::create_symlink (target, path);
    EXPECT_FALSE (appendHistory (path, entry (Outcome::finished)));
    std::ifstream kept (target);
    std::string text;
    std::getline (kept, text);
    EXPECT_EQ (text, "keep");

    // mkfifo fails if the name already exists, so the link goes first.
    fs::remove (path);
    ASSERT_EQ (::mkfifo (path.c_str(), 0600), 0);
    EXPECT_FALSE (appendHistory (path, entry (Outcome::finished))); // and returns at once, not blocked
}

// A write cut off part way (here by the file size limit, as a full disk would) must leave every
// kept entry in place: the history is never truncated before its new text is safely written.
TEST_F (HistoryFixture, AWriteCutOffPartWayLeavesTheKeptEntriesWhole)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (appendHistory (path, entry (Outcome::finished)));
    const auto before = lines();
    const auto sizeBefore = fs::file_size (path);

    // The old limit and signal handler are put back right after the call and before the checks, so
    // later tests run as usual.
    rlimit saved{};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal (SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    rlimit small = saved;
    small.rlim_cur = sizeBefore / 2; // the old lines fit no longer, let alone a new one
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    const bool written = appendHistory (path, entry (Outcome::failed));
    ::setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, savedSignal);

    EXPECT_FALSE (written);
    EXPECT_EQ (lines(), before);
    // Anything in the folder besides the history is a copy left over from the failed write.
    std::size_t leftovers = 0;
    for (const auto& file : fs::directory_iterator (fs::path (path).parent_path()))
        leftovers += file.path() != fs::path (path) ? 1 : 0;
    EXPECT_EQ (leftovers, 0u) << "the unfinished new file is removed";
}

// Another process holding the history's lock delays a writer by a bounded wait, never blocks it.
TEST_F (HistoryFixture, ALockHeldElsewhereMakesTheWriteGiveUpInsteadOfBlocking)
{
    ASSERT_TRUE (appendHistory (path, entry (Outcome::finished)));
    // flock locks belong to an open file description, so this separate open conflicts with the
    // writer's own lock even though both are in the same process.
    const int other = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (other, 0);
    ASSERT_EQ (::flock (other, LOCK_EX), 0);
    EXPECT_FALSE (appendHistory (path, entry (Outcome::failed))); // returns; before, it waited for ever
    ::close (other);
    EXPECT_TRUE (appendHistory (path, entry (Outcome::failed)));
    // The first and last appends landed; the refused one added nothing.
    EXPECT_EQ (lines().size(), 2u);
}

// The lock a waiting writer finally gets may be on a file another writer has since renamed
// away; the entry must land in the file the path names.
TEST_F (HistoryFixture, EntriesFromWritersTakingTurnsAreAllKept)
{
    // Each of the four children appends ten entries against the others; every success must appear,
    // so the count is the parent's 1 plus 40 minus the failures the children report.
    constexpr int kWriters = 4, kEach = 10;
    ASSERT_TRUE (appendHistory (path, entry (Outcome::finished)));
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w)
    {
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            int failures = 0;
            for (int i = 0; i < kEach; ++i)
                failures += appendHistory (path, entry (Outcome::failed)) ? 0 : 1;
            ::_exit (failures);
        }
        children.push_back (child);
    }
    int failures = 0;
    for (const pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        failures += WEXITSTATUS (status);
    }
    EXPECT_EQ (lines().size(), static_cast<std::size_t> (1 + kWriters * kEach - failures));
    // Fewer than 20 of the 40 appends may give up while waiting for another writer's lock.
    EXPECT_LT (failures, kWriters * kEach / 2) << "a quarter second's wait covers another writer's turn";
}

// XDG_STATE_HOME is used when it is absolute; otherwise HOME/.local/state is. Both variables are
// saved and set back at the end, so later tests see the original environment.
TEST_F (HistoryFixture, TheStateFolderComesFromTheEnvironment)
{
    const char* savedState = std::getenv ("XDG_STATE_HOME");
    const std::string saved = savedState != nullptr ? savedState : "";
    const std::string savedHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    ::setenv ("XDG_STATE_HOME", "/var/tmp/s", 1);
    EXPECT_EQ (defaultHistoryPath(), "/var/tmp/s/vardle-modulation-updater/history.jsonl");
    // A relative value is ignored, as the base directory rules say.
    ::setenv ("XDG_STATE_HOME", "relative", 1);
    ::setenv ("HOME", "/home/u", 1);
    EXPECT_EQ (defaultHistoryPath(), "/home/u/.local/state/vardle-modulation-updater/history.jsonl");
    ::setenv ("HOME", savedHome.c_str(), 1);
    if (savedState != nullptr)
        ::setenv ("XDG_STATE_HOME", saved.c_str(), 1);
    else
        ::unsetenv ("XDG_STATE_HOME");
}
} // namespace

// The names the history, --json, the README and the man page use for each outcome.
TEST (HistoryOutcome, EachOutcomeHasItsDocumentedName)
{
    // Each of the ten outcomes is paired with its name, and the strings are compared by content.
    const std::pair<Outcome, const char*> names[] = {
        { Outcome::finished, "finished" },       { Outcome::failed, "failed" },
        { Outcome::linkLost, "link_lost" },      { Outcome::windowClosed, "window_closed" },
        { Outcome::interrupted, "interrupted" }, { Outcome::noUpdatablePedal, "no_updatable_pedal" },
        { Outcome::pedalInUse, "pedal_in_use" }, { Outcome::severalPedals, "several_pedals" },
        { Outcome::declined, "declined" },       { Outcome::refused, "refused" },
    };
    for (const auto& [outcome, name] : names)
        EXPECT_STREQ (outcomeName (outcome), name);
}
