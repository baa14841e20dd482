// The bus's exchange of reports: output reports in, through the faults and the recorder, and the
// pedal's answers out.

#include "PedalBus.h"

#include <algorithm>
#include <cstring>

namespace pedalsim
{
int PedalBus::write (std::unique_lock<std::mutex>& lock, hid_device* handle, const unsigned char* data,
                     size_t length, Clock::time_point now)
{
    if (!isOpen (handle))
    {
        globalError = kErrorUnknownHandle;
        return -1;
    }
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
        const Taken taken = take (*handle, event, now);
        if (taken == Taken::blocked)
            return blockWrite (lock, handle);
        if (taken == Taken::unplugged)
        {
            handle->lastError = kErrorUnplugged;
            return -1;
        }
    }

    recorder.recordWrite (data, length, now);
    handle->lastError = kNoError;
    writeStateFile();
    return static_cast<int> (length);
}

// A write to a stalled device: it neither takes the frame nor returns until the pedal is pulled
// out, the handle closed (by another thread) or the bus reset; then it fails.
int PedalBus::blockWrite (std::unique_lock<std::mutex>& lock, hid_device* handle)
{
    ++blockedWrites;
    writeStateFile();
    inputChanged.notify_all(); // a test waiting for the block sees it
    inputChanged.wait (lock, [&] { return !isOpen (handle) || isDead (*handle); });
    --blockedWrites;
    if (isOpen (handle))
        handle->lastError = kErrorUnplugged;
    return -1;
}

// Acts on one unit from the updater.
PedalBus::Taken PedalBus::take (hid_device& handle, const StreamEvent& event, Clock::time_point now)
{
    if (event.kind == StreamEvent::hostAck)
    {
        ++recorder.counters.hostAcks;
        return Taken::taken;
    }
    if (event.kind == StreamEvent::badFrame)
    {
        ++recorder.counters.badFrames;
        return Taken::taken;
    }

    const long frameNumber = recorder.numberFrame (event);
    if (faults.blocksWriteAt (frameNumber))
        return Taken::blocked;
    if (faults.unplugsAt (frameNumber))
    {
        unplug (now, config.replug_after_ms);
        return Taken::unplugged;
    }
    if (faults.dropsAt (frameNumber))
    {
        ++recorder.counters.framesDropped;
        return Taken::taken;
    }

    if (recorder.keep (event) && config.image_file[0] != '\0')
    {
        const std::vector<uint8_t>& image = recorder.image();
        outputs.submit (config.image_file, std::string (image.begin(), image.end()));
    }
    if (answering && !answers.silent (handle.pedalIndex))
        answer (handle, event, frameNumber, now);
    return Taken::taken;
}

void PedalBus::answer (hid_device& handle, const StreamEvent& event, long frameNumber, Clock::time_point now)
{
    const Clock::time_point readyAt =
        now + std::chrono::milliseconds (answers.delayMsFor (event, frameNumber));
    Counters& counters = recorder.counters;
    // Queued first: it becomes readable before the frame's own answer when its delay is shorter,
    // and the queue is read in order.
    if (faults.loneAckAt (frameNumber))
    {
        answers.ack (handle.input, false, now + std::chrono::milliseconds (config.lone_ack_delay_ms));
        ++counters.acksSent;
        ++counters.extraAcks;
    }
    if (faults.losesAckAt (frameNumber))
        ++counters.acksLost;
    else
    {
        answers.ack (handle.input, faults.straySyncAt (frameNumber), readyAt);
        ++counters.acksSent;
    }
    if (faults.extraAckAfter (frameNumber))
    {
        answers.ack (handle.input, false, readyAt);
        ++counters.acksSent;
        ++counters.extraAcks;
    }

    if (event.is (kGroupDevice, kCommandDeviceInfo))
    {
        answers.longFrameOnce (handle.input, readyAt);
        answers.deviceInfo (handle.input, handle.pedalIndex, readyAt);
        ++counters.deviceInfoReplies;
    }
    restartAfter (event, readyAt);
    inputChanged.notify_all();
}

void PedalBus::restartAfter (const StreamEvent& event, Clock::time_point ackReadyAt)
{
    const bool restartFrame = config.restart_at == PEDALSIM_RESTART_AT_END
                                  ? event.is (kGroupTransfer, kCommandEnd)
                                  : event.is (kGroupDevice, kCommandPostTransfer);
    if (!restartFrame || config.restart == PEDALSIM_RESTART_NONE)
        return;
    // The pedal restarts into its new firmware once it has acknowledged: at a set time after
    // the acknowledgement became readable, or once the updater has read it.
    if (config.restart_after_ms >= 0)
        restartAt = ackReadyAt + std::chrono::milliseconds (config.restart_after_ms);
    else if (config.restart == PEDALSIM_RESTART_STOP)
        answering = false;
    else
        vanishPending = true;
}

void PedalBus::restartNow (Clock::time_point now)
{
    restartAt.reset();
    if (config.restart == PEDALSIM_RESTART_STOP)
    {
        answering = false;
        writeStateFile();
    }
    else
    {
        vanish (now); // what the updater had not read yet is gone with it
    }
}

int PedalBus::read (std::unique_lock<std::mutex>& lock, hid_device* handle, unsigned char* data,
                    size_t length, std::optional<int> timeoutMs)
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
    const int waitMs = timeoutMs.value_or (handle->nonBlocking ? 0 : -1);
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
        if (!handle->input.empty() && handle->input.front().readyAt <= now)
            return deliver (*handle, data, length, now);
        if (waitMs == 0 || (waitMs > 0 && now >= deadline))
            return 0;

        std::optional<Clock::time_point> wakeAt;
        if (waitMs > 0)
            wakeAt = deadline;
        if (!handle->input.empty())
            wakeAt = std::min (wakeAt.value_or (Clock::time_point::max()), handle->input.front().readyAt);
        if (restartAt.has_value())
            wakeAt = std::min (wakeAt.value_or (Clock::time_point::max()), *restartAt);
        if (wakeAt.has_value())
            inputChanged.wait_until (lock, *wakeAt);
        else
            inputChanged.wait (lock);
    }
}

int PedalBus::deliver (hid_device& handle, unsigned char* data, size_t length, Clock::time_point now)
{
    const InputReport report = handle.input.front();
    handle.input.pop_front();
    size_t n = 0;
    if (config.input_report_number >= 0 && length > 0)
    {
        // A device with numbered reports: hidraw hands the number over first.
        data[0] = static_cast<unsigned char> (config.input_report_number);
        n = 1 + std::min (length - 1, report.bytes.size());
        std::memcpy (data + 1, report.bytes.data(), n - 1);
    }
    else
    {
        n = std::min (length, report.bytes.size());
        if (n > 0)
            std::memcpy (data, report.bytes.data(), n);
    }
    handle.lastError = kNoError;
    // A vanishing pedal goes once the updater has read its last answer.
    if (vanishPending && handle.input.empty())
        vanish (now);
    return static_cast<int> (n);
}
} // namespace pedalsim
