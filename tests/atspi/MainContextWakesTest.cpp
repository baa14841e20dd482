// GLib's default main context served from the JUCE message loop only when it has work: a source
// attached from another thread, a timeout falling due; nothing while it has none. No display
// and no bus: the sources are GLib's own.

#include "MainContextWakes.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
class MainContextWakesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wakes = std::make_unique<atspi::MainContextWakes> (
            [this]
            {
                ++wakesRun;
                while (g_main_context_iteration (nullptr, FALSE) != FALSE)
                {
                }
                wakes->watch();
            });
        wakes->watch();
        // Whatever an earlier test left: served, and the count starts now.
        runFor (50);
        wakesRun = 0;
    }

    void TearDown() override { wakes.reset(); }

    static void runFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // Runs the message loop until `done` holds, for at most five seconds.
    static bool runUntil (const std::atomic<bool>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 5000;
        while (!done && juce::Time::getMillisecondCounter() < deadline)
            runFor (20);
        return done;
    }

    static gboolean setFlag (gpointer flag)
    {
        static_cast<std::atomic<bool>*> (flag)->store (true);
        return G_SOURCE_REMOVE;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<atspi::MainContextWakes> wakes;
    int wakesRun = 0;
};

TEST_F (MainContextWakesTest, TheContextsWakeUpDescriptorIsWatched)
{
    EXPECT_FALSE (wakes->watchedDescriptors().empty());
}

// GIO answers on a worker thread and hands the answer to the context as a new source.
TEST_F (MainContextWakesTest, ASourceAttachedFromAnotherThreadIsServed)
{
    std::atomic<bool> ran{ false };
    std::thread worker (
        [&ran]
        {
            GSource* source = g_idle_source_new();
            g_source_set_callback (source, setFlag, &ran, nullptr);
            g_source_attach (source, nullptr);
            g_source_unref (source);
        });
    worker.join();
    EXPECT_TRUE (runUntil (ran)) << "the message thread was not woken";
    EXPECT_GE (wakesRun, 1);
}

TEST_F (MainContextWakesTest, ATimeoutIsServedWhenItFallsDue)
{
    std::atomic<bool> ran{ false };
    g_timeout_add (100, setFlag, &ran);
    wakes->watch();
    EXPECT_TRUE (runUntil (ran)) << "the timeout was not served";
}

TEST_F (MainContextWakesTest, NothingWakesAContextWithNothingToDo)
{
    runFor (500);
    EXPECT_EQ (wakesRun, 0);
}
} // namespace
