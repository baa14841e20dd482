/*
 * Lists the HID devices carrying the pedal's product ID and finds out what each one is. The list
 * comes from hidapi first; then, if another process holds the pedal lock, each device is only
 * opened and closed. Otherwise a fresh controller per device links to it, waits up to answerWait
 * for a device-information answer, and is closed again. A device that turns out to be locked
 * partway through the survey marks the lock held, so the devices after it are only opened. The
 * stop flag is checked before each device.
 */
#include "DeviceSurvey.h"

#include "OpenFailure.h"

#include <hidapi/hidapi.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace
{

std::vector<SurveyedDevice> enumerateDevices (const std::string& onlyPath)
{
    std::vector<SurveyedDevice> devices;
    // A vendor ID of 0 lets hidapi match any vendor, so every device with this product ID is
    // listed.
    hid_device_info* const listed = hid_enumerate (0, DeviceLink::kProductId);
    for (auto* entry = listed; entry != nullptr; entry = entry->next)
    {
        // Entries without a path are skipped, and a non-empty onlyPath keeps only the entry whose
        // path is exactly equal to it.
        if (entry->path == nullptr || (!onlyPath.empty() && onlyPath != entry->path))
            continue;
        SurveyedDevice device;
        // The path is copied into a std::string before the list is freed below, because
        // entry->path belongs to that list.
        device.path = entry->path;
        device.vendorId = entry->vendor_id;
        device.productId = entry->product_id;
        devices.push_back (device);
    }
    hid_free_enumeration (listed);
    return devices;
}

void noteOpenFailure (SurveyedDevice& device, int error, const std::string& text)
{
    const OpenFailure failure = classifyOpenFailure (error, text, device.path);
    device.mayOpen = false;
    // The classified kind sets permissionDenied, and the reason text is kept for openProblem to
    // report.
    device.permissionDenied = failure.kind == OpenFailureKind::permission;
    device.openError = failure.reason;
}

void askDevice (const SurveyOptions& options, SurveyedDevice& device)
{
    UpdateController::Options controllerOptions{ options.lockPath, options.stopFlag, {} };
    // A survey only asks each device who it is; what is printed of it is its caller's to say.
    controllerOptions.printProtocolLines = false;
    // Each device gets a controller of its own, so the link, lock and events of one device never
    // carry over to the next.
    UpdateController controller (options.firmware, std::move (controllerOptions));
    const auto result = controller.linkTo (device.path);
    if (result == UpdateController::LinkResult::cannotOpen)
    {
        noteOpenFailure (device, controller.openErrno(), controller.openError());
        return;
    }
    // A refused lock also counts as opening, so an in-use device is never reported as unopenable.
    device.mayOpen = true;
    if (result == UpdateController::LinkResult::inUse)
    {
        device.inUse = true;
        return;
    }

    // Only the answered event matters here; its identity is stored, and the flag it sets ends the
    // run below early.
    controller.onEvent = [&device] (const UpdateController::Event& event)
    {
        if (event.kind != UpdateController::EventKind::answered)
            return;
        device.answered = true;
        device.identity = event.identity;
    };
    // Returns on the first answer, on the stop flag, or once answerWait has passed with no answer.
    controller.run ([&] { return device.answered; }, options.answerWait);
    controller.close();
    // A device that stayed silent is never updatable, even if its model field happens to match the
    // image's model.
    device.updatable = device.answered && device.identity.model == options.firmware.model;
}
} // namespace

LinkProblemReport openProblem (const SurveyedDevice& device)
{
    if (device.permissionDenied)
        return { LinkProblem::permissionDenied, {} };
    return { LinkProblem::cannotOpen, device.openError };
}

int DeviceSurvey::updatableCount() const
{
    int count = 0;
    for (const auto& device : devices)
        count += device.updatable ? 1 : 0;
    return count;
}

bool deviceOpens (const std::string& path, SurveyedDevice& device)
{
    // errno is cleared first so that a value left over from an earlier call is never classified as
    // this open's failure.
    errno = 0;
    hid_device* const handle = hid_open_path (path.c_str());
    if (handle == nullptr)
    {
        const int error = errno;
        noteOpenFailure (device, error, hidLibraryErrorText());
        return false;
    }
    hid_close (handle);
    device.mayOpen = true;
    return true;
}

DeviceSurvey surveyDevices (const SurveyOptions& options)
{
    DeviceSurvey survey;
    survey.devices = enumerateDevices (options.onlyPath);

    survey.holder = findLockHolder (options.lockPath);
    // A lock held by this same process does not count, so the survey still asks the devices in
    // that case.
    survey.lockHeld = survey.holder.has_value() && survey.holder->pid != ::getpid();

    for (auto& device : survey.devices)
    {
        if (options.stopFlag != nullptr && options.stopFlag->load())
            break;
        // With the lock held elsewhere the pedal is another program's: it is opened to see
        // whether it may be, and not spoken to.
        if (survey.lockHeld)
        {
            // A device that opens while the lock is held elsewhere is marked in use; one that
            // fails to open keeps its failure instead.
            device.inUse = deviceOpens (device.path, device);
            continue;
        }
        askDevice (options, device);
        if (device.inUse)
        {
            // Taken by another program since the look above.
            survey.lockHeld = true;
            survey.holder = findLockHolder (options.lockPath);
        }
    }
    return survey;
}
