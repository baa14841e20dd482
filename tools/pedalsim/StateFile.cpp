/*
 * Builds the text of the state file from the bus status and the recorder. It writes one key=value
 * line per item in a fixed order, with the key set drawn from the recorder's counters, its
 * per-kind message counts and its transfer getters. The Lines helper turns every value into
 * decimal text.
 */
#include "StateFile.h"

namespace pedalsim
{
namespace
{
struct Lines
{
    std::string text;

    template<typename T>
    void add (const char* key, T value)
    {
        // Every value goes through long long, so booleans come out as 0 or 1 and the -1 markers
        // stay -1; for example, two open handles give "open_handles=2".
        text += std::string (key) + "=" + std::to_string (static_cast<long long> (value)) + "\n";
    }
};
} // namespace

std::string stateFileText (const BusStatus& bus, const TransferRecorder& recorder)
{
    const Counters& c = recorder.counters;
    Lines lines;
    lines.add ("plugged", bus.plugged ? 1 : 0);
    lines.add ("answering", bus.answering ? 1 : 0);
    lines.add ("open_handles", bus.openHandles);
    lines.add ("unplugs", c.unplugs);
    lines.add ("denied_opens", c.deniedOpens);
    lines.add ("reports_written", c.reportsWritten);
    // Stays -1 until a second write has been recorded.
    lines.add ("min_write_gap_ns", recorder.minWriteGapNs());
    lines.add ("frames_received", c.framesReceived);
    lines.add ("frames_dropped", c.framesDropped);
    lines.add ("bad_frames", c.badFrames);
    lines.add ("host_acks", c.hostAcks);
    lines.add ("acks_sent", c.acksSent);
    lines.add ("acks_lost", c.acksLost);
    lines.add ("extra_acks", c.extraAcks);
    // Requests are counted from the messages keep took, while replies come from the counters.
    lines.add ("device_info_requests", recorder.messagesOf (kGroupDevice, kCommandDeviceInfo));
    lines.add ("device_info_replies", c.deviceInfoReplies);
    lines.add ("start_messages", recorder.messagesOf (kGroupTransfer, kCommandStart));
    lines.add ("total_messages", recorder.messagesOf (kGroupTransfer, kCommandTotal));
    lines.add ("chunks", recorder.messagesOf (kGroupTransfer, kCommandChunk));
    lines.add ("end_messages", recorder.messagesOf (kGroupTransfer, kCommandEnd));
    lines.add ("post_transfer_messages", recorder.messagesOf (kGroupDevice, kCommandPostTransfer));
    lines.add ("malformed_chunks", c.malformedChunks);
    // Shows -1 before any start-transfer message since the last reset.
    lines.add ("transfer_frame", recorder.transferFrame());
    lines.add ("announced_total", recorder.announcedTotal());
    // Can differ from announced_total: a total above the cap sizes the image only up to the cap,
    // and chunks past the total grow it.
    lines.add ("image_size", recorder.image().size());
    lines.add ("chunk_bytes", recorder.chunkBytes());
    lines.add ("transfer_complete", recorder.complete() ? 1 : 0);
    lines.add ("post_transfer_received", recorder.postTransferReceived() ? 1 : 0);
    return lines.text;
}
} // namespace pedalsim
