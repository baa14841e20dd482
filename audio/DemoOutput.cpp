#include "DemoOutput.h"

namespace DemoOutput
{
namespace
{
constexpr int noInputChannels = 0;
constexpr int stereoOutput = 2;
} // namespace

juce::AudioDeviceManager::AudioDeviceSetup preferredSetup()
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.bufferSize = blockFrames;
    // The device names stay empty: the manager fills in the default output (and no input).
    return setup;
}

juce::String open (juce::AudioDeviceManager& devices)
{
    const auto setup = preferredSetup();
    // Given as the preferred setup, the block size is used by the first opening: the device is
    // opened once, not opened with the default and reopened.
    return devices.initialise (noInputChannels, stereoOutput, nullptr, true, {}, &setup);
}

juce::String describe (juce::AudioDeviceManager& devices)
{
    auto* device = devices.getCurrentAudioDevice();
    if (device == nullptr)
        return "no device";
    return device->getTypeName() + " \"" + device->getName() + "\", " +
           juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz, blocks of " +
           juce::String (device->getCurrentBufferSizeSamples()) + " frames, output latency " +
           juce::String (device->getOutputLatencyInSamples()) + " frames";
}
} // namespace DemoOutput
