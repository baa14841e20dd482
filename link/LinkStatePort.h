#pragma once

// The protocol's port as far as the link state answers it: the facts the protocol reads and the
// verbs it tells, each one of the link state's own (their memory order is the link state's).
// How reports reach a pedal, the pause and the clock are left to the host that derives from it:
// hidapi in the programs (HidProtocolHost), a recording pedal in the tests.

#include "LinkState.h"
#include "ProtocolHost.h"

class LinkStatePort : public ProtocolHost
{
public:
    explicit LinkStatePort (LinkState& state)
        : link (state)
    {
    }

    std::string firmwareModel() const override { return link.firmwareModelText; }
    bool pedalLinked() const override { return link.deviceState.load() != DeviceState::noPedal; }

    void pedalAnswered (DeviceIdentity identity) override { link.setDeviceIdentity (std::move (identity)); }
    bool pedalIdentified() override { return link.identified(); }
    void transferProgressed (double fraction) override { link.progressed (fraction); }
    bool transferFinished() override { return link.updateFinished(); }
    bool transferFailed() override { return link.updateFailed(); }
    void linkLost() override { link.linkLost(); }

    void requestViewUpdate() override { link.requestViewUpdate(); }
    void wakeLinkThread() override { link.wakeLinkThread(); }

protected:
    LinkState& link;
};
