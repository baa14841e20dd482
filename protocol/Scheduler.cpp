#include "DesktopProtocol.h"

#include <cstring>
#include <mutex>

namespace
{
constexpr uint32_t frameHeaderSize = 4; // sync bytes and length
constexpr uint32_t frameChecksumSize = 2;
constexpr uint32_t headerOnlyLength = 5; // tx_len after the group byte
} // namespace

void DesktopProtocol::sendFrame (uint32_t total)
{
    auto& c = record.user_comm_desktop;
    if (c.send_callback != nullptr && *c.send_callback != nullptr)
        (*c.send_callback) (c.tx_frame, static_cast<int> (total));
}

void DesktopProtocol::buildAndSend (uint8_t group, uint8_t cmd)
{
    auto& c = record.user_comm_desktop;
    c.tx_frame[0] = desktop_sync1;
    c.tx_frame[1] = desktop_sync2;
    c.tx_frame[4] = group;
    c.tx_len = headerOnlyLength;

    if (group == desktop_group_device || group == desktop_group_file)
    {
        c.tx_frame[5] = cmd;
        c.tx_len = headerOnlyLength + 1;
    }

    if (group == desktop_group_file)
    {
        // A step that cannot build its frame leaves tx_len 0.
        switch (cmd)
        {
            case desktop_cmd_export_request:
                inbound.desktop_export_request_step();
                break;
            case desktop_cmd_transfer_start:
                transfer.desktop_transfer_start_step();
                break;
            case desktop_cmd_transfer_chunk:
                transfer.desktop_transfer_chunk_step();
                break;
            case desktop_cmd_transfer_end:
                transfer.desktop_transfer_end_step();
                break;
            case desktop_cmd_transfer_total:
                transfer.desktop_transfer_total_step();
                break;
            default:
                break;
        }
    }

    const uint32_t length = c.tx_len >= headerOnlyLength ? c.tx_len - frameHeaderSize : 0;
    c.tx_frame[2] = static_cast<uint8_t> (length & 0xFF);
    c.tx_frame[3] = static_cast<uint8_t> (length >> 8);
    c.tx_len = length;

    // Nothing to send: the message ends when the wait for its acknowledgement runs out.
    if (length == 0)
        return;

    const uint16_t crc = desktop_crc16 (c.tx_frame + 2, length + 2);
    c.tx_frame[length + frameHeaderSize] = static_cast<uint8_t> (crc & 0xFF);
    c.tx_frame[length + frameHeaderSize + 1] = static_cast<uint8_t> (crc >> 8);

    sendFrame (length + frameHeaderSize + frameChecksumSize);
    c.tx_len = 0;
}

// The wait for the frame in flight is over, by acknowledgement, timeout or lost link: the next
// step may send again.
void DesktopProtocol::endWait()
{
    auto& c = record.user_comm_desktop;
    c.tx_state.store (TxState::idle, std::memory_order_relaxed);
    queue.endInFlight();
}

void DesktopProtocol::schedulerStep()
{
    auto& c = record.user_comm_desktop;
    const uint8_t group = c.tx_group;
    const uint8_t cmd = c.tx_cmd;

    switch (c.tx_state.load (std::memory_order_relaxed))
    {
        case TxState::idle:
        {
            if (c.quiet_wait.load (std::memory_order_relaxed))
            {
                if (host.now() < c.quiet_until)
                    return;
                c.quiet_wait.store (false, std::memory_order_relaxed);
            }
            desktop_message m{};
            if (!queue.take (m))
                return;
            // Waiting before building: a write that fails during the send leaves 7 behind it.
            c.tx_state.store (TxState::waiting, std::memory_order_relaxed);
            c.frame_acks = 0;
            // A frame that goes nowhere is timed from now; one that goes out, from its write.
            c.report_written_at = host.now();
            c.previous_written_at = c.paced_from;
            c.paced_from = {};
            // Every frame is followed by a quiet window unless its command step paces it.
            c.quiet_after_ack = true;
            buildAndSend (m.group, m.cmd);
            c.frame_written_at = c.report_written_at;
            return;
        }

        case TxState::waiting:
            if (host.now() - c.frame_written_at >= desktop_ack_timeout)
                c.tx_state.store (TxState::timedOut, std::memory_order_relaxed);
            return;

        case TxState::acknowledged:
            settleAcknowledgedFrame (group, cmd);
            return;

        case TxState::timedOut:
            // Nothing is ever sent twice: the pedal relies on it. A full wait passes before the
            // next frame, so an acknowledgement that is only late cannot be credited to it.
            // A request that went unanswered leaves this pedal's latency unknown; a transfer
            // frame's lost acknowledgement does not, and a late one meets the quiet wait.
            if (group == desktop_group_device && cmd == desktop_cmd_device_info)
                c.answered_cleanly = false;
            endWait();
            c.quiet_until = host.now() + desktop_ack_timeout;
            c.quiet_wait.store (true, std::memory_order_relaxed);
            transfer.desktop_transfer_frame_unacknowledged (group, cmd);
            return;

        case TxState::linkLost:
            // Whatever waits was meant for the pedal that is gone.
            queue.clear();
            endWait();
            c.quiet_wait.store (false, std::memory_order_relaxed);
            transfer.desktop_transfer_link_lost();
            return;
    }
}

