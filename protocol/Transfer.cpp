#include "Transfer.h"

#include <string>

// The transfer is a chain: building each of its frames queues the next one. It counts as finished
// only when the pedal has acknowledged the end-of-transfer frame. A frame of the chain that goes
// unacknowledged, or a follow-up that finds the queue full, ends it as failed; no frame is sent
// twice, since the pedal relies on that.
namespace
{
constexpr uint8_t chainTag = 4;
constexpr uint8_t postTransferTag = 2;
constexpr desktop_message totalLengthMessage{ chainTag, desktop_group_file, desktop_cmd_transfer_total };
constexpr desktop_message chunkMessage{ chainTag, desktop_group_file, desktop_cmd_transfer_chunk };
constexpr desktop_message endMessage{ chainTag, desktop_group_file, desktop_cmd_transfer_end };
constexpr desktop_message postTransferMessage{ postTransferTag, desktop_group_device,
                                               desktop_cmd_post_transfer };
constexpr uint64_t percent = 100;

bool isTransferFrame (uint8_t group, uint8_t cmd)
{
    return group == desktop_group_file &&
           (cmd == desktop_cmd_transfer_start || cmd == desktop_cmd_transfer_total ||
            cmd == desktop_cmd_transfer_chunk || cmd == desktop_cmd_transfer_end);
}

} // namespace

FirmwareTransfer::FirmwareTransfer (desktop_record_t& state, const desktop_firmware_t& firmware,
                                    MessageQueue& messages, ProtocolHost& protocolHost)
    : record (state)
    , desktop_firmware (firmware)
    , queue (messages)
    , host (protocolHost)
{
}

uint32_t FirmwareTransfer::transferTotal() const
{
    return record.desktop_send_file.active ? record.desktop_send_file.size : 0;
}

void FirmwareTransfer::abortTransfer()
{
    auto& f = record.desktop_send_file;
    if (!f.running)
        return;

    f.running = 0;
    if (f.next.group != 0)
        queue.remove (f.next);
    f.next = {};

    // Identified again, so the timer polls the pedal and the user can retry; the progress keeps
    // what was sent. A lost link shows as the pedal gone instead, which the writer has said.
    if (host.transferFailed())
        host.requestViewUpdate();
}

// Queues the chain's next message; false, with the transfer ended as failed, when it cannot.
bool FirmwareTransfer::queueFollowUp (const desktop_message& m)
{
    if (queue.put (m.tag, m.group, m.cmd))
    {
        record.desktop_send_file.next = m;
        return true;
    }
    // The chain cannot go on, so its current frame is not sent either.
    record.user_comm_desktop.tx_len = 0;
    abortTransfer();
    return false;
}

void FirmwareTransfer::cannotSendChunk()
{
    record.user_comm_desktop.tx_len = 0;
    abortTransfer();
}

void FirmwareTransfer::appendImageBytes (uint32_t from, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        desktop_tx_append (record.user_comm_desktop, record.desktop_send_file.data[from + i]);
}

void FirmwareTransfer::desktop_transfer_start_step()
{
    auto& f = record.desktop_send_file;
    // A start while a chain runs replaces it: its waiting follow-up must not interleave with the
    // new one.
    if (f.running && f.next.group != 0)
        queue.remove (f.next);

    f.data = desktop_firmware.data;
    f.size = desktop_firmware.size;
    f.active = 1;
    f.pos = 0;
    f.running = 1;
    f.next = {};

    // Pairing acknowledgements in time needs a pedal whose latency is known and that sends
    // nothing unasked: a request answered on time, with nothing stray since.
    f.start_refused.store (!record.user_comm_desktop.answered_cleanly);
    if (!record.user_comm_desktop.answered_cleanly)
    {
        record.user_comm_desktop.tx_len = 0;
        abortTransfer();
        return;
    }
    desktop_tx_append (record.user_comm_desktop, 0x00);
    // The request answered before the start had its quiet window; the chain's first quiet window
    // comes after a few chunks, or before the end frame.
    record.user_comm_desktop.quiet_after_ack = false;
    queueFollowUp (totalLengthMessage);
}

void FirmwareTransfer::desktop_transfer_total_step()
{
    record.desktop_send_file.next = {};
    desktop_tx_append_u32 (record.user_comm_desktop, transferTotal());
    record.user_comm_desktop.quiet_after_ack = false;
    queueFollowUp (chunkMessage);
}

