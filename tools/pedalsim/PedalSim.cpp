// The simulated pedal: hidapi's C API backed by a pedal model instead of a USB device.
//
// One mutex guards everything: the updater enumerates, opens and closes on its message thread
// while its link thread reads and writes. Readers wait on a condition variable, so a blocking or
// timed hid_read costs nothing while the pedal is silent, and an unplug or a close wakes them.

#include "pedalsim.h"
#include "PedalFrames.h"
#include "PedalOutputs.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace
{
// One input report queued for a handle; the zero-initialised bytes make every unused slot read as
// padding.
struct InputReport
{
    Clock::time_point readyAt;
    std::array<uint8_t, PEDALSIM_INPUT_REPORT_SIZE> bytes{};
};

// The texts hid_error hands out; string literals have static storage, so a pointer returned stays
// valid.
constexpr const wchar_t* kNoError = L"Success";
constexpr const wchar_t* kErrorUnplugged = L"The pedal was unplugged";
constexpr const wchar_t* kErrorUnknownHandle = L"Not an open handle";
constexpr const wchar_t* kErrorNoDevice = L"No matching device";
constexpr const wchar_t* kErrorCannotOpen = L"The device cannot be opened";
constexpr const wchar_t* kErrorBadArgument = L"Invalid argument";
constexpr const wchar_t* kErrorUnsupported = L"Not supported by the pedal";
} // namespace

// hidapi's opaque handle: one open path to the pedal.
struct hid_device_
{
    // Which simulated pedal this handle reaches; it chooses the path and serial.
    int pedalIndex = 0;
    // The plug-in this handle was opened during: once the pedal has been pulled out, the
    // handle stays dead even after the pedal comes back.
    uint64_t plugIn = 0;
    // Set by hid_set_nonblocking; read() uses it only when no timeout is given: true waits 0 ms,
    // false waits indefinitely.
    bool nonBlocking = false;
    // Left open across a reset: still closable, no longer counted or served.
    bool orphaned = false;
    // Per handle, so a frame split over two writes on the same handle is reassembled; cleared on
    // unplug and reset.
    pedalsim::StreamParser parser;
    // Answers for this handle, each readable from its readyAt on.
    std::deque<InputReport> input;
    // Error of the last call on this handle; errorOf returns it only while the handle is in the
    // open set.
    const wchar_t* lastError = kNoError;

    std::string path;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;
    // Its string pointers point into this handle's own strings, set in openIndex, so they live
    // until hid_close deletes the handle.
    hid_device_info info{};
};

namespace pedalsim
{
namespace
{
constexpr int kGroupDevice = 4;
constexpr int kGroupTransfer = 5;
constexpr int kCommandDeviceInfo = 1;
constexpr int kCommandPostTransfer = 2;
constexpr int kCommandStart = 5;
constexpr int kCommandChunk = 6;
constexpr int kCommandEnd = 7;
constexpr int kCommandTotal = 8;

// Payload layout of the device-information reply: field offsets, 7 bytes each.
constexpr size_t kInfoPayloadSize = 37;
// The app field ends the payload: 30 + 7 = 37. Bytes between fields, such as 7 to 15 after the
// model, stay zero.
constexpr size_t kInfoModelAt = 0;
constexpr size_t kInfoBootAt = 16;
constexpr size_t kInfoBoardAt = 23;
constexpr size_t kInfoAppAt = 30;
constexpr size_t kInfoFieldSize = 7;

// Chunk payload: offset (4 bytes), size (2 bytes), then the data.
constexpr size_t kChunkHeader = 6;
// A firmware image is 157,360 bytes; a garbled total or offset must not exhaust memory.
constexpr size_t kMaxImageSize = 16u * 1024 * 1024;
// Raw reports kept for inspection: a whole update is about 3,300.
constexpr size_t kMaxRecordedReports = 262144;
// Noise stays off the last byte of a report, so a zero always comes right before a unit.
constexpr size_t kLastNoiseSlot = PEDALSIM_INPUT_REPORT_SIZE - 2;

// A path is the prefix followed by the decimal index, such as "pedalsim:0"; openPath parses it
// back.
const char* const kPathPrefix = "pedalsim:";
const wchar_t* const kManufacturer = L"Simulated Pedal Works";
const wchar_t* const kProduct = L"Modulation Pedal (simulated)";

// Little-endian; the caller checks that at + 3 is in range. Example: 10 27 00 00 gives 10000.
uint32_t readLe32 (const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t> (bytes[at]) | static_cast<uint32_t> (bytes[at + 1]) << 8 |
           static_cast<uint32_t> (bytes[at + 2]) << 16 | static_cast<uint32_t> (bytes[at + 3]) << 24;
}

uint16_t readLe16 (const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t> (bytes[at] | bytes[at + 1] << 8);
}

// Only post-transfer from the device group and start, chunk, end and total from the transfer group
// advance transferFrame; device info (4, 1) does not.
bool isTransferMessage (int group, int command)
{
    if (group == kGroupDevice)
        return command == kCommandPostTransfer;
    return group == kGroupTransfer && (command == kCommandStart || command == kCommandChunk ||
                                       command == kCommandEnd || command == kCommandTotal);
}

// One output report as written, report number included in length; bytes past length stay zero.
struct RawReport
{
    size_t length = 0;
    std::array<uint8_t, PEDALSIM_OUTPUT_REPORT_SIZE> bytes{};
};

// Zeroed by every reset and written, together with the other state, to the state file.
struct Counters
{
    unsigned long framesReceived = 0;
    unsigned long framesDropped = 0;
    unsigned long badFrames = 0;
    unsigned long hostAcks = 0;
    unsigned long acksSent = 0;
    unsigned long acksLost = 0;
    unsigned long deviceInfoReplies = 0;
    unsigned long malformedChunks = 0;
    unsigned long unplugs = 0;
    unsigned long reportsWritten = 0;
};

// Registered with atexit by reset; defined after simulator() because it reaches the single
// instance.
void flushOutputsAtExit();

// All of the simulated pedal's state, reached only through simulator(); every member but outputs
// needs mutex held.
class Simulator
{
public:
    std::mutex mutex;
    // Has locks of its own: flushed without the pedal's mutex, also at exit.
    OutputWriter outputs;

