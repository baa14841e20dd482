#pragma once

// What the pedal has received: the transfer (numbered frames, the image), the counters, the
// raw output reports and their timing. Internal to libpedalsim.

#include "PedalHandle.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pedalsim
{
struct RawReport
{
    size_t length = 0;
    std::array<uint8_t, PEDALSIM_OUTPUT_REPORT_SIZE> bytes{};
};

struct Counters
{
    unsigned long framesReceived = 0;
    unsigned long framesDropped = 0;
    unsigned long badFrames = 0;
    unsigned long hostAcks = 0;
    unsigned long acksSent = 0;
    unsigned long acksLost = 0;
    unsigned long extraAcks = 0;
    unsigned long deviceInfoReplies = 0;
    unsigned long malformedChunks = 0;
    unsigned long unplugs = 0;
    unsigned long deniedOpens = 0;
    unsigned long reportsWritten = 0;
};

class TransferRecorder
{
public:
    ~TransferRecorder();

    // Forgets everything; the write log (empty path: none) is started afresh.
    void reset (const char* writeLogPath);

    // The number of this frame in the transfer, -1 for a frame outside it (and before any
    // start-transfer message).
    long numberFrame (const StreamEvent& event);
    // Keeps a frame the pedal took. True when it was the end-of-transfer message.
    bool keep (const StreamEvent& event);
    void recordWrite (const unsigned char* data, size_t length, Clock::time_point now);

    Counters counters;

    const std::vector<uint8_t>& image() const { return received; }
    long announcedTotal() const { return total; }
    bool complete() const { return transferComplete; }
    bool postTransferReceived() const { return postTransfer; }
    long transferFrame() const { return frameNumber; }
    unsigned long long chunkBytes() const { return chunkByteCount; }
    long long minWriteGapNs() const { return minGapNs; }
    const std::vector<RawReport>& reports() const { return raw; }
    unsigned long messagesOf (int group, int command) const;

private:
    void startTransfer();
    void keepChunk (const std::vector<uint8_t>& payload);

    long frameNumber = -1;
    std::vector<uint8_t> received;
    long total = -1;
    bool transferComplete = false;
    bool postTransfer = false;
    unsigned long long chunkByteCount = 0;
    std::map<std::pair<int, int>, unsigned long> messageCounts;
    std::vector<RawReport> raw;
    std::optional<Clock::time_point> lastWrite;
    long long minGapNs = -1;
    FILE* writeLog = nullptr;
    // The frames the write being taken completed that the benches look for, for its log line.
    std::string writeLabels;
};
} // namespace pedalsim
