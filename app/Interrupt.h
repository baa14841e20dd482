#pragma once

// Ctrl-C and SIGTERM for the command line: the handler only sets a flag, which the update controller
// (its link thread between passes, its run loop) and the command read; nothing else happens
// inside the handler.

#include <atomic>

void installInterruptHandlers();

// A closed pipe on standard output must not end an update: writes to it fail with EPIPE instead.
// A handler that does nothing, not SIG_IGN: an ignored signal stays ignored in the programs the
// window starts (the browser for the web link), a handled one is reset to its default by exec.
void installBrokenPipeHandler();
const std::atomic<bool>& interruptFlag();
inline bool interruptRequested()
{
    return interruptFlag().load();
}