    // Everything below runs with the mutex held.

    // Applies what time has brought (a replug that is due) and, on the first call of a
    // preloaded library, the environment's configuration.
    void catchUp (Clock::time_point now)
    {
        // Until some reset has run; the first Session of a library loaded without pedalsim_reset
        // takes its configuration from the environment.
        if (!configured)
        {
            pedalsim_config fromEnvironment;
            pedalsim_config_from_environment (&fromEnvironment);
            reset (fromEnvironment, now);
        }
        // A replug has no timer of its own: it happens here, at the next call that takes a Session
        // or at a waiting read's wake-up.
        if (!plugged && plugInAt.has_value() && now >= *plugInAt)
            plugInNow();
    }

    void reset (const pedalsim_config& newConfig, Clock::time_point now)
    {
        // The strings are fixed char arrays; forcing their last byte to NUL keeps later strlen,
        // fopen and strnlen inside them.
        config = newConfig;
        terminate (config.model);
        terminate (config.boot_version);
        terminate (config.board_version);
        terminate (config.app_version);
        terminate (config.state_file);
        terminate (config.image_file);
        terminate (config.write_log);
        configured = true;

        // Handles stay in the set so hid_close can still find and free them, but isDead is true
        // for them and openHandleCount skips them.
        for (hid_device* handle : handles)
        {
            handle->orphaned = true;
            handle->input.clear();
            handle->parser.clear();
        }
        // Readers blocked in read() wake, see the orphaned handle and return -1.
        inputChanged.notify_all();

        ++plugIn;
        // A negative plug_after_ms means plugged at once; otherwise, for example with 200, the
        // pedal stays out until catchUp sees now past the scheduled time.
        plugged = config.plug_after_ms < 0;
        plugInAt.reset();
        if (!plugged)
            plugInAt = now + std::chrono::milliseconds (config.plug_after_ms);
        answering = true;
        vanishPending = false;
        // Each fault fires once, at the transfer frame number its field names; a negative field
        // leaves it disarmed.
        loseAckArmed = config.lose_ack_frame >= 0;
        dropArmed = config.drop_frame >= 0;
        unplugArmed = config.unplug_at_frame >= 0;
        straySyncArmed = config.stray_sync_frame >= 0;
        // A fixed seed, so the noise bytes repeat identically after every reset.
        noiseState = 0x2545F491u;

        transferFrame = -1;
        image.clear();
        announcedTotal = -1;
        transferComplete = false;
        postTransferReceived = false;
        chunkBytes = 0;
        counters = Counters{};
        messageCounts.clear();
        reports.clear();
        lastWrite.reset();
        // -1 until two successful writes have given a gap.
        minWriteGapNs = -1;
        globalError = kNoError;

        if (writeLog != nullptr)
            std::fclose (writeLog);
        // Opened with "w", so each reset starts an empty log.
        writeLog = config.write_log[0] != '\0' ? std::fopen (config.write_log, "w") : nullptr;
        // atexit is called at most once per process, and only once some reset names a state or
        // image file.
        if (!flushAtExitRegistered && (config.state_file[0] != '\0' || config.image_file[0] != '\0'))
        {
            // The last state must reach its file also when the updater simply exits.
            flushAtExitRegistered = true;
            std::atexit (flushOutputsAtExit);
        }
        writeStateFile();
    }

    // ++plugIn keeps handles opened during the previous plug-in dead; only new opens are served.
    void plugInNow()
    {
        plugged = true;
        ++plugIn;
        plugInAt.reset();
        answering = true; // a pedal that comes back has started afresh
        vanishPending = false;
        writeStateFile();
    }

    // A negative replugAfterMs leaves the pedal out until pedalsim_plug or a reset. Queued answers
    // and partial frames are dropped; handles stay open but are dead.
    void unplug (Clock::time_point now, int replugAfterMs)
    {
        plugged = false;
        vanishPending = false;
        ++counters.unplugs;
        plugInAt.reset();
        if (replugAfterMs >= 0)
            plugInAt = now + std::chrono::milliseconds (replugAfterMs);
        for (hid_device* handle : handles)
        {
            handle->input.clear();
            handle->parser.clear();
        }
        inputChanged.notify_all();
        writeStateFile();
    }

    // A pointer not in the set, including one already closed, counts as not open and is never
    // dereferenced here.
    bool isOpen (const hid_device* handle) const
    {
        return handle != nullptr && handles.count (const_cast<hid_device*> (handle)) != 0;
    }

    bool isDead (const hid_device& handle) const
    {
        // Dead when orphaned by a reset, while the pedal is out, or when opened before the latest
        // plug-in.
        return handle.orphaned || !plugged || handle.plugIn != plugIn;
    }

