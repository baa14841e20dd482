#pragma once

// The link state that the protocol (link thread) and the view (message thread) share.
// GUI-free and JUCE-free, so the protocol and the link logic can be tested without a window
// and under the sanitizers. MinimalUSB derives from it; tests derive their own fixtures.

#include <atomic>
#include <mutex>
#include <string>

struct hid_device_;
typedef struct hid_device_ hid_device;

namespace DeviceState
{
constexpr int noPedal = 0;    // searching
constexpr int linked = 1;     // pedal open and locked, identity not confirmed
constexpr int identified = 2; // its model equals the firmware's
constexpr int updating = 3;   // a transfer is running
} // namespace DeviceState

namespace UpdateStage
{
constexpr int idle = 0;
constexpr int started = 1;  // set by the start-update action
constexpr int finished = 3; // the pedal acknowledged the end of the transfer
constexpr int failed = 4;   // a frame of the transfer went unacknowledged, or its chain was dropped
} // namespace UpdateStage

// The pedal's identity from its latest device-information reply: raw bytes, one character
// each (code points 0 to 255), up to the first zero byte.
struct DeviceIdentity
{
    std::string model;
    std::string bootVersion;
    std::string boardVersion;
    std::string appVersion;
};

class LinkState
{
public:
    virtual ~LinkState() = default;

    // Written by the search, the protocol, startUpdate and the writer; read by both threads.
    std::atomic<int> deviceState{ DeviceState::noPedal };
    // Written by startUpdate and the transfer (link thread), reset by the view update.
    std::atomic<int> updateStage{ UpdateStage::idle };
    // Fraction of the image sent, 0.0 to 1.0. Written by startUpdate and the protocol, read by the view.
    std::atomic<double> updateProgress{ 0.0 };

    // The open pedal. Published by the search (message thread) while no other handle is
    // published, before deviceState leaves 0; used only by the link thread after that, and
    // closed and cleared by the link thread once a write has failed (pedalLost).
    std::atomic<hid_device*> deviceHandle{ nullptr };
    // Set by the report writer when a write fails (link thread); the link thread then closes
    // deviceHandle after the pump, so no thread closes a handle another may be using.
    std::atomic<bool> pedalLost{ false };

    // Written by the receive handler on the link thread, read on either thread.
    void setDeviceIdentity (DeviceIdentity identity)
    {
        std::lock_guard<std::mutex> guard (identityMutex);
        deviceIdentityValue = std::move (identity);
    }

    DeviceIdentity deviceIdentity() const
    {
        std::lock_guard<std::mutex> guard (identityMutex);
        return deviceIdentityValue;
    }

    // The firmware image's Model tag: set once before the link thread starts, then only read.
    std::string firmwareModelText;

    // Asks the message thread to run the view update (merged with earlier requests). Any thread.
    virtual void requestViewUpdate() = 0;
    // Wakes the link thread from its idle sleep: a message was queued. Any thread.
    virtual void wakeLinkThread() = 0;

private:
    mutable std::mutex identityMutex;
    DeviceIdentity deviceIdentityValue;
};

// The one link component, through which the protocol reaches the link state. Set before the
// link thread starts and cleared after it has stopped, so the link thread may read it plainly.
extern LinkState* g_minimalUSBInstance;
