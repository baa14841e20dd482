#include "HidProtocolHost.h"

#include <cstdio>
#include <hidapi/hidapi.h>
#include <thread>

ProtocolHost::ReportWrite HidProtocolHost::writeReport (const std::uint8_t* report, std::size_t size)
{
    hid_device* const device = link.deviceHandle.load();
    if (device == nullptr)
        return ReportWrite::noPedal;
    return hid_write (device, report, size) < 0 ? ReportWrite::failed : ReportWrite::written;
}

std::size_t HidProtocolHost::readReport (std::uint8_t* report, std::size_t capacity, Clock::time_point until)
{
    if (!readInput)
        return 0;
    // Only the real pause reads: a test's replacement keeps its own timing.
    if (until > now() && reportPause != sleepAfterReport)
        return 0;
    return readInput (report, capacity, until);
}

void HidProtocolHost::pauseAfterReport (Clock::time_point ends, std::chrono::nanoseconds gap)
{
    // sleep_until sleeps again after an early wake-up, so the pause is never cut short.
    if (reportPause == sleepAfterReport)
        std::this_thread::sleep_until (ends);
    else
        reportPause (gap);
}

void HidProtocolHost::print (const std::string& text)
{
    if (!printsLines)
        return;
    std::fputs (text.c_str(), stdout);
    std::fflush (stdout);
}

void HidProtocolHost::sleepAfterReport (std::chrono::nanoseconds gap)
{
    // sleep_until sleeps again after an early wake-up, so the gap is never cut short.
    std::this_thread::sleep_until (std::chrono::steady_clock::now() + gap);
}