    hid_device_info* enumerate (unsigned short vendorId, unsigned short productId)
    {
        // Zero is a wildcard for both ids here.
        const bool vendorMatches = vendorId == 0 || vendorId == config.vendor_id;
        const bool productMatches = productId == 0 || productId == PEDALSIM_PRODUCT_ID;
        if (!plugged || config.pedal_count <= 0 || !vendorMatches || !productMatches)
        {
            globalError = kErrorNoDevice;
            return nullptr;
        }

        // link always points at the last next field, so entries are appended in index order; a
        // failed calloc ends the list at the entries already built.
        hid_device_info* first = nullptr;
        hid_device_info** link = &first;
        for (int index = 0; index < config.pedal_count; ++index)
        {
            // Allocated with calloc and strdup/wcsdup so hid_free_enumeration can release
            // everything with free.
            auto* entry = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
            if (entry == nullptr)
                break;
            const std::string path = pathOf (index);
            const std::wstring serial = serialOf (index);
            entry->path = strdup (path.c_str());
            entry->serial_number = wcsdup (serial.c_str());
            entry->manufacturer_string = wcsdup (kManufacturer);
            entry->product_string = wcsdup (kProduct);
            fillIds (*entry);
            *link = entry;
            link = &entry->next;
        }
        globalError = kNoError;
        return first;
    }

    hid_device* openPath (const char* path)
    {
        if (path == nullptr)
        {
            globalError = kErrorBadArgument;
            return nullptr;
        }
        const size_t prefixLength = std::strlen (kPathPrefix);
        char* end = nullptr;
        // Example: "pedalsim:1" gives index 1; "pedalsim:1x" fails because end points at 'x'; a
        // path without the prefix gives -1 and leaves end null.
        const long index = std::strncmp (path, kPathPrefix, prefixLength) == 0
                               ? std::strtol (path + prefixLength, &end, 10)
                               : -1;
        if (end == nullptr || *end != '\0' || index < 0 || index >= config.pedal_count || !plugged)
        {
            globalError = kErrorNoDevice;
            return nullptr;
        }
        // first_unopenable makes pedal 0 fail with its own error while the others still open.
        if (index == 0 && config.first_unopenable != 0)
        {
            globalError = kErrorCannotOpen;
            return nullptr;
        }
        return openIndex (static_cast<int> (index));
    }

    hid_device* openFirst (unsigned short vendorId, unsigned short productId, const wchar_t* serial)
    {
        // Unlike enumerate, productId 0 is not a wildcard here: it must equal PEDALSIM_PRODUCT_ID.
        if (plugged && (vendorId == 0 || vendorId == config.vendor_id) && productId == PEDALSIM_PRODUCT_ID)
        {
            for (int index = 0; index < config.pedal_count; ++index)
            {
                const bool serialMatches = serial == nullptr || serialOf (index) == serial;
                // An unopenable pedal 0 is skipped, so the next matching pedal opens instead.
                if (serialMatches && !(index == 0 && config.first_unopenable != 0))
                    return openIndex (index);
            }
        }
        globalError = kErrorNoDevice;
        return nullptr;
    }

    void close (hid_device* handle)
    {
        if (!isOpen (handle))
            return;
        handles.erase (handle);
        // Deleted before the notify; woken readers check isOpen by pointer value before touching
        // the handle.
        delete handle;
        // A reader blocked on this handle wakes, finds it closed and returns -1.
        inputChanged.notify_all();
        writeStateFile();
    }

    int write (hid_device* handle, const unsigned char* data, size_t length, Clock::time_point now)
    {
        if (!isOpen (handle))
        {
            globalError = kErrorUnknownHandle;
            return -1;
        }
        // A pending vanish happens before the dead check, so a write after the last answer already
        // finds the pedal gone.
        if (vanishPending)
            vanish (now);
        if (isDead (*handle))
        {
            handle->lastError = kErrorUnplugged;
            return -1;
        }
        if (data == nullptr || length == 0 || length > PEDALSIM_OUTPUT_REPORT_SIZE)
        {
            handle->lastError = kErrorBadArgument;
            return -1;
        }

        // Byte 0 is the report number; the data bytes join the stream.
        handle->parser.feed (data + 1, length - 1);
        StreamEvent event;
        while (handle->parser.next (event))
        {
            // Every complete unit in the report is acted on in order; an unplug at one stops the
            // rest, whose bytes the unplug already cleared, and the report is not recorded.
            if (!take (*handle, event, now))
            {
                handle->lastError = kErrorUnplugged;
                return -1;
            }
        }

        recordWrite (data, length, now);
        handle->lastError = kNoError;
        writeStateFile();
        // The count includes the report-number byte, as hidapi's hid_write returns.
        return static_cast<int> (length);
    }

