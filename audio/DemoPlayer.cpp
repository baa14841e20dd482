#include "DemoPlayer.h"

#include <cmath>
#include <limits>

namespace
{
// The float nearest pi / 2: the crossfade gain is a quarter sine computed in single precision.
constexpr float halfPi = 1.5707964f;
} // namespace

DemoPlayer::DemoPlayer() = default;

void DemoPlayer::registerFormats()
{
    // FLAC and Ogg-Vorbis are switched off in this build, and Linux has no audio-file format of
    // its own, so this registers only WAV (the default) and AIFF. Only WAV is ever used: both
    // demo recordings are WAV files.
    formatManager.registerBasicFormats();
}

void DemoPlayer::loadRecordings (const void* dryData, size_t drySize, const void* wetData, size_t wetSize)
{
    // The streams read the embedded bytes in place: the recordings are several megabytes each.
    const auto streamOver = [] (const void* data, size_t size) -> std::unique_ptr<juce::InputStream>
    {
        if (data == nullptr)
            return nullptr;
        return std::make_unique<juce::MemoryInputStream> (data, size, false);
    };

    loadWavFileIntoBuffer (streamOver (dryData, drySize), dryBuffer);
    loadWavFileIntoBuffer (streamOver (wetData, wetSize), wetBuffer);
}

void DemoPlayer::loadWavFileIntoBuffer (std::unique_ptr<juce::InputStream> stream,
                                        juce::AudioBuffer<float>& buffer)
{
    if (stream == nullptr)
        return;

    // The reader takes the stream over; when no format accepts it, the stream is already gone.
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return;

    // A damaged header can claim far more audio than the bytes behind it hold. Every sample of
    // the uncompressed formats registered here takes at least one byte, and the buffer counts
    // frames in an int: a recording outside those bounds counts as undecodable instead of
    // becoming a huge allocation.
    const juce::int64 frames = reader->lengthInSamples;
    const auto channels = static_cast<juce::int64> (reader->numChannels);
    const juce::int64 streamBytes = reader->input != nullptr ? reader->input->getTotalLength() : -1;
    if (frames < 0 || frames > std::numeric_limits<int>::max())
        return;
    if (streamBytes >= 0 && frames * channels > streamBytes)
        return;

    const auto numFrames = static_cast<int> (frames);
    buffer.setSize (static_cast<int> (reader->numChannels), numFrames);
    reader->read (&buffer, 0, numFrames, 0, true, true);
}

void DemoPlayer::prepareToPlay (int /*samplesPerBlockExpected*/, double sampleRate)
{
    deviceSampleRate = sampleRate;
    readPosition = 0;

    // The two recordings are made to match; should one be missing or differ, only what both
    // have is used, so that nothing reads past the smaller one.
    const int sourceFrames = juce::jmin (dryBuffer.getNumSamples(), wetBuffer.getNumSamples());
    const int sourceChannels = juce::jmin (dryBuffer.getNumChannels(), wetBuffer.getNumChannels());

    if (sampleRate == recordingSampleRate)
    {
        dryPlaybackBuffer.makeCopyOf (dryBuffer);
        wetPlaybackBuffer.makeCopyOf (wetBuffer);
        return;
    }

    // Input frames per output frame.
    const double ratio = recordingSampleRate / sampleRate;
    // Truncated so that the interpolator, which starts by taking in input frame 0, never
    // reads past the last input frame.
    const auto loopLength = static_cast<int> (static_cast<double> (sourceFrames) / ratio);

    dryPlaybackBuffer.setSize (sourceChannels, loopLength);
    wetPlaybackBuffer.setSize (sourceChannels, loopLength);
    dryPlaybackBuffer.clear();
    wetPlaybackBuffer.clear();
    if (loopLength == 0)
        return;

    // Every channel is a stream of its own: the interpolator starts afresh for each, so no
    // history of one channel leaks into the first frames of the next.
    juce::LagrangeInterpolator interpolator;
    for (int channel = 0; channel < sourceChannels; ++channel)
    {
        interpolator.reset();
        interpolator.process (ratio, dryBuffer.getReadPointer (channel),
                              dryPlaybackBuffer.getWritePointer (channel), loopLength);
    }
    for (int channel = 0; channel < sourceChannels; ++channel)
    {
        interpolator.reset();
        interpolator.process (ratio, wetBuffer.getReadPointer (channel),
                              wetPlaybackBuffer.getWritePointer (channel), loopLength);
    }
}

