#pragma once

// A link under test: the real link logic and protocol against the simulated pedal, with the
// link thread running as it does in the updater, and no window.

#include "DesktopProtocol.h"
#include "DeviceLink.h"
#include "LinkState.h"
#include "TempFolder.h"
#include "TestLink.h"
#include "pedalsim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A firmware image of the real length with a recognisable pattern.
inline std::vector<uint8_t> makeTestImage (size_t size = 157360)
{
    std::vector<uint8_t> image (size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t> ((i * 131u + (i >> 8)) & 0xFF);
    return image;
}

// Polls until the condition holds or the deadline passes (a bound, not a measurement).
inline bool eventually (const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return condition();
}

class LinkFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pedalsim_config_defaults (&pedal);
        image = makeTestImage();
        link.protocol().setFirmware (image.data(), static_cast<uint32_t> (image.size()));
        // Pacing is the writer's own concern, tested there; here it would only make tests slow.
        link.protocolHost().reportPause = [] (std::chrono::nanoseconds) {};
        state.firmwareModelText = "VMOD01";
    }

    void TearDown() override
    {
        stopLinkThread();
        link.closeDevice();
    }

    void plugPedal() { pedalsim_reset (&pedal); }

    void startLinkThread()
    {
        stopRequested = false;
        linkThread = std::thread (
            [this] { link.runLinkThread ([this] { return stopRequested.load(); }, state.wakeup); });
    }

    void stopLinkThread()
    {
        if (!linkThread.joinable())
            return;
        stopRequested = true;
        state.wakeup.notify();
        linkThread.join();
    }

    // Runs timer bodies until the pedal is identified, as the timer would twice a second.
    bool identify()
    {
        return eventually (
            [this]
            {
                link.timerBody();
                return state.deviceState.load() == DeviceState::identified;
            });
    }

    bool receivedWholeImage()
    {
        std::vector<uint8_t> received (image.size() + 1);
        const size_t size = pedalsim_image (received.data(), received.size());
        received.resize (size);
        return received == image;
    }

    TempFolder temp{ "updater-link-test" };
    std::string tempDir = temp.path();
    std::string lockPath = temp / "hid_fw_update.lock";
    pedalsim_config pedal{};
    std::vector<uint8_t> image;
    TestLinkState state;
    DeviceLink link{ state, lockPath };
    std::thread linkThread;
    std::atomic<bool> stopRequested{ false };
};