    // timeoutMs: 0 returns at once, -1 waits for ever, else waits up to that long.
    int read (std::unique_lock<std::mutex>& lock, hid_device* handle, unsigned char* data, size_t length,
              std::optional<int> timeoutMs)
    {
        if (!isOpen (handle))
        {
            globalError = kErrorUnknownHandle;
            return -1;
        }
        if (data == nullptr)
        {
            handle->lastError = kErrorBadArgument;
            return -1;
        }
        // hid_read passes no timeout, so the handle's blocking mode decides; hid_read_timeout has
        // already clamped its value to -1 or above.
        const int waitMs = timeoutMs.value_or (handle->nonBlocking ? 0 : -1);
        // Fixed once, so wake-ups without data never extend a timed wait.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds (std::max (waitMs, 0));

        for (;;)
        {
            const Clock::time_point now = Clock::now();
            catchUp (now);
            if (!isOpen (handle))
                return -1; // closed by another thread while this one waited
            if (isDead (*handle))
            {
                handle->lastError = kErrorUnplugged;
                return -1;
            }
            // Only the front report is checked, so reports are delivered strictly in queue order.
            if (!handle->input.empty() && handle->input.front().readyAt <= now)
                return deliver (*handle, data, length, now);
            if (waitMs == 0 || (waitMs > 0 && now >= deadline))
                return 0;

            // Wakes at the earlier of the deadline and the front report's readyAt; an unbounded
            // wait happens only with no deadline and an empty queue, ended by a notify from
            // queueUnit, unplug, reset or close.
            std::optional<Clock::time_point> wakeAt;
            if (waitMs > 0)
                wakeAt = deadline;
            if (!handle->input.empty())
                wakeAt = std::min (wakeAt.value_or (Clock::time_point::max()), handle->input.front().readyAt);
            if (wakeAt.has_value())
                inputChanged.wait_until (lock, *wakeAt);
            else
                inputChanged.wait (lock);
        }
    }

    // A pointer not in the open set gets the library-wide error from the last call that had no
    // valid handle.
    const wchar_t* errorOf (const hid_device* handle) const
    {
        return isOpen (handle) ? handle->lastError : globalError;
    }

    void setGlobalError (const wchar_t* error) { globalError = error; }

    // Inspection.
    const pedalsim_config& configuration() const { return config; }
    bool isPlugged() const { return plugged; }
    void cancelReplug() { plugInAt.reset(); }
    const std::vector<uint8_t>& receivedImage() const { return image; }
    long total() const { return announcedTotal; }
    bool complete() const { return transferComplete; }
    bool postTransfer() const { return postTransferReceived; }
    long lastTransferFrame() const { return transferFrame; }
    const Counters& count() const { return counters; }
    long long minGap() const { return minWriteGapNs; }
    const std::vector<RawReport>& recordedReports() const { return reports; }

    unsigned long messagesOf (int group, int command) const
    {
        // Pairs never received count as zero; no map entry is created.
        const auto found = messageCounts.find ({ group, command });
        return found == messageCounts.end() ? 0 : found->second;
    }

    int openHandleCount() const
    {
        // Orphaned handles are excluded: they are kept only so they can still be closed.
        return static_cast<int> (std::count_if (handles.begin(), handles.end(),
                                                [] (const hid_device* h) { return !h->orphaned; }));
    }

private:
    std::condition_variable inputChanged;
    pedalsim_config config{};
    bool configured = false;

    // Plugged by default, which also holds before any configuration has been applied.
    bool plugged = true;
    uint64_t plugIn = 0; // counts plug-ins
    // Set only while a replug is scheduled; catchUp clears it by plugging in.
    std::optional<Clock::time_point> plugInAt;
    // False after a post-transfer under PEDALSIM_RESTART_STOP: frames are still counted and kept,
    // but nothing is answered.
    bool answering = true;
    // Set after a post-transfer under PEDALSIM_RESTART_VANISH; the unplug comes when the handle's
    // queue has drained in deliver, or at the next write.
    bool vanishPending = false;
    std::set<hid_device*> handles;

    bool loseAckArmed = false;
    bool dropArmed = false;
    bool unplugArmed = false;
    bool straySyncArmed = false;
    uint32_t noiseState = 1;

    // -1 until a start arrives; start is 0 and each later transfer message adds one, so faults
    // aimed at a frame number are ignored before any start.
    long transferFrame = -1;
    std::vector<uint8_t> image;
    long announcedTotal = -1;
    bool transferComplete = false;
    bool postTransferReceived = false;
    // Sum of chunk sizes as received: overlapping or repeated chunks count each time, unlike
    // image_size.
    unsigned long long chunkBytes = 0;
    Counters counters;
    std::map<std::pair<int, int>, unsigned long> messageCounts;
    std::vector<RawReport> reports;
    std::optional<Clock::time_point> lastWrite;
    long long minWriteGapNs = -1;
    FILE* writeLog = nullptr;
    bool flushAtExitRegistered = false;
    const wchar_t* globalError = kNoError;

    // The template deduces N from the array, so each field is cut at its own size.
    template<size_t N>
    static void terminate (char (&field)[N])
    {
        field[N - 1] = '\0';
    }

    static std::string pathOf (int index) { return kPathPrefix + std::to_string (index); }
    // Serial numbers count from 1: index 0 gives "SIM-1".
    static std::wstring serialOf (int index) { return L"SIM-" + std::to_wstring (index + 1); }

    void fillIds (hid_device_info& info) const
    {
        info.vendor_id = config.vendor_id;
        info.product_id = PEDALSIM_PRODUCT_ID;
        info.release_number = 0x0100;
        info.usage_page = 0xFF00; // vendor-defined
        info.usage = 0x0001;
        info.interface_number = 0;
        info.bus_type = HID_API_BUS_USB;
    }

