// The machine-wide lock file: the mode every account needs, and a lock that must name the file
// at the path.

#include "DeviceLock.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Each test gets its own temporary folder, and the lock file path inside it is not yet created.
class LockFileFixture : public ::testing::Test
{
protected:
    TempFolder temp{ "lock-test" };
    std::string root = temp.path();
    std::string path = temp / "hid_fw_update.lock";
};

// Restores the process's umask when the test ends, whatever it asserted.
class ScopedUmask
{
public:
    // umask returns the mask it replaces, which is kept so the destructor can put it back.
    explicit ScopedUmask (mode_t mask)
        : saved (::umask (mask))
    {
    }
    ~ScopedUmask() { ::umask (saved); }

private:
    mode_t saved;
};

TEST_F (LockFileFixture, ACreatedLockFileIsOpenToEveryAccountWhateverTheUmask)
{
    // Even a mask of 0777, which would clear every permission bit at creation, must still leave a
    // file with mode 0666.
    for (const mode_t mask : { mode_t{ 0022 }, mode_t{ 0077 }, mode_t{ 0777 } })
    {
        SCOPED_TRACE (mask);
        // The file is removed first, so each pass creates it anew under its own mask.
        fs::remove (path);
        {
            // The umask is restored at the end of this scope, before stat runs.
            ScopedUmask scoped (mask);
            auto lock = takeDeviceLock (path);
            ASSERT_NE (lock, nullptr);
            releaseDeviceLock (lock);
        }
        struct stat st
        {
        };
        ASSERT_EQ (::stat (path.c_str(), &st), 0);
        // Masking with 07777 also takes in the setuid, setgid and sticky bits, so they must be
        // clear.
        EXPECT_EQ (st.st_mode & 07777, 0666u);
    }
}

TEST_F (LockFileFixture, AFileReplacedBetweenOpenAndLockIsNotTakenForTheLock)
{
    enum class Change
    {
        removed,
        replaced
    };
    for (const Change change : { Change::removed, Change::replaced })
    {
        SCOPED_TRACE (static_cast<int> (change));
        std::ofstream (path).put ('\n');
        // This descriptor names the first file; the steps below make the path stop naming it.
        const int fd = ::open (path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE (fd, 0);
        // After the removal the descriptor refers to an unlinked file, and in the replaced case
        // the path names a different file.
        fs::remove (path);
        if (change == Change::replaced)
            std::ofstream (path).put ('\n');

        LockRefusal why = LockRefusal::none;
        // lockOpenedFile must notice that the descriptor's file is no longer the one at the path,
        // and refuse it.
        auto lock = lockOpenedFile (fd, path, &why);
        EXPECT_EQ (lock, nullptr);
        EXPECT_EQ (why, LockRefusal::replaced);
        // fcntl with F_GETFD fails on a closed descriptor, so -1 shows that the refusal closed it.
        EXPECT_EQ (::fcntl (fd, F_GETFD), -1) << "the refused descriptor is closed";

        // The file now at the path can be locked as usual.
        auto fresh = takeDeviceLock (path, &why);
        EXPECT_NE (fresh, nullptr);
        EXPECT_EQ (why, LockRefusal::none);
        releaseDeviceLock (fresh);
        fs::remove (path);
    }
}
} // namespace
