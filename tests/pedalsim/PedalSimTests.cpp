// The simulated pedal, driven the way the updater drives a pedal: output reports of report
// number 1 and 64 data bytes in, input reports of 64 bytes out.

#include "CaseName.h"
#include "pedalsim.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kReportBytes = PEDALSIM_INPUT_REPORT_SIZE;
// How long a timed fault (a replug, a slow answer, a vanished pedal) lasts in these tests: the
// checks made while it lasts must all fit in it, also when a loaded machine delays the test.
constexpr int kFaultWindowMs = 2000;

// Worked frames of the wire format.
const Bytes kDeviceInfoRequest{ 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE };
// Each of these is a whole frame in the layout frame() builds. The checksum test rebuilds two of
// them from their fields, and flipping one bit of any of them turns it into a damaged frame.
const Bytes kPostTransfer{ 0xAA, 0x55, 0x02, 0x00, 0x04, 0x02, 0x11, 0xFE };
const Bytes kStartTransfer{ 0xAA, 0x55, 0x03, 0x00, 0x05, 0x05, 0x00, 0x28, 0x05 };
const Bytes kTotalLength157360{ 0xAA, 0x55, 0x06, 0x00, 0x05, 0x08, 0xB0, 0x66, 0x02, 0x00, 0x60, 0x80 };
const Bytes kEndTransfer{ 0xAA, 0x55, 0x03, 0x00, 0x05, 0x07, 0x00, 0x4A, 0x63 };

// CRC-16/GSM bit by bit, independent of the pedal's table-driven one.
uint16_t crcGsm (const uint8_t* data, size_t size)
{
    // The register starts at zero and each byte enters at the top, most significant bit first.
    // Every 1 shifted out feeds back the polynomial 0x1021, and the final complement gives 0xCE3C
    // for the nine ASCII digits checked below.
    uint16_t reg = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // The byte is XORed into the high half, then the eight shifts work through its bits one at
        // a time.
        reg = static_cast<uint16_t> (reg ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint16_t> ((reg & 0x8000) != 0 ? (reg << 1) ^ 0x1021 : reg << 1);
    }
    return static_cast<uint16_t> (~reg);
}

// Builds a whole frame: sync bytes 0xAA 0x55, the little-endian body length, group, command,
// payload, then the checksum with its low byte first. The body length counts group and command, so
// an empty payload gives length 2 and an 8-byte frame, the size of kDeviceInfoRequest.
Bytes frame (uint8_t group, uint8_t command, const Bytes& payload)
{
    const size_t length = payload.size() + 2;
    Bytes f (length + 6, 0);
    f[0] = 0xAA;
    f[1] = 0x55;
    f[2] = static_cast<uint8_t> (length & 0xFF);
    f[3] = static_cast<uint8_t> (length >> 8);
    f[4] = group;
    f[5] = command;
    std::copy (payload.begin(), payload.end(), f.begin() + 6);
    // The checksum covers the two length bytes, group, command and payload, but not the sync
    // bytes: that is length + 2 bytes starting at index 2.
    const uint16_t crc = crcGsm (f.data() + 2, length + 2);
    // The checksum sits right after the body, at length + 4 and length + 5; for the 8-byte request
    // those are indexes 6 and 7.
    f[length + 4] = static_cast<uint8_t> (crc & 0xFF);
    f[length + 5] = static_cast<uint8_t> (crc >> 8);
    return f;
}

// Appends the low `bytes` bytes of value, least significant first: 157360 with 4 bytes gives B0 66
// 02 00, the payload of kTotalLength157360.
void putLe (Bytes& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<uint8_t> (value >> (8 * i)));
}

// The total-length message, group 5 and command 8, carrying a 4-byte total. The checksum test pins
// totalLength(157360) to the worked frame.
Bytes totalLength (uint32_t total)
{
    Bytes payload;
    putLe (payload, total, 4);
    return frame (5, 8, payload);
}

// A data chunk, group 5 and command 6: a 4-byte offset, a 2-byte size, then the data. 100 data
// bytes make a 106-byte payload, a 108-byte body and a 114-byte frame; 49 data bytes make a
// 63-byte frame.
Bytes chunk (uint32_t offset, const Bytes& data)
{
    Bytes payload;
    putLe (payload, offset, 4);
    putLe (payload, static_cast<uint32_t> (data.size()), 2);
    payload.insert (payload.end(), data.begin(), data.end());
    return frame (5, 6, payload);
}

// The acknowledgement report as the pedal sends it: 0x5A, the code, then zeros up to the full
// input report size, so it compares directly with what next() reads.
Bytes ack (uint8_t code)
{
    Bytes report (kReportBytes, 0);
    report[0] = 0x5A;
    report[1] = code;
    return report;
}

// A text field of a device-information reply report: up to 7 bytes at its payload offset.
std::string infoField (const Bytes& reply, size_t at)
{
    // A reply too short to hold the field, or one that does not start with the sync byte, yields
    // the marker instead of text. This includes the empty report next() returns when nothing
    // arrives.
    if (reply.size() < 6 + at + 7 || reply[0] != 0xAA)
        return "(no reply)";
    const auto* text = reinterpret_cast<const char*> (reply.data() + 6 + at);
    // strnlen stops at 7, so a field filled to its last byte with no zero still reads as its 7
    // characters.
    return std::string (text, strnlen (text, 7));
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

// Holds the pedal's config, the handle start() opened and every handle open() returned. TearDown
// can then close whatever a test left open and check that the pedal counts no open handles.
class PedalSimTest : public ::testing::Test
{
protected:
    // Each test starts from the defaults and changes only the fields it needs before calling
    // start() or pedalsim_reset.
    void SetUp() override { pedalsim_config_defaults (&config); }

    void TearDown() override
    {
        // Only handles still in opened are closed here; a handle already closed through close()
        // was removed, so it is not closed twice.
        for (hid_device* handle : opened)
            hid_close (handle);
        EXPECT_EQ (pedalsim_open_handles(), 0);
    }

    // Resets the pedal with the fixture's config and opens it the way the updater does.
    void start()
    {
        // The reset applies config, so fields changed after the last start() take effect only at
        // the next one.
        pedalsim_reset (&config);
        pedal = open (0);
        ASSERT_NE (pedal, nullptr);
    }

    // Enumerates the pedals of every vendor with the product id and opens the index-th one.
    // Returns null when fewer pedals are listed or when the open fails.
    hid_device* open (int index)
    {
        hid_device_info* list = hid_enumerate (0, PEDALSIM_PRODUCT_ID);
        hid_device_info* entry = list;
        for (int i = 0; i < index && entry != nullptr; ++i)
            entry = entry->next;
        hid_device* handle = entry != nullptr ? hid_open_path (entry->path) : nullptr;
        // The list is freed on every path, including when index runs past its end.
        hid_free_enumeration (list);
        if (handle != nullptr)
        {
            // Non-blocking, as the updater uses it: next() and drain() then return at once when
            // nothing is waiting.
            hid_set_nonblocking (handle, 1);
            // Recorded so TearDown closes the handle if the test does not.
            opened.push_back (handle);
        }
        return handle;
    }

    // Closes a handle and drops it from opened. The handle must have come from open(), since erase
    // needs the position find returns.
    void close (hid_device* handle)
    {
        hid_close (handle);
        opened.erase (std::find (opened.begin(), opened.end(), handle));
    }

    // One unit in one output report: report number 1, the unit, zero padding.
    static int writeReport (hid_device* handle, const Bytes& unit)
    {
        Bytes report (PEDALSIM_OUTPUT_REPORT_SIZE, 0);
        report[0] = 1;
        std::copy (unit.begin(), unit.end(), report.begin() + 1);
        // Returns what hid_write returns: the full output report size when the pedal takes the
        // report, -1 when the handle is dead or the write is refused.
        return hid_write (handle, report.data(), report.size());
    }

    // Writes through the handle from start(); tests that open a second handle call writeReport on
    // it directly.
    int send (const Bytes& unit) { return writeReport (pedal, unit); }

    // The next input report, empty when none is waiting.
    Bytes next (int timeoutMs = 0)
    {
        // Sized like an output report so that a numbered input report, one byte longer than
        // kReportBytes, also fits. 0xEE fills the bytes the read does not reach before the resize.
        Bytes report (PEDALSIM_OUTPUT_REPORT_SIZE, 0xEE);
        // With a timeout of 0 the read returns at once; -1 waits without limit.
        const int n = hid_read_timeout (pedal, report.data(), report.size(), timeoutMs);
        // An error (-1) and no data (0) both turn into an empty report.
        report.resize (n > 0 ? static_cast<size_t> (n) : 0);
        return report;
    }

    // Collects every report already waiting and stops at the first empty read, so an answer that
    // is still delayed is left out.
    std::vector<Bytes> drain()
    {
        std::vector<Bytes> reports;
        for (Bytes r = next(); !r.empty(); r = next())
            reports.push_back (r);
        return reports;
    }

    // Polls the bus until the pedal is listed again; gives up after a generous time.
    static bool waitForPedal (std::chrono::milliseconds limit = 5000ms)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until)
        {
            hid_device_info* list = hid_enumerate (0, PEDALSIM_PRODUCT_ID);
            hid_free_enumeration (list);
            // Only the pointer is tested after the free: a non-null list means at least one pedal
            // was listed.
            if (list != nullptr)
                return true;
            // Polls every 5 ms, so it returns within about 5 ms of the pedal reappearing.
            std::this_thread::sleep_for (5ms);
        }
        return false;
    }

    pedalsim_config config{};
    // The handle start() opened; tests may also point it at a handle from open().
    hid_device* pedal = nullptr;
    // Every handle open() returned that close() has not yet closed.
    std::vector<hid_device*> opened;
};

