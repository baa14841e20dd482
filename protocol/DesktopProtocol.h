#pragma once

// The update protocol between the updater and the pedal as one object, DesktopProtocol, that owns
// one state record (ProtocolRecord.h) and composes the objects that share it: the outbound message
// queue (MessageQueue.h), the firmware transfer (Transfer.h), the receive unpacker (Unpacker.h)
// and the pedal's frames (Inbound.h); it is itself the transmit scheduler and the report writer.
// Their headers include each other one way only (record <- queue <- transfer <- unpacker,
// record <- inbound frames), and their calls run the same way; only this object sees them all.
// It reaches the world only through its port, ProtocolHost (report writes and reads, the clock
// and the pause, the firmware's model, the verbs it tells, its console lines and export file,
// view updates), so any number of protocols can live side by side.
//
// Names kept as they are, and what each does:
//
//   user_desktop_pro        one pump: the unpacker runs over the receive ring, then the scheduler
//                           takes one step (sends the next message, or ends a frame's wait)
//   Put_Message             queues (tag, group, command) for the scheduler and wakes the link thread
//   DUP_UnpackCASE0 to 6    the unpacker's seven states, one function each (UnpackState; Unpacker)
//   CaseFundList            the table of those seven functions, indexed by the unpacker's state
//   SendCallBackList        the send callbacks; slot 1 writes a unit to the pedal in reports
//
// Threads: everything runs on the link thread (inside user_desktop_pro), except Put_Message and
// the queries marked "any thread".

#include "Inbound.h"
#include "MessageQueue.h"
#include "ProtocolRecord.h"
#include "Transfer.h"
#include "Unpacker.h"

#include <cstdint>

// ---- The protocol ---------------------------------------------------------------------------

class DesktopProtocol
{
public:
    // Starts reset (user_desktop_reset), with no image to send.
    explicit DesktopProtocol (ProtocolHost& host);
    ~DesktopProtocol();
    DesktopProtocol (const DesktopProtocol&) = delete;
    DesktopProtocol& operator= (const DesktopProtocol&) = delete;

    // The image the transfer sends. Set before the link thread starts; not touched by the reset.
    void setFirmware (const uint8_t* data, uint32_t size) { desktop_firmware = { data, size }; }
    const desktop_firmware_t& firmware() const { return desktop_firmware; }

    // The one reset: closes the export file (through the host) and puts the whole record back as
    // it starts (the unpacker at its frame buffer in state search, the receive and send callbacks
    // registered, slot 1 of SendCallBackList holding the report writer).
    // The construction and a closed link run it. Link thread only, or before it starts.
    void user_desktop_reset();

    // The link thread has closed the device: what was queued, in flight or received belonged to
    // it, so everything starts afresh for the next one (the reset). Link thread only.
    void user_desktop_link_closed();

    // A read from the pedal says it has gone: a frame whose pairing window runs with its one
    // acknowledgement is settled (nothing more can come), then the loss is declared as a failed
    // write declares it (the queue is emptied at the next step, the link thread closes the handle
    // after the pump). Link thread.
    void user_desktop_link_gone();

    // True while a message with this group and command waits in the queue or is the frame in
    // flight. Any thread.
    bool desktop_message_outstanding (uint8_t group, uint8_t cmd) const
    {
        return queue.outstanding (group, cmd);
    }

    // Removes the first waiting entry equal to m; false when none is waiting. Any thread.
    bool desktop_queue_remove (const desktop_message& m) { return queue.remove (m); }

    // Queues a message (the low byte of each argument is kept). Returns false, and queues nothing,
    // when 100 messages wait. Any thread. Wakes the link thread after queueing.
    bool Put_Message (int tag, int group, int cmd) { return queue.put (tag, group, cmd); }

    // One pump: the unpacker runs over the ring, then the scheduler takes one step. Link thread.
    void user_desktop_pro();

    // The unpacker run, the first half of a pump: states follow each other until one waits for
    // bytes or state search has taken a byte that begins nothing. Link thread only.
    void desktop_unpack_run() { unpacker.run(); }

    // Appends the bytes of an input report to the receive ring, as arrived at `arrived` (the
    // host's clock now, when not given); a byte that finds the ring full is dropped. Link thread.
    void user_desktop_rx_push (const uint8_t* data, int n) { unpacker.push (data, n); }
    void user_desktop_rx_push (const uint8_t* data, int n, ProtocolHost::Clock::time_point arrived)
    {
        unpacker.push (data, n, arrived);
    }

    // Handles a frame delivered by the unpacker: p points at its group byte, the frame's header
    // (and so its length field) lies in the four bytes before it. Link thread only.
    void user_desktop_rec_callback (const uint8_t* p) { inbound.user_desktop_rec_callback (p); }

    // Cuts n bytes into 65-byte reports and writes them through the host, pausing after each
    // write; what the pedal sent right before each write and during each pause is read through
    // the host into the ring. A failed write declares the link lost. Link thread only.
    void user_desktop_send2mcu (const uint8_t* data, int n);

    // True while the next scheduler step has work that needs nothing from the pedal: a message
    // waits, no frame awaits its acknowledgement and no quiet wait runs, or the scheduler still has
    // to settle a timeout or a lost link. Any thread.
    bool user_desktop_message_ready() const;

    // True while a frame awaits its acknowledgement or its pairing window runs, or the quiet wait
    // after a timeout runs: each ends by the host's clock at a later step, so the pump must keep
    // running. Any thread.
    bool user_desktop_awaiting_ack() const;

    // Whether the last start of a transfer was refused before it sent anything, because the
    // pedal had not answered a request cleanly (on time, one acknowledgement, nothing stray
    // since). Any thread.
    bool desktop_transfer_refused_at_start() const { return record.desktop_send_file.start_refused.load(); }

    // The number of unread bytes in the receive ring. Link thread only.
    uint32_t user_desktop_rx_unread() const { return record.user_comm_desktop.rx_count; }

    // The state record, for tests and measurements. Read it on the link thread, or when no link
    // thread runs; fields marked "any thread" above may be read on any.
    const desktop_record_t& state() const { return record; }
    // The same record to change, for tests that need a state as it would be mid-way.
    desktop_record_t& stateForTest() { return record; }

    // Send callbacks: slot 0 empty, slot 1 user_desktop_send2mcu after the reset; tests may
    // replace a slot.
    desktop_send_fn SendCallBackList[2];

private:
    // The scheduler (Scheduler.cpp).
    void sendFrame (uint32_t total);
    void buildAndSend (uint8_t group, uint8_t cmd);
    void endWait();
    void schedulerStep();
    // The end of a frame's pairing window.
    void settleAcknowledgedFrame (uint8_t group, uint8_t cmd);
    void closeAcknowledgedFrame (uint8_t group, uint8_t cmd);

    // The report writer (ReportWriter.cpp): what the pedal sent until `until`, read through the
    // host into the ring; and a report write that failed.
    void takeInputUntil (ProtocolHost::Clock::time_point until);
    void declareLinkLost();

    ProtocolHost& host;
    desktop_firmware_t desktop_firmware{};
    desktop_record_t record{};
    // The objects on the record, declared in the order they depend on each other.
    MessageQueue queue{ record.user_comm_desktop, host };
    FirmwareTransfer transfer{ record, desktop_firmware, queue, host };
    Unpacker unpacker{ record.user_comm_desktop, transfer, host };
    InboundFrames inbound{ record, host };
};
