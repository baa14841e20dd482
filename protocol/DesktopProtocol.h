#pragma once

// The update protocol between the updater and the pedal as one object, DesktopProtocol, that owns
// one state record: CRC-16/GSM frames, the receive unpacker, the outbound message queue with its
// transmit scheduler, the firmware transfer, the handling of the pedal's frames and the report
// writer. It reaches the world only through its port, ProtocolHost (report writes, the clock and
// the pause, the firmware's model, the verbs it tells, view updates), so any number of protocols
// can live side by side.
//
// Names kept as they are, and what each does:
//
//   user_desktop_pro        one pump: the unpacker runs over the receive ring, then the scheduler
//                           takes one step (sends the next message, or ends a frame's wait)
//   Put_Message             queues (tag, group, command) for the scheduler and wakes the link thread
//   DUP_UnpackCASE0 to 6    the unpacker's seven states, one function each (UnpackState)
//   CaseFundList            the table of those seven functions, indexed by the unpacker's state
//   SendCallBackList        the send callbacks; slot 1 writes a unit to the pedal in reports
//
// Threads: everything runs on the link thread (inside user_desktop_pro), except Put_Message and
// the queries marked "any thread".

#include "ProtocolHost.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// ---- Sizes and codes ------------------------------------------------------------------------

constexpr uint32_t desktop_frame_buf_size = 1024; // the largest frame the pedal may send
constexpr uint32_t desktop_tx_frame_size = 600;   // the largest frame we could build
constexpr uint32_t desktop_msg_queue_size = 100;
constexpr uint16_t desktop_max_rx_length = 1018; // L + 6 bytes must fit frame_buf
constexpr uint32_t desktop_chunk_size = 49;      // a chunk frame is then 63 bytes: one report
constexpr int desktop_report_size = 65;          // report number, then 64 data bytes
constexpr int desktop_report_data_size = 64;
// Unread input bytes held between pumps: the largest frame, which the unpacker takes only once
// all of it is there, and one more report of the largest size a read returns. The link thread
// reads a report only while it fits, so with less room a long frame would stop the reads short
// of its end and leave the link deaf.
constexpr uint32_t desktop_rx_ring_size = desktop_frame_buf_size + desktop_report_size;

// Frame bytes: AA 55, length L (LE), group, command, payload, CRC (LE). An acknowledgement is 5A Ax.
constexpr uint8_t desktop_sync1 = 0xAA;
constexpr uint8_t desktop_sync2 = 0x55;
constexpr uint8_t desktop_ack_lead = 0x5A;
constexpr uint8_t desktop_ack_a1 = 0xA1;
constexpr uint8_t desktop_ack_a2 = 0xA2;
constexpr uint8_t desktop_ack_a3 = 0xA3;

// Message groups and commands (tag, group, cmd as queued by Put_Message).
constexpr uint8_t desktop_group_device = 4;
constexpr uint8_t desktop_group_file = 5;
constexpr uint8_t desktop_cmd_device_info = 1;    // group 4: request, and the pedal's reply
constexpr uint8_t desktop_cmd_post_transfer = 2;  // group 4
constexpr uint8_t desktop_cmd_export_request = 1; // group 5, to the pedal
constexpr uint8_t desktop_cmd_export_start = 1;   // group 5, from the pedal
constexpr uint8_t desktop_cmd_export_data = 2;    // group 5, from the pedal
constexpr uint8_t desktop_cmd_export_end = 3;     // group 5, from the pedal
constexpr uint8_t desktop_cmd_export_total = 4;   // group 5, from the pedal
constexpr uint8_t desktop_cmd_transfer_start = 5; // group 5
constexpr uint8_t desktop_cmd_transfer_chunk = 6; // group 5
constexpr uint8_t desktop_cmd_transfer_end = 7;   // group 5
constexpr uint8_t desktop_cmd_transfer_total = 8; // group 5

// How long a frame's acknowledgement is awaited from its write before the pedal counts as silent,
// and how long nothing is sent after such a timeout. Both are times on the host's clock, however
// busy the machine is.
constexpr std::chrono::nanoseconds desktop_ack_timeout{ std::chrono::seconds (1) };

