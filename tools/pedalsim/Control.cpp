// Control and inspection of the simulated pedal (pedalsim.h).

#include "PedalAnswers.h"
#include "PedalBus.h"

#include <algorithm>
#include <cstring>

using pedalsim::Clock;
using pedalsim::Session;
using pedalsim::TransferRecorder;

namespace
{
// Reads what the pedal received, under its lock.
template<typename Read>
auto inspect (Read read)
{
    // The Session lives for the whole call, so the lambda runs while it exists, and inspect
    // returns whatever the lambda returns.
    Session s;
    return read (s.sim.received());
}
} // namespace

extern "C" void pedalsim_reset (const pedalsim_config* config)
{
    // A null config takes the settings from the environment; otherwise the caller's struct is
    // copied and the caller's own stays untouched.
    pedalsim_config chosen;
    if (config != nullptr)
        chosen = *config;
    else
        pedalsim_config_from_environment (&chosen);
    pedalsim::PedalBus& sim = pedalsim::bus();
    // The bus mutex is taken directly here, not through a Session, and held across the whole
    // reset.
    std::lock_guard<std::mutex> lock (sim.mutex);
    sim.reset (chosen, Clock::now());
}

extern "C" void pedalsim_flush_outputs (void)
{
    // No lock is taken here; the outputs are flushed on their own.
    pedalsim::bus().outputs.flush();
}

extern "C" void pedalsim_plug (void)
{
    // Plugging a pedal that is already plugged does nothing.
    Session s;
    if (!s.sim.isPlugged())
        s.sim.plugInNow();
}

extern "C" void pedalsim_unplug (void)
{
    // Unplugging passes -1, so no replug time is set. When the pedal is already out, cancelReplug
    // drops any plug-in that is still pending instead.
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

extern "C" int pedalsim_open_handles (void)
{
    Session s;
    return s.sim.openHandleCount();
}

// Copies at most capacity bytes but returns the image's full size. A caller can pass null or 0 to
// learn the size, then call again with a buffer large enough. For example, a 300-byte image with
// capacity 256 copies 256 bytes and returns 300.
extern "C" size_t pedalsim_image (unsigned char* out, size_t capacity)
{
    return inspect (
        [&] (const TransferRecorder& r)
        {
            const std::vector<uint8_t>& image = r.image();
            const size_t n = std::min (capacity, image.size());
            if (out != nullptr && n > 0)
                std::memcpy (out, image.data(), n);
            return image.size();
        });
}

extern "C" long pedalsim_announced_total (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.announcedTotal(); });
}

extern "C" int pedalsim_transfer_complete (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.complete() ? 1 : 0; });
}

extern "C" int pedalsim_post_transfer_received (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.postTransferReceived() ? 1 : 0; });
}

extern "C" long pedalsim_transfer_frame (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.transferFrame(); });
}

extern "C" unsigned long pedalsim_frames_received (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.framesReceived; });
}

extern "C" unsigned long pedalsim_frames_dropped (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.framesDropped; });
}

extern "C" unsigned long pedalsim_bad_frames (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.badFrames; });
}

extern "C" unsigned long pedalsim_message_count (int group, int command)
{
    return inspect ([=] (const TransferRecorder& r) { return r.messagesOf (group, command); });
}

extern "C" unsigned long pedalsim_host_acks (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.hostAcks; });
}

extern "C" unsigned long pedalsim_acks_sent (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.acksSent; });
}

extern "C" unsigned long pedalsim_acks_lost (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.acksLost; });
}

extern "C" unsigned long pedalsim_extra_acks (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.extraAcks; });
}

// Takes no Session: the delay comes from the given config alone, not from the bus's. A null config
// gives 0.
extern "C" int pedalsim_answer_ms (const pedalsim_config* config, long frame)
{
    return config != nullptr ? pedalsim::transferAnswerMs (*config, frame) : 0;
}

extern "C" unsigned long pedalsim_blocked_writes (void)
{
    // The blocked-write count comes from the bus itself, not from the recorder's counters.
    Session s;
    return s.sim.blockedWriteCount();
}

extern "C" unsigned long pedalsim_denied_opens (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.counters.deniedOpens; });
}

extern "C" long long pedalsim_min_write_gap_ns (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.minWriteGapNs(); });
}

extern "C" size_t pedalsim_report_count (void)
{
    return inspect ([] (const TransferRecorder& r) { return r.reports().size(); });
}

// An index past the end returns 0. Otherwise it returns the report's full length even when
// capacity cuts the copy short, and a null out or zero capacity copies nothing.
extern "C" size_t pedalsim_report (size_t index, unsigned char* out, size_t capacity)
{
    return inspect (
        [=] (const TransferRecorder& r) -> size_t
        {
            const auto& reports = r.reports();
            if (index >= reports.size())
                return 0;
            const auto& report = reports[index];
            if (out != nullptr && capacity > 0)
                std::memcpy (out, report.bytes.data(), std::min (capacity, report.length));
            return report.length;
        });
}