    hid_device* openIndex (int index)
    {
        // Heap-allocated and never moved, so the info pointers set below stay valid until close
        // deletes it.
        auto* handle = new hid_device_;
        handle->pedalIndex = index;
        handle->plugIn = plugIn;
        handle->path = pathOf (index);
        handle->manufacturer = kManufacturer;
        handle->product = kProduct;
        handle->serial = serialOf (index);
        handle->info.path = handle->path.data();
        handle->info.manufacturer_string = handle->manufacturer.data();
        handle->info.product_string = handle->product.data();
        handle->info.serial_number = handle->serial.data();
        fillIds (handle->info);
        handles.insert (handle);
        globalError = kNoError;
        writeStateFile();
        return handle;
    }

    // One-shot: true at most once per reset, at the frame number matching the configured one.
    static bool fire (bool& armed, long frame, long current)
    {
        if (!armed || frame != current)
            return false;
        armed = false;
        return true;
    }

    // Acts on one unit from the updater; false when the pedal was pulled out at it.
    bool take (hid_device& handle, const StreamEvent& event, Clock::time_point now)
    {
        if (event.kind == StreamEvent::hostAck)
        {
            ++counters.hostAcks;
            return true;
        }
        if (event.kind == StreamEvent::badFrame)
        {
            ++counters.badFrames;
            return true;
        }

        const bool transfer = isTransferMessage (event.group, event.command);
        // A start sets the number back to 0 even in the middle of a transfer.
        if (event.group == kGroupTransfer && event.command == kCommandStart)
            transferFrame = 0;
        else if (transfer && transferFrame >= 0)
            ++transferFrame;
        const long frameNumber = transfer ? transferFrame : -1;

        if (frameNumber >= 0 && fire (unplugArmed, config.unplug_at_frame, frameNumber))
        {
            unplug (now, config.replug_after_ms);
            return false;
        }
        if (frameNumber >= 0 && fire (dropArmed, config.drop_frame, frameNumber))
        {
            ++counters.framesDropped;
            return true;
        }

        ++counters.framesReceived;
        ++messageCounts[{ event.group, event.command }];
        keep (event);

        // A silent pedal also skips the restart handling below, so a post-transfer cannot set
        // vanishPending.
        if (!answering)
            return true;
        // A lost acknowledgement still lets a device-info reply be queued; a stray sync doubles
        // the 0x5A lead of this one acknowledgement.
        if (frameNumber >= 0 && fire (loseAckArmed, config.lose_ack_frame, frameNumber))
            ++counters.acksLost;
        else
            queueAck (handle, frameNumber >= 0 && fire (straySyncArmed, config.stray_sync_frame, frameNumber),
                      now);

        // The acknowledgement is queued first, so the updater reads it before the information
        // frame, each in its own report.
        if (event.group == kGroupDevice && event.command == kCommandDeviceInfo)
            queueDeviceInfo (handle, now);
        if (event.group == kGroupDevice && event.command == kCommandPostTransfer)
        {
            // The pedal restarts into its new firmware once it has acknowledged.
            if (config.restart == PEDALSIM_RESTART_STOP)
                answering = false;
            else if (config.restart == PEDALSIM_RESTART_VANISH)
                vanishPending = true;
        }
        return true;
    }

    // The transfer: start clears the image, the total sizes it, chunks fill it, end completes it.
    void keep (const StreamEvent& event)
    {
        const std::vector<uint8_t>& payload = event.payload;
        if (event.group == kGroupDevice && event.command == kCommandPostTransfer)
            postTransferReceived = true;
        if (event.group != kGroupTransfer)
            return;

        switch (event.command)
        {
            case kCommandStart:
                image.clear();
                announcedTotal = -1;
                transferComplete = false;
                postTransferReceived = false;
                chunkBytes = 0;
                break;
            case kCommandTotal:
                if (payload.size() >= 4)
                {
                    const uint32_t totalLength = readLe32 (payload, 0);
                    announcedTotal = static_cast<long> (totalLength);
                    // announcedTotal keeps the value as sent, while the image is capped at 16 MiB;
                    // a payload shorter than 4 bytes changes neither.
                    image.resize (std::min<size_t> (totalLength, kMaxImageSize));
                }
                break;
            case kCommandChunk:
            {
                if (payload.size() < kChunkHeader)
                {
                    ++counters.malformedChunks;
                    break;
                }
                const size_t offset = readLe32 (payload, 0);
                const size_t size = readLe16 (payload, 4);
                // Example: offset 256, size 512 and 518 payload bytes fill image bytes 256 to 767;
                // bytes past size are ignored, and a payload short of size counts as malformed.
                if (payload.size() - kChunkHeader < size || offset + size > kMaxImageSize)
                {
                    ++counters.malformedChunks;
                    break;
                }
                // A chunk past the current size grows the image, so chunks may arrive before any
                // total.
                if (image.size() < offset + size)
                    image.resize (offset + size);
                std::copy_n (payload.begin() + kChunkHeader, size,
                             image.begin() + static_cast<long> (offset));
                chunkBytes += size;
                break;
            }
            case kCommandEnd:
                transferComplete = true;
                if (config.image_file[0] != '\0')
                    outputs.submit (config.image_file, std::string (image.begin(), image.end()));
                break;
            default:
                break;
        }
    }

    uint8_t nextNoiseByte()
    {
        // Anything but 0xAA and 0x5A: either would make the updater's unpacker take the bytes
        // after it as part of a unit. Zero is left out so the noise stands out from padding.
        for (;;)
        {
            // A linear congruential step; the top byte is taken, and the three excluded values are
            // drawn again.
            noiseState = noiseState * 1664525u + 1013904223u;
            const auto b = static_cast<uint8_t> (noiseState >> 24);
            if (b != 0 && b != kSync1 && b != kAckLead)
                return b;
        }
    }