void FirmwareTransfer::desktop_transfer_chunk_step()
{
    auto& f = record.desktop_send_file;
    f.next = {};
    const uint32_t total = transferTotal();
    desktop_tx_append_u32 (record.user_comm_desktop, f.pos);

    const bool last = static_cast<uint64_t> (f.pos) + desktop_chunk_size >= total;
    const bool maySend = f.data != nullptr && f.active && f.pos < total && host.pedalLinked();
    // Progress and the percentage line are told once the pedal has acknowledged the chunk.

    if (!last)
    {
        desktop_tx_append_u16 (record.user_comm_desktop, static_cast<uint16_t> (desktop_chunk_size));
        if (!maySend)
        {
            cannotSendChunk();
            return;
        }
        // The next chunk goes out right behind this one's acknowledgement, except now and then;
        // the last chunk is always followed by a quiet window, before the end frame.
        const uint32_t chunkNumber = f.pos / desktop_chunk_size + 1;
        record.user_comm_desktop.quiet_after_ack = chunkNumber % desktop_chunks_per_check == 0;
        appendImageBytes (f.pos, desktop_chunk_size);
        f.pos += desktop_chunk_size;
        queueFollowUp (chunkMessage);
        return;
    }

    // The last chunk carries the rest, 1 to 49 bytes.
    const uint32_t rest = f.pos < total ? total - f.pos : 0;
    desktop_tx_append_u16 (record.user_comm_desktop, static_cast<uint16_t> (rest));
    if (!maySend)
    {
        cannotSendChunk();
        return;
    }
    appendImageBytes (f.pos, rest);
    f.pos += rest;
    queueFollowUp (endMessage);
}

// The pedal acknowledged the chunk that ends at image offset f.pos: only one frame is in flight,
// so no later chunk has been built yet. The progress counts the bytes acknowledged.
void FirmwareTransfer::chunkAcknowledged()
{
    const auto& f = record.desktop_send_file;
    const uint32_t total = transferTotal();
    if (total == 0)
        return;
    // Single precision as the progress ring shows it; 64 bits so that large images cannot wrap.
    const float fraction =
        static_cast<float> (static_cast<uint64_t> (f.pos) * percent) / static_cast<float> (total);
    host.transferProgressed (static_cast<double> (fraction) / static_cast<double> (percent));
    host.requestViewUpdate();

    // The percentage line, once the last chunk is acknowledged.
    if (f.pos >= total)
        host.print (std::to_string (static_cast<int> (static_cast<uint64_t> (f.pos) * percent / total)) +
                    "%\n");
}

void FirmwareTransfer::desktop_transfer_end_step()
{
    record.desktop_send_file.next = {};
    desktop_tx_append (record.user_comm_desktop, 0x00);
    queueFollowUp (postTransferMessage);
}

void FirmwareTransfer::desktop_transfer_frame_acknowledged (uint8_t group, uint8_t cmd)
{
    auto& f = record.desktop_send_file;
    if (!f.running || group != desktop_group_file)
        return;
    if (cmd == desktop_cmd_transfer_chunk)
        chunkAcknowledged();
    if (cmd != desktop_cmd_transfer_end)
        return;

    // The pedal has the whole image. The post-transfer message stays queued and goes out next; its
    // own acknowledgement decides nothing.
    f.running = 0;
    f.next = {};

    if (host.transferFinished())
        host.requestViewUpdate();
}

void FirmwareTransfer::desktop_transfer_frame_unacknowledged (uint8_t group, uint8_t cmd)
{
    if (isTransferFrame (group, cmd))
        abortTransfer();
}

void FirmwareTransfer::desktop_transfer_link_lost()
{
    // The queue has been emptied with the chain's follow-up in it; the writer has shown the pedal
    // as gone.
    record.desktop_send_file.running = 0;
    record.desktop_send_file.next = {};
}

void FirmwareTransfer::desktop_transfer_stray_ack()
{
    // Acknowledgements carry no sequence number: once one has come that no frame was waiting for,
    // any later one may be credited to the wrong frame, and a missing one passed over. Better a
    // failed update than a Finished the pedal never earned.
    abortTransfer();
}
