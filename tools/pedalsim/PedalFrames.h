#pragma once

// The pedal's side of the wire format: the frame checksum, building its own frames, and taking
// the updater's output apart again. Internal to libpedalsim.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pedalsim
{
constexpr uint8_t kSync1 = 0xAA;
constexpr uint8_t kSync2 = 0x55;
constexpr uint8_t kAckLead = 0x5A;
constexpr uint8_t kAckFirstCode = 0xA1;
constexpr uint8_t kAckLastCode = 0xA3;
// Sync bytes, length field and checksum around the body.
constexpr size_t kFrameOverhead = 6;
// The longest body the pedal takes, the same bound the updater's receiver keeps (1024-byte frame).
constexpr unsigned kMaxBodyLength = 1018;

// Groups and commands of the frames the pedal knows.
constexpr int kGroupDevice = 4;
constexpr int kGroupTransfer = 5;
constexpr int kCommandDeviceInfo = 1;   // group 4
constexpr int kCommandPostTransfer = 2; // group 4
constexpr int kCommandStart = 5;        // group 5, and the rest of the transfer
constexpr int kCommandChunk = 6;
constexpr int kCommandEnd = 7;
constexpr int kCommandTotal = 8;
constexpr int kCommandExportData = 2; // group 5, from the pedal: a piece of a file it sends

// CRC-16/GSM over the given bytes: polynomial 0x1021, register starting at 0, no reflection,
// the result inverted.
uint16_t crc16Gsm (const uint8_t* data, size_t size);

// A complete frame: AA 55, the length, group, command, payload and checksum.
std::vector<uint8_t> buildFrame (uint8_t group, uint8_t command, const uint8_t* payload, size_t payloadSize);

// One unit found in the updater's output stream.
struct StreamEvent
{
    enum Kind
    {
        frame,   // a frame whose length and checksum are right
        hostAck, // 5A A1..A3: the updater acknowledges one of the pedal's frames
        badFrame // AA 55 with an impossible length or a wrong checksum
    };

    Kind kind = frame;
    int group = 0;
    int command = -1; // -1 for a body of the group byte alone
    std::vector<uint8_t> payload;
    uint8_t ackCode = 0; // hostAck: A1, A2 or A3

    bool is (int g, int c) const { return kind == frame && group == g && command == c; }
};

// Whether the frame counts among the transfer frames, numbered from the start message.
bool isTransferMessage (int group, int command);

// Reassembles units from the data bytes of output reports. A frame normally starts at a report's
// first data byte and is followed by zero padding, but the parser takes the bytes as one stream:
// a frame may span reports, and after a broken frame it looks again from the byte after its 0xAA,
// so a good frame held inside the broken one's bytes is still found.
class StreamParser
{
public:
    void feed (const uint8_t* data, size_t size);
    // Takes the next complete unit out of the stream; false when more bytes are needed.
    bool next (StreamEvent& event);
    void clear() { pending.clear(); }
    size_t pendingBytes() const { return pending.size(); }

private:
    std::vector<uint8_t> pending;
};
} // namespace pedalsim
