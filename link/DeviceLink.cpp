#include "DeviceLink.h"

#include "OpenFailure.h"
#include "PrintableText.h"

#include "DesktopProtocol.h"
#include "LockHolder.h"

#include <hidapi/hidapi.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Protocol messages the link itself queues: (tag, group, command).
constexpr int kDeviceInfoTag = 2;
constexpr int kStartTransferTag = 2;
constexpr desktop_message kStartTransfer{ kStartTransferTag, desktop_group_file, desktop_cmd_transfer_start };

} // namespace

DeviceLink::DeviceLink (LinkState& linkState, std::string lockFilePath, std::string sysfsRootPath)
    : state (linkState)
    , lockPath (std::move (lockFilePath))
    , sysfsRoot (std::move (sysfsRootPath))
{
    host.readInput =
        [this] (std::uint8_t* report, std::size_t capacity, std::chrono::steady_clock::time_point until)
    { return readReportUntil (report, capacity, until); };
}

void DeviceLink::timerBody()
{
    switch (state.deviceState.load())
    {
        case DeviceState::noPedal:
            search();
            return;
        case DeviceState::linked:
            checkLinkedDevice();
            break;
        case DeviceState::identified:
            break;
        case DeviceState::updating:
            return; // no request while an update runs
    }
    if (state.deviceState.load() == DeviceState::noPedal)
        return;
    // One request at a time: a pedal that stops acknowledging must not fill the queue with them.
    if (!desktopProtocol.desktop_message_outstanding (desktop_group_device, desktop_cmd_device_info))
        desktopProtocol.Put_Message (kDeviceInfoTag, desktop_group_device, desktop_cmd_device_info);
}

void DeviceLink::checkLinkedDevice()
{
    if (state.hasAnswered())
    {
        const std::string model = state.deviceIdentity().model;
        if (model != state.firmwareModelText)
            passOver (LinkProblem::otherModel, pedalText (model));
        return;
    }
    if (std::chrono::steady_clock::now() - linkedAt > answerDeadline)
        passOver (LinkProblem::noAnswer, linkedTrace.path);
}

void DeviceLink::passOver (LinkProblem problem, std::string detail)
{
    // The library lists devices in its own order; one that is not the pedal (another make with
    // this common product ID, or an interface of the pedal that does not speak the protocol)
    // must not hide the next entry for ever.
    if (!state.released())
        return;
    passedOver[linkedTrace.path] = { problem, detail };
    state.setLinkProblem (problem, std::move (detail));
    state.wakeLinkThread(); // it closes the handle
    state.requestViewUpdate();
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

    std::set<std::string> present;
    bool permissionDenied = false;
    lastFailedOpen.reset();
    LockRefusal refusal = LockRefusal::none;
    bool linkedOne = false;

    hid_device_info* const candidates = hid_enumerate (0, kProductId);
    for (auto* candidate = candidates; candidate != nullptr && !linkedOne; candidate = candidate->next)
    {
        if (candidate->path == nullptr)
            continue;
        if (passedOver.count (candidate->path) != 0)
            continue;
        switch (openCandidate (candidate->path, candidate->serial_number, refusal))
        {
            case Outcome::linked:
                linkedOne = true;
                break;
            case Outcome::permissionDenied:
                permissionDenied = true;
                break;
            case Outcome::cannotOpen:
            case Outcome::lockRefused:
                break;
        }
    }
    for (auto* candidate = candidates; candidate != nullptr; candidate = candidate->next)
        if (candidate->path != nullptr)
            present.insert (candidate->path);
    hid_free_enumeration (candidates);

    // A device passed over counts again once it has left the bus.
    for (auto it = passedOver.begin(); it != passedOver.end();)
        it = present.count (it->first) != 0 ? std::next (it) : passedOver.erase (it);

    if (!linkedOne)
        reportNothingLinked (!present.empty(), permissionDenied, refusal);
}

void DeviceLink::reportNothingLinked (bool sawDevice, bool permissionDenied, LockRefusal refusal)
{
    LinkProblemReport report{ LinkProblem::noPedal, {} };
    if (permissionDenied)
        report = { LinkProblem::permissionDenied, {} };
    else if (lastFailedOpen)
        report = { LinkProblem::cannotOpen, lastFailedOpen->reason }; // plugged in: never "plug it in"
    else if (refusal == LockRefusal::held || refusal == LockRefusal::replaced)
        report = { LinkProblem::inUse, lockHolderName() };
    else if (refusal == LockRefusal::notARegularFile || refusal == LockRefusal::cannotOpen)
        report = { LinkProblem::lockNotAFile, lockPath };
    else if (sawDevice && !passedOver.empty())
        report = passedOver.begin()->second;

    const LinkProblemReport before = state.linkProblem();
    if (before.problem == report.problem && before.detail == report.detail)
        return;
    state.setLinkProblem (report.problem, report.detail);
    state.requestViewUpdate();
}

