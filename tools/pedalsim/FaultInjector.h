#pragma once

// The faults a configuration arms: each transfer-frame fault fires once, at its frame; the
// open faults hold for the pedals and the time they name. Internal to libpedalsim.

#include "PedalHandle.h"

namespace pedalsim
{
class FaultInjector
{
public:
    void arm (const pedalsim_config& config, Clock::time_point resetAt);

    // Whether the fault fires at this transfer frame (-1: not a transfer frame). Each fires
    // once after arm().
    bool unplugsAt (long frame) { return unplug.fire (frame); }
    bool dropsAt (long frame) { return drop.fire (frame); }
    bool losesAckAt (long frame) { return loseAck.fire (frame); }
    bool straySyncAt (long frame) { return straySync.fire (frame); }
    bool extraAckAfter (long frame) { return extraAck.fire (frame); }
    bool loneAckAt (long frame) { return loneAck.fire (frame); }

    bool unopenable (int pedalIndex) const { return pedalIndex == 0 && firstUnopenable; }
    // hidraw without a udev rule: the open is refused for lack of permission.
    bool deniesOpen (int pedalIndex, Clock::time_point now) const;

private:
    struct Shot
    {
        long frame = -1;
        bool armed = false;

        void arm (long at)
        {
            frame = at;
            armed = at >= 0;
        }

        bool fire (long current)
        {
            if (!armed || current < 0 || current != frame)
                return false;
            armed = false;
            return true;
        }
    };

    Shot unplug, drop, loseAck, straySync, extraAck, loneAck;
    bool firstUnopenable = false;
    int deniedPedals = 0;
    bool deniedForEver = true;
    Clock::time_point permittedFrom;
};
} // namespace pedalsim
