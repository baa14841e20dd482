#include "ProtocolTestSupport.h"

#include <chrono>
#include <thread>

namespace
{
class ConcurrencyTest : public ProtocolTest
{
};

// The message thread queues device-information requests while the link thread pumps and the
// transfer chain queues its own follow-ups from inside the pump. Run under ThreadSanitizer in the
// sanitizer build; everywhere it checks that no message is lost or sent twice.
TEST_F (ConcurrencyTest, TwoThreadsAppendWhileThePumpRuns)
{
    constexpr int requests = 400;
    constexpr uint32_t roomForTheChain = 90; // the chain needs one free entry at each step

    std::vector<uint8_t> image (2000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t> (i * 7);
    proto.setFirmware (image.data(), static_cast<uint32_t> (image.size()));

    TestPedal pedal;
    pedal.fullReports = false;
    pedal.install (proto);

    answerOneRequest();
    ASSERT_TRUE (proto.Put_Message (2, 5, 5));
    link.overwriteForTest (DeviceState::updating, UpdateStage::started, 0.0);

    std::atomic<bool> producerDone{ false };
    std::atomic<int> accepted{ 0 };
    // Both threads stop by this time at the latest: the check below then tells what was lost. A
    // count of pump rounds would end the pump early on a loaded machine, or under TSan.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    const auto pastDeadline = [&deadline] { return std::chrono::steady_clock::now() > deadline; };

    std::thread messageThread (
        [&]
        {
            for (int sent = 0; sent < requests && !pastDeadline();)
            {
                // Both queries may be asked from any thread while the pump runs.
                (void) proto.user_desktop_message_ready();
                (void) proto.user_desktop_awaiting_ack();
                if (ctx().msg_count.load() >= roomForTheChain)
                {
                    std::this_thread::yield();
                    continue;
                }
                if (proto.Put_Message (2, 4, 1))
                {
                    ++accepted;
                    ++sent;
                }
            }
            producerDone = true;
        });

    std::thread linkThread (
        [&]
        {
            // Pump until the producer is done and everything it queued, and the whole chain, went out.
            while (!pastDeadline())
            {
                proto.user_desktop_pro();
                host.advance (pumpTime); // the scheduler's waits end by the test's clock
                if (producerDone.load() && ctx().msg_count.load() == 0 &&
                    !proto.user_desktop_awaiting_ack() && link.updateStage.load() != UpdateStage::started)
                    break;
            }
        });

    messageThread.join();
    linkThread.join();

    int deviceInfoFrames = 0;
    std::vector<uint8_t> received;
    for (const Bytes& f : pedal.frames)
    {
        if (f[4] == 4 && f[5] == 1)
            ++deviceInfoFrames;
        if (f[4] == 5 && f[5] == 6)
            received.insert (received.end(), f.begin() + 12, f.begin() + 12 + (f[10] | (f[11] << 8)));
    }
    EXPECT_EQ (requests, accepted.load());
    EXPECT_EQ (requests, deviceInfoFrames) << "every accepted request went out exactly once";
    EXPECT_EQ (image, received) << "the chain's follow-ups kept their order";
    EXPECT_EQ (UpdateStage::finished, link.updateStage.load());
    EXPECT_EQ (static_cast<int> (pedal.frames.size()), link.wakes.load())
        << "one wake per queued message, and every queued message went out";
}
} // namespace