// Acknowledgements carry no sequence number, so they are paired with frames by count and in time.
// Exactly one frame is in flight: each frame is credited with the first acknowledgement that
// arrives after its write, and a second one before the next frame's write fails the transfer.
//
// Most chunks go out right behind the previous one's acknowledgement (and the report pause), so
// the update goes as fast as the pedal answers. That alone cannot see a slip: a surplus
// acknowledgement credited to one chunk leaves that chunk's own still on its way, to be credited
// to the next, and so on. So after every 128th chunk, after the last one (before the end frame)
// and after every frame outside the transfer's start, total length and chunks, a quiet window
// follows: nothing is written until the longest plausible answer time has passed since the
// frame's write. An acknowledgement that still arrives shows that the pairing slipped, and fails
// the update.
//
// The longest plausible answer time is the longest answer span measured on the last few frames,
// with a share and a margin for jitter. A frame's answer span is the time from the earliest write
// its acknowledgement could answer to its arrival: from the write of the frame before, when this
// one went out right behind that one's acknowledgement (a slip by one would make the
// acknowledgement that frame's), else from its own write. Under a slip the spans are the pedal's
// true answer times, so the quiet window outlasts the answer still on its way as long as the
// pedal answers each frame about as fast as the last few (a lasting slow-down included). A
// surplus acknowledgement and a lost one between two quiet windows even out, and no timing can
// tell them from a clean exchange; the restarted pedal's version has the last word there.
constexpr uint32_t desktop_chunks_per_check = 128; // about 6 KB between quiet windows
constexpr std::chrono::nanoseconds desktop_ack_margin{ 2000000 };
constexpr uint32_t desktop_ack_jitter_divisor = 8; // answers may come an eighth later than measured
// The span taken is the longest of the last few measured: a slow answer now and then (a pedal busy
// erasing its flash) lengthens the quiet windows shortly behind it, not for the rest of the
// update.
constexpr uint32_t desktop_spans_kept = 8;

// Transmit states (tx_state).
enum class TxState : uint32_t
{
    idle,         // the next waiting message may be sent
    waiting,      // a frame went out (or was due to); its acknowledgement is awaited
    acknowledged, // the pedal acknowledged it (A1, A2 and A3 alike); its quiet window, if any, runs
    timedOut,     // the wait for the acknowledgement ran out
    linkLost      // a report write failed; the queue is emptied at the next step
};

// The unpacker's seven states, in the order of CaseFundList.
enum class UnpackState : uint8_t
{
    search,     // looks for the start of a unit: 0xAA, or an acknowledgement 5A Ax
    secondSync, // expects 0x55
    length,     // reads the length field
    body,       // waits for the rest of the frame, then takes it whole
    check,      // the checksum is not compared: straight on to delivery
    deliver,    // hands the frame to the receive callback
    resync      // drops a false start, keeping a later 0xAA already held
};
constexpr int desktop_unpack_state_count = 7;

// ---- The state record -----------------------------------------------------------------------

// An atomic that resets with the record that holds it (`record = {}`): copying loads and stores.
template<typename T>
struct desktop_atomic : std::atomic<T>
{
    desktop_atomic() noexcept
        : std::atomic<T> (T{})
    {
    }
    desktop_atomic (T v) noexcept
        : std::atomic<T> (v)
    {
    }
    desktop_atomic (const desktop_atomic& other) noexcept
        : std::atomic<T> (other.load())
    {
    }
    desktop_atomic& operator= (const desktop_atomic& other) noexcept
    {
        this->store (other.load());
        return *this;
    }
};

struct desktop_message
{
    uint8_t tag; // stored with the entry and never read
    uint8_t group;
    uint8_t cmd;
};

class DesktopProtocol;
struct user_comm_desktop_t;
// The receive and send callbacks: the protocol's own handlers after the reset; tests put others.
using desktop_rec_fn = std::function<void (const uint8_t* p)>;
using desktop_send_fn = std::function<void (const uint8_t* data, int n)>;
typedef void (DesktopProtocol::*desktop_unpack_fn) (user_comm_desktop_t* ctx, uint8_t* ring);

struct user_comm_desktop_t
{
    // Receive side: link thread only.
    UnpackState unpack_state;
    uint16_t frame_count; // bytes held in the frame buffer
    uint8_t* frame_ptr;   // the frame buffer in use (frame_buf after the reset)
    uint8_t frame_buf[desktop_frame_buf_size];
    uint8_t rx_ring[desktop_rx_ring_size];
    ProtocolHost::Clock::time_point rx_arrival[desktop_rx_ring_size]; // when each ring byte came
    uint32_t rx_count;                                                // unread bytes in the ring
    uint32_t rx_write;                                                // advanced by user_desktop_rx_push
    uint32_t rx_read;                                                 // advanced by the unpacker

    // Transmit side: link thread only, except the queue.
    uint8_t tx_frame[desktop_tx_frame_size];
    uint32_t tx_len; // bytes written while building, then L, 0 between frames

    // The outbound queue: written by Put_Message on any thread and emptied by the scheduler on the
    // link thread, always under the queue's lock. msg_count is also read without the lock, to let
    // an idle pump skip the lock and to answer user_desktop_message_ready.
    desktop_message msg_queue[desktop_msg_queue_size];
    desktop_atomic<uint32_t> msg_count;
    uint32_t msg_write;
    uint32_t msg_read;

