// The descriptor watch says once per arm that a descriptor is ready, polls copies that outlive
// the originals, and follows the set last armed. Pipes stand in for the bus's connections.

#include "DescriptorWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// What a test has to wait for: the watch's thread tells, the test waits.
class Told
{
public:
    void tell()
    {
        const std::scoped_lock guard (lock);
        ++count;
        changed.notify_all();
    }

    // Waits until `times` tells in all have come, for at most `limit`.
    bool reaches (int times, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock guard (lock);
        return changed.wait_for (guard, limit, [&] { return count >= times; });
    }

    int total()
    {
        const std::scoped_lock guard (lock);
        return count;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

class Pipe
{
public:
    Pipe() { EXPECT_EQ (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe()
    {
        closeReadEnd();
        ::close (ends[1]);
    }

    int readEnd() const { return ends[0]; }
    void put() const { ASSERT_EQ (::write (ends[1], "x", 1), 1); }
    void closeReadEnd()
    {
        if (ends[0] >= 0)
            ::close (ends[0]);
        ends[0] = -1;
    }

private:
    int ends[2] = { -1, -1 };
};

// Long enough for a watch that would tell to have told: only a wrong watch waits on it.
constexpr auto quietSpell = 150ms;

class DescriptorWatchTest : public ::testing::Test
{
protected:
    Told told;
    atspi::DescriptorWatch watch{ [this] { told.tell(); } };
    Pipe first, second;
};

TEST_F (DescriptorWatchTest, AReadyDescriptorIsToldOncePerArm)
{
    ASSERT_TRUE (watch.isRunning());
    watch.arm ({ { first.readEnd(), POLLIN } });
    EXPECT_FALSE (told.reaches (1, quietSpell)) << "told with nothing to read";

    first.put();
    ASSERT_TRUE (told.reaches (1));
    // Still readable, nobody read it: told again only once armed again.
    EXPECT_FALSE (told.reaches (2, quietSpell)) << "told twice for one arm";
    watch.arm ({ { first.readEnd(), POLLIN } });
    EXPECT_TRUE (told.reaches (2));
    EXPECT_FALSE (told.reaches (3, quietSpell));
}

TEST_F (DescriptorWatchTest, TheSetLastArmedIsTheOneWatched)
{
    watch.arm ({ { first.readEnd(), POLLIN } });
    watch.arm ({ { second.readEnd(), POLLIN } });
    first.put();
    EXPECT_FALSE (told.reaches (1, quietSpell)) << "a descriptor no longer armed was watched";
    second.put();
    EXPECT_TRUE (told.reaches (1));

    watch.arm ({});
    EXPECT_FALSE (told.reaches (2, quietSpell)) << "an empty set watched something";
}

// The library that owns a connection may close it at any time: the watch polls its own copy,
// which neither turns invalid nor lands on whatever reuses the number.
TEST_F (DescriptorWatchTest, AnOriginalClosedAfterArmingChangesNothing)
{
    watch.arm ({ { first.readEnd(), POLLIN } });
    first.closeReadEnd();
    EXPECT_FALSE (told.reaches (1, quietSpell)) << "the closed original was polled";
    first.put();
    EXPECT_TRUE (told.reaches (1)) << "the copy was not watched";
}

// A connection closed and another opened under the same number: armed again, the watch waits
// on the new one.
TEST_F (DescriptorWatchTest, ANumberReusedByAnotherFileIsWatchedAfresh)
{
    const int number = first.readEnd();
    watch.arm ({ { number, POLLIN } });
    ASSERT_EQ (::dup2 (second.readEnd(), number), number); // the number now names the second pipe
    watch.arm ({ { number, POLLIN } });
    second.put();
    EXPECT_TRUE (told.reaches (1)) << "the closed file was still watched under the reused number";
}

TEST (DescriptorWatchEnd, EndsWhileWaitingAndTellsNothingAfter)
{
    Told told;
    Pipe pipe;
    {
        atspi::DescriptorWatch watch{ [&told] { told.tell(); } };
        watch.arm ({ { pipe.readEnd(), POLLIN } });
        std::this_thread::sleep_for (20ms); // in its poll by now, most likely
    }
    pipe.put();
    EXPECT_FALSE (told.reaches (1, quietSpell));
}
} // namespace