std::string DeviceLink::lockHolderName() const
{
    // The kernel names the holder's command; a holder it cannot show (another PID namespace)
    // stays unnamed.
    const auto holder = findLockHolder (lockPath);
    return holder ? holder->program : std::string();
}

namespace
{

// Every device with the pedal's product ID, as traces.
std::vector<PedalTrace> devicesOnTheBus (const std::string& sysfsRoot, std::vector<std::wstring>& serials)
{
    std::vector<PedalTrace> devices;
    hid_device_info* const listed = hid_enumerate (0, DeviceLink::kProductId);
    for (auto* entry = listed; entry != nullptr; entry = entry->next)
    {
        if (entry->path == nullptr)
            continue;
        devices.push_back (
            { entry->path, printableWide (entry->serial_number), usbPortOf (entry->path, sysfsRoot) });
        serials.emplace_back (entry->serial_number != nullptr ? entry->serial_number : L"");
    }
    hid_free_enumeration (listed);
    return devices;
}
} // namespace

DeviceLink::Outcome DeviceLink::openCandidate (const char* path, const wchar_t* serial, LockRefusal& refusal)
{
    errno = 0;
    hid_device* const handle = hid_open_path (path);
    if (handle == nullptr)
    {
        openErrno = errno;
        lastFailedOpen = classifyOpenFailure (openErrno, hidLibraryErrorText(), path);
        return lastFailedOpen->kind == OpenFailureKind::permission ? Outcome::permissionDenied
                                                                   : Outcome::cannotOpen;
    }

    deviceLock = takeDeviceLock (lockPath, &refusal);
    if (deviceLock == nullptr)
    {
        hid_close (handle);
        return Outcome::lockRefused;
    }

    hid_set_nonblocking (handle, 1);
    // The handle is published only now that the lock is ours, and with it the link state that
    // tells the link thread to use it.
    if (!state.linked (handle))
    {
        hid_close (handle);
        releaseLock();
        return Outcome::cannotOpen;
    }
    linkedTrace = { path, printableWide (serial), usbPortOf (path, sysfsRoot) };
    ++links;
    linkedAt = std::chrono::steady_clock::now();
    state.wakeLinkThread(); // it reads the pedal from now on
    state.requestViewUpdate();
    return Outcome::linked;
}

DeviceLink::Outcome DeviceLink::linkDevice (const std::string& path)
{
    if (state.deviceHandle.load() != nullptr || hid_init() != 0)
        return Outcome::cannotOpen;
    releaseLock();
    // The serial as the bus lists it, for the trace that finds the pedal after its restart.
    std::vector<std::wstring> serials;
    const std::vector<PedalTrace> devices = devicesOnTheBus (sysfsRoot, serials);
    const wchar_t* serial = nullptr;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].path == path)
            serial = serials[i].c_str();
    LockRefusal refusal = LockRefusal::none;
    const Outcome outcome = openCandidate (path.c_str(), serial, refusal);
    if (outcome == Outcome::lockRefused)
        reportNothingLinked (true, false, refusal);
    return outcome;
}

TraceMatch DeviceLink::linkTraced (const PedalTrace& trace)
{
    if (state.deviceHandle.load() != nullptr || hid_init() != 0)
        return {};
    std::vector<std::wstring> serials;
    const std::vector<PedalTrace> devices = devicesOnTheBus (sysfsRoot, serials);
    TraceMatch match = findTracedPedal (trace, devices);
    if (match.kind != TraceMatch::Kind::found)
        return match;
    releaseLock();
    LockRefusal refusal = LockRefusal::none;
    if (openCandidate (devices[match.index].path.c_str(), serials[match.index].c_str(), refusal) !=
        Outcome::linked)
        return {}; // still starting up, or taken: tried again at the next tick
    return match;
}

DeviceLink::Start DeviceLink::startUpdate()
{
    // An empty image, or one without a model, must never reach a pedal.
    if (desktopProtocol.firmware().data == nullptr || desktopProtocol.firmware().size == 0 ||
        state.firmwareModelText.empty())
        return Start::noImage;

    // The lock ends when an update finishes, while the pedal stays open: a new transfer takes
    // it again, and starts nothing while another updater holds it.
    if (!holdsLock())
    {
        if (state.deviceState.load() != DeviceState::identified)
            return Start::notIdentified;
        deviceLock = takeDeviceLock (lockPath);
        if (deviceLock == nullptr)
            return Start::lockTaken;
    }

    // The link state moves before the message is queued: the link thread may take the start at
    // once, and a start its gate refuses must find the transfer running to end it as failed.
    if (!state.updateStarted())
        return Start::notIdentified;
    if (desktopProtocol.Put_Message (kStartTransfer.tag, kStartTransfer.group, kStartTransfer.cmd))
        return Start::started;
    state.startWithdrawn();
    return Start::queueFull;
}

