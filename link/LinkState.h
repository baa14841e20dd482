#pragma once

// The link state: what the link knows of the pedal and its update. The protocol (link thread,
// through its port, LinkStatePort), the link logic (message and link threads) and the view update
// (message thread) share it. Every transition is one of the verbs below, each a compare-and-swap
// from the states it may leave, so no thread can bring back a state that another has already
// left. GUI-free and JUCE-free: the protocol and the link logic are tested without a window and
// under the sanitizers.

#include "ProtocolHost.h" // DeviceIdentity

#include <atomic>
#include <mutex>
#include <string>

struct hid_device_;
typedef struct hid_device_ hid_device;

enum class DeviceState : int
{
    noPedal = 0,    // searching
    linked = 1,     // pedal open and locked, identity not confirmed
    identified = 2, // its model equals the firmware's
    updating = 3    // a transfer is running
};

enum class UpdateStage : int
{
    idle = 0,
    started = 1,  // the start-update action queued the transfer
    finished = 3, // the pedal acknowledged the end of the transfer
    failed = 4    // a frame of the transfer went unacknowledged, or its chain was dropped
};

// Why no usable pedal is linked, as far as the search and the link know it.
enum class LinkProblem : int
{
    none = 0,         // linked, or nothing found yet
    noPedal,          // no device with the product ID
    permissionDenied, // a device is there, but this user may not open it
    inUse,            // another process holds the pedal lock
    lockNotAFile,     // something other than a regular file sits at the lock path
    otherModel,       // the device answers with another model
    noAnswer,         // the device is open but does not answer the device-information request
    cannotOpen        // a device is there but will not open for another reason (busy, other): detail says why
};

// What the view shows about a problem: the problem and the detail that goes with it (the
// other model, the lock path, the program holding the lock).
struct LinkProblemReport
{
    LinkProblem problem = LinkProblem::none;
    std::string detail;
};

// An atomic that every thread may read and only LinkState's verbs may store.
template<typename T>
class Published
{
public:
    explicit Published (T initial)
        : value (initial)
    {
    }
    T load() const { return value.load(); }
    operator T() const { return value.load(); }

private:
    friend class LinkState;
    std::atomic<T> value;
};

class LinkState
{
public:
    virtual ~LinkState() = default;

    Published<DeviceState> deviceState{ DeviceState::noPedal };
    Published<UpdateStage> updateStage{ UpdateStage::idle };
    // Fraction of the image sent and acknowledged for queueing, 0.0 to 1.0.
    Published<double> updateProgress{ 0.0 };
    // The furthest fraction the running or last transfer reached, 0.0 to 1.0: as updateProgress,
    // but kept when the link is lost, so that an attempt that learns of the loss late still knows
    // how far its transfer went. Reset by updateStarted.
    Published<double> transferReached{ 0.0 };

    // The open pedal. Published by linked() (message thread) while no other handle is published;
    // used only by the link thread after that, which also closes it once the pedal is lost or
    // released, so no thread closes a handle another may be using.
    std::atomic<hid_device*> deviceHandle{ nullptr };
    // Set by linkLost() and released(): the link thread closes deviceHandle after its pump.
    std::atomic<bool> closeRequested{ false };

    //==============================================================================
    // Transitions. Each returns whether it took place.

    // No pedal -> linked, publishing the open handle. A failure shown for an earlier pedal does
    // not carry over to this one. Message thread (the search).
    bool linked (hid_device* handle);
    // Linked -> identified: the pedal answered with the firmware's model. Link thread.
    bool identified();
    // Identified -> updating, from 0 %. Message thread (the start-update action).
    bool updateStarted();
    // Updating -> identified with the stage idle: the start could not be queued after all, so
    // nothing was sent. Message thread, right after updateStarted.
    bool startWithdrawn();
    // While updating: the fraction of the image now queued for the pedal. Link thread.
    void progressed (double fraction);
    // Updating -> identified at 100 %, then the stage finished: in that order, so a view update
    // between the two shows Connected on the way to Finished, never Finished before Connected.
    bool updateFinished();
    // Updating -> identified with the stage failed; the progress keeps what was sent.
    bool updateFailed();
    // Any state -> no pedal at 0 %: a write failed. The link thread closes the handle.
    void linkLost();
    // Linked -> no pedal: the search gives up on a device that is not the pedal (another model,
    // or no answer); the link thread closes the handle. Message thread.
    bool released();
    // The view has shown Finished: finished -> idle. Message thread.
    bool finishShown();

    //==============================================================================
    // Written by the receive handler on the link thread, read on either thread. linked() forgets
    // the identity of the pedal before.
    void setDeviceIdentity (DeviceIdentity identity);
    DeviceIdentity deviceIdentity() const;
    // Whether the linked pedal has answered a device-information request since it was linked.
    bool hasAnswered() const;

    // Written by the search and the link logic, read by the view. Any thread.
    void setLinkProblem (LinkProblem problem, std::string detail = {});
    LinkProblemReport linkProblem() const;

    // The firmware image's Model tag: set once before the link thread starts, then only read.
    std::string firmwareModelText;

    // Asks the host to run its view update (merged with earlier requests). Any thread.
    virtual void requestViewUpdate() = 0;
    // Wakes the link thread from its idle sleep: a message was queued. Any thread.
    virtual void wakeLinkThread() = 0;

    // Puts the three fields into any combination, bypassing the transitions: only for tests
    // that need a state as it would be mid-way.
    void overwriteForTest (DeviceState device, UpdateStage stage, double progress);

private:
    bool move (DeviceState from, DeviceState to);

    mutable std::mutex textMutex; // guards the three fields below
    DeviceIdentity deviceIdentityValue;
    bool answered = false;
    LinkProblemReport linkProblemValue;
};
