#pragma once

// What is on the bus with the pedal's product ID, and what each device is: whether this user
// may open it, whether the pedal lock is free, and, for a device that answers, its identity.
// The command line lists it and picks the pedal to update from it. GUI-free.

#include "LockHolder.h"
#include "UpdateController.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SurveyedDevice
{
    std::string path;
    unsigned short vendorId = 0;
    unsigned short productId = 0;

    bool mayOpen = false;          // it opened
    bool permissionDenied = false; // it did not, because this user may not open it
    std::string openError;         // the HID library's words when it did not open
    bool inUse = false;            // the pedal lock is held by another program: not asked
    bool answered = false;         // it answered a device-information request
    DeviceIdentity identity;       // its answer
    bool updatable = false;        // it answered with the image's model
};

// The problem a device that would not open has, as the window names it (permission, or the
// reason it cannot be opened).
LinkProblemReport openProblem (const SurveyedDevice& device);

struct DeviceSurvey
{
    bool lockHeld = false;            // another program holds the pedal lock
    std::optional<LockHolder> holder; // which, when the kernel says
    std::vector<SurveyedDevice> devices;

    int updatableCount() const;
};

struct SurveyOptions
{
    UpdateController::Firmware firmware;
    std::string lockPath = kDeviceLockPath;
    std::string onlyPath; // survey this device alone; empty: all
    std::chrono::milliseconds answerWait = DeviceLink::kAnswerDeadline; // silent this long: no answer
    const std::atomic<bool>* stopFlag = nullptr;                        // set: the survey ends early
};

// Lists the devices and asks each one that opens, one after the other, who it is: each is
// linked (opened and locked) as the window links a pedal, asked, and let go again.
DeviceSurvey surveyDevices (const SurveyOptions& options);

// Only whether the device opens: opened and closed at once, nothing written.
bool deviceOpens (const std::string& path, SurveyedDevice& device);