    // One unit in its own input report, then the noise: behind the unit with a zero between,
    // and in reports of its own once the first is full. The last byte of every report stays
    // zero, so noise never comes right before a unit.
    void queueUnit (hid_device& handle, const std::vector<uint8_t>& unit, Clock::time_point now)
    {
        // Every report of this unit, noise included, becomes readable at the same moment.
        const Clock::time_point readyAt = now + std::chrono::milliseconds (config.answer_delay_ms);
        InputReport report;
        report.readyAt = readyAt;
        std::copy (unit.begin(), unit.end(), report.bytes.begin());
        size_t noiseLeft = static_cast<size_t> (std::max (config.noise_bytes, 0));
        // Example with a 2-byte acknowledgement: bytes 0 and 1 hold it, byte 2 stays zero, noise
        // runs from byte 3 to the second-last byte; a negative noise_bytes means none.
        for (size_t slot = unit.size() + 1; slot <= kLastNoiseSlot && noiseLeft > 0; ++slot, --noiseLeft)
            report.bytes[slot] = nextNoiseByte();
        handle.input.push_back (report);

        while (noiseLeft > 0)
        {
            InputReport noise;
            noise.readyAt = readyAt;
            // Overflow reports start at slot 1, so their first byte stays zero as well as their
            // last.
            for (size_t slot = 1; slot <= kLastNoiseSlot && noiseLeft > 0; ++slot, --noiseLeft)
                noise.bytes[slot] = nextNoiseByte();
            handle.input.push_back (noise);
        }
        inputChanged.notify_all();
    }

    void queueAck (hid_device& handle, bool behindStraySync, Clock::time_point now)
    {
        std::vector<uint8_t> unit;
        if (behindStraySync)
            unit.push_back (kAckLead);
        unit.push_back (kAckLead);
        unit.push_back (config.ack_code);
        queueUnit (handle, unit, now);
        ++counters.acksSent;
    }

    void queueDeviceInfo (hid_device& handle, Clock::time_point now)
    {
        std::array<uint8_t, kInfoPayloadSize> payload{};
        const auto put = [&payload] (size_t at, const char* text)
        { std::memcpy (payload.data() + at, text, strnlen (text, kInfoFieldSize)); };
        put (kInfoModelAt, config.model);
        put (kInfoBootAt, config.boot_version);
        put (kInfoBoardAt, config.board_version);
        put (kInfoAppAt, config.app_version);
        queueUnit (handle, buildFrame (kGroupDevice, kCommandDeviceInfo, payload.data(), payload.size()),
                   now);
        ++counters.deviceInfoReplies;
    }

    int deliver (hid_device& handle, unsigned char* data, size_t length, Clock::time_point now)
    {
        const InputReport report = handle.input.front();
        handle.input.pop_front();
        // A caller's buffer shorter than the report loses the remaining bytes; the report is
        // removed either way.
        const size_t n = std::min (length, report.bytes.size());
        if (n > 0)
            std::memcpy (data, report.bytes.data(), n);
        handle.lastError = kNoError;
        // A vanishing pedal goes once the updater has read its last answer.
        if (vanishPending && handle.input.empty())
            vanish (now);
        return static_cast<int> (n);
    }

    // vanish_ms is the replug delay; a negative value keeps the pedal out.
    void vanish (Clock::time_point now) { unplug (now, config.vanish_ms); }

    void recordWrite (const unsigned char* data, size_t length, Clock::time_point now)
    {
        ++counters.reportsWritten;
        // Recording stops at the cap, while reportsWritten keeps counting.
        if (reports.size() < kMaxRecordedReports)
        {
            RawReport raw;
            raw.length = length;
            std::memcpy (raw.bytes.data(), data, length);
            reports.push_back (raw);
        }
        if (lastWrite.has_value())
        {
            const long long gap =
                std::chrono::duration_cast<std::chrono::nanoseconds> (now - *lastWrite).count();
            // The gap spans successive successful writes on any handle.
            minWriteGapNs = minWriteGapNs < 0 ? gap : std::min (minWriteGapNs, gap);
        }
        lastWrite = now;
        if (writeLog != nullptr)
        {
            const long long stamp =
                std::chrono::duration_cast<std::chrono::nanoseconds> (now.time_since_epoch()).count();
            // One line per write: nanoseconds since the steady clock's epoch, flushed so the log
            // is complete even if the process dies.
            std::fprintf (writeLog, "%lld\n", stamp);
            std::fflush (writeLog);
        }
    }

