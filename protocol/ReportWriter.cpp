#include "DesktopProtocol.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint8_t reportNumber = 1;
} // namespace

void DesktopProtocol::declareLinkLost()
{
    // The scheduler empties the queue at its next step; the link thread closes the handle after
    // the pump, so nothing closes it while this thread may still write to it.
    record.user_comm_desktop.tx_state.store (TxState::linkLost, std::memory_order_relaxed);
    host.linkLost();
    host.requestViewUpdate();
}

void DesktopProtocol::user_desktop_send2mcu (const uint8_t* data, int n)
{
    if (data == nullptr || n <= 0)
        return;

    uint8_t report[desktop_report_size];
    report[0] = reportNumber;

    for (int sent = 0; sent < n; sent += desktop_report_data_size)
    {
        const int piece = std::min (desktop_report_data_size, n - sent);
        std::memcpy (report + 1, data + sent, static_cast<size_t> (piece));
        std::memset (report + 1 + piece, 0, static_cast<size_t> (desktop_report_data_size - piece));

        const ProtocolHost::ReportWrite written = host.writeReport (report, sizeof (report));
        // No pedal to write to: the unit is lost, and a frame's wait for its acknowledgement runs out.
        if (written == ProtocolHost::ReportWrite::noPedal)
            return;
        record.user_comm_desktop.report_written_at = host.now();
        // The pedal takes one report per gap, and the pause follows a failed write too.
        host.pauseAfterReport (desktop_report_gap);

        // A failed report does not stop the rest of the unit: each failure repeats the steps.
        if (written == ProtocolHost::ReportWrite::failed)
            declareLinkLost();
    }
}
