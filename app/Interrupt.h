#pragma once

// Ctrl-C and SIGTERM for the command line: the handler only sets a flag, which the link session
// (its link thread between passes, its run loop) and the command read; nothing else happens
// inside the handler.

#include <atomic>

void installInterruptHandlers();
const std::atomic<bool>& interruptFlag();
inline bool interruptRequested()
{
    return interruptFlag().load();
}
