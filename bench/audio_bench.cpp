// The demo player's cost per block, steady and with a crossfade, as a fraction of the time the
// device gives that block (block / rate seconds): for 512-frame blocks, JUCE's default, and for
// the blocks the demo's device is opened with. Renders the embedded recordings
// offline, no device. Figures are medians over several rounds; the machine is shared, so read
// them side by side rather than as absolutes.

#include "DemoOutput.h"
#include "DemoPlayer.h"
#include "Resources.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{
// Frames rendered per round, whatever the block size.
constexpr int framesPerRound = 4000 * 512;
constexpr int rounds = 7;

// Keeps the optimiser from dropping the rendering.
volatile float sink = 0.0f;

// Median nanoseconds per block over the rounds. With `crossfade`, the footswitch flips before
// every block, so every block starts with the whole 512-frame fade.
double nanosecondsPerBlock (DemoPlayer& player, int blockSize, bool crossfade)
{
    const int blocksPerRound = framesPerRound / blockSize;
    juce::AudioBuffer<float> out (2, blockSize);
    const juce::AudioSourceChannelInfo info (&out, 0, blockSize);
    std::vector<double> perRound;
    for (int round = 0; round < rounds; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int block = 0; block < blocksPerRound; ++block)
        {
            if (crossfade)
                player.toggleFootswitch();
            player.getNextAudioBlock (info);
        }
        const auto stop = std::chrono::steady_clock::now();
        sink = sink + out.getSample (0, blockSize - 1);
        perRound.push_back (std::chrono::duration<double, std::nano> (stop - start).count() / blocksPerRound);
    }
    std::nth_element (perRound.begin(), perRound.begin() + rounds / 2, perRound.end());
    return perRound[rounds / 2];
}
} // namespace

int main()
{
    std::printf ("demo player, 2 channels, %d frames x %d rounds per figure (median)\n", framesPerRound,
                 rounds);
    std::printf ("%6s  %9s  %14s  %10s  %14s  %10s  %9s\n", "block", "rate Hz", "steady us", "of budget",
                 "crossfade us", "of budget", "fade/std");

    for (int blockSize : { 512, DemoOutput::blockFrames })
        for (double rate : { 44100.0, 48000.0 })
        {
            DemoPlayer player;
            player.registerFormats();
            player.loadRecordings (DRY_AUDIO_DATA, static_cast<size_t> (DRY_AUDIO_SIZE), WET_AUDIO_DATA,
                                   static_cast<size_t> (WET_AUDIO_SIZE));
            player.prepareToPlay (blockSize, rate);
            if (player.getLoopLength() == 0)
            {
                std::printf ("the embedded recordings did not load\n");
                return 1;
            }

            // One pass of warm-up brings the playback buffers into the cache as far as they fit.
            nanosecondsPerBlock (player, blockSize, false);
            const double steady = nanosecondsPerBlock (player, blockSize, false);
            const double fading = nanosecondsPerBlock (player, blockSize, true);
            const double budget = blockSize / rate * 1.0e9;

            std::printf ("%6d  %9.0f  %14.2f  %9.4f%%  %14.2f  %9.4f%%  %9.2f\n", blockSize, rate,
                         steady / 1000.0, 100.0 * steady / budget, fading / 1000.0, 100.0 * fading / budget,
                         fading / steady);
        }
    return 0;
}
