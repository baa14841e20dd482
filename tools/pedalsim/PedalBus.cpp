// The bus: plugging, enumeration, opening and closing handles.

#include "PedalBus.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace pedalsim
{
namespace
{
// Pedal paths are this prefix followed by pathBase plus the pedal index. The other pedal's fixed
// path below sits outside that numbering.
const char* const kPathPrefix = "pedalsim:";
const wchar_t* const kManufacturer = L"Simulated Pedal Works";
const wchar_t* const kProduct = L"Modulation Pedal (simulated)";

const char* const kOtherPath = "pedalsim:other";

// Pedals 0 and 1 get ports "1-1" and "1-2"; the other pedal gets "1-9".
std::string portOf (int index)
{
    constexpr int kOtherPort = 9;
    return "1-" + std::to_string (index == PedalBus::kOtherPedal ? kOtherPort : index + 1);
}

void writeText (const std::string& path, const std::string& text)
{
    // If the file cannot be opened, nothing is written and no error is reported.
    if (FILE* f = std::fopen (path.c_str(), "w"))
    {
        std::fputs (text.c_str(), f);
        std::fclose (f);
    }
}

// Forces the last byte of a fixed-size field to zero, so a config that filled a field completely
// still gives terminated strings to the later strcmp, strlen and std::string uses.
template<size_t N>
void terminate (char (&field)[N])
{
    field[N - 1] = '\0';
}

// The config's text fields are fixed-size char arrays.
void terminateTexts (pedalsim_config& config)
{
    terminate (config.model);
    terminate (config.boot_version);
    terminate (config.board_version);
    terminate (config.app_version);
    terminate (config.app_version_after);
    terminate (config.other_pedal_version);
    terminate (config.sysfs_root);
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

// With pathBase 2, pedal 0 is "pedalsim:2" and pedal 1 is "pedalsim:3".
std::string PedalBus::pathOf (int index) const
{
    return index == kOtherPedal ? kOtherPath : kPathPrefix + std::to_string (pathBase + index);
}

std::wstring PedalBus::serialOf (int index) const
{
    // With no_serial set, every pedal, the other one included, reports an empty serial.
    if (config.no_serial != 0)
        return L"";
    return index == kOtherPedal ? L"SIM-OTHER" : L"SIM-" + std::to_wstring (index + 1);
}

// Builds a fake sysfs tree for the listed pedals, and does nothing without a sysfs_root. mkdir
// failures are ignored, so folders left by an earlier call are reused. This function only creates
// entries; it never removes those of pedals no longer listed.
void PedalBus::writeSysfs() const
{
    if (config.sysfs_root[0] == '\0')
        return;
    const std::string root = config.sysfs_root;
    const auto folder = [] (const std::string& path) { ::mkdir (path.c_str(), 0755); };
    folder (root + "/class");
    folder (root + "/class/hidraw");
    folder (root + "/devices");
    folder (root + "/devices/usb1");
    std::vector<int> listed;
    for (int index = 0; plugged && index < config.pedal_count; ++index)
        listed.push_back (index);
    if (otherPlugged)
        listed.push_back (kOtherPedal);
    for (const int index : listed)
    {
        // devices/usb1/<port>/<port>:1.0/0003:<vid>:<pid>.<n>, as the kernel nests a HID device.
        const std::string port = root + "/devices/usb1/" + portOf (index);
        folder (port);
        writeText (port + "/busnum", "1\n");
        // substr (2) drops the "1-", so devpath is "1" for port "1-1" and "9" for the other pedal.
        writeText (port + "/devpath", portOf (index).substr (2) + "\n");
        const std::string usbInterface = port + "/" + portOf (index) + ":1.0";
        folder (usbInterface);
        // The vendor id is written by std::to_string, so in decimal. The product part is the fixed
        // text "1234".
        const std::string hid = usbInterface + "/0003:" + std::to_string (config.vendor_id) + ":1234";
        folder (hid);
        const std::string node = root + "/class/hidraw/" + pathOf (index);
        folder (node);
        ::unlink ((node + "/device").c_str());
        if (::symlink (hid.c_str(), (node + "/device").c_str()) != 0)
            std::perror ("pedalsim: sysfs link");
    }
}

PedalBus& bus()
{
    // Allocated once and never deleted, so the bus still exists when atexit handlers such as
    // flushOutputsAtExit run.
    static PedalBus* const instance = new PedalBus;
    return *instance;
}

// Brings the bus up to date lazily. On first use it configures itself from the environment. A
// scheduled plug-in or restart takes effect only when some call arrives with a time at or past it.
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

    // Existing handles are kept but orphaned, so isDead reports them dead and openHandleCount
    // skips them. Their queued input is dropped, and blocked readers are woken.
    for (hid_device* handle : handles)
    {
        handle->orphaned = true;
        handle->input.clear();
        handle->parser.clear();
    }
    inputChanged.notify_all();

    // Bumping plugIn keeps handles opened before the reset from matching the new plug-in.
    ++plugIn;
    pathBase = 0;
    otherPlugged = false;
    // A negative plug_after_ms means plugged at once. Otherwise catchUp plugs the pedal on the
    // first call at or after the scheduled time; with 500, that is the first call at least 500 ms
    // after the reset.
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
    writeSysfs();

    // Registered at most once per process, even across resets, since an atexit handler cannot be
    // removed. It is registered only when a state or image file is named.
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
    // Back after it was pulled out: a new device, at a new node when so configured.
    if (config.restart_new_path != 0 && recorder.counters.unplugs > 0)
        pathBase += std::max (config.pedal_count, 1);
    plugged = true;
    // Bumped again so handles from before the unplug stay dead even though the pedal is plugged
    // once more.
    ++plugIn;
    plugInAt.reset();
    answering = true; // a pedal that comes back has started afresh
    vanishPending = false;
    // After a complete transfer, the pedal answers with the configured new version.
    answers.restarted (recorder.complete());
    writeSysfs();
    writeStateFile();
}

void PedalBus::unplug (Clock::time_point now, int replugAfterMs)
{
    plugged = false;
    vanishPending = false;
    ++recorder.counters.unplugs;
    // On an unplug, a configured other pedal appears and stays listed until the next reset.
    if (config.other_pedal_version[0] != '\0' && !otherPlugged)
    {
        otherPlugged = true;
        writeSysfs();
    }
    plugInAt.reset();
    if (replugAfterMs >= 0)
        plugInAt = now + std::chrono::milliseconds (replugAfterMs);
    // Only the other pedal's handles keep their queued input.
    for (hid_device* handle : handles)
        if (handle->pedalIndex != kOtherPedal)
        {
            handle->input.clear();
            handle->parser.clear();
        }
    inputChanged.notify_all();
    writeStateFile();
}

bool PedalBus::isOpen (const hid_device* handle) const
{
    // The const_cast only serves the lookup, since the set holds non-const pointers; nothing is
    // changed through it.
    return handle != nullptr && handles.count (const_cast<hid_device*> (handle)) != 0;
}

bool PedalBus::isDead (const hid_device& handle) const
{
    if (handle.pedalIndex == kOtherPedal)
        return handle.orphaned || !otherPlugged;
    // Besides being orphaned or unplugged, a handle is dead when it was opened during an earlier
    // plug-in. That keeps a handle dead after the pedal is plugged back in.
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

hid_device_info* PedalBus::listEntry (int index) const
{
    // calloc leaves next and every field not set here at zero.
    auto* entry = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
    if (entry == nullptr)
        return nullptr;
    entry->path = strdup (pathOf (index).c_str());
    entry->serial_number = wcsdup (serialOf (index).c_str());
    entry->manufacturer_string = wcsdup (kManufacturer);
    entry->product_string = wcsdup (kProduct);
    fillIds (*entry);
    return entry;
}

hid_device_info* PedalBus::enumerate (unsigned short vendorId, unsigned short productId)
{
    const bool vendorMatches = vendorId == 0 || vendorId == config.vendor_id;
    const bool productMatches = productId == 0 || productId == PEDALSIM_PRODUCT_ID;
    std::vector<int> listed;
    for (int index = 0; plugged && index < config.pedal_count; ++index)
        listed.push_back (index);
    if (otherPlugged)
        listed.push_back (kOtherPedal);
    // A vendor or product id of 0 matches any. With nothing listed or a mismatch, the result is
    // null with the no-device error.
    if (listed.empty() || !vendorMatches || !productMatches)
    {
        globalError = kErrorNoDevice;
        return nullptr;
    }

    hid_device_info* first = nullptr;
    hid_device_info** link = &first;
    for (const int index : listed)
    {
        hid_device_info* const entry = listEntry (index);
        // If an allocation fails, the list ends there and the entries made so far are returned.
        if (entry == nullptr)
            break;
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
    if (otherPlugged && std::strcmp (path, kOtherPath) == 0)
        return openIndex (kOtherPedal, now, errorNumber);
    const size_t prefixLength = std::strlen (kPathPrefix);
    char* end = nullptr;
    // With pathBase 2, "pedalsim:3" gives index 1. "pedalsim:3x" leaves end at 'x' and fails. A
    // path without the prefix leaves end null and fails too.
    const long index = std::strncmp (path, kPathPrefix, prefixLength) == 0
                           ? std::strtol (path + prefixLength, &end, 10) - pathBase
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
    // Unlike enumerate, a product id of 0 does not match here. A null serial matches any pedal.
    // The first matching pedal that is not unopenable is opened, and the other pedal is never
    // chosen.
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
    // The unopenable check comes before the denial; only a denial is counted and written to the
    // state file.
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
    // The text is kept per path in deniedTexts, so the returned pointer stays valid after return
    // and through later denials of the same path.
    std::wstring& text = deniedTexts[path];
    if (text.empty())
        text = L"Failed to open a device with path '" + std::wstring (path.begin(), path.end()) +
               L"': Permission denied";
    return text.c_str();
}

hid_device* PedalBus::createHandle (int index)
{
    // The handle belongs to the handles set and is deleted only in close; a reset orphans it
    // without deleting it.
    auto* handle = new hid_device_;
    handle->pedalIndex = index;
    handle->plugIn = plugIn;
    handle->path = pathOf (index);
    handle->manufacturer = kManufacturer;
    handle->product = kProduct;
    handle->serial = serialOf (index);
    // These pointers point into the handle's own strings, so they stay valid as long as the handle
    // and its strings are left unchanged.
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
    // Removed from the set before deletion, so a later call with this pointer finds it not open.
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
    // Records plugged, answering and the live handle count, together with the recorder's data, and
    // hands the text to the outputs, only when a state file is named.
    const BusStatus status{ plugged, answering, openHandleCount() };
    outputs.submit (config.state_file, stateFileText (status, recorder));
}
} // namespace pedalsim