void DeviceLink::releaseLock()
{
    releaseDeviceLock (deviceLock);
}

DeviceLink::Next DeviceLink::linkPass (std::chrono::milliseconds readTimeout)
{
    passes.fetch_add (1, std::memory_order_relaxed);
    readReports (readTimeout);
    const auto unreadBefore = desktopProtocol.user_desktop_rx_unread();
    desktopProtocol.user_desktop_pro();
    const bool consumedBytes = desktopProtocol.user_desktop_rx_unread() < unreadBefore;
    if (nodeGone)
    {
        nodeGone = false;
        if (state.deviceState.load() != DeviceState::noPedal)
        {
            desktopProtocol.desktop_unpack_run(); // its last answers count
            desktopProtocol.user_desktop_link_gone();
        }
    }

    if (state.closeRequested.exchange (false))
    {
        // Only this thread uses the handle once it is published, so only this thread closes it.
        // The protocol starts afresh before the handle is let go: only then may the search link
        // the next device, whose first request must not be swept away with the old one's.
        if (hid_device* const lost = state.deviceHandle.load())
            hid_close (lost);
        desktopProtocol.user_desktop_link_closed();
        state.deviceHandle.store (nullptr);
    }

    if (consumedBytes || desktopProtocol.user_desktop_message_ready())
        return Next::passAgain;
    if (desktopProtocol.user_desktop_awaiting_ack())
        return Next::awaitAck;
    return Next::idle;
}

void DeviceLink::readReports (std::chrono::milliseconds readTimeout)
{
    readFailed = false;
    hid_device* const handle = state.deviceHandle.load();
    if (state.deviceState.load() == DeviceState::noPedal || handle == nullptr)
        return;

    // Every report already waiting is read before the pump, so that the scheduler never sends a
    // frame while an acknowledgement that arrived before it still waits in the kernel's queue.
    // Only the first read may wait; the ring bounds how many follow.
    int timeoutMs = static_cast<int> (readTimeout.count());
    while (ringHasRoomForAReport())
    {
        std::array<unsigned char, kReportSize> report{};
        const int n = timeoutMs > 0 ? hid_read_timeout (handle, report.data(), report.size(), timeoutMs)
                                    : hid_read (handle, report.data(), report.size());
        timeoutMs = 0;
        readFailed = n < 0;
        if (readFailed)
        {
            if (const std::size_t again = readAgainAfterFailure (handle, report.data(), report.size()))
                desktopProtocol.user_desktop_rx_push (report.data(), static_cast<int> (again));
        }
        if (n <= 0)
            break;
        desktopProtocol.user_desktop_rx_push (report.data(), n);
    }
}

std::size_t DeviceLink::readAgainAfterFailure (hid_device* handle, unsigned char* report,
                                               std::size_t capacity)
{
    const int again = hid_read (handle, report, capacity);
    if (again > 0)
        return static_cast<std::size_t> (again);
    // A restarting pedal comes back as a new device, often at another node, while the old node
    // stays open here: it is let go at the end of this pass, once what it sent last is unpacked,
    // not when the next write fails.
    if (again < 0)
        nodeGone = true;
    return 0;
}

bool DeviceLink::ringHasRoomForAReport()
{
    return desktopProtocol.user_desktop_rx_unread() + kReportSize <= desktop_rx_ring_size;
}

std::size_t DeviceLink::readReportUntil (unsigned char* report, std::size_t capacity,
                                         std::chrono::steady_clock::time_point until)
{
    using std::chrono::steady_clock;
    hid_device* const handle = state.deviceHandle.load();
    if (until == readsEndedUntil)
        return 0;
    while (handle != nullptr && state.deviceState.load() != DeviceState::noPedal)
    {
        // Whole milliseconds only, rounded down: hidapi's timeout must not stretch the pause.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - steady_clock::now());
        const int n = left.count() > 0
                          ? hid_read_timeout (handle, report, capacity, static_cast<int> (left.count()))
                          : hid_read (handle, report, capacity);
        if (n > 0)
            return static_cast<std::size_t> (n);
        if (n < 0)
        {
            readsEndedUntil = until;
            return readAgainAfterFailure (handle, report, capacity);
        }
        if (left.count() <= 0)
            return 0; // less than a millisecond left: the pause sleeps it out
    }
    return 0;
}

void DeviceLink::closeDevice()
{
    if (hid_device* const handle = state.deviceHandle.exchange (nullptr))
        hid_close (handle);
    releaseLock();
}

void DeviceLink::abandonDevice()
{
    // Leaking one handle at quit is the lesser harm: closing it under a thread that is still in
    // hid_write would free what that thread is using. The lock stays with the handle: the
    // stuck write may still reach the pedal, so no other updater may open it before this
    // process has ended (which drops the lock with the descriptor).
    state.deviceHandle.store (nullptr);
    deviceLock.reset(); // forgets the lock without closing its descriptor: the lock stays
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
