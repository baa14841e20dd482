#include "Unpacker.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// The unpacker's states. Each returns as soon as the bytes it needs are not all in the ring yet, and
// leaves unpack_state unchanged then, which ends the run until the next pump.
namespace
{
constexpr uint32_t headerSize = 4;    // sync bytes and length
constexpr uint32_t frameOverhead = 6; // header and checksum around the body of L bytes

uint8_t ringTake (user_comm_desktop_t* ctx, const uint8_t* ring)
{
    const uint8_t b = ring[ctx->rx_read];
    ctx->rx_read = (ctx->rx_read + 1) % desktop_rx_ring_size;
    --ctx->rx_count;
    return b;
}

uint16_t heldLength (const user_comm_desktop_t* ctx)
{
    return static_cast<uint16_t> (ctx->frame_ptr[2] | (ctx->frame_ptr[3] << 8));
}

bool isAcknowledgementCode (uint8_t code)
{
    return code == desktop_ack_a1 || code == desktop_ack_a2 || code == desktop_ack_a3;
}
} // namespace

const desktop_unpack_fn Unpacker::CaseFundList[desktop_unpack_state_count] = {
    &Unpacker::DUP_UnpackCASE0, &Unpacker::DUP_UnpackCASE1, &Unpacker::DUP_UnpackCASE2,
    &Unpacker::DUP_UnpackCASE3, &Unpacker::DUP_UnpackCASE4, &Unpacker::DUP_UnpackCASE5,
    &Unpacker::DUP_UnpackCASE6
};

Unpacker::Unpacker (user_comm_desktop_t& record, FirmwareTransfer& firmwareTransfer,
                    ProtocolHost& protocolHost)
    : c (record)
    , transfer (firmwareTransfer)
    , host (protocolHost)
{
}

void Unpacker::recordAcknowledgement (uint8_t code, ProtocolHost::Clock::time_point arrived)
{
    // 5A followed by anything else is no acknowledgement. The three codes count alike: the
    // pedal's acknowledgement says that a frame arrived, and none of them says anything more.
    if (!isAcknowledgementCode (code))
        return;

    auto* ctx = &c;
    // A lost link stays until the scheduler has emptied the queue: were a late acknowledgement to
    // replace it, the rest of a transfer would go out to whichever pedal is linked next.
    const TxState state = ctx->tx_state.load (std::memory_order_relaxed);
    if (state == TxState::linkLost)
        return;

    // Only the frame in flight, written before the acknowledgement came, can be acknowledged, and
    // only within its window. Anything else - one after the wait ran out, one between frames, one
    // that already waited when the frame was written - belongs to no frame we can name.
    const bool inWindow = state == TxState::waiting || state == TxState::acknowledged;
    if (!inWindow || arrived < ctx->frame_written_at)
    {
        strayAcknowledgement();
        return;
    }
    // A second one before the frame is settled is judged when it is (the scheduler).
    if (++ctx->frame_acks > 1)
        return;
    measureAnswerSpan (arrived);
    ctx->tx_state.store (TxState::acknowledged, std::memory_order_relaxed);
}

void Unpacker::measureAnswerSpan (ProtocolHost::Clock::time_point arrived)
{
    const bool pacedAfterPrevious = c.previous_written_at != ProtocolHost::Clock::time_point{};
    const auto earliestWrite = pacedAfterPrevious ? c.previous_written_at : c.frame_written_at;
    c.answer_spans[c.span_next] =
        std::chrono::duration_cast<std::chrono::nanoseconds> (arrived - earliestWrite);
    c.span_next = (c.span_next + 1) % desktop_spans_kept;
    c.longest_span = *std::max_element (std::begin (c.answer_spans), std::end (c.answer_spans));
    c.quiet_window_ends = c.frame_written_at + c.longest_span + c.longest_span / desktop_ack_jitter_divisor +
                          desktop_ack_margin;
}

void Unpacker::strayAcknowledgement()
{
    ++c.stray_acks;
    c.answered_cleanly = false;
    transfer.desktop_transfer_stray_ack();
}

void Unpacker::DUP_UnpackCASE0 (user_comm_desktop_t* ctx, uint8_t* ring)
{
    if (ctx->rx_count == 0)
        return;

    const uint8_t b = ringTake (ctx, ring);
    ctx->frame_ptr[0] = b;

    if (b == desktop_sync1)
    {
        ctx->frame_count = 1;
        ctx->unpack_state = UnpackState::secondSync;
        return;
    }

    // An acknowledgement is recognised only with both its bytes present: a lone 0x5A is consumed
    // here, and its code byte, arriving later, is skipped like padding.
    if (b == desktop_ack_lead && ctx->rx_count > 0)
    {
        const auto arrived = ctx->rx_arrival[ctx->rx_read];
        recordAcknowledgement (ringTake (ctx, ring), arrived);
    }
}

