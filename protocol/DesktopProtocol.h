#pragma once

// The update protocol between the updater and the pedal, as plain functions over one global
// context: CRC-16/GSM frames, the receive unpacker, the outbound message queue with its transmit
// scheduler, the firmware transfer, the handling of the pedal's frames and the report writer.
//
// Threads: everything runs on the link thread (inside user_desktop_pro), except Put_Message and the
// two transmit queries, which any thread may call. The protocol reaches the link state through
// g_minimalUSBInstance and writes to the pedal only through hid_write, whose implementation each
// program links: the real hidapi, the simulated pedal or a test double.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// ---- Sizes and codes ------------------------------------------------------------------------

constexpr uint32_t desktop_frame_buf_size = 1024; // the largest frame the pedal may send
constexpr uint32_t desktop_rx_ring_size = 1024;   // unread input bytes held between pumps
constexpr uint32_t desktop_tx_frame_size = 600;   // the largest frame we could build
constexpr uint32_t desktop_msg_queue_size = 100;
constexpr uint16_t desktop_max_rx_length = 1018;   // L + 6 bytes must fit frame_buf
constexpr uint32_t desktop_ack_wait_limit = 10000; // pumps without acknowledgement before giving up
constexpr uint32_t desktop_chunk_size = 49;        // a chunk frame is then 63 bytes: one report
constexpr int desktop_report_size = 65;            // report number 1, then 64 data bytes
constexpr int desktop_report_data_size = 64;

// Frame bytes: AA 55, length L (LE), group, command, payload, CRC (LE). An acknowledgement is 5A Ax.
constexpr uint8_t desktop_sync1 = 0xAA;
constexpr uint8_t desktop_sync2 = 0x55;
constexpr uint8_t desktop_ack_lead = 0x5A;
constexpr uint8_t desktop_ack_a1 = 0xA1;
constexpr uint8_t desktop_ack_a2 = 0xA2;
constexpr uint8_t desktop_ack_a3 = 0xA3;

// Transmit states (tx_state). 2 is unused.
constexpr uint32_t desktop_tx_idle = 0;    // the next waiting message may be sent
constexpr uint32_t desktop_tx_waiting = 1; // a frame went out (or was due to); its acknowledgement is awaited
constexpr uint32_t desktop_tx_acked_a1 = 3; // the pedal acknowledged with A1, A2 or A3 (3, 4, 5)
constexpr uint32_t desktop_tx_acked_a2 = 4;
constexpr uint32_t desktop_tx_acked_a3 = 5;
constexpr uint32_t desktop_tx_timed_out = 6; // the wait for the acknowledgement ran out
constexpr uint32_t desktop_tx_link_lost = 7; // a report write failed; the queue is emptied next step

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

// ---- The context ----------------------------------------------------------------------------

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

typedef void (*desktop_rec_fn) (const uint8_t* p);
typedef void (*desktop_send_fn) (const uint8_t* data, int n);

struct user_comm_desktop_t;
typedef void (*desktop_unpack_fn) (user_comm_desktop_t* ctx, uint8_t* ring);

struct user_comm_desktop_t
{
    // Receive side: link thread only.
    uint8_t unpack_state; // 0 to 6, index into CaseFundList
    uint16_t frame_count; // bytes held in the frame buffer
    uint8_t* frame_ptr;   // the frame buffer in use (frame_buf after the reset)
    uint8_t frame_buf[desktop_frame_buf_size];
    uint8_t rx_ring[desktop_rx_ring_size];
    uint32_t rx_count; // unread bytes in the ring
    uint32_t rx_write; // advanced by user_desktop_rx_push
    uint32_t rx_read;  // advanced by the unpacker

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
    desktop_atomic<uint32_t> tx_state;
    uint32_t ack_wait; // pumps spent awaiting the acknowledgement of the last frame

    // The message whose frame is in flight (tx_state 1), so that the end of its wait can be judged:
    // the transfer needs to know which of its frames the pedal acknowledged. 0, 0 when none.
    // Written by the scheduler under the queue's lock, so that any thread may ask, under the same
    // lock, whether a message is still outstanding.
    uint8_t tx_group;
    uint8_t tx_cmd;

    // Pumps left in the quiet wait after a frame timed out: nothing is sent until it is over, so
    // a late acknowledgement arrives with nothing in flight instead of being taken for the next
    // frame's. Written on the link thread, read on any.
    desktop_atomic<uint32_t> quiet_wait;
    // Acknowledgements that came with no frame awaiting one; each ends a running transfer, since
    // the pedal's acknowledgements carry no sequence number to match them by. Link thread only.
    uint32_t stray_acks;
};

extern user_comm_desktop_t user_comm_desktop;

// The unpacker's seven states, indexed by unpack_state.
extern const desktop_unpack_fn CaseFundList[7];
void DUP_UnpackCASE0 (user_comm_desktop_t* ctx, uint8_t* ring);
void DUP_UnpackCASE1 (user_comm_desktop_t* ctx, uint8_t* ring);
void DUP_UnpackCASE2 (user_comm_desktop_t* ctx, uint8_t* ring);
void DUP_UnpackCASE3 (user_comm_desktop_t* ctx, uint8_t* ring);
void DUP_UnpackCASE4 (user_comm_desktop_t* ctx, uint8_t* ring);
void DUP_UnpackCASE5 (user_comm_desktop_t* ctx, uint8_t* ring);
void DUP_UnpackCASE6 (user_comm_desktop_t* ctx, uint8_t* ring);

