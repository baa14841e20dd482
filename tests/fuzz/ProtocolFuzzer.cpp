// libFuzzer target: arbitrary input from the pedal through the receive ring, the unpacker, the
// receive handler and the scheduler, as the link thread runs them. Built with ASan and UBSan.
//
// Input layout:
//   byte 0        options: bit 0 queues a start-transfer message first (the pedal's bytes then
//                 drive the transfer), bit 1 makes every fifth report write fail, bits 2-3 give the
//                 link state at the start (0 to 3)
//   then reads    a length byte n (taken modulo 66: an input report holds at most 65 bytes) and
//                 the n bytes of the report; each read is followed by two pumps
// Whatever is left in the ring afterwards is pumped through. An export file (the null device) is
// open from the start, as after an export request.
//
// Beyond crashes, each input is checked against what the update must never do, whatever the pedal
// sends: Finished only once the end frame was written and the pedal's input held an
// acknowledgement after it, with every earlier frame of the transfer acknowledged in turn; no
// transfer frame written before the frame before it could have been acknowledged; nothing of a
// transfer written after it ended; the progress within 0 to 1; the unread bytes within the ring.
//
// Which frame awaits an acknowledgement is the fuzzer's own model, not the protocol's transmit
// state: the frame awaiting one is the last frame written (seen in writeReport), and the
// acknowledgements that may belong to it are the 5A Ax pairs in the input kept by the ring after
// that write and before the next. That count is an upper bound (a pair inside a frame's body is
// data, not an acknowledgement), so the model only ever asks for at least one.

#include "DesktopProtocol.h"
#include "TestLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr size_t maxReport = 65;
constexpr uint32_t imageSize = 300; // a handful of chunks, the last one short
constexpr int failEvery = 5;
constexpr int drainPumps = 4 * static_cast<int> (desktop_rx_ring_size);

constexpr std::chrono::milliseconds pumpTime{ 1 };

// The shared test port, whose clock only the pauses and the pumps move (1 ms each), so that every
// run of an input is the same.
TestLinkState link;
TestPort host (link);
std::unique_ptr<DesktopProtocol> protocol;
int deviceObject = 0;
std::vector<uint8_t> image;
bool failSomeWrites = false;
int writes = 0;
volatile unsigned reportSum = 0; // keeps the reads of each report from being optimised away

// What the transfer has done so far, as seen from outside: the frames written and whether the
// input held an acknowledgement for each after its write and before the next frame's.
struct TransferModel
{
    bool started = false;
    bool ended = false; // failed, finished or cut off: nothing more of it may be written
    bool allAcked = true;
    bool endWritten = false;
    bool endAcked = false; // known once the frame after the end frame is written
};
TransferModel model;

// The fuzzer's own view of the frame awaiting an acknowledgement.
struct AckModel
{
    bool frameAwaiting = false; // a frame has been written (the last one awaits)
    bool transferFrame = false; // that frame belongs to the transfer
    uint8_t cmd = 0;            // its command
    int possibleAcks = 0;       // 5A Ax pairs kept since its write
    bool lastByteWas5A = false; // the last byte kept was 0x5A (a pair may span two reads)
};
AckModel acks;

bool isAckCode (uint8_t b)
{
    return b == desktop_ack_a1 || b == desktop_ack_a2 || b == desktop_ack_a3;
}

[[noreturn]] void violated (const char* what)
{
    std::fprintf (stderr, "invariant violated: %s\n", what);
    std::abort();
}

bool isTransferFrame (const unsigned char* report, size_t length)
{
    return length >= 7 && report[1] == desktop_sync1 && report[2] == desktop_sync2 &&
           report[5] == desktop_group_file && report[6] >= desktop_cmd_transfer_start &&
           report[6] <= desktop_cmd_transfer_total;
}

bool isFrame (const unsigned char* report, size_t length)
{
    return length >= 7 && report[1] == desktop_sync1 && report[2] == desktop_sync2;
}

// A frame was written: the one written before it stops awaiting.
void noteFrameWritten (const unsigned char* report, size_t length)
{
    const bool transfer = isTransferFrame (report, length);
    const uint8_t cmd = report[6];
    if (acks.frameAwaiting && acks.transferFrame && acks.cmd == desktop_cmd_transfer_end)
        model.endAcked = acks.possibleAcks > 0;
    if (transfer)
    {
        if (model.ended)
            violated ("a transfer frame was written after the transfer ended");
        if (cmd == desktop_cmd_transfer_start)
            model = TransferModel{ true };
        else if (acks.frameAwaiting && acks.possibleAcks == 0)
            violated ("a transfer frame was written before the one before it could be acknowledged");
        if (acks.frameAwaiting && acks.transferFrame && cmd != desktop_cmd_transfer_start)
            model.allAcked = model.allAcked && acks.possibleAcks > 0;
        model.endWritten = model.endWritten || cmd == desktop_cmd_transfer_end;
    }
    acks = AckModel{ true, transfer, cmd, 0, false };
}

