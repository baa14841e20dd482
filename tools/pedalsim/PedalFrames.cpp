/*
 * Implements the wire format the simulated pedal speaks: a table-driven CRC-16 over a frame's
 * length field and body, a builder for the pedal's own frames, and a parser that turns the
 * updater's report bytes back into units. StreamParser keeps every fed byte in one buffer; next()
 * scans it from the front, skips noise and erases what it consumed, leaving an incomplete unit at
 * the front until a later feed completes it. Each call yields at most one unit, so callers loop on
 * next() after every feed until it returns false.
 */
#include "PedalFrames.h"

#include <array>

namespace pedalsim
{
namespace
{
// The generator without its top bit, applied most significant bit first both in the table and in
// crc16Gsm.
constexpr uint16_t kPolynomial = 0x1021;

// Each entry is byte i pushed through eight shift-and-divide rounds; constexpr, so the table is
// built at compile time.
constexpr std::array<uint16_t, 256> makeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
    {
        // The byte sits in the top half of a 16-bit register, so bit 15 decides whether the
        // polynomial is folded in.
        unsigned reg = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000u) != 0 ? (reg << 1) ^ kPolynomial : reg << 1;
        // The mask drops the bits shifted past bit 15 of the wider unsigned register.
        table[i] = static_cast<uint16_t> (reg & 0xFFFFu);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();

// Little-endian length from the two bytes after the sync pair; the caller must hold at least at +
// 4 bytes. Example: 05 00 gives 5.
size_t bodyLength (const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<size_t> (bytes[at + 2]) | static_cast<size_t> (bytes[at + 3]) << 8;
}
} // namespace

uint16_t crc16Gsm (const uint8_t* data, size_t size)
{
    // Each step indexes the table with the register's top byte XOR the data byte and shifts the
    // low byte up; empty input returns the inverted zero, 0xFFFF.
    unsigned reg = 0;
    for (size_t i = 0; i < size; ++i)
        reg = ((reg << 8) & 0xFFFFu) ^ kCrcTable[((reg >> 8) ^ data[i]) & 0xFFu];
    return static_cast<uint16_t> (~reg & 0xFFFFu);
}

bool isTransferMessage (int group, int command)
{
    if (group == kGroupDevice)
        return command == kCommandPostTransfer;
    return group == kGroupTransfer && (command == kCommandStart || command == kCommandChunk ||
                                       command == kCommandEnd || command == kCommandTotal);
}

std::vector<uint8_t> buildFrame (uint8_t group, uint8_t command, const uint8_t* payload, size_t payloadSize)
{
    // The body is group, command and payload. Example: a 3-byte payload gives body 5 and an
    // 11-byte frame (5 + kFrameOverhead).
    const size_t body = 2 + payloadSize;
    std::vector<uint8_t> frame;
    frame.reserve (body + kFrameOverhead);
    frame.push_back (kSync1);
    frame.push_back (kSync2);
    frame.push_back (static_cast<uint8_t> (body & 0xFFu));
    frame.push_back (static_cast<uint8_t> ((body >> 8) & 0xFFu));
    frame.push_back (group);
    frame.push_back (command);
    frame.insert (frame.end(), payload, payload + payloadSize);
    // The checksum covers the length field and the body, not the sync bytes.
    const uint16_t crc = crc16Gsm (frame.data() + 2, body + 2);
    // Checksum low byte first, the order next() reads it back.
    frame.push_back (static_cast<uint8_t> (crc & 0xFFu));
    frame.push_back (static_cast<uint8_t> (crc >> 8));
    return frame;
}

void StreamParser::feed (const uint8_t* data, size_t size)
{
    pending.insert (pending.end(), data, data + size);
}

bool StreamParser::next (StreamEvent& event)
{
    // Offset of the first unconsumed byte; everything before it is erased when the scan stops.
    size_t at = 0;
    const size_t held = pending.size();
    bool found = false;

    while (at < held && !found)
    {
        const uint8_t b = pending[at];
        if (b == kAckLead)
        {
            if (held - at < 2)
                break; // its code byte is still to come
            const uint8_t code = pending[at + 1];
            // A 0x5A without a valid code is noise: only the lead is skipped, so the byte after it
            // is examined again and may itself start a frame.
            if (code < kAckFirstCode || code > kAckLastCode)
            {
                ++at;
                continue;
            }
            event = StreamEvent{};
            event.kind = StreamEvent::hostAck;
            event.ackCode = code;
            // This early return also erases any noise skipped before the acknowledgement.
            pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (at + 2));
            return true;
        }
        if (b != kSync1)
        {
            ++at; // padding or noise
            continue;
        }
        if (held - at < 2)
            break;
        if (pending[at + 1] != kSync2)
        {
            ++at;
            continue;
        }
        if (held - at < 4)
            break;

        const size_t length = bodyLength (pending, at);
        event = StreamEvent{};
        // A zero or oversized length is reported at once, without waiting for more bytes; moving
        // on by one byte rescans from the 0x55.
        if (length < 1 || length > kMaxBodyLength)
        {
            event.kind = StreamEvent::badFrame;
            ++at;
            found = true;
            break;
        }
        // Example: length 5 needs 11 bytes held from the 0xAA on.
        if (held - at < length + kFrameOverhead)
            break; // the rest of the frame is in a later report

        const uint8_t* frame = pending.data() + at;
        const uint16_t expected = static_cast<uint16_t> (frame[length + 4] | frame[length + 5] << 8);
        if (crc16Gsm (frame + 2, length + 2) != expected)
        {
            event.kind = StreamEvent::badFrame;
            ++at; // resync from the byte after this 0xAA
            found = true;
            break;
        }

        event.kind = StreamEvent::frame;
        event.group = frame[4];
        // Length 1 is the group alone: command stays -1 and the payload empty; length 2 gives a
        // command with an empty payload.
        if (length >= 2)
        {
            event.command = frame[5];
            event.payload.assign (frame + 6, frame + 4 + length);
        }
        at += length + kFrameOverhead;
        found = true;
    }

    // Also runs on the break paths, so skipped noise is dropped and pending starts with the
    // incomplete unit.
    pending.erase (pending.begin(), pending.begin() + static_cast<std::ptrdiff_t> (at));
    return found;
}
} // namespace pedalsim
