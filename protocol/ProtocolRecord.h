#pragma once

// The protocol's sizes and codes and the one state record it changes while it runs, with the
// frame's checksum and the appends that build a frame: what the whole protocol shares
// (the queue, the transfer, the unpacker, the pedal's frames, the scheduler and the writer).

#include "ProtocolHost.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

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

// The receive and send callbacks: the protocol's own handlers after the reset; tests put others.
using desktop_rec_fn = std::function<void (const uint8_t* p)>;
using desktop_send_fn = std::function<void (const uint8_t* data, int n)>;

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

// Frame building (Frame.cpp): the scheduler writes a frame's header into tx_frame, a command step
// its payload. Appends that would leave no room for the checksum are dropped.
void desktop_tx_append (user_comm_desktop_t& c, uint8_t b);
void desktop_tx_append_u16 (user_comm_desktop_t& c, uint16_t v);
void desktop_tx_append_u32 (user_comm_desktop_t& c, uint32_t v);
