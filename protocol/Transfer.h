#pragma once

// The firmware transfer: the command steps that build its frames (start, total length, chunks,
// end), each queueing the next, and what becomes of it when the scheduler settles a frame's wait
// or the unpacker meets a stray acknowledgement. It tells the port how far it got and how it
// ended.

#include "MessageQueue.h"
#include "ProtocolRecord.h"

class FirmwareTransfer
{
public:
    FirmwareTransfer (desktop_record_t& record, const desktop_firmware_t& firmware, MessageQueue& queue,
                      ProtocolHost& host);

    // Command steps of group 5, run while the scheduler builds their frame.
    void desktop_transfer_start_step();
    void desktop_transfer_total_step();
    void desktop_transfer_chunk_step();
    void desktop_transfer_end_step();

    // How the wait for a frame ended, told by the scheduler for the message in flight.
    void desktop_transfer_frame_acknowledged (uint8_t group, uint8_t cmd);
    void desktop_transfer_frame_unacknowledged (uint8_t group, uint8_t cmd);
    void desktop_transfer_link_lost();
    // An acknowledgement came with no frame awaiting one (the unpacker, the scheduler).
    void desktop_transfer_stray_ack();

private:
    void chunkAcknowledged();
    void abortTransfer();
    bool queueFollowUp (const desktop_message& m);
    void cannotSendChunk();
    void appendImageBytes (uint32_t from, uint32_t n);
    uint32_t transferTotal() const;

    desktop_record_t& record;
    const desktop_firmware_t& desktop_firmware;
    MessageQueue& queue;
    ProtocolHost& host;
};
