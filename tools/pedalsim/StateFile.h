#pragma once

// The state file's text: key=value lines that end-to-end tests and people watching a run read.
// Internal to libpedalsim.

#include "TransferRecorder.h"

#include <string>

namespace pedalsim
{
// What the bus knows beside the recorder.
struct BusStatus
{
    bool plugged = true;
    bool answering = true;
    int openHandles = 0;
};

std::string stateFileText (const BusStatus& bus, const TransferRecorder& recorder);
} // namespace pedalsim
