#include "PedalAnswers.h"

#include <algorithm>
#include <cstring>

namespace pedalsim
{
namespace
{
// Payload layout of the device-information reply: field offsets, 7 bytes each.
constexpr size_t kInfoPayloadSize = 37;
constexpr size_t kInfoModelAt = 0;
constexpr size_t kInfoBootAt = 16;
constexpr size_t kInfoBoardAt = 23;
constexpr size_t kInfoAppAt = 30;
constexpr size_t kInfoFieldSize = 7;

// Noise stays off the last byte of a report, so a zero always comes right before a unit.
constexpr size_t kLastNoiseSlot = PEDALSIM_INPUT_REPORT_SIZE - 2;

bool inRange (int pedalIndex)
{
    return pedalIndex >= 0 && pedalIndex < PEDALSIM_MAX_PEDALS;
}
} // namespace

void PedalAnswers::configure (const pedalsim_config& newConfig)
{
    config = newConfig;
    appVersion = std::string (config.app_version, strnlen (config.app_version, kInfoFieldSize));
    noiseState = 0x2545F491u;
    longFrameSent = false;
}

void PedalAnswers::longFrameOnce (InputQueue& queue, Clock::time_point readyAt)
{
    if (longFrameSent || config.long_frame_length <= 2)
        return;
    longFrameSent = true;
    // Payload bytes that begin no unit, so that however the updater splits the stream, only the
    // frame's length decides where it ends.
    const std::vector<uint8_t> payload (static_cast<size_t> (config.long_frame_length) - 2, 0x33);
    // The frame starts a few bytes into its first report, behind padding, as units packed back
    // to back do: the updater cannot count on frames lining up with reports.
    constexpr size_t kLeadingPadding = 8;
    std::vector<uint8_t> stream (kLeadingPadding, 0);
    const std::vector<uint8_t> frame =
        buildFrame (kGroupTransfer, kCommandExportData, payload.data(), payload.size());
    stream.insert (stream.end(), frame.begin(), frame.end());
    for (size_t at = 0; at < stream.size(); at += PEDALSIM_INPUT_REPORT_SIZE)
    {
        InputReport report;
        report.readyAt = readyAt;
        const size_t n = std::min<size_t> (PEDALSIM_INPUT_REPORT_SIZE, stream.size() - at);
        std::copy (stream.begin() + static_cast<std::ptrdiff_t> (at),
                   stream.begin() + static_cast<std::ptrdiff_t> (at + n), report.bytes.begin());
        queue.push_back (report);
    }
}

bool PedalAnswers::silent (int pedalIndex) const
{
    return config.silent != 0 || (inRange (pedalIndex) && config.pedal_silent[pedalIndex] != 0);
}

int PedalAnswers::delayMsFor (const StreamEvent& frame, long transferFrame) const
{
    if (frame.is (kGroupDevice, kCommandDeviceInfo) && config.info_ack_delay_ms >= 0)
        return config.info_ack_delay_ms;
    return transferFrame >= 0 ? transferAnswerMs (config, transferFrame) : config.answer_delay_ms;
}

int transferAnswerMs (const pedalsim_config& config, long frame)
{
    if (config.slow_from_frame >= 0 && frame >= config.slow_from_frame)
        return config.slow_ms;
    if (config.erase_every > 0 && frame > 0 && frame % config.erase_every == 0)
        return config.erase_ms;
    if (config.delay_pattern_length > 0)
    {
        const long length = std::min (config.delay_pattern_length, PEDALSIM_MAX_DELAY_PATTERN);
        return config.delay_pattern_ms[frame % length];
    }
    return config.answer_delay_ms;
}

void PedalAnswers::restarted (bool transferComplete)
{
    if (transferComplete && config.app_version_after[0] != '\0')
        appVersion =
            std::string (config.app_version_after, strnlen (config.app_version_after, kInfoFieldSize));
}

void PedalAnswers::ack (InputQueue& queue, bool behindStraySync, Clock::time_point readyAt)
{
    std::vector<uint8_t> unit;
    if (behindStraySync)
        unit.push_back (kAckLead);
    unit.push_back (kAckLead);
    unit.push_back (config.ack_code);
    queueUnit (queue, unit, readyAt);
}

void PedalAnswers::deviceInfo (InputQueue& queue, int pedalIndex, Clock::time_point readyAt)
{
    std::array<uint8_t, kInfoPayloadSize> payload{};
    const auto put = [&payload] (size_t at, const char* text)
    { std::memcpy (payload.data() + at, text, strnlen (text, kInfoFieldSize)); };
    const bool ownModel = inRange (pedalIndex) && config.pedal_model[pedalIndex][0] != '\0';
    put (kInfoModelAt, ownModel ? config.pedal_model[pedalIndex] : config.model);
    put (kInfoBootAt, config.boot_version);
    put (kInfoBoardAt, config.board_version);
    // The other pedal is a device of its own, with its own version.
    put (kInfoAppAt, pedalIndex == PEDALSIM_MAX_PEDALS ? config.other_pedal_version : appVersion.c_str());
    queueUnit (queue, buildFrame (kGroupDevice, kCommandDeviceInfo, payload.data(), payload.size()), readyAt);
}

// One unit in its own input report, then the noise: behind the unit with a zero between, and in
// reports of its own once the first is full. The last byte of every report stays zero, so noise
// never comes right before a unit.
void PedalAnswers::queueUnit (InputQueue& queue, const std::vector<uint8_t>& unit, Clock::time_point readyAt)
{
    InputReport report;
    report.readyAt = readyAt;
    std::copy (unit.begin(), unit.end(), report.bytes.begin());
    size_t noiseLeft = static_cast<size_t> (std::max (config.noise_bytes, 0));
    for (size_t slot = unit.size() + 1; slot <= kLastNoiseSlot && noiseLeft > 0; ++slot, --noiseLeft)
        report.bytes[slot] = nextNoiseByte();
    queue.push_back (report);

    while (noiseLeft > 0)
    {
        InputReport noise;
        noise.readyAt = readyAt;
        for (size_t slot = 1; slot <= kLastNoiseSlot && noiseLeft > 0; ++slot, --noiseLeft)
            noise.bytes[slot] = nextNoiseByte();
        queue.push_back (noise);
    }
}

uint8_t PedalAnswers::nextNoiseByte()
{
    // Anything but 0xAA and 0x5A: either would make the updater's unpacker take the bytes after
    // it as part of a unit. Zero is left out so the noise stands out from padding.
    for (;;)
    {
        noiseState = noiseState * 1664525u + 1013904223u;
        const auto b = static_cast<uint8_t> (noiseState >> 24);
        if (b != 0 && b != kSync1 && b != kAckLead)
            return b;
    }
}
} // namespace pedalsim
