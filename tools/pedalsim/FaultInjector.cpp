/*
 * Arms the one-shot frame faults from a configuration and decides, per pedal and moment, whether
 * an open is refused. The reset time passed to arm is where the denial window starts.
 */
#include "FaultInjector.h"

namespace pedalsim
{
void FaultInjector::arm (const pedalsim_config& config, Clock::time_point resetAt)
{
    unplug.arm (config.unplug_at_frame);
    drop.arm (config.drop_frame);
    loseAck.arm (config.lose_ack_frame);
    straySync.arm (config.stray_sync_frame);
    extraAck.arm (config.extra_ack_frame);
    loneAck.arm (config.lone_ack_frame);
    firstUnopenable = config.first_unopenable != 0;
    deniedPedals = config.deny_open_pedals;
    deniedForEver = config.deny_open_ms < 0;
    // A negative deny_open_ms denies for ever, so the offset is then unused.
    permittedFrom = resetAt + std::chrono::milliseconds (deniedForEver ? 0 : config.deny_open_ms);
}

bool FaultInjector::deniesOpen (int pedalIndex, Clock::time_point now) const
{
    // Only the first deny_open_pedals indices are refused; with 2, pedals 0 and 1 are.
    if (pedalIndex >= deniedPedals)
        return false;
    return deniedForEver || now < permittedFrom;
}
} // namespace pedalsim