    desktop_rec_fn rec_callback;    // user_desktop_rec_callback after the reset
    desktop_send_fn* send_callback; // slot 1 of SendCallBackList after the reset

    // Written on the link thread only (unpacker, scheduler, writer); read on any thread.
    desktop_atomic<TxState> tx_state;

    // The message whose frame is in flight (tx_state waiting), so that the end of its wait can be
    // judged: the transfer needs to know which of its frames the pedal acknowledged. 0, 0 when
    // none. Written by the scheduler under the queue's lock, so that any thread may ask, under the
    // same lock, whether a message is still outstanding.
    uint8_t tx_group;
    uint8_t tx_cmd;

    // The quiet wait after a frame timed out runs until quiet_until: nothing is sent until it is
    // over, so a late acknowledgement arrives with nothing in flight instead of being taken for
    // the next frame's. quiet_wait is written on the link thread and read on any; quiet_until is
    // the link thread's only.
    desktop_atomic<bool> quiet_wait;
    ProtocolHost::Clock::time_point quiet_until;
    // Acknowledgements that came with no frame awaiting one, before the frame awaiting was
    // written, or as a second one within a frame's window; each ends a running transfer, since
    // the pedal's acknowledgements carry no sequence number to match them by. Link thread only.
    uint32_t stray_acks;

    // The pairing, link thread only: when the last report and the frame in flight were written;
    // when the frame before was written, if the one in flight went out right behind its
    // acknowledgement (else the clock's epoch); the write of the last frame credited without a
    // quiet window, for the next frame (else the epoch); whether the frame in flight is followed
    // by a quiet window, and when that ends; how many acknowledgements came for it since; and
    // the answer spans of the last few frames credited on this link, requests and frames alike,
    // in a ring, with the longest of them.
    ProtocolHost::Clock::time_point report_written_at;
    ProtocolHost::Clock::time_point frame_written_at;
    ProtocolHost::Clock::time_point previous_written_at;
    ProtocolHost::Clock::time_point paced_from;
    bool quiet_after_ack;
    ProtocolHost::Clock::time_point quiet_window_ends;
    uint32_t frame_acks;
    std::chrono::nanoseconds longest_span;
    std::chrono::nanoseconds answer_spans[desktop_spans_kept];
    uint32_t span_next; // the ring's slot for the next measurement
    // A device-information request was answered on time, by one acknowledgement in its window,
    // and nothing stray has come since: only then may a transfer start. Link thread only.
    bool answered_cleanly;
};

// ---- Firmware transfer ----------------------------------------------------------------------

// The image the transfer sends, set by the owner before the link thread starts; its size is the
// transfer's total length and its progress divisor.
struct desktop_firmware_t
{
    const uint8_t* data;
    uint32_t size;
};

struct desktop_send_file_t
{
    const uint8_t* data; // the image being sent, null until the first start
    uint32_t pos;        // image offset of the next chunk
    uint8_t active;      // set by the first start, never cleared
    // Appended: the running transfer's own bookkeeping.
    uint32_t size;        // image length taken at the start
    uint8_t running;      // started, and not yet finished, failed or cut off by a lost link
    desktop_message next; // the chain's follow-up waiting in the queue (group 0 when none)
    // The last start was refused before anything was sent: the pedal had not answered a request
    // cleanly. Written by the start step on the link thread, read on any.
    desktop_atomic<bool> start_refused;
};

// ---- Inbound frames -------------------------------------------------------------------------

constexpr uint32_t desktop_identity_field_size = 7;

struct desktop_rec_file_t
{
    bool exportFileOpen; // the host holds the export file: export data goes there
    uint32_t total;      // the length the pedal announced for its export
};

// Everything the protocol changes while it runs, reset as one by user_desktop_reset.
struct desktop_record_t
{
    user_comm_desktop_t user_comm_desktop;
    desktop_send_file_t desktop_send_file;
    desktop_rec_file_t desktop_rec_file;
    uint8_t product_app_version[desktop_identity_field_size];
    uint8_t product_boot_version[desktop_identity_field_size];
    uint8_t product_board_version[desktop_identity_field_size];
    uint8_t product_model[desktop_identity_field_size];
};

// The pedal takes at most one report every 7.85 ms.
constexpr std::chrono::nanoseconds desktop_report_gap{ 7850000 };

