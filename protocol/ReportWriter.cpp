#include "ProtocolInternal.h"

#include "LinkState.h"

#include <algorithm>
#include <cstring>
#include <hidapi/hidapi.h>
#include <thread>

desktop_send_fn SendCallBackList[2] = { nullptr, user_desktop_send2mcu };

void (*desktop_report_pause) (std::chrono::nanoseconds gap) = desktop_sleep_after_report;

namespace
{
constexpr uint8_t reportNumber = 1;

void declareLinkLost (LinkState* link)
{
    // The scheduler empties the queue at its next step; the link thread closes the handle after
    // the pump, so nothing closes it while this thread may still write to it.
    user_comm_desktop.tx_state.store (desktop_tx_link_lost, std::memory_order_relaxed);
    link->linkLost();
    link->requestViewUpdate();
}
} // namespace

void desktop_sleep_after_report (std::chrono::nanoseconds gap)
{
    // sleep_until sleeps again after an early wake-up, so the gap is never cut short.
    std::this_thread::sleep_until (std::chrono::steady_clock::now() + gap);
}

void user_desktop_send2mcu (const uint8_t* data, int n)
{
    LinkState* link = g_minimalUSBInstance;
    if (link == nullptr || data == nullptr || n <= 0)
        return;
    hid_device* device = link->deviceHandle.load();
    if (device == nullptr)
        return; // no pedal open: the unit is lost, and a frame's wait for its acknowledgement runs out

    uint8_t report[desktop_report_size];
    report[0] = reportNumber;

    for (int sent = 0; sent < n; sent += desktop_report_data_size)
    {
        const int piece = std::min (desktop_report_data_size, n - sent);
        std::memcpy (report + 1, data + sent, static_cast<size_t> (piece));
        std::memset (report + 1 + piece, 0, static_cast<size_t> (desktop_report_data_size - piece));

        const int written = hid_write (device, report, sizeof (report));
        // The pedal takes one report per gap, and the pause follows a failed write too.
        desktop_report_pause (desktop_report_gap);

        // A failed report does not stop the rest of the unit: each failure repeats the steps.
        if (written < 0)
            declareLinkLost (link);
    }
}
