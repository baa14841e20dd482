// Linked to the real hidapi and started with LD_PRELOAD=libpedalsim.so, as the updater is: the
// simulated pedal must take over every call and read its configuration from the environment.
//
//   pedalsim_preload_probe <expected model> <state file>

#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
// Prints the reason to stderr and returns 1, so each caller can return it directly as main's exit
// status.
int fail (const char* why)
{
    std::fprintf (stderr, "preload probe: %s\n", why);
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: pedalsim_preload_probe <expected model> <state file>");
    if (hid_init() != 0)
        return fail ("hid_init failed");

    hid_device_info* list = hid_enumerate (0, 0x1234);
    if (list == nullptr)
        return fail ("no pedal listed: is the library preloaded?");
    hid_device* pedal = hid_open_path (list->path);
    // The list is freed only after hid_open_path has used list->path, which belongs to the
    // enumeration; only the first listed device is opened.
    hid_free_enumeration (list);
    if (pedal == nullptr)
        return fail ("the pedal did not open");

    const unsigned char request[] = { 0x01, 0xAA, 0x55, 0x02, 0x00, 0x04, 0x01, 0x72, 0xCE };
    // The request is zero-padded to a fixed 65-byte report, and the write must report all 65 bytes
    // as sent.
    unsigned char report[65] = {};
    std::memcpy (report, request, sizeof (request));
    if (hid_write (pedal, report, sizeof (report)) != static_cast<int> (sizeof (report)))
        return fail ("the device-information request was not written");

    unsigned char ack[65] = {}, reply[65] = {};
    // The acknowledgement must come before the reply; each read waits up to 2000 ms and is told
    // apart only by its first byte.
    if (hid_read_timeout (pedal, ack, sizeof (ack), 2000) <= 0 || ack[0] != 0x5A)
        return fail ("no acknowledgement");
    if (hid_read_timeout (pedal, reply, sizeof (reply), 2000) <= 0 || reply[0] != 0xAA)
        return fail ("no device-information reply");
    // The handle is closed before the state file is read, so the file can already show
    // open_handles=0.
    hid_close (pedal);
    hid_exit();

    // The model name starts at reply offset 6 and runs for at most 7 bytes, stopping at the first
    // zero byte.
    const std::string model (reinterpret_cast<const char*> (reply) + 6,
                             strnlen (reinterpret_cast<const char*> (reply) + 6, 7));
    if (model != argv[1])
        return fail (("the reply names model " + model).c_str());

    std::ifstream stateFile (argv[2]);
    // A state file that cannot be opened gives an empty string, which fails the check below.
    const std::string state (std::istreambuf_iterator<char> (stateFile), {});
    if (state.find ("device_info_requests=1\n") == std::string::npos ||
        state.find ("open_handles=0\n") == std::string::npos)
        return fail ("the state file does not show the request and the closed handle");
    std::printf ("preload probe: model %s answered through the preloaded pedal\n", model.c_str());
    return 0;
}