// CRC-16/GSM (poly 0x1021, init 0, not reflected, xorout 0xFFFF) through ccitt_table.
extern const uint16_t ccitt_table[256];
uint16_t desktop_crc16 (const uint8_t* data, uint32_t n);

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
    bool desktop_message_outstanding (uint8_t group, uint8_t cmd) const;

    // Removes the first waiting entry equal to m; false when none is waiting. Any thread.
    bool desktop_queue_remove (const desktop_message& m);

    // Queues a message (the low byte of each argument is kept). Returns false, and queues nothing,
    // when 100 messages wait. Any thread. Wakes the link thread after queueing.
    bool Put_Message (int tag, int group, int cmd);

    // One pump: the unpacker runs over the ring, then the scheduler takes one step. Link thread.
    void user_desktop_pro();

    // The unpacker run, the first half of a pump: states follow each other until one waits for
    // bytes or state search has taken a byte that begins nothing. Link thread only.
    void desktop_unpack_run();

    // Appends the bytes of an input report to the receive ring, as arrived at `arrived` (the
    // host's clock now, when not given); a byte that finds the ring full is dropped. Link thread.
    void user_desktop_rx_push (const uint8_t* data, int n);
    void user_desktop_rx_push (const uint8_t* data, int n, ProtocolHost::Clock::time_point arrived);

    // Handles a frame delivered by the unpacker: p points at its group byte, the frame's header
    // (and so its length field) lies in the four bytes before it. Link thread only.
    void user_desktop_rec_callback (const uint8_t* p);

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

    // The unpacker's states, indexed by unpack_state.
    static const desktop_unpack_fn CaseFundList[desktop_unpack_state_count];
    void DUP_UnpackCASE0 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE1 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE2 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE3 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE4 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE5 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE6 (user_comm_desktop_t* ctx, uint8_t* ring);

    // Send callbacks: slot 0 empty, slot 1 user_desktop_send2mcu after the reset; tests may
    // replace a slot.
    desktop_send_fn SendCallBackList[2];

private:
    // Frame building (Frame.cpp): the scheduler writes the header, a command step its payload.
    void desktop_tx_append (uint8_t b);
    void desktop_tx_append_u16 (uint16_t v);
    void desktop_tx_append_u32 (uint32_t v);

    // The queue and the scheduler (Scheduler.cpp).
    bool queueTake (desktop_message& out);
    void queueClear();
    void sendFrame (uint32_t total);
    void buildAndSend (uint8_t group, uint8_t cmd);
    void endWait();
    void schedulerStep();

    // The unpacker's acknowledgements (Unpacker.cpp), and the end of a frame's pairing window
    // (Scheduler.cpp).
    void recordAcknowledgement (uint8_t code, ProtocolHost::Clock::time_point arrived);
    void measureAnswerSpan (ProtocolHost::Clock::time_point arrived);
    void strayAcknowledgement();
    void settleAcknowledgedFrame (uint8_t group, uint8_t cmd);
    void closeAcknowledgedFrame (uint8_t group, uint8_t cmd);

    // Command steps of group 5 (Transfer.cpp), run while the scheduler builds their frame, and how
    // the wait for a frame ended, told by the scheduler for the message in flight.
    void desktop_transfer_start_step();
    void desktop_transfer_total_step();
    void desktop_transfer_chunk_step();
    void desktop_transfer_end_step();
    void desktop_transfer_frame_acknowledged (uint8_t group, uint8_t cmd);
    void chunkAcknowledged();
    void desktop_transfer_frame_unacknowledged (uint8_t group, uint8_t cmd);
    void desktop_transfer_link_lost();
    void desktop_transfer_stray_ack(); // an acknowledgement came with no frame awaiting one
    void abortTransfer();
    bool queueFollowUp (const desktop_message& m);
    void cannotSendChunk();
    void appendImageBytes (uint32_t from, uint32_t n);
    uint32_t transferTotal() const;

    // Inbound side (Inbound.cpp).
    void desktop_export_request_step();
    void desktop_send_ack();
    void desktop_inbound_close_export();
    void handleDeviceInfo (const uint8_t* payload, uint32_t size);
    void handleExport (uint8_t cmd, const uint8_t* payload, uint32_t size);
    void handleExportData (const uint8_t* payload, uint32_t size);
    void handleExportTotal (const uint8_t* payload, uint32_t size);

    // The report writer (ReportWriter.cpp): what the pedal sent until `until`, read through the
    // host into the ring; and a report write that failed.
    void takeInputUntil (ProtocolHost::Clock::time_point until);
    void declareLinkLost();

    ProtocolHost& host;
    desktop_firmware_t desktop_firmware{};
    desktop_record_t record{};
    // Guards msg_queue, msg_write, msg_read, tx_group, tx_cmd and the writes of msg_count. Held
    // only for a few loads and stores, never while a frame is built or sent (building a frame
    // queues its follow-up).
    mutable std::mutex queueMutex;
};
