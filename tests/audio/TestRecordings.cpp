/*
 * Builds deterministic test recordings and plays them back offline for the player's tests.
 * makeSignal yields a 16-bit-exact signal, makeWav writes it to an in-memory WAV, and decodeWav
 * reads such a WAV back with the library's reader, giving the reference a test compares the player
 * against. load registers formats and hands both WAVs to the player. render pulls fixed-size
 * blocks from the player into one buffer, and crossfadeSample computes the expected fade value for
 * a frame.
 */
#include "TestRecordings.h"

#include <cmath>

namespace testaudio
{
juce::AudioBuffer<float> makeSignal (int numChannels, int numFrames, int seed)
{
    juce::AudioBuffer<float> signal (numChannels, numFrames);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (int frame = 0; frame < numFrames; ++frame)
        {
            // Steps of a 16-bit sample, spread over most of the range and never 0 at the ends
            // of the recording, so that a resampler's leftover history would change the output.
            const int step = (frame * (37 + 16 * seed) + channel * 7919 + seed * 104729) % 50000 - 25000;
            // A zero step is replaced by 1, and dividing by 32768 keeps each sample a whole 16-bit
            // step.
            signal.setSample (channel, frame, static_cast<float> (step == 0 ? 1 : step) / 32768.0f);
        }
    }
    return signal;
}

juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& signal, double headerRate)
{
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        // The writer owns the stream and completes the header when it goes.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (wav, false), headerRate,
                                    static_cast<unsigned int> (signal.getNumChannels()), 16, {}, 0));
        // If the format refuses the rate or channel count, an empty block is returned, and
        // decoding it yields an empty buffer.
        if (writer == nullptr)
            return {};
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    return wav;
}

juce::AudioBuffer<float> decodeWav (const juce::MemoryBlock& wav)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> decoded (static_cast<int> (reader->numChannels),
                                      static_cast<int> (reader->lengthInSamples));
    // The last two arguments fill every channel from the file's own left and right channels.
    reader->read (&decoded, 0, decoded.getNumSamples(), 0, true, true);
    return decoded;
}

juce::MemoryBlock makeGarbage (size_t size)
{
    juce::MemoryBlock garbage (size);
    for (size_t i = 0; i < size; ++i)
        garbage[i] = static_cast<char> ((i * 131 + 7) & 0x7f);
    return garbage;
}

void load (DemoPlayer& player, const juce::MemoryBlock& dry, const juce::MemoryBlock& wet)
{
    // Formats must be registered before loading, or neither recording could be decoded.
    player.registerFormats();
    player.loadRecordings (dry.getData(), dry.getSize(), wet.getData(), wet.getSize());
}

juce::AudioBuffer<float> render (DemoPlayer& player, int numBlocks, int blockSize, int numChannels)
{
    juce::AudioBuffer<float> out (numChannels, numBlocks * blockSize);
    out.clear();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    for (int b = 0; b < numBlocks; ++b)
    {
        // The block is cleared each pass, so every call starts from silence, as a device buffer
        // would.
        block.clear();
        player.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
        for (int channel = 0; channel < numChannels; ++channel)
            out.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
    }
    return out;
}

float crossfadeSample (float from, float to, int k)
{
    // The gain is sin of k/512 times pi/2 in float: k = 0 gives the from value, k = 256 gives
    // about 0.7071 of the way, and k = 512 gives the to value.
    const float gain = std::sin (static_cast<float> (k) / 512.0f * 1.5707964f);
    return from + (to - from) * gain;
}
} // namespace testaudio
