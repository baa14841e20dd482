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
// sends: Finished only once the end frame was written and acknowledged while in flight, with every
// earlier frame of the transfer acknowledged in turn; nothing of a transfer written after it ended;
// the progress within 0 to 1; the unread bytes within the ring.

#include "DesktopProtocol.h"
#include "LinkState.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <hidapi/hidapi.h>
#include <memory>
#include <vector>

namespace
{
constexpr size_t maxReport = 65;
constexpr uint32_t imageSize = 300; // a handful of chunks, the last one short
constexpr int failEvery = 5;
constexpr int drainPumps = 4 * static_cast<int> (desktop_rx_ring_size);

struct FuzzLink : LinkState
{
    void requestViewUpdate() override {}
    void wakeLinkThread() override {}
};

FuzzLink link;
int deviceObject = 0;
std::vector<uint8_t> image;
bool failSomeWrites = false;
int writes = 0;
volatile unsigned reportSum = 0; // keeps the reads of each report from being optimised away

void noPause (std::chrono::nanoseconds) {}

// What the transfer has done so far, as seen from outside: the frames written and whether each was
// acknowledged while it was the frame in flight.
struct TransferModel
{
    bool started = false;
    bool ended = false; // failed, finished or cut off: nothing more of it may be written
    bool allAcked = true;
    bool lastAcked = true;
    bool endWritten = false;
    bool endAcked = false;
};
TransferModel model;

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

void noteTransferFrameWritten (uint8_t cmd)
{
    if (model.ended)
        violated ("a transfer frame was written after the transfer ended");
    if (cmd == desktop_cmd_transfer_start)
        model = TransferModel{ true };
    else if (!model.lastAcked)
        violated ("a transfer frame was written before the one before it was acknowledged");
    model.allAcked = model.allAcked && model.lastAcked;
    model.lastAcked = false;
    model.endWritten = model.endWritten || cmd == desktop_cmd_transfer_end;
}

// Between the unpacker and the scheduler: an acknowledgement the unpacker accepted belongs to the
// frame in flight.
void noteAcknowledgements()
{
    const uint32_t state = user_comm_desktop.tx_state.load();
    if (state < desktop_tx_acked_a1 || state > desktop_tx_acked_a3)
        return;
    if (user_comm_desktop.tx_group != desktop_group_file)
        return;
    model.lastAcked = true;
    model.endAcked = model.endAcked || user_comm_desktop.tx_cmd == desktop_cmd_transfer_end;
}

void checkAfterPump()
{
    if (user_desktop_rx_unread() > desktop_rx_ring_size)
        violated ("more unread bytes than the ring holds");
    const double progress = link.updateProgress.load();
    if (!(progress >= 0.0 && progress <= 1.0))
        violated ("progress outside 0 to 1");
    if (link.updateStage.load() == UpdateStage::finished)
    {
        if (!model.endWritten || !model.endAcked || !model.allAcked)
            violated ("Finished without every transfer frame acknowledged in turn");
    }
    if (model.started && !desktop_send_file.running)
        model.ended = true;
}

void pumpOnce()
{
    desktop_unpack_run();
    noteAcknowledgements();
    user_desktop_pro();
    checkAfterPump();
}
} // namespace

// The fuzzer's hidapi: reads every byte of the report (so ASan checks it) and fails on demand.
int HID_API_EXPORT_CALL hid_write (hid_device*, const unsigned char* data, size_t length)
{
    unsigned sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += data[i];
    reportSum = sum;
    ++writes;
    if (isTransferFrame (data, length))
        noteTransferFrameWritten (data[6]);
    if (failSomeWrites && writes % failEvery == 0)
        return -1;
    return static_cast<int> (length);
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The export handler's diagnostic lines would flood the fuzzer's output.
    if (std::freopen ("/dev/null", "w", stdout) == nullptr)
        return 0;
    image.resize (imageSize);
    for (uint32_t i = 0; i < imageSize; ++i)
        image[i] = static_cast<uint8_t> (i * 13);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    user_desktop_reset_to_program_start();
    desktop_report_pause = noPause;
    desktop_firmware = { image.data(), imageSize };
    link.deviceHandle = reinterpret_cast<hid_device*> (&deviceObject);
    link.closeRequested = false;
    link.firmwareModelText = "MOD-01";
    model = {};
    g_minimalUSBInstance = &link;
    user_desktop_reset();
    writes = 0;
    // An open export file makes the export handler copy the data the pedal's frames claim to carry.
    desktop_rec_file.fp = std::fopen ("/dev/null", "wb");

    size_t at = 0;
    const uint8_t options = size > 0 ? data[at++] : 0;
    failSomeWrites = (options & 2) != 0;
    const auto initial = static_cast<DeviceState> ((options >> 2) & 3);
    link.overwriteForTest (initial,
                           initial == DeviceState::updating ? UpdateStage::started : UpdateStage::idle, 0.0);
    if ((options & 1) != 0)
        Put_Message (2, 5, 5);

    while (at < size)
    {
        const size_t wanted = data[at++] % (maxReport + 1);
        const size_t n = std::min (wanted, size - at);
        // A buffer of exactly the report's size, so that reading past it is caught.
        std::unique_ptr<uint8_t[]> report (new uint8_t[n == 0 ? 1 : n]);
        std::copy (data + at, data + at + n, report.get());
        at += n;
        user_desktop_rx_push (report.get(), static_cast<int> (n));
        pumpOnce();
        pumpOnce();
    }

    for (int i = 0; i < drainPumps && user_desktop_rx_unread() > 0; ++i)
        pumpOnce();

    g_minimalUSBInstance = nullptr;
    return 0;
}
