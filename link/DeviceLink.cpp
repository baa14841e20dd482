#include "DeviceLink.h"

#include "DesktopProtocol.h"

#include <hidapi/hidapi.h>

#include <sys/prctl.h>

#include <array>

namespace
{
// Protocol messages the link itself queues: (tag, group, command).
constexpr int kDeviceInfoTag = 2, kDeviceInfoGroup = 4, kDeviceInfoCommand = 1;
constexpr int kStartTransferTag = 2, kTransferGroup = 5, kStartTransferCommand = 5;
} // namespace

DeviceLink::DeviceLink (LinkState& linkState, std::string lockFilePath)
    : state (linkState)
    , lockPath (std::move (lockFilePath))
{
}

void DeviceLink::timerBody()
{
    switch (state.deviceState.load())
    {
        case DeviceState::noPedal:
            search();
            break;
        case DeviceState::linked:
        case DeviceState::identified:
            Put_Message (kDeviceInfoTag, kDeviceInfoGroup, kDeviceInfoCommand);
            break;
        default:
            break; // no request while an update runs
    }
}

void DeviceLink::search()
{
    // A pedal whose write failed is closed by the link thread, which may still be using it;
    // until it has let go, there is nothing to search for.
    if (state.deviceHandle.load() != nullptr)
        return;

    releaseLock();
    if (hid_init() != 0)
        return;

    hid_device_info* const candidates = hid_enumerate (0, kProductId);
    for (auto* candidate = candidates; candidate != nullptr; candidate = candidate->next)
        if (candidate->path != nullptr && openCandidate (candidate->path))
            break;
    hid_free_enumeration (candidates);
}

bool DeviceLink::openCandidate (const char* path)
{
    hid_device* const handle = hid_open_path (path);
    if (handle == nullptr)
        return false;

    deviceLock = takeDeviceLock (lockPath);
    if (deviceLock == nullptr)
    {
        hid_close (handle);
        return false;
    }

    hid_set_nonblocking (handle, 1);
    // A new pedal starts clean: a failure shown for an earlier one does not carry over.
    int failed = UpdateStage::failed;
    state.updateStage.compare_exchange_strong (failed, UpdateStage::idle);
    // The handle is published only now that the lock is ours, and before the link state
    // tells the link thread to use it.
    state.deviceHandle.store (handle);
    state.deviceState.store (DeviceState::linked);
    return true;
}

bool DeviceLink::startUpdate()
{
    if (state.deviceState.load() != DeviceState::identified)
        return false;

    // The lock ends when an update finishes, while the pedal stays open: a new transfer takes
    // it again, and starts nothing while another updater holds it.
    if (!holdsLock())
    {
        deviceLock = takeDeviceLock (lockPath);
        if (deviceLock == nullptr)
            return false;
    }

    if (!Put_Message (kStartTransferTag, kTransferGroup, kStartTransferCommand))
        return false;

    state.updateProgress.store (0.0);
    state.updateStage.store (UpdateStage::started);
    int identified = DeviceState::identified;
    // The link may have been lost since the test above: then the queue is being emptied and
    // the panel stays as it is.
    return state.deviceState.compare_exchange_strong (identified, DeviceState::updating);
}

void DeviceLink::releaseLock()
{
    releaseDeviceLock (deviceLock);
}

DeviceLink::Next DeviceLink::linkPass (std::chrono::milliseconds readTimeout)
{
    passes.fetch_add (1, std::memory_order_relaxed);
    readFailed = false;
    if (state.deviceState.load() != DeviceState::noPedal)
    {
        if (hid_device* const handle = state.deviceHandle.load())
        {
            std::array<unsigned char, kReportSize> report{};
            const int timeoutMs = static_cast<int> (readTimeout.count());
            const int n = timeoutMs > 0 ? hid_read_timeout (handle, report.data(), report.size(), timeoutMs)
                                        : hid_read (handle, report.data(), report.size());
            // Read errors are not acted on here: a pedal that went away is noticed when a
            // report cannot be written.
            if (n > 0)
                user_desktop_rx_push (report.data(), n);
            readFailed = n < 0;
        }
    }

    const auto unreadBefore = user_desktop_rx_unread();
    user_desktop_pro();
    const bool consumedBytes = user_desktop_rx_unread() < unreadBefore;

    if (state.pedalLost.exchange (false))
    {
        // Only this thread uses the handle once it is published, so only this thread closes it.
        if (hid_device* const lost = state.deviceHandle.exchange (nullptr))
            hid_close (lost);
    }

    if (consumedBytes || user_desktop_message_ready())
        return Next::passAgain;
    if (user_desktop_awaiting_ack())
        return Next::awaitAck;
    return Next::idle;
}

void DeviceLink::closeDevice()
{
    if (hid_device* const handle = state.deviceHandle.exchange (nullptr))
        hid_close (handle);
    releaseLock();
}

void DeviceLink::runLinkThread (const std::function<bool()>& shouldExit, LinkWakeup& wakeup)
{
    // The kernel's default timer slack (50 us) would stretch every short wait by up to that much.
    constexpr unsigned long kTimerSlackNs = 1000;
    prctl (PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);

    Next next = Next::passAgain;
    while (!shouldExit())
    {
        const bool linked =
            state.deviceState.load() != DeviceState::noPedal && state.deviceHandle.load() != nullptr;
        const auto readTimeout =
            next == Next::idle && linked ? kIdleReadTimeout : std::chrono::milliseconds (0);
        next = linkPass (readTimeout);

        if (next == Next::awaitAck)
            wakeup.waitFor (kAckPollInterval);
        else if (next == Next::idle && !linked)
            wakeup.waitFor (kIdleSleep);
        else if (next == Next::idle && readFailed)
            wakeup.waitFor (kIdleReadTimeout); // the read did not wait: the pedal has gone
    }
}