int DemoPlayer::getLoopLength() const
{
    if (getPlaybackChannelCount() == 0)
        return 0;
    return juce::jmin (dryPlaybackBuffer.getNumSamples(), wetPlaybackBuffer.getNumSamples());
}

int DemoPlayer::getPlaybackChannelCount() const
{
    return juce::jmin (dryPlaybackBuffer.getNumChannels(), wetPlaybackBuffer.getNumChannels());
}

void DemoPlayer::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    // A switch is taken over once per block, before any frame: clicks between two blocks count
    // only by their net result, and a fade always starts on a block boundary.
    const bool requested = pedalOnRequested.load();
    const bool playing = pedalOnPlaying.load();
    if (requested != playing)
    {
        fadeFromOn = playing ? 1 : 0;
        fadeToOn = requested ? 1 : 0;
        fadePosition = 0;
        fading = true;
        pedalOnPlaying.store (requested);
    }

    // Nothing to play while a recording is missing: the demo stays silent.
    const int loopLength = getLoopLength();
    if (loopLength == 0 || bufferToFill.buffer == nullptr)
        return;

    // Channels beyond the recordings' stay as the framework delivered them (cleared).
    auto& output = *bufferToFill.buffer;
    const int numChannels = juce::jmin (output.getNumChannels(), getPlaybackChannelCount());
    const int numFrames = bufferToFill.numSamples;

    // Render in runs that neither cross the end of the loop nor the end of a crossfade.
    auto position = static_cast<int> (readPosition);
    int done = 0;
    while (done < numFrames)
    {
        int run = juce::jmin (numFrames - done, loopLength - position);
        if (fading)
        {
            run = juce::jmin (run, fadeLength - fadePosition);
            renderCrossfade (output, bufferToFill.startSample + done, position, run, numChannels);
        }
        else
        {
            renderSteady (output, bufferToFill.startSample + done, position, run, numChannels);
        }

        done += run;
        position += run;
        if (position == loopLength)
            position = 0;
    }
    readPosition = position;
}

void DemoPlayer::renderCrossfade (juce::AudioBuffer<float>& output, int outputStart, int playbackStart,
                                  int numFrames, int numChannels)
{
    const auto& from = fadeFromOn != 0 ? wetPlaybackBuffer : dryPlaybackBuffer;
    const auto& to = fadeToOn != 0 ? wetPlaybackBuffer : dryPlaybackBuffer;

    for (int frame = 0; frame < numFrames; ++frame)
    {
        // One gain per frame for every channel, so left and right fade together.
        const float gain =
            std::sin (static_cast<float> (fadePosition) / static_cast<float> (fadeLength) * halfPi);
        const int source = playbackStart + frame;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float f = from.getSample (channel, source);
            const float t = to.getSample (channel, source);
            output.setSample (channel, outputStart + frame, f + (t - f) * gain);
        }

        if (++fadePosition == fadeLength)
            fading = false;
    }
}

void DemoPlayer::renderSteady (juce::AudioBuffer<float>& output, int outputStart, int playbackStart,
                               int numFrames, int numChannels) const
{
    const auto& source = pedalOnPlaying.load() ? wetPlaybackBuffer : dryPlaybackBuffer;
    for (int channel = 0; channel < numChannels; ++channel)
        output.copyFrom (channel, outputStart, source, channel, playbackStart, numFrames);
}

bool DemoPlayer::toggleFootswitch()
{
    const bool newState = !pedalOnRequested.load();
    pedalOnRequested.exchange (newState);
    return newState;
}
