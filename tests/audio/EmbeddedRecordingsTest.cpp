// The two recordings the updater carries, through the player.

#include "DemoPlayer.h"
#include "Resources.h"
#include "TestRecordings.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace testaudio;

namespace
{
// Formats are registered first, since nothing decodes before, then the embedded byte arrays are
// passed with their sizes.
void loadEmbedded (DemoPlayer& player)
{
    player.registerFormats();
    player.loadRecordings (DRY_AUDIO_DATA, static_cast<size_t> (DRY_AUDIO_SIZE), WET_AUDIO_DATA,
                           static_cast<size_t> (WET_AUDIO_SIZE));
}

// The bytes are copied into a MemoryBlock so the test helper can decode a reference.
juce::AudioBuffer<float> decodeEmbedded (const char* data, int size)
{
    return decodeWav (juce::MemoryBlock (data, static_cast<size_t> (size)));
}
} // namespace

TEST (EmbeddedRecordings, AreStereoAndOfEqualLength)
{
    for (const auto& [data, size] :
         { std::pair{ DRY_AUDIO_DATA, DRY_AUDIO_SIZE }, std::pair{ WET_AUDIO_DATA, WET_AUDIO_SIZE } })
    {
        // Each embedded file has the byte size recorded in facts.
        EXPECT_EQ (size, facts::recordingWavBytes);
        const auto decoded = decodeEmbedded (data, size);
        EXPECT_EQ (decoded.getNumChannels(), 2);
        EXPECT_EQ (decoded.getNumSamples(), embeddedFrames);
    }
}

TEST (EmbeddedRecordings, LoopLengthAtEachDeviceRate)
{
    struct Case
    {
        double deviceRate;
        int loopLength;
    };
    DemoPlayer player;
    loadEmbedded (player);
    // The first case is the recording rate, where the loop is the whole recording; the others
    // match the rates in LoopLengthTest.
    for (const auto& [deviceRate, loopLength] :
         { Case{ facts::recordingRate, facts::recordingFrames }, Case{ 48000.0, 705174 },
           Case{ 96000.0, 1410348 }, Case{ 22050.0, 323939 } })
    {
        SCOPED_TRACE (deviceRate);
        // The same player is prepared again for each rate, each time rebuilding the loop from the
        // loaded recordings.
        player.prepareToPlay (512, deviceRate);
        EXPECT_EQ (player.getLoopLength(), loopLength);
        EXPECT_EQ (player.getPlaybackChannelCount(), 2);
    }
}

TEST (EmbeddedRecordings, StartUpPlaysTheWetRecordingAndTheFootswitchBringsInTheDryOne)
{
    const auto dry = decodeEmbedded (DRY_AUDIO_DATA, DRY_AUDIO_SIZE);
    const auto wet = decodeEmbedded (WET_AUDIO_DATA, WET_AUDIO_SIZE);
    DemoPlayer player;
    loadEmbedded (player);
    player.prepareToPlay (512, 44100.0);

    // Four blocks of 512 end at frame 2048, where the fade starts, so its reference frames are
    // 2048 + j.
    const auto first = render (player, 4, 512);
    const auto faded = [&]
    {
        player.toggleFootswitch();
        return render (player, 4, 512);
    }();

    float wetVersusDry = 0.0f;
    for (int channel = 0; channel < 2; ++channel)
        for (int j = 0; j < 2048; ++j)
        {
            ASSERT_EQ (first.getSample (channel, j), wet.getSample (channel, j));
            const float expected = j < 512 ? crossfadeSample (wet.getSample (channel, 2048 + j),
                                                              dry.getSample (channel, 2048 + j), j)
                                           : dry.getSample (channel, 2048 + j);
            ASSERT_EQ (faded.getSample (channel, j), expected);
            // The largest wet-to-dry difference over the first 2048 frames of both channels.
            wetVersusDry =
                std::max (wetVersusDry, std::abs (wet.getSample (channel, j) - dry.getSample (channel, j)));
        }
    // The switch is heard: the two recordings differ where the test listened.
    EXPECT_GT (wetVersusDry, 0.01f);
}
