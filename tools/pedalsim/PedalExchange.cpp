// The bus's exchange of reports: output reports in, through the faults and the recorder, and the
// pedal's answers out.

#include "PedalBus.h"

#include <algorithm>
#include <cstring>

namespace pedalsim
{
int PedalBus::write (hid_device* handle, const unsigned char* data, size_t length, Clock::time_point now)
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
        if (!take (*handle, event, now))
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

// Acts on one unit from the updater; false when the pedal was pulled out at it.
bool PedalBus::take (hid_device& handle, const StreamEvent& event, Clock::time_point now)
{
    if (event.kind == StreamEvent::hostAck)
    {
        ++recorder.counters.hostAcks;
        return true;
    }
    if (event.kind == StreamEvent::badFrame)
    {
        ++recorder.counters.badFrames;
        return true;
    }

    const long frameNumber = recorder.numberFrame (event);
    if (faults.unplugsAt (frameNumber))
    {
        unplug (now, config.replug_after_ms);
        return false;
    }
    if (faults.dropsAt (frameNumber))
    {
        ++recorder.counters.framesDropped;
        return true;
    }

    if (recorder.keep (event) && config.image_file[0] != '\0')
    {
        const std::vector<uint8_t>& image = recorder.image();
        outputs.submit (config.image_file, std::string (image.begin(), image.end()));
    }
    if (answering && !answers.silent (handle.pedalIndex))
        answer (handle, event, frameNumber, now);
    return true;
}

void PedalBus::answer (hid_device& handle, const StreamEvent& event, long frameNumber, Clock::time_point now)
{
    const Clock::time_point readyAt = now + std::chrono::milliseconds (answers.delayMsFor (event));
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
    if (event.is (kGroupDevice, kCommandPostTransfer))
    {
        // The pedal restarts into its new firmware once it has acknowledged.
        if (config.restart == PEDALSIM_RESTART_STOP)
            answering = false;
        else if (config.restart == PEDALSIM_RESTART_VANISH)
            vanishPending = true;
    }
    inputChanged.notify_all();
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
