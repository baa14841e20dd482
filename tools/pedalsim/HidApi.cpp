// hidapi's C API over the simulated bus: each function takes the pedal's lock and hands over.

#include "PedalBus.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>

namespace pedalsim
{
namespace
{
// Copies at most maxLength wide characters and always terminates the result, so a longer string is
// cut to maxLength - 1 characters. For example, maxLength 4 with "SIM-1" gives "SIM". A null out
// or zero maxLength fails with -1.
int copyWide (const wchar_t* source, wchar_t* out, size_t maxLength)
{
    if (out == nullptr || maxLength == 0)
        return -1;
    std::wcsncpy (out, source, maxLength);
    out[maxLength - 1] = L'\0';
    return 0;
}

using StringOf = const std::wstring& (*) (const hid_device&);

// An unknown handle returns -1 without recording any error. A dead handle (orphaned by a reset,
// unplugged, or opened during an earlier plug-in) records the unplugged error on itself.
int deviceString (hid_device* dev, wchar_t* out, size_t maxLength, StringOf which)
{
    Session s;
    if (!s.sim.isOpen (dev))
        return -1;
    if (s.sim.isDead (*dev))
    {
        dev->lastError = kErrorUnplugged;
        return -1;
    }
    return copyWide (which (*dev).c_str(), out, maxLength);
}

// The error goes on the handle when it is open. Otherwise it goes on the bus-wide error, which is
// what hid_error reports for an unknown handle.
int unsupported (hid_device* dev)
{
    Session s;
    if (s.sim.isOpen (dev))
        dev->lastError = kErrorUnsupported;
    else
        s.sim.setGlobalError (kErrorUnknownHandle);
    return -1;
}

// A failed open leaves errno as the hidraw backend does; set after the lock is released, so
// nothing in between can change it.
hid_device* withErrno (hid_device* handle, int errorNumber)
{
    // errno is set only for a failed open that has a reason; a successful open leaves errno as it
    // was.
    if (handle == nullptr && errorNumber != 0)
        errno = errorNumber;
    return handle;
}
} // namespace
} // namespace pedalsim

using pedalsim::Clock;
using pedalsim::Session;

extern "C" int hid_init (void)
{
    // Always returns 0; its only work is building and dropping a Session.
    Session s;
    return 0;
}

extern "C" int hid_exit (void)
{
    // Nothing to free: handles stay usable until closed, as the updater may still read while
    // it shuts down. The output files are brought up to date.
    pedalsim::bus().outputs.flush();
    return 0;
}

// The list is allocated with calloc, strdup and wcsdup and must be released with
// hid_free_enumeration. It is null when nothing is plugged or the ids do not match.
extern "C" struct hid_device_info* hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    Session s;
    return s.sim.enumerate (vendor_id, product_id);
}

extern "C" void hid_free_enumeration (struct hid_device_info* devs)
{
    while (devs != nullptr)
    {
        hid_device_info* next = devs->next;
        // Each string is released with free because listEntry allocated it with strdup or wcsdup.
        // A handle's own info, from hid_get_device_info, was not built this way.
        std::free (devs->path);
        std::free (devs->serial_number);
        std::free (devs->manufacturer_string);
        std::free (devs->product_string);
        std::free (devs);
        devs = next;
    }
}

extern "C" hid_device* hid_open (unsigned short vendor_id, unsigned short product_id,
                                 const wchar_t* serial_number)
{
    // The error number is filled under the lock. The inner block ends the Session before withErrno
    // sets errno.
    int errorNumber = 0;
    hid_device* handle = nullptr;
    {
        Session s;
        handle = s.sim.openFirst (vendor_id, product_id, serial_number, Clock::now(), errorNumber);
    }
    return pedalsim::withErrno (handle, errorNumber);
}

extern "C" hid_device* hid_open_path (const char* path)
{
    int errorNumber = 0;
    hid_device* handle = nullptr;
    {
        Session s;
        handle = s.sim.openPath (path, Clock::now(), errorNumber);
    }
    return pedalsim::withErrno (handle, errorNumber);
}

extern "C" int hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    Session s;
    // Taken under the lock, so the write times of several writers stay in order.
    return s.sim.write (s.lock, dev, data, length, Clock::now());
}

extern "C" int hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    Session s;
    // Timeouts below -1 are raised to -1, which hidapi treats as waiting without limit.
    return s.sim.read (s.lock, dev, data, length, std::max (milliseconds, -1));
}

extern "C" int hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    Session s;
    // No timeout is passed, unlike hid_read_timeout.
    return s.sim.read (s.lock, dev, data, length, std::nullopt);
}

extern "C" int hid_set_nonblocking (hid_device* dev, int nonblock)
{
    Session s;
    // An unknown handle returns -1 without recording an error.
    if (!s.sim.isOpen (dev))
        return -1;
    dev->nonBlocking = nonblock != 0;
    return 0;
}

extern "C" int hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" int hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" int hid_get_input_report (hid_device* dev, unsigned char*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" void hid_close (hid_device* dev)
{
    Session s;
    // close checks isOpen first, so closing an unknown or already closed handle does nothing.
    s.sim.close (dev);
}

extern "C" int hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return pedalsim::deviceString (
        dev, string, maxlen, [] (const hid_device& d) -> const std::wstring& { return d.manufacturer; });
}

extern "C" int hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return pedalsim::deviceString (dev, string, maxlen,
                                   [] (const hid_device& d) -> const std::wstring& { return d.product; });
}

extern "C" int hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return pedalsim::deviceString (dev, string, maxlen,
                                   [] (const hid_device& d) -> const std::wstring& { return d.serial; });
}

extern "C" struct hid_device_info* hid_get_device_info (hid_device* dev)
{
    Session s;
    // Returns a pointer into the handle itself. It is valid only until hid_close deletes the
    // handle and must not be freed like an enumeration entry.
    return s.sim.isOpen (dev) ? &dev->info : nullptr;
}

extern "C" int hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
{
    return pedalsim::unsupported (dev);
}

extern "C" const wchar_t* hid_error (hid_device* dev)
{
    Session s;
    // For a null or unknown handle, this gives the bus-wide error left by the last enumeration or
    // open.
    return s.sim.errorOf (dev);
}

extern "C" const struct hid_api_version* hid_version (void)
{
    // Built once and returned by address, so every call gets the same pointer.
    static const hid_api_version version = { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                             HID_API_VERSION_PATCH };
    return &version;
}

extern "C" const char* hid_version_str (void)
{
    return HID_API_VERSION_STR;
}
