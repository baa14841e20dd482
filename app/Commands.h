#pragma once

// The command line's verbs: --list, --info and --update run here, without a window, a message
// loop or a sound device; only juce_core's classes are used.

#include "CommandLine.h"

// Runs the verb of the arguments and returns the exit status (ExitStatus.h).
int runCommandLine (int argc, char* argv[]);

// True when there is something on the command line: then runCommandLine runs instead of the window.
inline bool commandLineGiven (int argc)
{
    return argc > 1;
}