// Pins the test's own frame builder to the catalogue check value and to two worked frames, so the
// other tests can rely on crcGsm(), frame() and totalLength().
TEST (PedalSimChecksum, TestHelperMatchesTheCatalogueCheckValue)
{
    const std::string check = "123456789";
    EXPECT_EQ (crcGsm (reinterpret_cast<const uint8_t*> (check.data()), check.size()), 0xCE3C);
    EXPECT_EQ (frame (4, 1, {}), kDeviceInfoRequest);
    EXPECT_EQ (totalLength (157360), kTotalLength157360);
}

// Vendor 0 lists any vendor. With the pedal's vendor set to 0xF1E1, a pedal is listed only for a
// matching vendor and the pedal's product id, and the count follows pedal_count.
TEST_F (PedalSimTest, EnumeratesOnlyMatchingPedals)
{
    struct Case
    {
        const char* name;
        int pedals;
        unsigned short vendor;
        unsigned short product;
        int listed;
    };
    const Case cases[] = {
        { "any vendor, our product", 1, 0, PEDALSIM_PRODUCT_ID, 1 },
        { "our vendor", 1, 0xF1E1, PEDALSIM_PRODUCT_ID, 1 },
        { "another vendor", 1, 0x0001, PEDALSIM_PRODUCT_ID, 0 },
        { "another product", 1, 0, 0x1235, 0 },
        { "no pedal", 0, 0, PEDALSIM_PRODUCT_ID, 0 },
        { "three pedals", 3, 0, PEDALSIM_PRODUCT_ID, 3 },
    };
    config.vendor_id = 0xF1E1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        config.pedal_count = c.pedals;
        pedalsim_reset (&config);
        hid_device_info* list = hid_enumerate (c.vendor, c.product);
        int listed = 0;
        // listed is counted in the loop's step, so it ends as the number of entries.
        for (hid_device_info* e = list; e != nullptr; e = e->next, ++listed)
        {
            EXPECT_EQ (e->product_id, PEDALSIM_PRODUCT_ID);
            EXPECT_NE (e->path, nullptr);
        }
        hid_free_enumeration (list);
        EXPECT_EQ (listed, c.listed);
    }
}

// With first_unopenable set, opening the first listed pedal fails while the second opens and
// answers. Only the successful open counts as a handle.
TEST_F (PedalSimTest, FirstOfTwoPedalsCannotBeOpened)
{
    config.pedal_count = 2;
    config.first_unopenable = 1;
    pedalsim_reset (&config);
    EXPECT_EQ (open (0), nullptr);
    pedal = open (1);
    ASSERT_NE (pedal, nullptr);
    EXPECT_EQ (pedalsim_open_handles(), 1);
    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (next(), ack (0xA1));
}

// Each worked frame is sent once with a damaged checksum and then intact. Only the intact copy is
// answered and counted as received.
TEST_F (PedalSimTest, WorkedFramesAreAcknowledgedAndDamagedOnesAreNot)
{
    start();
    const Bytes frames[] = { kDeviceInfoRequest, kPostTransfer, kStartTransfer, kTotalLength157360,
                             kEndTransfer };
    for (const Bytes& good : frames)
    {
        Bytes damaged = good;
        // Flipping the low bit of the last byte, the checksum's high byte, makes the checksum
        // wrong while the length stays right. The pedal therefore sees a whole frame that fails
        // its check.
        damaged.back() ^= 0x01;
        ASSERT_EQ (send (damaged), PEDALSIM_OUTPUT_REPORT_SIZE);
        EXPECT_TRUE (drain().empty()) << "a frame with a wrong checksum was answered";

        ASSERT_EQ (send (good), PEDALSIM_OUTPUT_REPORT_SIZE);
        const std::vector<Bytes> answers = drain();
        ASSERT_FALSE (answers.empty());
        // Only the first answer is checked, since the device-information request also gets a reply
        // behind its acknowledgement.
        EXPECT_EQ (answers[0], ack (0xA1));
        // Bytes 4 and 5 of a frame are its group and command, the key that message_count counts
        // by.
        EXPECT_EQ (pedalsim_message_count (good[4], good[5]), 1u);
    }
    // Five damaged and five good frames were sent, so each counter reaches the number of frames.
    EXPECT_EQ (pedalsim_bad_frames(), std::size (frames));
    EXPECT_EQ (pedalsim_frames_received(), std::size (frames));
}

