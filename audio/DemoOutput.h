#pragma once

// The output device the sound demo plays on, and how it is opened. A desktop's sound server
// takes audio from its clients in cycles of its own, a few thousand frames on a busy machine;
// an output buffer no larger than one such cycle runs dry whenever the audio thread is late,
// and the listener hears a gap of silence. The demo needs no low latency, so it asks for
// blocks four times JUCE's default: a footswitch click then waits for the next block and the
// three queued before it (at most 186 ms at 44,100 Hz, besides the server's own latency), and
// the 512-frame crossfade itself is unchanged.

#include <juce_audio_devices/juce_audio_devices.h>

namespace DemoOutput
{
// Frames per audio block. JUCE's ALSA device asks ALSA for this period size and four periods,
// so the output buffer holds four blocks (186 ms at 44,100 Hz).
constexpr int blockFrames = 2048;

// The default output device, no inputs, two outputs, blocks of blockFrames.
juce::AudioDeviceManager::AudioDeviceSetup preferredSetup();

// Opens the default output of `devices` once, with the preferred setup; returns the error,
// empty when a device is open. A device that offers no such block size gets its own default.
juce::String open (juce::AudioDeviceManager& devices);

// One diagnostic line about the open device: its name, rate, block size and output latency
// (what ALSA really granted, in frames); "no device" when none is open.
juce::String describe (juce::AudioDeviceManager& devices);
} // namespace DemoOutput
