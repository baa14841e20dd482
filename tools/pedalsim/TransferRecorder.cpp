/*
 * Records what the simulated pedal took. keep counts every frame by group and command, and
 * rebuilds the transfer image from the total-length and chunk messages. numberFrame numbers the
 * transfer frames from the start message onward. recordWrite counts output reports and keeps a
 * capped copy of each. It also tracks the shortest gap between writes and appends a line to the
 * optional write log. That line carries the labels keep gathered since the previous write, so a
 * frame's labels appear on the next recorded write only.
 */
#include "TransferRecorder.h"

#include <algorithm>
#include <cstring>

namespace pedalsim
{
namespace
{
// Chunk payload: offset (4 bytes), size (2 bytes), then the data.
constexpr size_t kChunkHeader = 6;
// A firmware image is 157,360 bytes; a garbled total or offset must not exhaust memory.
constexpr size_t kMaxImageSize = 16u * 1024 * 1024;
// Raw reports kept for inspection: a whole update is about 3,300.
constexpr size_t kMaxRecordedReports = 262144;

// Little-endian; the caller must make sure four bytes exist at at. For example, bytes 10 27 00 00
// give 10000.
uint32_t readLe32 (const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t> (bytes[at]) | static_cast<uint32_t> (bytes[at + 1]) << 8 |
           static_cast<uint32_t> (bytes[at + 2]) << 16 | static_cast<uint32_t> (bytes[at + 3]) << 24;
}

uint16_t readLe16 (const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint16_t> (bytes[at] | bytes[at + 1] << 8);
}
} // namespace

// The log is only open when reset was given a non-empty path.
TransferRecorder::~TransferRecorder()
{
    if (writeLog != nullptr)
        std::fclose (writeLog);
}

void TransferRecorder::reset (const char* writeLogPath)
{
    // With -1 here, numberFrame returns -1 until a start-transfer message arrives.
    frameNumber = -1;
    startTransfer();
    counters = Counters{};
    messageCounts.clear();
    raw.clear();
    lastWrite.reset();
    minGapNs = -1;
    writeLabels.clear();
    if (writeLog != nullptr)
        std::fclose (writeLog);
    // An empty path means no log. "w" truncates an existing file, and a failed fopen leaves
    // nullptr, so writes simply go unlogged.
    writeLog = writeLogPath[0] != '\0' ? std::fopen (writeLogPath, "w") : nullptr;
}

// Clears only the per-transfer state; counters and message counts last until reset.
void TransferRecorder::startTransfer()
{
    received.clear();
    total = -1;
    transferComplete = false;
    postTransfer = false;
    chunkByteCount = 0;
}

long TransferRecorder::numberFrame (const StreamEvent& event)
{
    // Start sets the number to 0, and each later transfer message counts on: the total is 1 and
    // the first chunk 2. Frames outside a transfer return -1 and leave the number unchanged.
    if (event.is (kGroupTransfer, kCommandStart))
        frameNumber = 0;
    else if (isTransferMessage (event.group, event.command) && frameNumber >= 0)
        ++frameNumber;
    else
        return -1;
    return frameNumber;
}

unsigned long TransferRecorder::messagesOf (int group, int command) const
{
    // find, unlike operator[], adds no entry for a kind never taken.
    const auto found = messageCounts.find ({ group, command });
    return found == messageCounts.end() ? 0 : found->second;
}

// The transfer: start clears the image, the total sizes it, chunks fill it, end completes it.
bool TransferRecorder::keep (const StreamEvent& event)
{
    ++counters.framesReceived;
    ++messageCounts[{ event.group, event.command }];
    if (event.is (kGroupDevice, kCommandPostTransfer))
    {
        postTransfer = true;
        writeLabels += " post_transfer";
    }
    if (event.is (kGroupTransfer, kCommandStart))
        writeLabels += " start_transfer";
    // Device-group messages are counted and labelled but change no transfer state.
    if (event.group != kGroupTransfer)
        return false;

    const std::vector<uint8_t>& payload = event.payload;
    switch (event.command)
    {
        case kCommandStart:
            startTransfer();
            break;
        case kCommandTotal:
            // A shorter payload is ignored and leaves the previous total. The resize is clamped
            // while total keeps the announced value; it keeps bytes of chunks that came before it,
            // or cuts them off when the total is smaller.
            if (payload.size() >= 4)
            {
                const uint32_t totalLength = readLe32 (payload, 0);
                total = static_cast<long> (totalLength);
                received.resize (std::min<size_t> (totalLength, kMaxImageSize));
            }
            break;
        case kCommandChunk:
            keepChunk (payload);
            break;
        case kCommandEnd:
            transferComplete = true;
            return true;
        default:
            break;
    }
    return false;
}

void TransferRecorder::keepChunk (const std::vector<uint8_t>& payload)
{
    // A payload of 5 bytes or fewer cannot hold the offset and size, so it only counts as
    // malformed.
    if (payload.size() < kChunkHeader)
    {
        ++counters.malformedChunks;
        return;
    }
    const size_t offset = readLe32 (payload, 0);
    const size_t size = readLe16 (payload, 4);
    // The payload has at least 6 bytes here, so the subtraction cannot wrap. For example, offset
    // 157000 and size 512 end at 157512, well within the cap.
    if (payload.size() - kChunkHeader < size || offset + size > kMaxImageSize)
    {
        ++counters.malformedChunks;
        return;
    }
    // Chunks past the announced size grow the image, and overlapping chunks overwrite it. A resent
    // chunk is counted twice in chunkByteCount.
    if (received.size() < offset + size)
        received.resize (offset + size);
    std::copy_n (payload.begin() + kChunkHeader, size, received.begin() + static_cast<long> (offset));
    chunkByteCount += size;
}

void TransferRecorder::recordWrite (const unsigned char* data, size_t length, Clock::time_point now)
{
    ++counters.reportsWritten;
    // Past the cap, reports are still counted but no longer stored.
    if (raw.size() < kMaxRecordedReports)
    {
        RawReport report;
        report.length = length;
        std::memcpy (report.bytes.data(), data, length);
        raw.push_back (report);
    }
    if (lastWrite.has_value())
    {
        const long long gap = std::chrono::duration_cast<std::chrono::nanoseconds> (now - *lastWrite).count();
        // The first gap sets the minimum, and later gaps can only lower it.
        minGapNs = minGapNs < 0 ? gap : std::min (minGapNs, gap);
    }
    lastWrite = now;
    if (writeLog != nullptr)
    {
        const long long stamp =
            std::chrono::duration_cast<std::chrono::nanoseconds> (now.time_since_epoch()).count();
        // One line per write: the clock's nanosecond count, then the labels. The flush lets a
        // reader follow the log during the run.
        std::fprintf (writeLog, "%lld%s\n", stamp, writeLabels.c_str());
        std::fflush (writeLog);
    }
    // Cleared so each label marks only the write that follows its frame.
    writeLabels.clear();
}
} // namespace pedalsim
