#pragma once

// The program's exit statuses, in one place: the command line returns them, its --help and the
// man page list them, and the tests check them.

namespace ExitStatus
{
constexpr int success = 0;  // done: the update finished; --list found an updatable pedal
constexpr int failed = 1;   // a frame went unacknowledged, or the restarted pedal runs another version
constexpr int linkLost = 2; // the pedal went away during the update
constexpr int noUpdatablePedal = 3; // none plugged in, another model, or not allowed to open it
constexpr int pedalInUse = 4;       // another program holds the pedal lock
constexpr int noDesktop = 5;        // the window was wanted, but there is no graphical desktop
constexpr int usage = 64;           // wrong arguments, or what to do is not clear (sysexits' EX_USAGE)
constexpr int software = 70;        // the HID library would not start, or output could not be written
constexpr int interrupted = 130;    // Ctrl-C or SIGTERM, or the confirmation was declined (128 + SIGINT)
} // namespace ExitStatus
