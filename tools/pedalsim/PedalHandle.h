#pragma once

// hidapi's opaque handle as the simulated bus keeps it, and the input reports it queues.
// Internal to libpedalsim.

#include "PedalFrames.h"
#include "pedalsim.h"

#include <hidapi/hidapi.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace pedalsim
{
using Clock = std::chrono::steady_clock;

struct InputReport
{
    Clock::time_point readyAt;
    std::array<uint8_t, PEDALSIM_INPUT_REPORT_SIZE> bytes{};
};

using InputQueue = std::deque<InputReport>;

// What hid_error returns. Each text lives as long as the library, so a pointer handed out
// stays valid whatever another thread does next.
constexpr const wchar_t* kNoError = L"Success";
constexpr const wchar_t* kErrorUnplugged = L"The pedal was unplugged";
constexpr const wchar_t* kErrorUnknownHandle = L"Not an open handle";
constexpr const wchar_t* kErrorNoDevice = L"No matching device";
constexpr const wchar_t* kErrorCannotOpen = L"The device cannot be opened";
constexpr const wchar_t* kErrorBadArgument = L"Invalid argument";
constexpr const wchar_t* kErrorUnsupported = L"Not supported by the pedal";
} // namespace pedalsim

// One open path to the pedal.
struct hid_device_
{
    int pedalIndex = 0;
    // The plug-in this handle was opened during: once the pedal has been pulled out, the
    // handle stays dead even after the pedal comes back.
    uint64_t plugIn = 0;
    bool nonBlocking = false;
    // Left open across a reset: still closable, no longer counted or served.
    bool orphaned = false;
    pedalsim::StreamParser parser;
    // Answers for this handle, each readable from its readyAt on.
    pedalsim::InputQueue input;
    const wchar_t* lastError = pedalsim::kNoError;

    std::string path;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;
    hid_device_info info{};
};
