#pragma once

// The two demo recordings: a clean guitar passage made by plucked-string synthesis (dry), and the
// same passage, sample for sample, through the pedal's stereo chorus (wet). Both loop seamlessly.

#include <juce_core/juce_core.h>

#include <vector>

namespace assetgen
{

constexpr int recordingSampleRate = 44100;
constexpr int recordingFrames = 647879; // about 14.69 s: eight bars at about 131 beats a minute
constexpr int recordingChannels = 2;

struct StereoSignal
{
    std::vector<float> left, right;

    int frames() const { return (int) left.size(); }
};

struct DemoRecordings
{
    StereoSignal dry, wet;
};

DemoRecordings renderDemoRecordings();

// 16-bit PCM WAV, little-endian, with the 44-byte header: RIFF, a 16-byte PCM format chunk and
// the data chunk. Samples are dithered (seeded, so the file is the same on every run) and
// clamped to the 16-bit range.
juce::MemoryBlock encodeWav16 (const StereoSignal& signal, int sampleRate, std::uint64_t ditherSeed);

} // namespace assetgen
