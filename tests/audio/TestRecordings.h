#pragma once

// Small recordings made on the spot for the player's tests, and the offline renderer that
// stands in for the audio device.

#include "DemoPlayer.h"
#include "ResourceFacts.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace testaudio
{
// The recordings are taken to be at this rate, whatever their headers say.
constexpr double recordingRate = facts::recordingRate;
// Frames in each embedded recording.
constexpr int embeddedFrames = facts::recordingFrames;

// A signal whose every sample differs from its neighbours, from the other channels and from
// the other seed's, so that a frame taken from the wrong place, channel or recording shows.
// Samples are whole 16-bit steps, so writing them to a 16-bit WAV loses nothing.
juce::AudioBuffer<float> makeSignal (int numChannels, int numFrames, int seed);

// A 16-bit PCM WAV file of the signal, with the given rate in its header.
juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& signal, double headerRate = recordingRate);

// The WAV decoded by the library's own reader, independently of the player: what the player's
// recordings must hold after loading.
juce::AudioBuffer<float> decodeWav (const juce::MemoryBlock& wav);

// Bytes that no registered format accepts.
juce::MemoryBlock makeGarbage (size_t size);

// A player with both formats registered and the two recordings loaded.
void load (DemoPlayer& player, const juce::MemoryBlock& dry, const juce::MemoryBlock& wet);

// Renders numBlocks blocks of blockSize frames into a fresh, cleared buffer of numChannels,
// the way the audio framework hands the player one block after another.
juce::AudioBuffer<float> render (DemoPlayer& player, int numBlocks, int blockSize, int numChannels = 2);

// One frame of the quarter-sine crossfade, k frames into a fade of 512: computed here in single
// precision exactly as the player must compute it.
float crossfadeSample (float from, float to, int k);
} // namespace testaudio
