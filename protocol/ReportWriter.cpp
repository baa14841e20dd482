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

void DesktopProtocol::takeInputUntil (ProtocolHost::Clock::time_point until)
{
    // A report is read only while it fits the ring: the unpacker takes a frame only once all of
    // it is there.
    uint8_t report[desktop_report_size];
    while (record.user_comm_desktop.rx_count + desktop_report_size <= desktop_rx_ring_size)
    {
        const std::size_t size = host.readReport (report, sizeof (report), until);
        if (size == 0)
            return;
        unpacker.push (report, static_cast<int> (size), host.now());
    }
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

        takeInputUntil (host.now());
        const ProtocolHost::ReportWrite written = host.writeReport (report, sizeof (report));
        // No pedal to write to: the unit is lost, and a frame's wait for its acknowledgement runs out.
        if (written == ProtocolHost::ReportWrite::noPedal)
            return;
        record.user_comm_desktop.report_written_at = host.now();
        // The pedal takes one report per gap, and the pause follows a failed write too.
        const ProtocolHost::Clock::time_point pauseEnds = host.now() + desktop_report_gap;
        takeInputUntil (pauseEnds);
        host.pauseAfterReport (pauseEnds, desktop_report_gap);

        // A failed report does not stop the rest of the unit: each failure repeats the steps.
        if (written == ProtocolHost::ReportWrite::failed)
            declareLinkLost();
    }
}