void Unpacker::DUP_UnpackCASE1 (user_comm_desktop_t* ctx, uint8_t* ring)
{
    // After a resync the second byte may already be held.
    if (ctx->frame_count < 2)
    {
        if (ctx->rx_count == 0)
            return;
        ctx->frame_ptr[1] = ringTake (ctx, ring);
        ctx->frame_count = 2;
    }
    ctx->unpack_state = ctx->frame_ptr[1] == desktop_sync2 ? UnpackState::length : UnpackState::resync;
}

void Unpacker::DUP_UnpackCASE2 (user_comm_desktop_t* ctx, uint8_t* ring)
{
    const uint32_t need = ctx->frame_count < headerSize ? headerSize - ctx->frame_count : 0;
    if (ctx->rx_count < need)
        return;

    while (ctx->frame_count < headerSize)
        ctx->frame_ptr[ctx->frame_count++] = ringTake (ctx, ring);

    ctx->unpack_state = heldLength (ctx) > desktop_max_rx_length ? UnpackState::resync : UnpackState::body;
}

void Unpacker::DUP_UnpackCASE3 (user_comm_desktop_t* ctx, uint8_t* ring)
{
    // The length was checked in state 2, so the whole frame fits the 1024-byte buffer.
    const uint32_t frameSize = heldLength (ctx) + frameOverhead;
    const uint32_t need = frameSize - ctx->frame_count;
    if (ctx->rx_count < need)
        return;

    for (uint32_t i = 0; i < need; ++i)
        ctx->frame_ptr[ctx->frame_count++] = ringTake (ctx, ring);

    ctx->unpack_state = UnpackState::check;
}

void Unpacker::DUP_UnpackCASE4 (user_comm_desktop_t* ctx, uint8_t*)
{
    // The pedal's checksum is not compared: a frame it damaged is delivered as it came.
    ctx->unpack_state = UnpackState::deliver;
}

void Unpacker::DUP_UnpackCASE5 (user_comm_desktop_t* ctx, uint8_t*)
{
    const uint16_t length = heldLength (ctx);
    if (length >= 1 && length <= desktop_max_rx_length && ctx->rec_callback != nullptr)
        ctx->rec_callback (ctx->frame_ptr + headerSize);

    ctx->frame_count = 0;
    ctx->unpack_state = UnpackState::search;
}

void Unpacker::DUP_UnpackCASE6 (user_comm_desktop_t* ctx, uint8_t*)
{
    // Drop the false start and try again from the next 0xAA already held, if any; bytes still in
    // the ring are not looked at here.
    for (uint32_t p = 1; p < ctx->frame_count; ++p)
    {
        if (ctx->frame_ptr[p] == desktop_sync1)
        {
            std::memmove (ctx->frame_ptr, ctx->frame_ptr + p, ctx->frame_count - p);
            ctx->frame_count = static_cast<uint16_t> (ctx->frame_count - p);
            ctx->unpack_state = UnpackState::secondSync;
            return;
        }
    }
    ctx->frame_count = 0;
    ctx->unpack_state = UnpackState::search;
}

void Unpacker::run()
{
    user_comm_desktop_t* ctx = &c;
    if (ctx->frame_ptr == nullptr)
        return; // not reset yet: there is no frame buffer to assemble into

    // Everything received is taken before the scheduler may send again, padding included: an
    // acknowledgement left behind in the ring would be credited to the next frame.
    for (;;)
    {
        const UnpackState state = ctx->unpack_state;
        const uint32_t unreadBefore = ctx->rx_count;
        (this->*CaseFundList[static_cast<int> (state)]) (ctx, ctx->rx_ring);
        if (ctx->unpack_state == state && ctx->rx_count == unreadBefore)
            return;
    }
}

void Unpacker::push (const uint8_t* data, int n)
{
    push (data, n, host.now());
}

void Unpacker::push (const uint8_t* data, int n, ProtocolHost::Clock::time_point arrived)
{
    for (int i = 0; i < n; ++i)
    {
        if (c.rx_count >= desktop_rx_ring_size)
            return; // the ring never overwrites an unread byte: the rest of the input is dropped
        c.rx_ring[c.rx_write] = data[i];
        c.rx_arrival[c.rx_write] = arrived;
        c.rx_write = (c.rx_write + 1) % desktop_rx_ring_size;
        ++c.rx_count;
    }
}
