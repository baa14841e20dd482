#pragma once

// The receive side: the ring the pedal's input reports go into, each byte with its arrival time,
// and the unpacker, seven states that take frames and acknowledgements out of it. A frame goes to
// the receive callback; an acknowledgement is recorded against the frame in flight, and one that
// belongs to none ends a running transfer.

#include "ProtocolRecord.h"
#include "Transfer.h"

class Unpacker;
typedef void (Unpacker::*desktop_unpack_fn) (user_comm_desktop_t* ctx, uint8_t* ring);

class Unpacker
{
public:
    Unpacker (user_comm_desktop_t& record, FirmwareTransfer& transfer, ProtocolHost& host);

    // States follow each other until one waits for bytes or state search has taken a byte that
    // begins nothing. Link thread only.
    void run();

    // Appends input bytes to the ring, as arrived at `arrived` (the host's clock now, when not
    // given); a byte that finds the ring full is dropped. Link thread.
    void push (const uint8_t* data, int n);
    void push (const uint8_t* data, int n, ProtocolHost::Clock::time_point arrived);

    // An acknowledgement that no frame can take: counted, the pedal's answers are no longer
    // clean, and a running transfer ends. Link thread.
    void strayAcknowledgement();

    // The unpacker's states, indexed by unpack_state.
    static const desktop_unpack_fn CaseFundList[desktop_unpack_state_count];
    void DUP_UnpackCASE0 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE1 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE2 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE3 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE4 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE5 (user_comm_desktop_t* ctx, uint8_t* ring);
    void DUP_UnpackCASE6 (user_comm_desktop_t* ctx, uint8_t* ring);

private:
    void recordAcknowledgement (uint8_t code, ProtocolHost::Clock::time_point arrived);
    void measureAnswerSpan (ProtocolHost::Clock::time_point arrived);

    user_comm_desktop_t& c;
    FirmwareTransfer& transfer;
    ProtocolHost& host;
};
