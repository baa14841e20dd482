// How the demo's output device is opened, against a device type of the test's own that
// records every opening: no sound server, no sound card.

#include "DemoOutput.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace
{
struct Opening
{
    int inputChannels;
    int outputChannels;
    double sampleRate;
    int bufferSize;
};

// A stereo output that accepts whatever block sizes it is told to offer, and reports an output
// latency of three blocks, as ALSA's four periods give.
class RecordingDevice final : public juce::AudioIODevice
{
public:
    RecordingDevice (std::vector<Opening>& openings, juce::Array<int> sizes, int defaultSize)
        : juce::AudioIODevice ("Test output", "Test")
        , log (openings)
        , offered (std::move (sizes))
        , defaultBlock (defaultSize)
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return offered; }
    int getDefaultBufferSize() override { return defaultBlock; }

    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate,
                       int size) override
    {
        log.push_back ({ inputs.countNumberOfSetBits(), outputs.countNumberOfSetBits(), rate, size });
        activeOutputs = outputs;
        sampleRate = rate;
        blockSize = size;
        opened = true;
        return {};
    }
    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return opened; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 3 * blockSize; }
    int getInputLatencyInSamples() override { return 0; }

private:
    std::vector<Opening>& log;
    juce::Array<int> offered;
    int defaultBlock;
    juce::BigInteger activeOutputs;
    double sampleRate = 0.0;
    int blockSize = 0;
    bool opened = false;
};

// One output device (none with `withDevice` false), no inputs.
class RecordingDeviceType final : public juce::AudioIODeviceType
{
public:
    RecordingDeviceType (std::vector<Opening>& openings, juce::Array<int> sizes, int defaultSize,
                         bool withDevice)
        : juce::AudioIODeviceType ("Test")
        , log (openings)
        , offered (std::move (sizes))
        , defaultBlock (defaultSize)
        , hasDevice (withDevice)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        if (wantInputNames || !hasDevice)
            return {};
        return { "Test output" };
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr && !asInput && hasDevice ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        if (outputName != "Test output")
            return nullptr;
        return new RecordingDevice (log, offered, defaultBlock);
    }

private:
    std::vector<Opening>& log;
    juce::Array<int> offered;
    int defaultBlock;
    bool hasDevice;
};

struct DeviceCase
{
    const char* name;
    juce::Array<int> offered;
    int deviceDefault;
    int expectedBlock;
};

class DemoOutputTest : public ::testing::TestWithParam<DeviceCase>
{
protected:
    // The device manager posts change messages: it needs the message machinery.
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<Opening> openings;
};
} // namespace

TEST_P (DemoOutputTest, TheDefaultOutputIsOpenedOnceWithTheDemoBlockSize)
{
    const auto& c = GetParam();
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType (
        std::make_unique<RecordingDeviceType> (openings, c.offered, c.deviceDefault, true));

    EXPECT_EQ (DemoOutput::open (devices), juce::String());

    // Once: opening with the framework's default first and reopening would restart the
    // sound server's stream, and the player's loop, a moment after start-up.
    ASSERT_EQ (openings.size(), 1u);
    EXPECT_EQ (openings[0].bufferSize, c.expectedBlock);
    EXPECT_EQ (openings[0].outputChannels, 2);
    EXPECT_EQ (openings[0].inputChannels, 0);
    EXPECT_EQ (devices.getAudioDeviceSetup().bufferSize, c.expectedBlock);
    EXPECT_EQ (DemoOutput::describe (devices),
               "Test \"Test output\", 44100 Hz, blocks of " + juce::String (c.expectedBlock) +
                   " frames, output latency " + juce::String (3 * c.expectedBlock) + " frames");
}

INSTANTIATE_TEST_SUITE_P (
    Devices, DemoOutputTest,
    ::testing::Values (
        // ALSA's list as JUCE offers it (16 to 6,144 frames), its default 512.
        DeviceCase{ "AlsaLikeSizes", { 256, 512, 1024, 2048, 4096 }, 512, DemoOutput::blockFrames },
        // A device whose own default is larger still: the demo's size is asked for all the same.
        DeviceCase{ "LargerDefault", { 1024, 2048, 8192 }, 8192, DemoOutput::blockFrames },
        // A device that offers no such size opens with its own default rather than not at all.
        DeviceCase{ "NoSuchSize", { 256, 512, 1024 }, 1024, 1024 }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST (DemoOutput, WithoutAnOutputDeviceNothingIsOpenedAndTheLineSaysSo)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<Opening> openings;
    juce::AudioDeviceManager devices;
    devices.addAudioDeviceType (
        std::make_unique<RecordingDeviceType> (openings, juce::Array<int>{ 2048 }, 512, false));

    DemoOutput::open (devices);

    EXPECT_TRUE (openings.empty());
    EXPECT_EQ (devices.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (DemoOutput::describe (devices), "no device");
}