    void writeStateFile()
    {
        // An empty path disables the state file altogether.
        if (config.state_file[0] == '\0')
            return;
        std::string text;
        const auto line = [&text] (const char* key, long long value)
        { text += std::string (key) + "=" + std::to_string (value) + "\n"; };
        line ("plugged", plugged ? 1 : 0);
        line ("answering", answering ? 1 : 0);
        line ("open_handles", openHandleCount());
        line ("unplugs", static_cast<long long> (counters.unplugs));
        line ("reports_written", static_cast<long long> (counters.reportsWritten));
        line ("min_write_gap_ns", minWriteGapNs);
        line ("frames_received", static_cast<long long> (counters.framesReceived));
        line ("frames_dropped", static_cast<long long> (counters.framesDropped));
        line ("bad_frames", static_cast<long long> (counters.badFrames));
        line ("host_acks", static_cast<long long> (counters.hostAcks));
        line ("acks_sent", static_cast<long long> (counters.acksSent));
        line ("acks_lost", static_cast<long long> (counters.acksLost));
        line ("device_info_requests", static_cast<long long> (messagesOf (kGroupDevice, kCommandDeviceInfo)));
        line ("device_info_replies", static_cast<long long> (counters.deviceInfoReplies));
        line ("start_messages", static_cast<long long> (messagesOf (kGroupTransfer, kCommandStart)));
        line ("total_messages", static_cast<long long> (messagesOf (kGroupTransfer, kCommandTotal)));
        line ("chunks", static_cast<long long> (messagesOf (kGroupTransfer, kCommandChunk)));
        line ("end_messages", static_cast<long long> (messagesOf (kGroupTransfer, kCommandEnd)));
        line ("post_transfer_messages",
              static_cast<long long> (messagesOf (kGroupDevice, kCommandPostTransfer)));
        line ("malformed_chunks", static_cast<long long> (counters.malformedChunks));
        line ("transfer_frame", transferFrame);
        line ("announced_total", announcedTotal);
        line ("image_size", static_cast<long long> (image.size()));
        line ("chunk_bytes", static_cast<long long> (chunkBytes));
        line ("transfer_complete", transferComplete ? 1 : 0);
        line ("post_transfer_received", postTransferReceived ? 1 : 0);
        // Called at every change, including each write; OutputWriter keeps only the newest content
        // per path.
        outputs.submit (config.state_file, std::move (text));
    }
};

// Never destroyed: the updater's link thread may still call in while static objects go away.
Simulator& simulator()
{
    // Leaked on purpose; a function-local static is initialised once, even when threads race to
    // the first call.
    static Simulator* const instance = new Simulator;
    return *instance;
}

void flushOutputsAtExit()
{
    // Takes no pedal mutex: the writer has its own locks.
    simulator().outputs.flush();
}

// Holds the pedal's lock for one call and brings the pedal up to date first.
struct Session
{
    Session()
        : sim (simulator())
        , lock (sim.mutex)
    {
        // The lock comes first, so the configuration step in catchUp runs once, before any call's
        // own work.
        sim.catchUp (Clock::now());
    }

    Simulator& sim;
    std::unique_lock<std::mutex> lock;
};

int copyWide (const wchar_t* source, wchar_t* out, size_t maxLength)
{
    if (out == nullptr || maxLength == 0)
        return -1;
    // The forced terminator cuts a long string to maxLength - 1 characters: maxLength 4 and
    // "SIM-1" give "SIM".
    std::wcsncpy (out, source, maxLength);
    out[maxLength - 1] = L'\0';
    return 0;
}

using StringOf = const std::wstring& (*) (const hid_device&);

int deviceString (hid_device* dev, wchar_t* out, size_t maxLength, StringOf which)
{
    Session s;
    if (!s.sim.isOpen (dev))
        return -1;
    if (s.sim.isDead (*dev))
    {
        dev->lastError = kErrorUnplugged;
        return -1;
    }
    // A handle counts as dead here exactly as in read and write.
    return copyWide (which (*dev).c_str(), out, maxLength);
}

int unsupported (hid_device* dev)
{
    Session s;
    // The error goes to the handle when it is open, else to the library-wide text.
    if (s.sim.isOpen (dev))
        dev->lastError = kErrorUnsupported;
    else
        s.sim.setGlobalError (kErrorUnknownHandle);
    return -1;
}
} // namespace
} // namespace pedalsim

using pedalsim::Session;

// ---------------------------------------------------------------------------------------------
// hidapi

extern "C" int hid_init (void)
{
    Session s;
    // Only takes a Session, which applies the environment's configuration on the first call.
    return 0;
}

extern "C" int hid_exit (void)
{
    // Nothing to free: handles stay usable until closed, as the updater may still read while
    // it shuts down. The output files are brought up to date.
    pedalsim::simulator().outputs.flush();
    return 0;
}

extern "C" struct hid_device_info* hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    Session s;
    return s.sim.enumerate (vendor_id, product_id);
}

extern "C" void hid_free_enumeration (struct hid_device_info* devs)
{
    // Frees each field with free, matching the calloc and strdup of enumerate.
    while (devs != nullptr)
    {
        hid_device_info* next = devs->next;
        std::free (devs->path);
        std::free (devs->serial_number);
        std::free (devs->manufacturer_string);
        std::free (devs->product_string);
        std::free (devs);
        devs = next;
    }
}

extern "C" hid_device* hid_open (unsigned short vendor_id, unsigned short product_id,
                                 const wchar_t* serial_number)
{
    Session s;
    return s.sim.openFirst (vendor_id, product_id, serial_number);
}

extern "C" hid_device* hid_open_path (const char* path)
{
    Session s;
    return s.sim.openPath (path);
}

extern "C" int hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    Session s;
    // Taken under the lock, so the write times of several writers stay in order.
    return s.sim.write (dev, data, length, Clock::now());
}

extern "C" int hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    Session s;
    // Any value below -1 is treated as -1, a wait without limit.
    return s.sim.read (s.lock, dev, data, length, std::max (milliseconds, -1));
}

extern "C" int hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    Session s;
    // No timeout: the handle's non-blocking mode chooses between 0 and an unbounded wait.
    return s.sim.read (s.lock, dev, data, length, std::nullopt);
}

extern "C" int hid_set_nonblocking (hid_device* dev, int nonblock)
{
    Session s;
    if (!s.sim.isOpen (dev))
        return -1;
    // Allowed on a dead handle too; only membership in the open set is checked.
    dev->nonBlocking = nonblock != 0;
    return 0;
}

