// The bus: plugging, enumeration, opening and closing handles.

#include "PedalBus.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace pedalsim
{
namespace
{
const char* const kPathPrefix = "pedalsim:";
const wchar_t* const kManufacturer = L"Simulated Pedal Works";
const wchar_t* const kProduct = L"Modulation Pedal (simulated)";

std::string pathOf (int index)
{
    return kPathPrefix + std::to_string (index);
}

std::wstring serialOf (int index)
{
    return L"SIM-" + std::to_wstring (index + 1);
}

template<size_t N>
void terminate (char (&field)[N])
{
    field[N - 1] = '\0';
}

void terminateTexts (pedalsim_config& config)
{
    terminate (config.model);
    terminate (config.boot_version);
    terminate (config.board_version);
    terminate (config.app_version);
    terminate (config.app_version_after);
    for (auto& model : config.pedal_model)
        terminate (model);
    terminate (config.state_file);
    terminate (config.image_file);
    terminate (config.write_log);
}

void flushOutputsAtExit()
{
    bus().outputs.flush();
}
} // namespace

PedalBus& bus()
{
    static PedalBus* const instance = new PedalBus;
    return *instance;
}

void PedalBus::catchUp (Clock::time_point now)
{
    if (!configured)
    {
        pedalsim_config fromEnvironment;
        pedalsim_config_from_environment (&fromEnvironment);
        reset (fromEnvironment, now);
    }
    if (!plugged && plugInAt.has_value() && now >= *plugInAt)
        plugInNow();
    if (restartAt.has_value() && now >= *restartAt)
        restartNow (now);
}

void PedalBus::reset (const pedalsim_config& newConfig, Clock::time_point now)
{
    config = newConfig;
    terminateTexts (config);
    configured = true;

    for (hid_device* handle : handles)
    {
        handle->orphaned = true;
        handle->input.clear();
        handle->parser.clear();
    }
    inputChanged.notify_all();

    ++plugIn;
    plugged = config.plug_after_ms < 0;
    plugInAt.reset();
    if (!plugged)
        plugInAt = now + std::chrono::milliseconds (config.plug_after_ms);
    answering = true;
    vanishPending = false;
    restartAt.reset();
    faults.arm (config, now);
    answers.configure (config);
    recorder.reset (config.write_log);
    globalError = kNoError;

    if (!flushAtExitRegistered && (config.state_file[0] != '\0' || config.image_file[0] != '\0'))
    {
        // The last state must reach its file also when the updater simply exits.
        flushAtExitRegistered = true;
        std::atexit (flushOutputsAtExit);
    }
    writeStateFile();
}

void PedalBus::plugInNow()
{
    plugged = true;
    ++plugIn;
    plugInAt.reset();
    answering = true; // a pedal that comes back has started afresh
    vanishPending = false;
    answers.restarted (recorder.complete());
    writeStateFile();
}

void PedalBus::unplug (Clock::time_point now, int replugAfterMs)
{
    plugged = false;
    vanishPending = false;
    ++recorder.counters.unplugs;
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

bool PedalBus::isOpen (const hid_device* handle) const
{
    return handle != nullptr && handles.count (const_cast<hid_device*> (handle)) != 0;
}

bool PedalBus::isDead (const hid_device& handle) const
{
    return handle.orphaned || !plugged || handle.plugIn != plugIn;
}

const wchar_t* PedalBus::errorOf (const hid_device* handle) const
{
    return isOpen (handle) ? handle->lastError : globalError;
}

int PedalBus::openHandleCount() const
{
    return static_cast<int> (
        std::count_if (handles.begin(), handles.end(), [] (const hid_device* h) { return !h->orphaned; }));
}

hid_device_info* PedalBus::enumerate (unsigned short vendorId, unsigned short productId)
{
    const bool vendorMatches = vendorId == 0 || vendorId == config.vendor_id;
    const bool productMatches = productId == 0 || productId == PEDALSIM_PRODUCT_ID;
    if (!plugged || config.pedal_count <= 0 || !vendorMatches || !productMatches)
    {
        globalError = kErrorNoDevice;
        return nullptr;
    }

    hid_device_info* first = nullptr;
    hid_device_info** link = &first;
    for (int index = 0; index < config.pedal_count; ++index)
    {
        auto* entry = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
        if (entry == nullptr)
            break;
        entry->path = strdup (pathOf (index).c_str());
        entry->serial_number = wcsdup (serialOf (index).c_str());
        entry->manufacturer_string = wcsdup (kManufacturer);
        entry->product_string = wcsdup (kProduct);
        fillIds (*entry);
        *link = entry;
        link = &entry->next;
    }
    globalError = kNoError;
    return first;
}

hid_device* PedalBus::openPath (const char* path, Clock::time_point now, int& errorNumber)
{
    if (path == nullptr)
    {
        globalError = kErrorBadArgument;
        errorNumber = EINVAL;
        return nullptr;
    }
    const size_t prefixLength = std::strlen (kPathPrefix);
    char* end = nullptr;
    const long index = std::strncmp (path, kPathPrefix, prefixLength) == 0
                           ? std::strtol (path + prefixLength, &end, 10)
                           : -1;
    if (end == nullptr || *end != '\0' || index < 0 || index >= config.pedal_count || !plugged)
    {
        globalError = kErrorNoDevice;
        errorNumber = ENOENT;
        return nullptr;
    }
    return openIndex (static_cast<int> (index), now, errorNumber);
}

hid_device* PedalBus::openFirst (unsigned short vendorId, unsigned short productId, const wchar_t* serial,
                                 Clock::time_point now, int& errorNumber)
{
    if (plugged && (vendorId == 0 || vendorId == config.vendor_id) && productId == PEDALSIM_PRODUCT_ID)
    {
        for (int index = 0; index < config.pedal_count; ++index)
        {
            const bool serialMatches = serial == nullptr || serialOf (index) == serial;
            if (serialMatches && !faults.unopenable (index))
                return openIndex (index, now, errorNumber);
        }
    }
    globalError = kErrorNoDevice;
    errorNumber = ENOENT;
    return nullptr;
}

hid_device* PedalBus::openIndex (int index, Clock::time_point now, int& errorNumber)
{
    if (faults.unopenable (index))
    {
        globalError = kErrorCannotOpen;
        errorNumber = EIO;
        return nullptr;
    }
    if (faults.deniesOpen (index, now))
    {
        ++recorder.counters.deniedOpens;
        globalError = permissionDenied (pathOf (index));
        errorNumber = EACCES;
        writeStateFile();
        return nullptr;
    }
    hid_device* handle = createHandle (index);
    globalError = kNoError;
    writeStateFile();
    return handle;
}

// The hidraw backend's wording, which names the path and strerror's text.
const wchar_t* PedalBus::permissionDenied (const std::string& path)
{
    std::wstring& text = deniedTexts[path];
    if (text.empty())
        text = L"Failed to open a device with path '" + std::wstring (path.begin(), path.end()) +
               L"': Permission denied";
    return text.c_str();
}

hid_device* PedalBus::createHandle (int index)
{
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
    return handle;
}

void PedalBus::fillIds (hid_device_info& info) const
{
    info.vendor_id = config.vendor_id;
    info.product_id = PEDALSIM_PRODUCT_ID;
    info.release_number = 0x0100;
    info.usage_page = 0xFF00; // vendor-defined
    info.usage = 0x0001;
    info.interface_number = 0;
    info.bus_type = HID_API_BUS_USB;
}

void PedalBus::close (hid_device* handle)
{
    if (!isOpen (handle))
        return;
    handles.erase (handle);
    delete handle;
    // A reader blocked on this handle wakes, finds it closed and returns -1.
    inputChanged.notify_all();
    writeStateFile();
}

void PedalBus::writeStateFile()
{
    if (config.state_file[0] == '\0')
        return;
    const BusStatus status{ plugged, answering, openHandleCount() };
    outputs.submit (config.state_file, stateFileText (status, recorder));
}
} // namespace pedalsim
