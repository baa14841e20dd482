#pragma once

// The update's rules that the window and the command line must apply alike, written once.
// GUI-free.

#include "DesktopProtocol.h"

#include <chrono>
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

// The transfer has sent its last chunk: the progress stands within one chunk of the end (the
// last, shorter chunk and the end frame move it no further until Finished).
inline bool wholeImageSent (double progress, std::int64_t imageSize)
{
    return progress * static_cast<double> (imageSize) + desktop_chunk_size > static_cast<double> (imageSize);
}

// Bytes the pedal acknowledged: the whole image once finished; else all but the chunk in flight
// when the transfer ended, which is the last one counted as sent.
inline std::int64_t bytesAcknowledged (bool finished, std::int64_t bytesSent, std::int64_t imageSize)
{
    if (finished)
        return imageSize;
    const std::int64_t acknowledged = bytesSent - static_cast<std::int64_t> (desktop_chunk_size);
    return acknowledged > 0 ? acknowledged : 0;
}
} // namespace UpdateRules