extern "C" int hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" int hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" int hid_get_input_report (hid_device* dev, unsigned char*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" void hid_close (hid_device* dev)
{
    Session s;
    // Unknown or already closed pointers are ignored.
    s.sim.close (dev);
}

extern "C" int hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return pedalsim::deviceString (
        dev, string, maxlen, [] (const hid_device& d) -> const std::wstring& { return d.manufacturer; });
}

extern "C" int hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return pedalsim::deviceString (dev, string, maxlen,
                                   [] (const hid_device& d) -> const std::wstring& { return d.product; });
}

extern "C" int hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return pedalsim::deviceString (dev, string, maxlen,
                                   [] (const hid_device& d) -> const std::wstring& { return d.serial; });
}

extern "C" struct hid_device_info* hid_get_device_info (hid_device* dev)
{
    Session s;
    // The handle's own info, valid until hid_close, and returned even while the handle is dead.
    return s.sim.isOpen (dev) ? &dev->info : nullptr;
}

extern "C" int hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" const wchar_t* hid_error (hid_device* dev)
{
    Session s;
    return s.sim.errorOf (dev);
}

extern "C" const struct hid_api_version* hid_version (void)
{
    static const hid_api_version version = { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                             HID_API_VERSION_PATCH };
    return &version;
}

extern "C" const char* hid_version_str (void)
{
    return HID_API_VERSION_STR;
}

// ---------------------------------------------------------------------------------------------
// Control and inspection

extern "C" void pedalsim_reset (const pedalsim_config* config)
{
    // A null config takes the environment's configuration instead.
    pedalsim_config chosen;
    if (config != nullptr)
        chosen = *config;
    else
        pedalsim_config_from_environment (&chosen);
    pedalsim::Simulator& sim = pedalsim::simulator();
    // No Session here: reset marks the pedal configured itself, so the environment is not applied
    // a second time.
    std::lock_guard<std::mutex> lock (sim.mutex);
    sim.reset (chosen, Clock::now());
}

extern "C" void pedalsim_flush_outputs (void)
{
    // Outside the pedal's mutex; returns once everything submitted so far is on disk.
    pedalsim::simulator().outputs.flush();
}

extern "C" void pedalsim_plug (void)
{
    Session s;
    if (!s.sim.isPlugged())
        s.sim.plugInNow();
}

extern "C" void pedalsim_unplug (void)
{
    Session s;
    if (s.sim.isPlugged())
        s.sim.unplug (Clock::now(), -1);
    else
        s.sim.cancelReplug();
}

extern "C" int pedalsim_plugged (void)
{
    Session s;
    return s.sim.isPlugged() ? 1 : 0;
}

extern "C" size_t pedalsim_image (unsigned char* out, size_t capacity)
{
    Session s;
    const std::vector<uint8_t>& image = s.sim.receivedImage();
    const size_t n = std::min (capacity, image.size());
    if (out != nullptr && n > 0)
        std::memcpy (out, image.data(), n);
    // The full size is returned whatever the capacity, so a call with a null buffer or zero
    // capacity learns how much to allocate.
    return image.size();
}

extern "C" long pedalsim_announced_total (void)
{
    Session s;
    return s.sim.total();
}

extern "C" int pedalsim_transfer_complete (void)
{
    Session s;
    return s.sim.complete() ? 1 : 0;
}

extern "C" int pedalsim_post_transfer_received (void)
{
    Session s;
    return s.sim.postTransfer() ? 1 : 0;
}

extern "C" long pedalsim_transfer_frame (void)
{
    Session s;
    return s.sim.lastTransferFrame();
}

extern "C" unsigned long pedalsim_frames_received (void)
{
    Session s;
    return s.sim.count().framesReceived;
}

extern "C" unsigned long pedalsim_frames_dropped (void)
{
    Session s;
    return s.sim.count().framesDropped;
}

extern "C" unsigned long pedalsim_bad_frames (void)
{
    Session s;
    return s.sim.count().badFrames;
}

extern "C" unsigned long pedalsim_message_count (int group, int command)
{
    Session s;
    return s.sim.messagesOf (group, command);
}

extern "C" unsigned long pedalsim_host_acks (void)
{
    Session s;
    return s.sim.count().hostAcks;
}

extern "C" unsigned long pedalsim_acks_sent (void)
{
    Session s;
    return s.sim.count().acksSent;
}

extern "C" unsigned long pedalsim_acks_lost (void)
{
    Session s;
    return s.sim.count().acksLost;
}

extern "C" int pedalsim_open_handles (void)
{
    Session s;
    return s.sim.openHandleCount();
}

extern "C" long long pedalsim_min_write_gap_ns (void)
{
    Session s;
    return s.sim.minGap();
}

extern "C" size_t pedalsim_report_count (void)
{
    Session s;
    // At most kMaxRecordedReports, even when more were written.
    return s.sim.recordedReports().size();
}

extern "C" size_t pedalsim_report (size_t index, unsigned char* out, size_t capacity)
{
    Session s;
    const auto& reports = s.sim.recordedReports();
    if (index >= reports.size())
        return 0;
    const auto& report = reports[index];
    if (out != nullptr && capacity > 0)
        std::memcpy (out, report.bytes.data(), std::min (capacity, report.length));
    // The report's full length is returned even when the copy was cut to capacity.
    return report.length;
}