void DesktopProtocol::settleAcknowledgedFrame (uint8_t group, uint8_t cmd)
{
    auto& c = record.user_comm_desktop;
    // Until the quiet window has passed, an acknowledgement still on its way could be this
    // frame's, and must not meet the next frame.
    if (c.quiet_after_ack && host.now() < c.quiet_window_ends)
        return;
    closeAcknowledgedFrame (group, cmd);
}

void DesktopProtocol::closeAcknowledgedFrame (uint8_t group, uint8_t cmd)
{
    auto& c = record.user_comm_desktop;
    endWait();

    // Two before the frame was settled: one of them is surplus (a late answer, another program
    // reading this pedal), and nothing tells which. The frame is failed rather than credited:
    // crediting it could pass over a frame the pedal never acknowledged, and Finished must be
    // earned.
    if (c.frame_acks > 1)
    {
        unpacker.strayAcknowledgement();
        transfer.desktop_transfer_frame_unacknowledged (group, cmd);
        return;
    }
    // The next frame goes out right behind this one's acknowledgement: its answer span counts
    // from this write.
    if (!c.quiet_after_ack)
        c.paced_from = c.frame_written_at;
    if (group == desktop_group_device && cmd == desktop_cmd_device_info)
        c.answered_cleanly = true;
    transfer.desktop_transfer_frame_acknowledged (group, cmd);
}

void DesktopProtocol::user_desktop_link_gone()
{
    // A pedal that has gone sends nothing more, so a frame whose window runs with its one
    // acknowledgement has its answer for good: a pedal restarting right after acknowledging the
    // end frame has finished the transfer.
    auto& c = record.user_comm_desktop;
    if (c.tx_state.load (std::memory_order_relaxed) == TxState::acknowledged)
        closeAcknowledgedFrame (c.tx_group, c.tx_cmd);
    declareLinkLost();
}

void DesktopProtocol::user_desktop_link_closed()
{
    // A transfer cut off this way is neither finished nor failed: the pedal is shown as gone.
    user_desktop_reset();
}

void DesktopProtocol::user_desktop_pro()
{
    unpacker.run();
    schedulerStep();
}

DesktopProtocol::DesktopProtocol (ProtocolHost& protocolHost)
    : host (protocolHost)
{
    user_desktop_reset();
}

DesktopProtocol::~DesktopProtocol()
{
    inbound.desktop_inbound_close_export();
}

void DesktopProtocol::user_desktop_reset()
{
    inbound.desktop_inbound_close_export();
    {
        const auto guard = queue.hold();
        record = {};
    }
    auto& c = record.user_comm_desktop;
    c.frame_ptr = c.frame_buf;
    c.unpack_state = UnpackState::search;
    c.frame_count = 0;
    c.rec_callback = [this] (const uint8_t* p) { user_desktop_rec_callback (p); };
    SendCallBackList[0] = nullptr;
    SendCallBackList[1] = [this] (const uint8_t* data, int n) { user_desktop_send2mcu (data, n); };
    c.send_callback = &SendCallBackList[1];
}

bool DesktopProtocol::user_desktop_message_ready() const
{
    const auto& c = record.user_comm_desktop;
    switch (c.tx_state.load (std::memory_order_relaxed))
    {
        case TxState::idle:
            return !c.quiet_wait.load (std::memory_order_relaxed) &&
                   c.msg_count.load (std::memory_order_acquire) > 0;
        case TxState::timedOut:
        case TxState::linkLost:
            return true; // settled at the next step, which may free the scheduler to send
        case TxState::waiting:
        case TxState::acknowledged:
            return false; // awaiting an acknowledgement, or the end of its window
    }
    return false;
}

bool DesktopProtocol::user_desktop_awaiting_ack() const
{
    const auto& c = record.user_comm_desktop;
    const TxState state = c.tx_state.load (std::memory_order_relaxed);
    return state == TxState::waiting || state == TxState::acknowledged ||
           (state == TxState::idle && c.quiet_wait.load (std::memory_order_relaxed));
}
