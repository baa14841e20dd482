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

    // (members: see the implementation; helper E fills these in)

private:
    std::atomic<bool> pedalOnRequested { true };
};
