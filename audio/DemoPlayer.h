#pragma once

// The sound demo: two recordings of one guitar passage, dry and through the pedal, looping
// in lock-step; the footswitch crossfades between them. MainComponent is the audio source
// and forwards its audio-source calls here.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

class DemoPlayer
{
public:
    DemoPlayer();

    // Message thread, at construction.
    void registerFormats();
    void loadRecordings (const void* dryData, size_t drySize, const void* wetData, size_t wetSize);
    void loadWavFileIntoBuffer (std::unique_ptr<juce::InputStream> stream, juce::AudioBuffer<float>& buffer);

    // Called by the audio framework when the device starts, never during getNextAudioBlock.
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate);
    void releaseResources() {}
    // Audio thread: allocates nothing, takes no lock, touches no file.
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill);

    // Footswitch (message thread): flips the requested state and returns the new one.
    bool toggleFootswitch();
    bool isPedalOnRequested() const { return pedalOnRequested.load(); }

    // Read-only views for tests and benchmarks. Call them only while no block is being rendered:
    // apart from pedalOnRequested, everything they show belongs to the audio thread.
    const juce::AudioBuffer<float>& getDryPlaybackBuffer() const { return dryPlaybackBuffer; }
    const juce::AudioBuffer<float>& getWetPlaybackBuffer() const { return wetPlaybackBuffer; }
    // Frames in one pass of the loop at the device rate; 0 while either recording is missing.
    int getLoopLength() const;
    // Channels that both playback buffers have; 0 while either recording is missing.
    int getPlaybackChannelCount() const;
    juce::int64 getReadPosition() const { return readPosition; }
    double getDeviceSampleRate() const { return deviceSampleRate; }
    bool isPedalOnPlaying() const { return pedalOnPlaying.load(); }
    bool isFading() const { return fading; }
    int getFadePosition() const { return fadePosition; }
    int getFadeLength() const { return fadeLength; }

private:
    void renderCrossfade (juce::AudioBuffer<float>& output, int outputStart, int playbackStart, int numFrames,
                          int numChannels);
    void renderSteady (juce::AudioBuffer<float>& output, int outputStart, int playbackStart, int numFrames,
                       int numChannels) const;

    juce::AudioFormatManager formatManager;
    // Decoded at their own rate; empty when decoding failed.
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> wetBuffer;
    // At the device rate: what is played. Rebuilt by every prepareToPlay.
    juce::AudioBuffer<float> dryPlaybackBuffer;
    juce::AudioBuffer<float> wetPlaybackBuffer;
    // Next frame to play in both playback buffers, in frames.
    juce::int64 readPosition = 0;
    // The recordings are taken to be at this rate in Hz, whatever their headers say.
    double recordingSampleRate = 44100.0;
    double deviceSampleRate = 44100.0;
    // Written by the footswitch handler (message thread), read once per block by the audio thread.
    std::atomic<bool> pedalOnRequested{ true };
    // Written and read by the audio thread only, once playback has started.
    std::atomic<bool> pedalOnPlaying{ true };
    // Frames of the running crossfade already rendered, out of fadeLength.
    juce::int32 fadePosition = 0;
    const juce::int32 fadeLength = 512;
    bool fading = false;
    // 1 = pedal on (wet), 0 = pedal off (dry): the states before and after the last switch.
    juce::int32 fadeFromOn = 1;
    juce::int32 fadeToOn = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DemoPlayer)
};
