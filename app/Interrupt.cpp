#include "Interrupt.h"

#include <csignal>

namespace
{
std::atomic<bool> g_interrupted{ false };
static_assert (std::atomic<bool>::is_always_lock_free, "the signal handler may only touch lock-free atomics");

extern "C" void onInterrupt (int)
{
    g_interrupted.store (true);
}
extern "C" void onBrokenPipe (int) {}
} // namespace

void installBrokenPipeHandler()
{
    struct sigaction action
    {
    };
    action.sa_handler = onBrokenPipe;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART; // the failing write reports EPIPE; nothing else is cut short
    sigaction (SIGPIPE, &action, nullptr);
}

void installInterruptHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a question waiting for its answer is cut short
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

const std::atomic<bool>& interruptFlag()
{
    return g_interrupted;
}
