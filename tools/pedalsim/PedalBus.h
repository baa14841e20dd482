#pragma once

// The simulated bus with its one pedal: plugging, enumeration, handles, and the exchange of
// reports. It hands frames to the fault injector, the transfer recorder and the answers, and
// keeps the state file up to date. Internal to libpedalsim.
//
// One mutex guards everything: the updater enumerates, opens and closes on its message thread
// while its link thread reads and writes. Readers wait on a condition variable, so a blocking or
// timed hid_read costs nothing while the pedal is silent, and an unplug or a close wakes them.

#include "FaultInjector.h"
#include "PedalAnswers.h"
#include "PedalOutputs.h"
#include "TransferRecorder.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace pedalsim
{
class PedalBus
{
public:
    std::mutex mutex;
    // Has locks of its own: flushed without the pedal's mutex, also at exit.
    OutputWriter outputs;

    // Everything below runs with the mutex held.

    // Applies what time has brought (a replug that is due) and, on the first call of a
    // preloaded library, the environment's configuration.
    void catchUp (Clock::time_point now);
    void reset (const pedalsim_config& newConfig, Clock::time_point now);
    void plugInNow();
    void unplug (Clock::time_point now, int replugAfterMs);
    void cancelReplug() { plugInAt.reset(); }

    hid_device_info* enumerate (unsigned short vendorId, unsigned short productId);
    // A failed open sets errorNumber as the hidraw backend leaves errno.
    hid_device* openPath (const char* path, Clock::time_point now, int& errorNumber);
    hid_device* openFirst (unsigned short vendorId, unsigned short productId, const wchar_t* serial,
                           Clock::time_point now, int& errorNumber);
    void close (hid_device* handle);

    // Blocks (the lock released while it waits) when the frame it carries is block_write_frame.
    int write (std::unique_lock<std::mutex>& lock, hid_device* handle, const unsigned char* data,
               size_t length, Clock::time_point now);
    // timeoutMs: 0 returns at once, -1 waits for ever, else waits up to that long.
    int read (std::unique_lock<std::mutex>& lock, hid_device* handle, unsigned char* data, size_t length,
              std::optional<int> timeoutMs);

    bool isOpen (const hid_device* handle) const;
    bool isDead (const hid_device& handle) const;
    const wchar_t* errorOf (const hid_device* handle) const;
    void setGlobalError (const wchar_t* error) { globalError = error; }

    bool isPlugged() const { return plugged; }
    unsigned long blockedWriteCount() const { return blockedWrites; }
    const TransferRecorder& received() const { return recorder; }
    int openHandleCount() const;

    // The index of the other pedal (other_pedal_version), which has a life of its own on the bus.
    static constexpr int kOtherPedal = PEDALSIM_MAX_PEDALS;

private:
    std::string pathOf (int index) const;
    std::wstring serialOf (int index) const;
    hid_device_info* listEntry (int index) const;
    // The made-up sysfs tree for the pedals listed now (sysfs_root).
    void writeSysfs() const;
    hid_device* openIndex (int index, Clock::time_point now, int& errorNumber);
    hid_device* createHandle (int index);
    void fillIds (hid_device_info& info) const;
    const wchar_t* permissionDenied (const std::string& path);

    enum class Taken
    {
        taken,
        unplugged, // the pedal was pulled out at this frame
        blocked    // the write carrying it must block
    };
    Taken take (hid_device& handle, const StreamEvent& event, Clock::time_point now);
    int blockWrite (std::unique_lock<std::mutex>& lock, hid_device* handle);
    // The restart the frame just acknowledged starts, if it is the one restart_at names.
    void restartAfter (const StreamEvent& event, Clock::time_point ackReadyAt);
    void restartNow (Clock::time_point now);
    void answer (hid_device& handle, const StreamEvent& event, long frameNumber, Clock::time_point now);
    int deliver (hid_device& handle, unsigned char* data, size_t length, Clock::time_point now);
    void vanish (Clock::time_point now) { unplug (now, config.vanish_ms); }
    void writeStateFile();

    std::condition_variable inputChanged;
    pedalsim_config config{};
    bool configured = false;

    bool plugged = true;
    uint64_t plugIn = 0; // counts plug-ins
    int pathBase = 0;    // the number in the first pedal's path: moves on with restart_new_path
    bool otherPlugged = false;
    std::optional<Clock::time_point> plugInAt;
    bool answering = true;
    bool vanishPending = false;
    std::optional<Clock::time_point> restartAt; // a restart_after_ms restart that is due then
    unsigned long blockedWrites = 0;            // writes waiting in blockWrite
    std::set<hid_device*> handles;

    FaultInjector faults;
    PedalAnswers answers;
    TransferRecorder recorder;

    bool flushAtExitRegistered = false;
    const wchar_t* globalError = kNoError;
    // Texts of refused opens, by path: kept for good, as hid_error's result must stay valid.
    std::map<std::string, std::wstring> deniedTexts;
};

// The one bus of the process. Never destroyed: the updater's link thread may still call in while
// static objects go away.
PedalBus& bus();

// Holds the pedal's lock for one call and brings the pedal up to date first.
struct Session
{
    Session()
        : sim (bus())
        , lock (sim.mutex)
    {
        sim.catchUp (Clock::now());
    }

    PedalBus& sim;
    std::unique_lock<std::mutex> lock;
};
} // namespace pedalsim
