#include "MainContextWakes.h"

#include <glib.h>

#include <algorithm>
#include <map>

namespace atspi
{

MainContextWakes::MainContextWakes (std::function<void()> wakeToRun)
    : wake (std::move (wakeToRun))
    // From the watch's thread: a message to the message thread, which then serves the context.
    , descriptors (std::make_unique<DescriptorWatch> ([this] { triggerAsyncUpdate(); }))
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Owned by this thread, the context is woken by sources attached from any other one.
    acquired = g_main_context_acquire (nullptr) != FALSE;
}

MainContextWakes::~MainContextWakes()
{
    descriptors.reset();
    stopTimer();
    cancelPendingUpdate();
    if (acquired)
        g_main_context_release (nullptr);
}

void MainContextWakes::watch()
{
    JUCE_ASSERT_MESSAGE_THREAD
    GMainContext* context = g_main_context_default();
    if (!acquired)
    {
        // Another thread runs the context: it wakes itself, and a timer looks in now and then.
        acquired = g_main_context_acquire (context) != FALSE;
        if (!acquired)
        {
            startTimer (100);
            return;
        }
    }

    gint priority = G_MAXINT;
    const bool ready = g_main_context_prepare (context, &priority) != FALSE;
    std::vector<GPollFD> fds (8);
    gint timeoutMs = -1;
    for (;;)
    {
        const auto wanted =
            g_main_context_query (context, priority, &timeoutMs, fds.data(), static_cast<gint> (fds.size()));
        if (static_cast<size_t> (wanted) <= fds.size())
        {
            fds.resize (static_cast<size_t> (wanted));
            break;
        }
        fds.resize (static_cast<size_t> (wanted));
    }

    // GLib's poll events are poll(2)'s on Linux; one descriptor may be asked for by two sources.
    std::map<int, short> wanted;
    for (const auto& fd : fds)
        wanted[fd.fd] = static_cast<short> (wanted[fd.fd] | static_cast<short> (fd.events));
    watched.assign (wanted.begin(), wanted.end());
    descriptors->arm (watched);
    if (!descriptors->isRunning())
    {
        // No thread to watch for it: a look now and then, as when another thread runs the context.
        timeoutMs = timeoutMs < 0 ? 100 : std::min (timeoutMs, 100);
    }

    if (ready || timeoutMs == 0)
    {
        stopTimer();
        triggerAsyncUpdate();
    }
    else if (timeoutMs > 0)
        startTimer (timeoutMs);
    else
        stopTimer();
}

void MainContextWakes::runWake()
{
    // A copy: the wake may end this object (the bridge gives up), its function with it.
    const auto run = wake;
    run();
}

void MainContextWakes::timerCallback()
{
    // One shot: watch() sets the next.
    stopTimer();
    runWake();
}

void MainContextWakes::handleAsyncUpdate()
{
    runWake();
}

} // namespace atspi
