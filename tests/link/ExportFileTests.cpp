// The file a pedal's export is stored in: where it lies (the user's data folder, by the one XDG
// lookup), that it starts empty, is the user's own and never follows a planted symbolic link;
// and that the programs' port hands the protocol's export to it.

#include "ExportFile.h"
#include "HidProtocolHost.h"
#include "TempFolder.h"
#include "TestLink.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// Points XDG_DATA_HOME into a temporary folder for each test, and restores both XDG_DATA_HOME and
// HOME afterwards, including whether they were set at all.
class ExportFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saveEnv ("XDG_DATA_HOME", savedXdg, hadXdg);
        saveEnv ("HOME", savedHome, hadHome);
        ::setenv ("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }

    void TearDown() override
    {
        restoreEnv ("XDG_DATA_HOME", savedXdg, hadXdg);
        restoreEnv ("HOME", savedHome, hadHome);
    }

    // An unset variable is recorded apart from an empty one, so restoreEnv can unset it again
    // instead of leaving it set to "".
    static void saveEnv (const char* name, std::string& value, bool& had)
    {
        const char* v = std::getenv (name);
        had = v != nullptr;
        value = had ? v : "";
    }

    static void restoreEnv (const char* name, const std::string& value, bool had)
    {
        if (had)
            ::setenv (name, value.c_str(), 1);
        else
            ::unsetenv (name);
    }

    // Reads the whole file as bytes; a missing file reads as an empty string.
    static std::string contents (const std::string& p)
    {
        std::ifstream in (p, std::ios::binary);
        return std::string (std::istreambuf_iterator<char> (in), {});
    }

    void store (ExportFile& file, const std::string& text)
    {
        file.write (reinterpret_cast<const std::uint8_t*> (text.data()), text.size());
    }

    // root is declared before exportPath, so it is constructed first and the path can be built
    // from it.
    TempFolder root{ "export-file" };
    const std::string exportPath = root / "data/pedal-updater/export.bin";
    std::string savedXdg, savedHome;
    bool hadXdg = false, hadHome = false;
};

TEST_F (ExportFileTest, PathLiesUnderTheUsersDataDirectory)
{
    // With an absolute XDG_DATA_HOME, the file lies in that folder under pedal-updater/export.bin.
    EXPECT_EQ (exportPath, exportFilePath());

    ::unsetenv ("XDG_DATA_HOME");
    ::setenv ("HOME", (root / "home").c_str(), 1);
    // Without XDG_DATA_HOME, the data folder falls back to $HOME/.local/share.
    EXPECT_EQ (root / "home/.local/share/pedal-updater/export.bin", exportFilePath());

    // A relative XDG_DATA_HOME is ignored, as the base-directory rules say.
    ::setenv ("XDG_DATA_HOME", "relative/dir", 1);
    EXPECT_EQ (root / "home/.local/share/pedal-updater/export.bin", exportFilePath());

    // Without a usable $HOME, the account's home folder in the user database.
    const passwd* account = ::getpwuid (::getuid());
    ASSERT_NE (account, nullptr);
    const std::string fromDatabase = std::string (account->pw_dir) + "/.local/share/pedal-updater/export.bin";
    ::unsetenv ("HOME");
    EXPECT_EQ (fromDatabase, exportFilePath());
    ::setenv ("HOME", "relative/home", 1);
    // A relative HOME is treated like a missing one and falls back to the user database as well.
    EXPECT_EQ (fromDatabase, exportFilePath());
}

TEST_F (ExportFileTest, OpensInFoldersItMakesAndKeepsThePiecesInTheOrderWritten)
{
    ExportFile file;
    // open must create the missing data/pedal-updater folders itself.
    ASSERT_TRUE (file.open());
    store (file, "def");
    store (file, "abc");
    file.close();

    // Writes are appended in order: "def" and then "abc" give "defabc".
    EXPECT_EQ ("defabc", contents (exportPath));
    // The file is mode 0600, readable and writable by its owner only.
    EXPECT_EQ (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
               std::filesystem::status (exportPath).permissions());
    // The folder it creates is mode 0700.
    EXPECT_EQ (std::filesystem::perms::owner_all,
               std::filesystem::status (root / "data/pedal-updater").permissions());
}

TEST_F (ExportFileTest, PlantedSymbolicLinkIsNotFollowed)
{
    std::filesystem::create_directories (root / "data/pedal-updater");
    const std::string victim = root / "victim";
    std::ofstream (victim) << "keep me";
    // A symbolic link at the export path points at another file that must stay untouched.
    std::filesystem::create_symlink (victim, exportPath);

    ExportFile file;
    // open refuses to go through the link.
    EXPECT_FALSE (file.open());
    // After a failed open, a write must neither fail loudly nor reach the link's target.
    store (file, "xy"); // stored nowhere
    file.close();
    EXPECT_EQ ("keep me", contents (victim));
}

TEST_F (ExportFileTest, OpeningAgainTruncatesAndReplacesTheFile)
{
    ExportFile file;
    ASSERT_TRUE (file.open());
    store (file, "123");
    // A second open, with no close between, starts the file over from empty.
    ASSERT_TRUE (file.open());
    store (file, "9");
    file.close();
    EXPECT_EQ ("9", contents (exportPath));
}

TEST_F (ExportFileTest, TheProgramsPortStoresTheProtocolsExportThere)
{
    TestLinkState state;
    HidProtocolHost host (state);
    // HidProtocolHost's export calls must reach the same file that ExportFile writes, at the path
    // set up by the fixture.
    ASSERT_TRUE (host.openExportFile());
    const std::uint8_t piece[] = { 'a', 'b' };
    host.writeExportFile (piece, sizeof (piece));
    host.closeExportFile();
    EXPECT_EQ ("ab", contents (exportPath));
}
} // namespace
