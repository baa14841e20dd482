#include "LinkState.h"

#include <algorithm>

bool LinkState::move (DeviceState from, DeviceState to)
{
    return deviceState.value.compare_exchange_strong (from, to);
}

bool LinkState::linked (hid_device* handle)
{
    hid_device* none = nullptr;
    if (handle == nullptr || !deviceHandle.compare_exchange_strong (none, handle))
        return false;
    if (!move (DeviceState::noPedal, DeviceState::linked))
    {
        deviceHandle.store (nullptr);
        return false;
    }
    auto failed = UpdateStage::failed;
    updateStage.value.compare_exchange_strong (failed, UpdateStage::idle);
    {
        std::lock_guard<std::mutex> guard (textMutex);
        deviceIdentityValue = {};
        answered = false;
        linkProblemValue = {};
    }
    return true;
}

bool LinkState::identified()
{
    if (!move (DeviceState::linked, DeviceState::identified))
        return false;
    setLinkProblem (LinkProblem::none);
    return true;
}

bool LinkState::updateStarted()
{
    if (deviceState.load() != DeviceState::identified)
        return false;
    updateProgress.value.store (0.0);
    transferReached.value.store (0.0);
    // The stage before the state: once the state says updating, the link thread may end the
    // transfer at once, and its failure must not be overwritten by a late start.
    const UpdateStage before = updateStage.value.exchange (UpdateStage::started);
    if (move (DeviceState::identified, DeviceState::updating))
        return true;
    auto started = UpdateStage::started;
    updateStage.value.compare_exchange_strong (started, before);
    return false;
}

bool LinkState::startWithdrawn()
{
    if (!move (DeviceState::updating, DeviceState::identified))
        return false;
    auto started = UpdateStage::started;
    updateStage.value.compare_exchange_strong (started, UpdateStage::idle);
    return true;
}

void LinkState::progressed (double fraction)
{
    if (deviceState.load() == DeviceState::updating)
    {
        updateProgress.value.store (std::clamp (fraction, 0.0, 1.0));
        transferReached.value.store (std::clamp (fraction, 0.0, 1.0));
    }
}

bool LinkState::updateFinished()
{
    if (deviceState.load() != DeviceState::updating)
        return false;
    updateProgress.value.store (1.0);
    if (!move (DeviceState::updating, DeviceState::identified))
        return false;
    transferReached.value.store (1.0);
    updateStage.value.store (UpdateStage::finished);
    return true;
}

bool LinkState::updateFailed()
{
    // The stage first: a view update in between still sees the transfer running, and never
    // offers the button of a Connected pedal for an update that is failing.
    auto started = UpdateStage::started;
    const bool stageWasStarted = updateStage.value.compare_exchange_strong (started, UpdateStage::failed);
    if (move (DeviceState::updating, DeviceState::identified))
    {
        if (!stageWasStarted)
            updateStage.value.store (UpdateStage::failed);
        return true;
    }
    // Not updating any more (the link was lost meanwhile): the failure is not ours to show.
    if (stageWasStarted)
    {
        auto failed = UpdateStage::failed;
        updateStage.value.compare_exchange_strong (failed, UpdateStage::started);
    }
    return false;
}

void LinkState::linkLost()
{
    deviceState.value.store (DeviceState::noPedal);
    updateProgress.value.store (0.0);
    // A failure shown for a pedal that has gone does not carry over to the next one.
    auto failed = UpdateStage::failed;
    updateStage.value.compare_exchange_strong (failed, UpdateStage::idle);
    closeRequested.store (true);
}

bool LinkState::released()
{
    if (!move (DeviceState::linked, DeviceState::noPedal))
        return false;
    closeRequested.store (true);
    return true;
}

bool LinkState::finishShown()
{
    auto finished = UpdateStage::finished;
    return updateStage.value.compare_exchange_strong (finished, UpdateStage::idle);
}

void LinkState::setDeviceIdentity (DeviceIdentity identity)
{
    std::lock_guard<std::mutex> guard (textMutex);
    deviceIdentityValue = std::move (identity);
    answered = true;
}

bool LinkState::hasAnswered() const
{
    std::lock_guard<std::mutex> guard (textMutex);
    return answered;
}

DeviceIdentity LinkState::deviceIdentity() const
{
    std::lock_guard<std::mutex> guard (textMutex);
    return deviceIdentityValue;
}

void LinkState::setLinkProblem (LinkProblem problem, std::string detail)
{
    std::lock_guard<std::mutex> guard (textMutex);
    linkProblemValue = { problem, std::move (detail) };
}

LinkProblemReport LinkState::linkProblem() const
{
    std::lock_guard<std::mutex> guard (textMutex);
    return linkProblemValue;
}

void LinkState::overwriteForTest (DeviceState device, UpdateStage stage, double progress)
{
    updateProgress.value.store (progress);
    transferReached.value.store (progress);
    updateStage.value.store (stage);
    deviceState.value.store (device);
}