// The bytes of one read that the ring keeps (it drops what does not fit), scanned for pairs.
void noteInput (const uint8_t* bytes, size_t n, uint32_t unreadBefore)
{
    const size_t room = desktop_rx_ring_size > unreadBefore ? desktop_rx_ring_size - unreadBefore : 0;
    for (size_t i = 0; i < std::min (n, room); ++i)
    {
        if (acks.lastByteWas5A && isAckCode (bytes[i]))
            ++acks.possibleAcks;
        acks.lastByteWas5A = bytes[i] == desktop_ack_lead;
    }
}

void checkAfterPump()
{
    if (protocol->user_desktop_rx_unread() > desktop_rx_ring_size)
        violated ("more unread bytes than the ring holds");
    const double progress = link.updateProgress.load();
    if (!(progress >= 0.0 && progress <= 1.0))
        violated ("progress outside 0 to 1");
    if (link.updateStage.load() == UpdateStage::finished)
    {
        const bool endAwaitingAndAcked = acks.frameAwaiting && acks.transferFrame &&
                                         acks.cmd == desktop_cmd_transfer_end && acks.possibleAcks > 0;
        if (!model.endWritten || !(model.endAcked || endAwaitingAndAcked) || !model.allAcked)
            violated ("Finished without every transfer frame acknowledged in turn");
    }
    if (model.started && !protocol->state().desktop_send_file.running)
        model.ended = true;
}

void pumpOnce()
{
    protocol->user_desktop_pro();
    host.advance (pumpTime);
    checkAfterPump();
}

void pushInput (const uint8_t* bytes, size_t n)
{
    noteInput (bytes, n, protocol->user_desktop_rx_unread());
    protocol->user_desktop_rx_push (bytes, static_cast<int> (n));
}

// A device-information request, acknowledged once by the pedal, and its window waited out.
void answerOneRequest()
{
    protocol->Put_Message (2, desktop_group_device, desktop_cmd_device_info);
    pumpOnce();
    const uint8_t ack[2] = { desktop_ack_lead, desktop_ack_a1 };
    pushInput (ack, sizeof (ack));
    for (int i = 0; i < 10 && protocol->user_desktop_awaiting_ack(); ++i)
        pumpOnce();
}
// The fuzzer's pedal: reads every byte of the report (so ASan checks it) and fails on demand.
int writeReport (const uint8_t* data, size_t length)
{
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += data[i];
    reportSum = sum;
    ++writes;
    if (isFrame (data, length))
        noteFrameWritten (data, length);
    if (failSomeWrites && writes % failEvery == 0)
        return -1;
    return static_cast<int> (length);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    image.resize (imageSize);
    for (uint32_t i = 0; i < imageSize; ++i)
        image[i] = static_cast<uint8_t> (i * 13);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    host.onWrite = writeReport;
    protocol = std::make_unique<DesktopProtocol> (host);
    protocol->setFirmware (image.data(), imageSize);
    link.deviceHandle = reinterpret_cast<hid_device*> (&deviceObject);
    link.closeRequested = false;
    link.firmwareModelText = "MOD-01";
    model = {};
    acks = {};
    writes = 0;
    // An open export file makes the export handler copy the data the pedal's frames claim to carry
    // (the test port keeps a copy, which ASan checks). What one input printed or stored goes with it.
    host.printed.clear();
    host.exportCalls.clear();
    protocol->stateForTest().desktop_rec_file.exportFileOpen = true;

    size_t at = 0;
    const uint8_t options = size > 0 ? data[at++] : 0;
    failSomeWrites = (options & 2) != 0;
    const auto initial = static_cast<DeviceState> ((options >> 2) & 3);
    link.overwriteForTest (initial,
                           initial == DeviceState::updating ? UpdateStage::started : UpdateStage::idle, 0.0);
    if ((options & 1) != 0)
    {
        // A transfer starts only after a request answered cleanly: the pedal answers one first.
        answerOneRequest();
        protocol->Put_Message (2, 5, 5);
    }

    while (at < size)
    {
        const size_t wanted = data[at++] % (maxReport + 1);
        const size_t n = std::min (wanted, size - at);
        // A buffer of exactly the report's size, so that reading past it is caught.
        std::unique_ptr<uint8_t[]> report (new uint8_t[n == 0 ? 1 : n]);
        std::copy (data + at, data + at + n, report.get());
        at += n;
        pushInput (report.get(), n);
        pumpOnce();
        pumpOnce();
    }

    for (int i = 0; i < drainPumps && protocol->user_desktop_rx_unread() > 0; ++i)
        pumpOnce();

    protocol.reset();
    return 0;
}
