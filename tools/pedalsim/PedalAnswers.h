#pragma once

// What the pedal says back: acknowledgements and device-information replies, each in an input
// report of its own and followed by the configured noise, plus the identity every listed pedal
// answers with. Internal to libpedalsim.

#include "PedalHandle.h"

#include <string>

namespace pedalsim
{
// How long the answer to transfer frame k takes: the configuration's slow-down, erase pauses or
// pattern, else its plain delay.
int transferAnswerMs (const pedalsim_config& config, long frame);

class PedalAnswers
{
public:
    void configure (const pedalsim_config& config);

    // A silent pedal opens and takes frames but never answers.
    bool silent (int pedalIndex) const;
    // How long after the frame was written its answers become readable; transferFrame is the
    // frame's number among the transfer frames, -1 for any other.
    int delayMsFor (const StreamEvent& frame, long transferFrame) const;

    void ack (InputQueue& queue, bool behindStraySync, Clock::time_point readyAt);
    void deviceInfo (InputQueue& queue, int pedalIndex, Clock::time_point readyAt);
    // Once after each configure: the long export-data frame, when one is configured.
    void longFrameOnce (InputQueue& queue, Clock::time_point readyAt);

    // The pedal has come back on the bus: after a complete transfer it runs the new firmware.
    void restarted (bool transferComplete);

private:
    void queueUnit (InputQueue& queue, const std::vector<uint8_t>& unit, Clock::time_point readyAt);
    uint8_t nextNoiseByte();

    pedalsim_config config{};
    std::string appVersion;
    uint32_t noiseState = 1;
    bool longFrameSent = false;
};
} // namespace pedalsim