TEST_F (PedalSimTest, AcknowledgesWithTheConfiguredCode)
{
    for (const uint8_t code : std::initializer_list<uint8_t>{ 0xA1, 0xA2, 0xA3 })
    {
        config.ack_code = code;
        // start() resets with the new code and opens a fresh handle; the earlier round's handle
        // stays in opened until TearDown.
        start();
        ASSERT_EQ (send (kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
        EXPECT_EQ (drain(), std::vector<Bytes>{ ack (code) });
    }
}

TEST_F (PedalSimTest, DeviceInformationReplyCarriesModelAndVersions)
{
    // The model leaves zeros after its text, while the boot version fills all 7 bytes with no
    // zero, the case infoField's strnlen handles.
    std::snprintf (config.model, sizeof (config.model), "%s", "XYZ"); // shorter than its field
    std::snprintf (config.boot_version, sizeof (config.boot_version), "%s", "B1.2.34"); // fills it
    std::snprintf (config.board_version, sizeof (config.board_version), "%s", "R7");
    std::snprintf (config.app_version, sizeof (config.app_version), "%s", "V2.0.1");
    start();

    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (next(), ack (0xA1));
    const Bytes reply = next();
    ASSERT_EQ (reply.size(), static_cast<size_t> (kReportBytes));
    // The reply is the second and last report.
    EXPECT_TRUE (next().empty());

    // Body length from the little-endian length field.
    const size_t length = reply[2] | reply[3] << 8;
    ASSERT_EQ (length, 39u); // group, command and a 37-byte payload
    EXPECT_EQ (Bytes (reply.begin(), reply.begin() + 6), (Bytes{ 0xAA, 0x55, 39, 0, 4, 1 }));
    // The reply's checksum, low byte first, must match one computed over the length bytes and
    // body, the same way frame() builds it.
    const uint16_t crc = static_cast<uint16_t> (reply[length + 4] | reply[length + 5] << 8);
    EXPECT_EQ (crc, crcGsm (reply.data() + 2, length + 2));

    // The fields are 7 bytes each at payload offsets 0, 16, 23 and 30; the last one ends at 37,
    // the payload size.
    const auto field = [&reply] (size_t at)
    { return Bytes (reply.begin() + 6 + at, reply.begin() + 6 + at + 7); };
    EXPECT_EQ (field (0), (Bytes{ 'X', 'Y', 'Z', 0, 0, 0, 0 }));
    EXPECT_EQ (field (16), (Bytes{ 'B', '1', '.', '2', '.', '3', '4' }));
    EXPECT_EQ (field (23), (Bytes{ 'R', '7', 0, 0, 0, 0, 0 }));
    EXPECT_EQ (field (30), (Bytes{ 'V', '2', '.', '0', '.', '1', 0 }));
    // The frame ends at length + 6 = 45, and every byte after it in the report must be zero
    // padding.
    for (size_t i = length + 6; i < reply.size(); ++i)
        EXPECT_EQ (reply[i], 0) << "padding byte " << i;
    EXPECT_EQ (pedalsim_message_count (4, 1), 1u);
}

// Feeds byte sequences split across reports and checks that the pedal reassembles frames across
// report boundaries and skips bytes that are not a frame.
TEST_F (PedalSimTest, UnitsAreFoundInTheOutputStream)
{
    const Bytes post = kPostTransfer;
    Bytes damagedLength{ 0xAA, 0x55, 0xFB, 0x03 }; // 1019 body bytes: too long to be a frame
    struct Case
    {
        const char* name;
        std::vector<Bytes> reports; // data bytes of consecutive reports
        unsigned long frames;
        unsigned long bad;
        unsigned long hostAcks;
    };
    // A lone 0xAA ahead of the frame's own sync bytes, which the pedal must pass over.
    Bytes stray{ 0xAA };
    stray.insert (stray.end(), post.begin(), post.end());
    // An acknowledgement from the updater's side, 0x5A and a code, then one zero before the frame;
    // the pedal counts it as a host acknowledgement.
    Bytes ackThenFrame{ 0x5A, 0xA1, 0x00 };
    ackThenFrame.insert (ackThenFrame.end(), post.begin(), post.end());
    const Bytes longChunk = chunk (0, Bytes (100, 0x42)); // 114 bytes: spans two reports
    Bytes lateStart (64, 0); // a report full to its last byte, the frame's first four at its end
    // Only the sync and length bytes fit in the first report; the second report carries group,
    // command and checksum.
    std::copy (post.begin(), post.begin() + 4, lateStart.end() - 4);
    const Case cases[] = {
        { "frame starting at the end of a full report",
          { lateStart, { post.begin() + 4, post.end() } },
          1,
          0,
          0 },
        { "frame longer than a report",
          { { longChunk.begin(), longChunk.begin() + 64 }, { longChunk.begin() + 64, longChunk.end() } },
          1,
          0,
          0 },
        { "stray sync byte before a frame", { stray }, 1, 0, 0 },
        { "the updater's acknowledgement, then a frame", { ackThenFrame }, 1, 0, 1 },
        { "impossible length, then a frame", { damagedLength, post }, 1, 1, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh reset for each case, so the counters checked below count this case alone.
        start();
        size_t answered = 0;
        for (size_t i = 0; i < c.reports.size(); ++i)
        {
            ASSERT_EQ (send (c.reports[i]), PEDALSIM_OUTPUT_REPORT_SIZE);
            answered += drain().size();
            // No answer may arrive before the last report, since no frame is complete until then.
            if (i + 1 < c.reports.size())
            {
                EXPECT_EQ (answered, 0u) << "answered before the frame was whole";
            }
        }
        // In the impossible-length case that length counts as one bad frame, and the pedal still
        // finds the frame in the next report.
        EXPECT_EQ (answered, c.frames);
        EXPECT_EQ (pedalsim_frames_received(), c.frames);
        EXPECT_EQ (pedalsim_bad_frames(), c.bad);
        EXPECT_EQ (pedalsim_host_acks(), c.hostAcks);
        // The case's handle is closed so that handles from earlier cases do not pile up.
        close (pedal);
    }
}

// Sends a 120-byte transfer in three out-of-order chunks, then checks the stored image, the
// counters and the files flushed to disk.
TEST_F (PedalSimTest, SmallTransferIsStoredByteForByte)
{
    const std::filesystem::path dir = std::filesystem::path (::testing::TempDir()) / "pedalsim_transfer";
    std::filesystem::create_directories (dir);
    const std::filesystem::path stateFile = dir / "state", imageFile = dir / "image";
    // An image left by an earlier run is removed so that the file comparison below reads only this
    // run's output.
    std::filesystem::remove (imageFile);
    std::snprintf (config.state_file, sizeof (config.state_file), "%s", stateFile.c_str());
    std::snprintf (config.image_file, sizeof (config.image_file), "%s", imageFile.c_str());
    start();

    Bytes image (120);
    // Since 7 is odd, i * 7 + 3 taken as a byte differs for every one of the 120 offsets, so a
    // chunk stored at the wrong offset shows up.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t> (i * 7 + 3);
    // part copies n image bytes starting at from; the chunks below take 49, 22 and 49 bytes,
    // together the 120 announced.
    const auto part = [&image] (size_t from, size_t n)
    { return Bytes (image.begin() + from, image.begin() + from + n); };
    // Chunks out of order: the pedal stores each at its own offset.
    const std::vector<Bytes> transfer = { kStartTransfer,
                                          totalLength (120),
                                          chunk (0, part (0, 49)),
                                          chunk (98, part (98, 22)),
                                          chunk (49, part (49, 49)),
                                          kEndTransfer,
                                          kPostTransfer };
    for (const Bytes& f : transfer)
    {
        ASSERT_EQ (send (f), PEDALSIM_OUTPUT_REPORT_SIZE);
        // Every frame, the post-transfer message included, gets exactly one acknowledgement with
        // the default code.
        EXPECT_EQ (drain(), std::vector<Bytes>{ ack (0xA1) });
    }

    Bytes received (200, 0xEE);
    // The buffer is larger than the image; the call returns the image size, 120, and the tail past
    // it is dropped before comparing.
    ASSERT_EQ (pedalsim_image (received.data(), received.size()), image.size());
    received.resize (image.size());
    EXPECT_EQ (received, image);
    EXPECT_EQ (pedalsim_announced_total(), 120);
    EXPECT_EQ (pedalsim_transfer_complete(), 1);
    EXPECT_EQ (pedalsim_post_transfer_received(), 1);
    EXPECT_EQ (pedalsim_transfer_frame(), 6);
    EXPECT_EQ (pedalsim_message_count (5, 6), 3u);

    // Flushes the outputs so that the image file and the state file read below are current; the
    // state file holds key=value lines.
    pedalsim_flush_outputs();
    const std::string written = readFile (imageFile);
    EXPECT_EQ (Bytes (written.begin(), written.end()), image);
    const std::string state = readFile (stateFile);
    for (const char* line : { "transfer_complete=1\n", "post_transfer_received=1\n", "announced_total=120\n",
                              "image_size=120\n", "chunks=3\n", "frames_received=7\n", "acks_sent=7\n" })
        EXPECT_NE (state.find (line), std::string::npos) << line << " missing from\n" << state;

    // A new start forgets the last transfer.
    ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    // With a null buffer and size 0, pedalsim_image returns the stored size, here 0. The announced
    // total reads -1 when none is set.
    EXPECT_EQ (pedalsim_image (nullptr, 0), 0u);
    EXPECT_EQ (pedalsim_announced_total(), -1);
    EXPECT_EQ (pedalsim_transfer_complete(), 0);
    EXPECT_EQ (pedalsim_post_transfer_received(), 0);
}

// Puts one fault at a time on frame 3, the second chunk. Checks the answers to that frame, whether
// its data was stored, and the fault counters.
TEST_F (PedalSimTest, TransferFaultsHitTheNumberedFrame)
{
    struct Case
    {
        const char* name;
        // Pointer to the config field that holds the number of the faulty frame.
        long pedalsim_config::*fault;
        bool stored;                // whether the chunk's bytes reached the image
        std::vector<Bytes> answers; // the answers to the faulty frame
    };
    // The acknowledgement with a stray 0x5A in front: shifted one byte right, with its last
    // padding byte dropped so the report keeps its size.
    Bytes swallowed = ack (0xA1);
    swallowed.insert (swallowed.begin(), 0x5A);
    swallowed.pop_back();
    const Case cases[] = {
        { "acknowledgement lost", &pedalsim_config::lose_ack_frame, true, {} },
        { "frame dropped", &pedalsim_config::drop_frame, false, {} },
        { "acknowledgement behind a stray 0x5A", &pedalsim_config::stray_sync_frame, true, { swallowed } },
        { "an extra acknowledgement behind its own",
          &pedalsim_config::extra_ack_frame,
          true,
          { ack (0xA1), ack (0xA1) } },
    };
    const Bytes data (49, 0x77);
    const long k = 3; // the second chunk
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Back to defaults first, so the fault set in the previous case does not carry over.
        pedalsim_config_defaults (&config);
        config.*c.fault = k;
        start();
        const std::vector<Bytes> transfer = { kStartTransfer,   totalLength (147), chunk (0, data),
                                              chunk (49, data), chunk (98, data),  kEndTransfer };
        // Frames are numbered from 0 in send order: start 0, total 1, chunks 2, 3 and 4, end 5.
        for (size_t n = 0; n < transfer.size(); ++n)
        {
            ASSERT_EQ (send (transfer[n]), PEDALSIM_OUTPUT_REPORT_SIZE);
            const std::vector<Bytes> answers = drain();
            if (static_cast<long> (n) == k)
                EXPECT_EQ (answers, c.answers);
            else
                EXPECT_EQ (answers, std::vector<Bytes>{ ack (0xA1) }) << "frame " << n;
        }
        Bytes image (147);
        ASSERT_EQ (pedalsim_image (image.data(), image.size()), 147u);
        // A dropped frame leaves its 49 bytes as zeros, while a lost or extra acknowledgement
        // still stores them.
        EXPECT_EQ (Bytes (image.begin() + 49, image.begin() + 98), c.stored ? data : Bytes (49, 0));
        EXPECT_EQ (pedalsim_frames_dropped(), c.fault == &pedalsim_config::drop_frame ? 1u : 0u);
        EXPECT_EQ (pedalsim_acks_lost(), c.fault == &pedalsim_config::lose_ack_frame ? 1u : 0u);
        EXPECT_EQ (pedalsim_extra_acks(), c.fault == &pedalsim_config::extra_ack_frame ? 1u : 0u);
        // Every fault here leaves the transfer complete, because the end frame is still taken.
        EXPECT_EQ (pedalsim_transfer_complete(), 1);
        close (pedal);
    }
}

// The pedal unplugs at frame 2, the first chunk, and is listed again after kFaultWindowMs. The
// handle that was open during the unplug never works again.
TEST_F (PedalSimTest, UnplugAtFrameThenPlugBackIn)
{
    config.unplug_at_frame = 2;
    config.replug_after_ms = kFaultWindowMs;
    start();
    ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    ASSERT_EQ (send (totalLength (49)), PEDALSIM_OUTPUT_REPORT_SIZE);
    // Frames 0 and 1 are answered before the unplug.
    EXPECT_EQ (drain().size(), 2u);

    const auto unpluggedAt = Clock::now();
    // The write of frame 2 fails itself: the unplug happens before the pedal takes it.
    EXPECT_EQ (send (chunk (0, Bytes (49, 1))), -1);
    EXPECT_EQ (pedalsim_plugged(), 0);
    // A null list needs no freeing.
    EXPECT_EQ (hid_enumerate (0, PEDALSIM_PRODUCT_ID), nullptr);
    unsigned char buffer[kReportBytes];
    EXPECT_EQ (hid_read (pedal, buffer, sizeof (buffer)), -1);
    EXPECT_EQ (pedalsim_open_handles(), 1) << "the updater still holds its handle";
    EXPECT_EQ (pedalsim_message_count (5, 6), 0u) << "the chunk never reached the pedal";

    ASSERT_TRUE (waitForPedal());
    // The pedal stays off the bus for the whole window.
    EXPECT_GE (Clock::now() - unpluggedAt, std::chrono::milliseconds (kFaultWindowMs));
    // The old handle stays dead; a new one talks to the pedal.
    EXPECT_EQ (send (kDeviceInfoRequest), -1);
    EXPECT_EQ (hid_read (pedal, buffer, sizeof (buffer)), -1);
    hid_device* fresh = open (0);
    ASSERT_NE (fresh, nullptr);
    // The dead handle still counts until TearDown closes it, so two handles are open.
    EXPECT_EQ (pedalsim_open_handles(), 2);
    ASSERT_EQ (writeReport (fresh, kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (hid_read (fresh, buffer, sizeof (buffer)), kReportBytes);
    EXPECT_EQ (Bytes (buffer, buffer + kReportBytes), ack (0xA1));
}

// Checks that reads follow the handle's blocking mode and timeout, that a delayed answer is held
// back until its time, and that an unplug wakes a read blocked without limit.
TEST_F (PedalSimTest, ReadsHonourNonBlockingModeAndTimeouts)
{
    start();
    // A buffer one byte larger than a report still gets kReportBytes back.
    unsigned char buffer[kReportBytes + 1];
    EXPECT_EQ (hid_read (pedal, buffer, sizeof (buffer)), 0) << "non-blocking read with nothing waiting";
    // A 20 ms timeout with nothing sent also returns 0.
    EXPECT_EQ (hid_read_timeout (pedal, buffer, sizeof (buffer), 20), 0);

    // Blocking mode: the read waits for the answer that is already there.
    ASSERT_EQ (hid_set_nonblocking (pedal, 0), 0);
    ASSERT_EQ (send (kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (hid_read (pedal, buffer, sizeof (buffer)), kReportBytes);

    // A slow pedal: its answer is not there before its time, and a waiting read gets it then.
    config.answer_delay_ms = kFaultWindowMs;
    start();
    const auto sentAt = Clock::now();
    ASSERT_EQ (send (kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    // Non-blocking, right after the write: the delayed answer is not yet readable.
    ASSERT_EQ (hid_read (pedal, buffer, sizeof (buffer)), 0);
    // A timeout of -1 waits until the answer is due.
    EXPECT_EQ (hid_read_timeout (pedal, buffer, sizeof (buffer), -1), kReportBytes);
    EXPECT_GE (Clock::now() - sentAt, std::chrono::milliseconds (kFaultWindowMs));
    EXPECT_EQ (Bytes (buffer, buffer + kReportBytes), ack (0xA1));

    // A read blocked for ever is woken by the unplug and fails. (Detached, so a reader that
    // is never woken fails the test instead of hanging it; closing the handle frees it.)
    auto result = std::make_shared<std::promise<int>>();
    // The promise is shared with the thread so that it outlives this test if the thread finishes
    // late.
    std::future<int> blocked = result->get_future();
    std::thread (
        [handle = pedal, result]
        {
            unsigned char b[kReportBytes];
            result->set_value (hid_read_timeout (handle, b, sizeof (b), -1));
        })
        .detach();
    // Gives the thread time to enter the read before the unplug; a read started after the unplug
    // also fails, as a dead handle's reads do.
    std::this_thread::sleep_for (20ms);
    pedalsim_unplug();
    ASSERT_EQ (blocked.wait_for (5s), std::future_status::ready);
    EXPECT_EQ (blocked.get(), -1);
}

// After acknowledging the post-transfer message, a STOP pedal stays listed but answers nothing. A
// VANISH pedal leaves the bus and comes back after vanish_ms.
TEST_F (PedalSimTest, RestartsAfterThePostTransferMessage)
{
    for (const int restart : { PEDALSIM_RESTART_STOP, PEDALSIM_RESTART_VANISH })
    {
        SCOPED_TRACE (restart == PEDALSIM_RESTART_STOP ? "stop" : "vanish");
        config.restart = restart;
        config.vanish_ms = kFaultWindowMs;
        start();
        ASSERT_EQ (send (kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
        EXPECT_EQ (next(), ack (0xA1)) << "the post-transfer message is acknowledged first";

        if (restart == PEDALSIM_RESTART_STOP)
        {
            EXPECT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
            // A 50 ms wait finds no answer, although the frame was taken.
            EXPECT_TRUE (next (50).empty());
            EXPECT_EQ (pedalsim_plugged(), 1);
            EXPECT_EQ (pedalsim_message_count (4, 1), 1u) << "the stopped pedal still takes the frame";
        }
        else
        {
            // The pedal is gone as soon as its acknowledgement was read.
            EXPECT_EQ (pedalsim_plugged(), 0);
            EXPECT_EQ (send (kDeviceInfoRequest), -1);
            ASSERT_TRUE (waitForPedal());
            hid_device* fresh = open (0);
            ASSERT_NE (fresh, nullptr);
            ASSERT_EQ (writeReport (fresh, kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
            unsigned char buffer[kReportBytes];
            EXPECT_EQ (hid_read (fresh, buffer, sizeof (buffer)), kReportBytes) << "back, and answering";
            // Both handles are closed each round, so the next start() begins with none left from
            // this case.
            close (fresh);
        }
        close (pedal);
    }
}

// A write to a stalled pedal: it does not return until the pedal goes or another thread closes
// the handle, and then it fails. The frame it carried never reaches the pedal.
TEST_F (PedalSimTest, ABlockedWriteReturnsOnlyWhenThePedalGoesOrItsHandleIsClosed)
{
    enum class Release
    {
        unplug,
        close
    };
    for (const Release release : { Release::unplug, Release::close })
    {
        SCOPED_TRACE (release == Release::unplug ? "unplug" : "close");
        // Defaults each round, so the second round starts with no fault left over from the first.
        pedalsim_config_defaults (&config);
        // Frame 1, the total-length message, blocks inside hid_write.
        config.block_write_frame = 1;
        start();
        ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
        EXPECT_EQ (next(), ack (0xA1));

        // Detached, so a write that is never released fails the test instead of hanging it.
        auto result = std::make_shared<std::promise<int>>();
        std::future<int> write = result->get_future();
        // writeReport is static, so the thread needs only the handle and not the fixture.
        std::thread ([handle = pedal, result] { result->set_value (writeReport (handle, totalLength (49))); })
            .detach();
        // Waits up to 5 s, polling every millisecond, for the pedal to report the write as
        // blocked.
        const auto giveUpAt = Clock::now() + 5s;
        while (pedalsim_blocked_writes() == 0 && Clock::now() < giveUpAt)
            std::this_thread::sleep_for (1ms);
        ASSERT_EQ (pedalsim_blocked_writes(), 1u);
        // The write has not returned while it is blocked.
        EXPECT_EQ (write.wait_for (0s), std::future_status::timeout);
        EXPECT_EQ (pedalsim_message_count (5, 8), 0u) << "the blocked frame is not taken";

        if (release == Release::unplug)
            pedalsim_unplug();
        else
            close (pedal);
        ASSERT_EQ (write.wait_for (5s), std::future_status::ready);
        // Released either way, the write fails with -1 and is no longer counted as blocked.
        EXPECT_EQ (write.get(), -1);
        EXPECT_EQ (pedalsim_blocked_writes(), 0u);
        // After an unplug the handle is still in opened; the close path already removed it.
        if (release == Release::unplug)
            close (pedal);
    }
}

// A real pedal restarts into its new firmware right after acknowledging the end of the
// transfer: at once (its acknowledgement never read), a moment later, or once it was read.
TEST_F (PedalSimTest, RestartsAfterTheEndFrameAtTheMomentOfItsAcknowledgementOrLater)
{
    // Both the delay of the later case and how long the pedal stays away after restarting.
    constexpr int kLaterMs = 100;
    struct Case
    {
        const char* name;
        // restart_after_ms: 0 restarts at once, a positive value restarts that many milliseconds
        // later, and -1 restarts once the acknowledgement is read.
        int afterMs;
        bool ackRead;           // the end frame's acknowledgement reaches the updater
        bool goneRightAfterAck; // off the bus as soon as the acknowledgement was read
    };
    const Case cases[] = {
        { "at the moment", 0, false, true },
        { "a moment later", kLaterMs, true, false },
        { "once read", -1, true, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        pedalsim_config_defaults (&config);
        config.restart = PEDALSIM_RESTART_VANISH;
        config.restart_at = PEDALSIM_RESTART_AT_END;
        config.restart_after_ms = c.afterMs;
        config.vanish_ms = kLaterMs;
        start();
        ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
        EXPECT_EQ (next(), ack (0xA1));
        ASSERT_EQ (send (kEndTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
        // The end frame completes the transfer even though no chunk was sent.
        EXPECT_EQ (pedalsim_transfer_complete(), 1);

        const Bytes answer = next();
        // When the restart is immediate, the acknowledgement is never readable and next() finds
        // nothing.
        EXPECT_EQ (answer, c.ackRead ? ack (0xA1) : Bytes{});
        EXPECT_EQ (pedalsim_plugged(), c.goneRightAfterAck ? 0 : 1);
        if (!c.goneRightAfterAck)
        {
            // Off the bus once its time has come: a read waiting for more wakes to find it gone.
            unsigned char buffer[kReportBytes];
            // The 5 s limit bounds the wait for the 100 ms restart; the read returns -1 when the
            // pedal goes.
            EXPECT_EQ (hid_read_timeout (pedal, buffer, sizeof (buffer), 5000), -1);
            EXPECT_EQ (pedalsim_plugged(), 0);
        }
        EXPECT_EQ (send (kPostTransfer), -1) << "the old handle is dead";
        // The pedal is back after vanish_ms, 100 ms here.
        ASSERT_TRUE (waitForPedal()) << "back after the restart";
        close (pedal);
    }
}

// With noise_bytes set, each unit is followed by 4096 non-zero noise bytes that are never 0xAA or
// 0x5A. A zero follows the unit, and each report ends on a zero.
TEST_F (PedalSimTest, NoiseIsNeverASyncByteNorRightBeforeAUnit)
{
    config.noise_bytes = 4096; // the most it takes: enough that every byte value would turn up
    start();
    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    const std::vector<Bytes> reports = drain();
    ASSERT_GE (reports.size(), 2u);

    size_t noise = 0, units = 0;
    for (const Bytes& r : reports)
    {
        ASSERT_EQ (r.size(), static_cast<size_t> (kReportBytes));
        EXPECT_EQ (r.back(), 0) << "the byte before the next report's unit";
        // unitEnd is the index just past the report's unit: 2 for an acknowledgement, 6 plus the
        // body length for a frame, so 45 for the device-information reply. A report that starts
        // with neither holds only noise.
        size_t unitEnd = 0;
        if (r[0] == 0x5A)
            unitEnd = 2;
        else if (r[0] == 0xAA)
            unitEnd = 6 + (r[2] | r[3] << 8);
        if (unitEnd > 0)
        {
            ++units;
            EXPECT_EQ (r[unitEnd], 0) << "a zero separates the unit from its noise";
        }
        // From unitEnd on, the separating zero included, no byte may look like the start of a
        // unit; only non-zero bytes count as noise.
        for (size_t i = unitEnd; i < r.size(); ++i)
        {
            EXPECT_NE (r[i], 0xAA);
            EXPECT_NE (r[i], 0x5A);
            noise += r[i] != 0 ? 1 : 0;
        }
    }
    // Exactly two reports start a unit: the acknowledgement and the reply.
    EXPECT_EQ (units, 2u);
    EXPECT_EQ (reports[0][0], 0x5A) << "the acknowledgement comes first";
    EXPECT_EQ (noise, 2u * 4096) << "noise after each unit";
}

// Checks that refused writes leave no record, and that accepted reports are kept byte for byte
// with the shortest gap between them in nanoseconds. Also checks that the write log has one line
// per accepted report.
TEST_F (PedalSimTest, RecordsEveryAcceptedReportAndTheShortestGap)
{
    const std::filesystem::path log = std::filesystem::path (::testing::TempDir()) / "pedalsim_writes.log";
    std::snprintf (config.write_log, sizeof (config.write_log), "%s", log.c_str());
    start();
    // -1 means no gap has been measured yet.
    EXPECT_EQ (pedalsim_min_write_gap_ns(), -1);

    Bytes tooLong (PEDALSIM_OUTPUT_REPORT_SIZE + 1, 1);
    // A report one byte too long and a zero-length write are both refused, and neither is
    // recorded, as report_count shows below.
    EXPECT_EQ (hid_write (pedal, tooLong.data(), tooLong.size()), -1);
    EXPECT_EQ (hid_write (pedal, tooLong.data(), 0), -1);

    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (pedalsim_min_write_gap_ns(), -1) << "one write has no gap";
    std::this_thread::sleep_for (20ms);
    ASSERT_EQ (send (kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    // The 20 ms sleep, in nanoseconds, is a lower bound on the only gap.
    EXPECT_GE (pedalsim_min_write_gap_ns(), 20'000'000);

    ASSERT_EQ (pedalsim_report_count(), 2u);
    unsigned char report[PEDALSIM_OUTPUT_REPORT_SIZE];
    // Index 1 is the second accepted report, the post-transfer message with its report number and
    // zero padding. Index 2 is past the end and copies nothing.
    ASSERT_EQ (pedalsim_report (1, report, sizeof (report)),
               static_cast<size_t> (PEDALSIM_OUTPUT_REPORT_SIZE));
    Bytes expected (PEDALSIM_OUTPUT_REPORT_SIZE, 0);
    expected[0] = 1;
    std::copy (kPostTransfer.begin(), kPostTransfer.end(), expected.begin() + 1);
    EXPECT_EQ (Bytes (report, report + sizeof (report)), expected);
    EXPECT_EQ (pedalsim_report (2, report, sizeof (report)), 0u);

    // One line per report: its time, then the frames it completed that the benches look for.
    std::istringstream lines (readFile (log));
    std::string firstLine, secondLine, extra;
    ASSERT_TRUE (std::getline (lines, firstLine));
    ASSERT_TRUE (std::getline (lines, secondLine));
    EXPECT_FALSE (std::getline (lines, extra));
    std::istringstream firstFields (firstLine), secondFields (secondLine);
    long long first = 0, second = 0;
    std::string firstLabel, secondLabel;
    ASSERT_TRUE (firstFields >> first);
    // Only the second line carries a label after its timestamp.
    ASSERT_TRUE (secondFields >> second >> secondLabel);
    EXPECT_FALSE (firstFields >> firstLabel) << "a device-information request is not labelled";
    EXPECT_EQ (secondLabel, "post_transfer");
    // The timestamps are in nanoseconds, so their difference covers the 20 ms sleep.
    EXPECT_GE (second - first, 20'000'000);
}

// The updater enumerates, opens and closes on its message thread while its link thread writes
// and reads: the pedal must keep both consistent (and ThreadSanitizer quiet).
TEST_F (PedalSimTest, MessageThreadAndLinkThreadAtOnce)
{
    start();
    constexpr int kRounds = 300;
    // The link thread does 300 request-and-answer rounds on the fixture's handle while this thread
    // enumerates, opens and closes a second handle each round.
    std::thread link (
        [this]
        {
            unsigned char buffer[kReportBytes];
            for (int i = 0; i < kRounds; ++i)
            {
                // A failed ASSERT here ends only the lambda; the counts checked after the join
                // then fail the test.
                ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
                // The acknowledgement and the reply.
                ASSERT_EQ (hid_read_timeout (pedal, buffer, sizeof (buffer), 1000), kReportBytes);
                ASSERT_EQ (hid_read_timeout (pedal, buffer, sizeof (buffer), 1000), kReportBytes);
            }
        });
    for (int i = 0; i < kRounds; ++i)
    {
        // Bypasses open() and close(), so opened is not changed while the link thread runs.
        hid_device_info* list = hid_enumerate (0, PEDALSIM_PRODUCT_ID);
        ASSERT_NE (list, nullptr);
        hid_device* other = hid_open_path (list->path);
        hid_free_enumeration (list);
        ASSERT_NE (other, nullptr);
        // Two handles are open while the second exists: the link thread's and this one.
        EXPECT_EQ (pedalsim_open_handles(), 2);
        hid_close (other);
    }
    link.join();
    EXPECT_EQ (pedalsim_message_count (4, 1), static_cast<unsigned long> (kRounds));
    // Acknowledgements only: the 300 replies do not count in acks_sent.
    EXPECT_EQ (pedalsim_acks_sent(), static_cast<unsigned long> (kRounds));
}

// Opening is refused with EACCES for the first deny_open_pedals pedals, either for good (-1) or
// until deny_open_ms after the reset.
TEST_F (PedalSimTest, OpenIsDeniedAsWithoutAUdevRule)
{
    struct Case
    {
        const char* name;
        int denied;    // deny_open_pedals
        int deniedMs;  // deny_open_ms
        bool opens[2]; // whether pedal 0 and 1 open at once
    };
    const Case cases[] = {
        { "first of two, for ever", 1, -1, { false, true } },
        { "all", PEDALSIM_MAX_PEDALS, -1, { false, false } },
        { "none", 0, -1, { true, true } },
        { "all, until a rule is installed", PEDALSIM_MAX_PEDALS, 150, { false, false } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        config.pedal_count = 2;
        config.deny_open_pedals = c.denied;
        config.deny_open_ms = c.deniedMs;
        const auto resetAt = Clock::now();
        pedalsim_reset (&config);
        for (int index = 0; index < 2; ++index)
        {
            // errno is cleared so that the EACCES check reads what the failed open set.
            errno = 0;
            hid_device* handle = open (index);
            EXPECT_EQ (handle != nullptr, c.opens[index]) << "pedal " << index;
            if (handle == nullptr)
            {
                EXPECT_EQ (errno, EACCES);
                // hid_error(nullptr) gives the last error not tied to a handle, and it must name
                // the denial.
                EXPECT_NE (std::wcsstr (hid_error (nullptr), L"Permission denied"), nullptr);
            }
        }
        // The refused count is the number of false entries in opens; both false gives 2.
        const unsigned long refused = c.opens[0] ? (c.opens[1] ? 0 : 1) : (c.opens[1] ? 1 : 2);
        EXPECT_EQ (pedalsim_denied_opens(), refused);

        if (c.deniedMs > 0)
        {
            // Waits until 150 ms have passed, when the denial ends.
            while (Clock::now() - resetAt < std::chrono::milliseconds (c.deniedMs))
                std::this_thread::sleep_for (10ms);
            pedal = open (0);
            ASSERT_NE (pedal, nullptr) << "openable once the denial is over";
            ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
            EXPECT_EQ (next(), ack (0xA1));
        }
        // Closes this case's handles so the next reset starts with none open.
        while (!opened.empty())
            close (opened.back());
    }
}

// Each pedal takes pedal_model[i] when that is set and the default model VMOD01 otherwise. A pedal
// marked silent takes frames but never answers.
TEST_F (PedalSimTest, EachListedPedalHasItsOwnModelAndMayBeSilent)
{
    config.pedal_count = 3;
    std::snprintf (config.pedal_model[1], sizeof (config.pedal_model[1]), "%s", "OTHER1");
    config.pedal_silent[2] = 1;
    pedalsim_reset (&config);
    // null marks the silent pedal.
    const char* const expected[] = { "VMOD01", "OTHER1", nullptr };
    for (int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (index);
        // pedal is reassigned each round, and the earlier handles stay in opened for TearDown.
        pedal = open (index);
        ASSERT_NE (pedal, nullptr);
        ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
        if (expected[index] == nullptr)
        {
            EXPECT_TRUE (next (50).empty()) << "a silent pedal answered";
            continue;
        }
        EXPECT_EQ (next(), ack (0xA1));
        // The second report is the reply, with its model field at payload offset 0.
        EXPECT_EQ (infoField (next(), 0), expected[index]);
    }
    EXPECT_EQ (pedalsim_message_count (4, 1), 3u) << "the silent pedal still takes the request";

    // Silent as a whole: no pedal answers, also to transfer frames.
    config.silent = 1;
    // start() opens pedal 0 again, with pedal_count still 3, this time with the whole-pedal silent
    // flag set.
    start();
    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_TRUE (next (50).empty());
    // Neither frame produced an acknowledgement.
    EXPECT_EQ (pedalsim_acks_sent(), 0u);
}

// After a VANISH restart, the pedal reports app_version_after only if the transfer before it ended
// with the end frame; otherwise it keeps V1.0.0.
TEST_F (PedalSimTest, ReportsTheNewVersionAfterACompleteTransferAndARestart)
{
    struct Case
    {
        const char* name;
        bool endOfTransfer;
        const char* versionAfterRestart;
    };
    const Case cases[] = {
        { "complete transfer", true, "V1.1.0" },
        { "transfer without its end", false, "V1.0.0" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        config.restart = PEDALSIM_RESTART_VANISH;
        config.vanish_ms = 30;
        std::snprintf (config.app_version_after, sizeof (config.app_version_after), "%s", "V1.1.0");
        start();
        ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
        // Discards the acknowledgement; the reply's field at offset 30 is the application version.
        next();
        EXPECT_EQ (infoField (next(), 30), "V1.0.0");

        std::vector<Bytes> transfer = { kStartTransfer, totalLength (3), chunk (0, { 1, 2, 3 }) };
        if (c.endOfTransfer)
            transfer.push_back (kEndTransfer);
        transfer.push_back (kPostTransfer);
        for (const Bytes& f : transfer)
            ASSERT_EQ (send (f), PEDALSIM_OUTPUT_REPORT_SIZE);
        drain(); // the last answer read, the pedal restarts
        // The old handle reads nothing now, so infoField gives its marker.
        EXPECT_EQ (infoField (next(), 30), "(no reply)");

        ASSERT_TRUE (waitForPedal());
        // The dead handle is closed before the new one is opened, and pedal then points at the new
        // one.
        close (pedal);
        pedal = open (0);
        ASSERT_NE (pedal, nullptr);
        ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
        EXPECT_EQ (next(), ack (0xA1));
        EXPECT_EQ (infoField (next(), 30), c.versionAfterRestart);
        close (pedal);
    }
}

// info_ack_delay_ms delays only the answers to a device-information request. Answers stay in
// order, so the start-transfer acknowledgement, due at once, waits behind them.
TEST_F (PedalSimTest, LateDeviceInformationAnswerHoldsBackTheAnswersBehindIt)
{
    config.info_ack_delay_ms = 200;
    start();
    ASSERT_EQ (send (kPostTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (next(), ack (0xA1)) << "other frames are answered at once";

    const auto requestedAt = Clock::now();
    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    // After 100 ms, half the 200 ms delay, nothing has arrived.
    EXPECT_TRUE (next (100).empty());
    EXPECT_EQ (next (-1), ack (0xA1));
    EXPECT_GE (Clock::now() - requestedAt, 200ms);
    EXPECT_EQ (infoField (next(), 0), "VMOD01");
    EXPECT_EQ (next(), ack (0xA1)) << "the start message's acknowledgement comes behind them";
    EXPECT_TRUE (next().empty());
}

// A lone acknowledgement for frame 0, due after lone_ack_delay_ms, goes out ahead of the frame's
// own acknowledgement, which waits for answer_delay_ms. The extra one is counted in extra_acks.
TEST_F (PedalSimTest, LoneAcknowledgementComesAheadOfTheFramesOwnAnswer)
{
    config.answer_delay_ms = kFaultWindowMs;
    config.lone_ack_frame = 0; // the start-transfer message
    config.lone_ack_delay_ms = 0;
    start();
    ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (next(), ack (0xA1)) << "the lone one is readable at once";
    EXPECT_TRUE (next().empty()) << "the frame's own answer comes only after its delay";
    EXPECT_EQ (next (-1), ack (0xA1));
    EXPECT_EQ (pedalsim_extra_acks(), 1u);
}

// The answer-time profiles of transfer frames, each case a configuration and the answer times of
// a run of frames from frame 0.
struct AnswerProfileCase
{
    const char* name;
    // Sets, on a defaulted config, the fields the case tests.
    std::function<void (pedalsim_config&)> configure;
    std::vector<int> answerMs; // frames 0, 1, 2, ...
};

// Parameterized over AnswerProfileCase: pedalsim_answer_ms is called on a config alone, with no
// pedal reset and no handle.
class AnswerProfile : public ::testing::TestWithParam<AnswerProfileCase>
{
};

TEST_P (AnswerProfile, GivesEachTransferFrameItsAnswerTime)
{
    // This suite has no fixture, so it defaults its own config before configure changes it.
    pedalsim_config config;
    pedalsim_config_defaults (&config);
    GetParam().configure (config);
    std::vector<int> answers;
    // One answer time for each listed frame, starting from frame 0.
    for (long frame = 0; frame < static_cast<long> (GetParam().answerMs.size()); ++frame)
        answers.push_back (pedalsim_answer_ms (&config, frame));
    EXPECT_EQ (answers, GetParam().answerMs);
}

// The case names become test names, so they must stay letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Profiles, AnswerProfile,
                          ::testing::Values (AnswerProfileCase{ "plain_delay",
                                                                [] (pedalsim_config& c)
                                                                { c.answer_delay_ms = 12; },
                                                                { 12, 12, 12 } },
                                             AnswerProfileCase{ "pattern_cycles",
                                                                [] (pedalsim_config& c)
                                                                {
                                                                    // The plain 1 ms delay is overridden: the pattern
                                                                    // repeats every 3 frames, so frame n gets pattern
                                                                    // entry n modulo 3.
                                                                    c.answer_delay_ms = 1;
                                                                    c.delay_pattern_ms[0] = 8;
                                                                    c.delay_pattern_ms[1] = 16;
                                                                    c.delay_pattern_ms[2] = 11;
                                                                    c.delay_pattern_length = 3;
                                                                },
                                                                { 8, 16, 11, 8, 16, 11, 8 } },
                                             AnswerProfileCase{ "erase_every_third_frame",
                                                                [] (pedalsim_config& c)
                                                                {
                                                                    // With erase_every 3, frames 3 and 6 take erase_ms,
                                                                    // while frame 0 keeps the plain 1 ms.
                                                                    c.answer_delay_ms = 1;
                                                                    c.erase_every = 3;
                                                                    c.erase_ms = 40;
                                                                },
                                                                { 1, 1, 1, 40, 1, 1, 40, 1 } },
                                             AnswerProfileCase{ "slow_from_frame_four_for_good",
                                                                [] (pedalsim_config& c)
                                                                {
                                                                    c.answer_delay_ms = 1;
                                                                    c.erase_every = 3;
                                                                    c.erase_ms = 40;
                                                                    // Frame 3 comes before slow_from_frame and still
                                                                    // erases; from frame 4 on, every frame takes
                                                                    // slow_ms, frame 6 included.
                                                                    c.slow_from_frame = 4;
                                                                    c.slow_ms = 10;
                                                                },
                                                                { 1, 1, 1, 40, 10, 10, 10, 10 } }),
                          [] (const ::testing::TestParamInfo<AnswerProfileCase>& p)
                          { return std::string (p.param.name); });

// With erase_every 2, frame 2, the first chunk, takes erase_ms before its answer, and frame 3's
// answer, due at once, queues behind it.
TEST_F (PedalSimTest, AnErasePauseHoldsBackTheAnswersBehindIt)
{
    config.erase_every = 2; // the first chunk of this transfer
    config.erase_ms = 200;
    start();
    ASSERT_EQ (send (kStartTransfer), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (next(), ack (0xA1)) << "frame 0 is answered at once";
    // 98 bytes, the two 49-byte chunks below.
    ASSERT_EQ (send (totalLength (98)), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (next(), ack (0xA1)) << "frame 1 too";

    const auto writtenAt = Clock::now();
    ASSERT_EQ (send (chunk (0, Bytes (49, 0x11))), PEDALSIM_OUTPUT_REPORT_SIZE);
    ASSERT_EQ (send (chunk (49, Bytes (49, 0x22))), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_TRUE (next().empty()) << "frame 2 erases first";
    EXPECT_EQ (next (-1), ack (0xA1));
    // At least the 200 ms erase pause has passed.
    EXPECT_GE (Clock::now() - writtenAt, 200ms);
    EXPECT_EQ (next(), ack (0xA1)) << "frame 3's answer was due at once, behind frame 2's";
    EXPECT_TRUE (next().empty());
}

// long_frame_length puts one extra frame of that body length ahead of the first reply.
// input_report_number prefixes every input report with that number.
TEST_F (PedalSimTest, LongFrameBeforeTheFirstReplyInNumberedReports)
{
    config.long_frame_length = 1018;
    config.input_report_number = 7;
    start();
    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    Bytes stream;
    std::vector<Bytes> reports = drain();
    for (const Bytes& r : reports)
    {
        ASSERT_EQ (r.size(), static_cast<size_t> (kReportBytes + 1));
        EXPECT_EQ (r[0], 7) << "every read starts with the report number";
        // The report number is stripped, so stream holds only the data bytes of the reports in
        // order.
        stream.insert (stream.end(), r.begin() + 1, r.end());
    }
    // The acknowledgement, then 8 bytes of padding and the 1,024-byte frame, then the reply.
    ASSERT_GE (stream.size(), static_cast<size_t> (3 * kReportBytes));
    EXPECT_EQ (Bytes (stream.begin(), stream.begin() + 2), (Bytes{ 0x5A, 0xA1 }));
    // The acknowledgement has the first report to itself; the long frame starts 8 bytes into the
    // second, at stream offset 72.
    const auto frameAt = stream.begin() + kReportBytes + 8;
    const Bytes longFrame (frameAt, frameAt + 1024);
    // A body of 1018 is group, command and 1016 payload bytes of 0x33; 1018 + 6 gives 1024 bytes
    // in all.
    EXPECT_EQ (longFrame, frame (5, 2, Bytes (1016, 0x33)));
    // The long frame ends at 72 + 1024 = 1096, inside the report that starts at 1088. The reply
    // starts the next report, at 64 * 18 = 1152.
    EXPECT_EQ (stream[kReportBytes * (1 + 17)], 0xAA) << "the reply starts its own report";

    // Only before the first reply.
    ASSERT_EQ (send (kDeviceInfoRequest), PEDALSIM_OUTPUT_REPORT_SIZE);
    EXPECT_EQ (drain().size(), 2u) << "an acknowledgement and the reply";
}

// Sets a batch of variables, reads them into a config and removes them again so that other tests
// see a clean environment.
TEST (PedalSimConfig, ReadsTheEnvironment)
{
    // Three values are unreadable: PEDALSIM_PEDALS many, PEDALSIM_BOOT_VERSION TOO-LONG and
    // PEDALSIM_SILENT_0 yes. Each counts as one rejection and keeps its default.
    const std::pair<const char*, const char*> variables[] = {
        { "PEDALSIM_MODEL", "ABC" },
        { "PEDALSIM_ACK_CODE", "a3" },
        { "PEDALSIM_RESTART", "vanish" },
        { "PEDALSIM_UNPLUG_AT", "7" },
        { "PEDALSIM_DELAY_MS", "0x10" },
        { "PEDALSIM_PEDALS", "many" },
        { "PEDALSIM_BOOT_VERSION", "TOO-LONG" },
        { "PEDALSIM_DENY_OPEN", "all" },
        { "PEDALSIM_DENY_OPEN_MS", "2500" },
        { "PEDALSIM_MODEL_1", "OTHER1" },
        { "PEDALSIM_SILENT_15", "1" },
        { "PEDALSIM_SILENT_0", "yes" },
        { "PEDALSIM_EXTRA_ACK_AFTER", "100" },
        { "PEDALSIM_APP_VERSION_AFTER", "V1.1.0" },
        { "PEDALSIM_INFO_ACK_DELAY_MS", "700" },
        { "PEDALSIM_RESTART_AT", "end" },
        { "PEDALSIM_RESTART_AFTER_MS", "20" },
        { "PEDALSIM_BLOCK_WRITE_AT", "9" },
        { "PEDALSIM_SLOW_FROM", "13" },
        { "PEDALSIM_SLOW_MS", "10" },
        { "PEDALSIM_ERASE_EVERY", "41" },
        { "PEDALSIM_ERASE_MS", "40" },
        { "PEDALSIM_DELAY_PATTERN", "8,16,11" },
    };
    for (const auto& [name, value] : variables)
        setenv (name, value, 1);
    pedalsim_config config;
    // The call fills every field, defaults included; config is not defaulted before it.
    const int rejected = pedalsim_config_from_environment (&config);
    for (const auto& variable : variables)
        unsetenv (variable.first);

    pedalsim_config defaults;
    pedalsim_config_defaults (&defaults);
    EXPECT_EQ (rejected, 3);
    EXPECT_STREQ (config.model, "ABC");
    // a3 is read as hexadecimal without a prefix, while the delay's 0x10 reads as 16.
    EXPECT_EQ (config.ack_code, 0xA3);
    EXPECT_EQ (config.restart, PEDALSIM_RESTART_VANISH);
    EXPECT_EQ (config.unplug_at_frame, 7);
    EXPECT_EQ (config.answer_delay_ms, 16);
    EXPECT_EQ (config.pedal_count, defaults.pedal_count) << "a rejected value keeps its default";
    EXPECT_STREQ (config.boot_version, defaults.boot_version);
    // all refuses every pedal, up to PEDALSIM_MAX_PEDALS.
    EXPECT_EQ (config.deny_open_pedals, PEDALSIM_MAX_PEDALS);
    EXPECT_EQ (config.deny_open_ms, 2500);
    EXPECT_STREQ (config.pedal_model[1], "OTHER1");
    EXPECT_STREQ (config.pedal_model[0], "") << "the other pedals keep PEDALSIM_MODEL";
    EXPECT_EQ (config.pedal_silent[15], 1);
    EXPECT_EQ (config.pedal_silent[0], 0);
    EXPECT_EQ (config.extra_ack_frame, 100);
    EXPECT_STREQ (config.app_version_after, "V1.1.0");
    EXPECT_EQ (config.info_ack_delay_ms, 700);
    EXPECT_EQ (config.restart_at, PEDALSIM_RESTART_AT_END);
    EXPECT_EQ (config.restart_after_ms, 20);
    EXPECT_EQ (config.block_write_frame, 9);
    EXPECT_EQ (config.slow_from_frame, 13);
    EXPECT_EQ (config.slow_ms, 10);
    EXPECT_EQ (config.erase_every, 41);
    EXPECT_EQ (config.erase_ms, 40);
    ASSERT_EQ (config.delay_pattern_length, 3);
    EXPECT_EQ (std::vector<int> (config.delay_pattern_ms, config.delay_pattern_ms + 3),
               (std::vector<int>{ 8, 16, 11 }));
}

TEST (PedalSimConfig, RejectsAPatternItCannotRead)
{
    // An empty element, a foreign separator, a negative value, a trailing comma and a non-number.
    for (const char* pattern : { "8,,16", "8;16", "-1", "8,16,", "x" })
    {
        setenv ("PEDALSIM_DELAY_PATTERN", pattern, 1);
        pedalsim_config config;
        // Each unreadable pattern is one rejection and leaves the pattern empty.
        EXPECT_EQ (pedalsim_config_from_environment (&config), 1) << pattern;
        EXPECT_EQ (config.delay_pattern_length, 0) << pattern;
    }
    // Removed so that later tests do not read it.
    unsetenv ("PEDALSIM_DELAY_PATTERN");
}
} // namespace