// Send callbacks: slot 0 empty, slot 1 user_desktop_send2mcu.
extern desktop_send_fn SendCallBackList[2];

// ---- Firmware transfer ----------------------------------------------------------------------

// The image the transfer sends. The link component sets it from the embedded image before the link
// thread starts; its size is the transfer's total length and its progress divisor.
struct desktop_firmware_t
{
    const uint8_t* data;
    uint32_t size;
};
extern desktop_firmware_t desktop_firmware;

struct desktop_send_file_t
{
    const uint8_t* data; // the image being sent, null until the first start
    uint32_t pos;        // image offset of the next chunk
    uint8_t active;      // set by the first start, never cleared
    // Appended: the running transfer's own bookkeeping.
    uint32_t size;        // image length taken at the start
    uint8_t running;      // started, and not yet finished, failed or cut off by a lost link
    desktop_message next; // the chain's follow-up waiting in the queue (group 0 when none)
};
extern desktop_send_file_t desktop_send_file;

// ---- Inbound frames -------------------------------------------------------------------------

constexpr uint32_t desktop_identity_field_size = 7;
extern uint8_t product_app_version[desktop_identity_field_size];
extern uint8_t product_boot_version[desktop_identity_field_size];
extern uint8_t product_board_version[desktop_identity_field_size];
extern uint8_t product_model[desktop_identity_field_size];

struct desktop_rec_file_t
{
    FILE* fp;       // the export output file, null when none is open
    uint32_t total; // the length the pedal announced for its export
};
extern desktop_rec_file_t desktop_rec_file;

// Where an export request writes the pedal's file: "pedal-updater/export.bin" under the user's data
// directory ($XDG_DATA_HOME, else ~/.local/share). Empty when no home directory is known.
std::string desktop_export_path();

// ---- Report writer --------------------------------------------------------------------------

// The pedal takes at most one report every 7.85 ms.
constexpr std::chrono::nanoseconds desktop_report_gap{ 7850000 };

// The pause after every report write. Defaults to desktop_sleep_after_report; tests replace it.
extern void (*desktop_report_pause) (std::chrono::nanoseconds gap);
// Sleeps on the steady clock until `gap` after the call (no busy loop).
void desktop_sleep_after_report (std::chrono::nanoseconds gap);

// ---- Operations -----------------------------------------------------------------------------

// CRC-16/GSM (poly 0x1021, init 0, not reflected, xorout 0xFFFF) through ccitt_table.
extern const uint16_t ccitt_table[256];
uint16_t desktop_crc16 (const uint8_t* data, uint32_t n);

// Points the unpacker at its frame buffer, restarts it in state 0, and registers
// user_desktop_rec_callback and slot 1 of SendCallBackList. Leaves the ring, the queue and the
// transmit state alone. The link component's constructor calls it.
void user_desktop_reset();

// Puts every global of the protocol back as it is at program start (the context, the transfer, the
// export file, the identity arrays, the firmware image, the callback slots and the pause), closing
// an open export file. For tests; follow it with user_desktop_reset as the link component does.
void user_desktop_reset_to_program_start();

// The link thread has closed the device: what was queued, in flight or received belonged to it, so
// the queue, the wait and the receive side start afresh for the next one. Link thread only.
void user_desktop_link_closed();

// True while a message with this group and command waits in the queue or is the frame in flight.
// Any thread.
bool desktop_message_outstanding (uint8_t group, uint8_t cmd);

// Removes the first waiting entry equal to m; false when none is waiting. Any thread.
bool desktop_queue_remove (const desktop_message& m);

// Queues a message (the low byte of each argument is kept). Returns false, and queues nothing,
// when 100 messages wait. Any thread. Wakes the link thread after queueing.
bool Put_Message (int tag, int group, int cmd);

// One pump: the unpacker runs over the ring, then the scheduler takes one step. Link thread only.
void user_desktop_pro();

// The unpacker run, the first half of a pump: states follow each other until one waits for bytes
// or state 0 has taken a byte that begins nothing. Link thread only.
void desktop_unpack_run();

// Appends the bytes of an input report to the receive ring; a byte that finds 1024 unread bytes is
// dropped. Link thread only.
void user_desktop_rx_push (const uint8_t* data, int n);

// Handles a frame delivered by the unpacker: p points at its group byte, the frame's header (and
// so its length field) lies in the four bytes before it. Link thread only.
void user_desktop_rec_callback (const uint8_t* p);

// Cuts n bytes into 65-byte reports and writes them to the open pedal, pausing after each write;
// a failed write declares the link lost. Link thread only.
void user_desktop_send2mcu (const uint8_t* data, int n);

// ---- What the link thread needs to decide whether to rest -----------------------------------

// True while the next scheduler step has work that needs nothing from the pedal: a message waits,
// no frame awaits its acknowledgement and no quiet wait runs, or the scheduler still has to settle
// an acknowledgement, a timeout or a lost link (after which it may send at the step after).
// Any thread.
bool user_desktop_message_ready();

// True while a frame awaits its acknowledgement (tx_state 1), or the quiet wait after a timeout
// runs: the scheduler counts pumps towards either, so the pump must keep running. Any thread.
bool user_desktop_awaiting_ack();

// The number of unread bytes in the receive ring. Link thread only.
uint32_t user_desktop_rx_unread();
