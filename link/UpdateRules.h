#pragma once

// The update's rules that the window and the command line must apply alike, written once.
// GUI-free.

#include "DesktopProtocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace UpdateRules
{
// How long a pedal that went away as the update ended (restarting into its new firmware) may
// take to come back before the outcome is told without its version.
constexpr std::chrono::milliseconds kRestartWait{ 10000 };
// How long a transfer that stopped after its whole image was sent waits for the pedal to go
// away before the stop stands: it is noticed when a device-information request cannot be
// written, which the answer deadline covers.
constexpr std::chrono::milliseconds kRestartNotice{ 3300 };

// The progress the link reports counts the bytes the pedal acknowledged.
inline std::int64_t bytesAcknowledged (double progress, std::int64_t imageSize)
{
    return std::min (imageSize,
                     static_cast<std::int64_t> (std::llround (progress * static_cast<double> (imageSize))));
}

// The pedal has acknowledged the last chunk: the whole image went out and arrived.
inline bool wholeImageSent (double progress, std::int64_t imageSize)
{
    return bytesAcknowledged (progress, imageSize) >= imageSize;
}

// Bytes sent when the transfer ended: the whole image once finished; else the bytes acknowledged
// and the one chunk that may have been in flight beyond them.
inline std::int64_t bytesSent (bool finished, std::int64_t acknowledged, std::int64_t imageSize)
{
    if (finished)
        return imageSize;
    return std::min (imageSize, acknowledged + static_cast<std::int64_t> (desktop_chunk_size));
}
} // namespace UpdateRules
