// The demo player rendered offline, block by block, the way the audio device drives it.

#include "DemoPlayer.h"
#include "DemoOutput.h"
#include "TestRecordings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

using namespace testaudio;

namespace
{
// Expects every frame of `out` to equal the recording's frames from `start` on, wrapping at the
// end of the loop.
void expectLoop (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& recording, int start,
                 int numChannels)
{
    // The loop length is the reference recording's own length, so output longer than the loop is
    // checked against its wrapped frames.
    const int loopLength = recording.getNumSamples();
    for (int channel = 0; channel < numChannels; ++channel)
        for (int j = 0; j < out.getNumSamples(); ++j)
        {
            // Loop frames wrap with the modulo: with start 512 and a 3000-frame loop, output frame
            // 2600 is checked against loop frame 112.
            const int p = (start + j) % loopLength;
            // The comparison is exact, with no tolerance, and ASSERT_EQ stops at the first frame
            // that differs so one fault does not flood the log.
            ASSERT_EQ (out.getSample (channel, j), recording.getSample (channel, p))
                << "channel " << channel << ", output frame " << j << ", loop frame " << p;
        }
}

// Expects `out` to hold a crossfade from `from` to `to` that starts at its first frame, at loop
// frame `start`: 512 frames of the quarter-sine mix, then `to` alone.
void expectCrossfade (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& from,
                      const juce::AudioBuffer<float>& to, int start)
{
    // The loop length comes from `to`, so `from` must have at least as many frames and both must
    // have at least as many channels as `out`.
    const int loopLength = to.getNumSamples();
    for (int channel = 0; channel < out.getNumChannels(); ++channel)
        for (int k = 0; k < out.getNumSamples(); ++k)
        {
            const int p = (start + k) % loopLength;
            const float f = from.getSample (channel, p);
            const float t = to.getSample (channel, p);
            // k counts frames since the click, not loop frames, so the gain keeps rising even
            // where p wraps to the loop start; from frame 512 on only `to` is heard.
            const float expected = k < 512 ? crossfadeSample (f, t, k) : t;
            ASSERT_EQ (out.getSample (channel, k), expected) << "channel " << channel << ", fade frame " << k;
        }
}

// Checks frames start to start + numFrames - 1 of one channel; a count of zero returns true.
bool allEqual (const juce::AudioBuffer<float>& buffer, int channel, int start, int numFrames, float value)
{
    for (int j = start; j < start + numFrames; ++j)
        if (buffer.getSample (channel, j) != value)
            return false;
    return true;
}

// Compares bytes with memcmp, so the check is stricter than float equality: 0.0 and -0.0 differ,
// and identical NaN bits match; a different shape is never equal.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                         sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

// Recordings short enough to loop several times in a test, long enough for whole crossfades.
class DemoPlayerTest : public ::testing::Test
{
protected:
    // 3000 frames hold several whole 512-frame fades, and 2900 + 512 runs past the loop end.
    static constexpr int frames = 3000;

    // The dry and wet signals differ only in the last argument to makeSignal; the decoded copies
    // are the references that playback at the recording rate must match exactly.
    void SetUp() override
    {
        dryWav = makeWav (makeSignal (2, frames, 1));
        wetWav = makeWav (makeSignal (2, frames, 2));
        dry = decodeWav (dryWav);
        wet = decodeWav (wetWav);
        // Recordings are loaded before prepareToPlay, which builds the playback buffers and the
        // loop length from what was loaded.
        load (player, dryWav, wetWav);
        player.prepareToPlay (256, recordingRate);
    }

    // The encoded bytes, kept so that tests can reload them into other players.
    juce::MemoryBlock dryWav, wetWav;
    // Decoded references for exact comparison.
    juce::AudioBuffer<float> dry, wet;
    DemoPlayer player;
};
} // namespace

//==============================================================================
// Loading

TEST (DemoPlayerLoading, RecordingsDecodeToTheirChannelsAndFrames)
{
    // 1234 frames, so the end of the file is not a power of two and the last frame checked, 1233,
    // is the final one.
    const auto signal = makeSignal (2, 1234, 3);
    const auto wav = makeWav (signal);
    DemoPlayer player;
    // Decoding finds nothing until the formats are registered, as a later test shows.
    player.registerFormats();

    juce::AudioBuffer<float> buffer;
    // The stream does not copy `wav`, so `wav` must outlive it; the player takes ownership of the
    // stream.
    player.loadWavFileIntoBuffer (std::make_unique<juce::MemoryInputStream> (wav, false), buffer);

    ASSERT_EQ (buffer.getNumChannels(), 2);
    ASSERT_EQ (buffer.getNumSamples(), 1234);
    // The player's decoding is compared bit for bit with the test helper's decoding of the same
    // bytes.
    EXPECT_TRUE (sameSamples (buffer, decodeWav (wav)));
    // 16-bit steps come back as the values they were written from, within the reader's scaling.
    for (int channel = 0; channel < 2; ++channel)
        for (int j : { 0, 1, 617, 1233 })
            EXPECT_NEAR (buffer.getSample (channel, j), signal.getSample (channel, j), 1.0e-6f);
}

TEST (DemoPlayerLoading, UndecodableInputLeavesTheBufferAsItWas)
{
    // A short valid file whose data chunk size is then overwritten.
    auto wav = makeWav (makeSignal (2, 500, 1));
    // A header that claims about a thousand times more audio than the file holds.
    auto* bytes = static_cast<char*> (wav.getData());
    // std::search returns the end when "data" is absent, which would make dataChunk equal the
    // block's size.
    const auto dataChunk =
        static_cast<size_t> (std::search (bytes, bytes + wav.getSize(), "data", "data" + 4) - bytes);
    // Guards both a missing chunk id and a size field running past the end before the four size
    // bytes are written.
    ASSERT_LT (dataChunk + 8, wav.getSize());
    // 8,000,000 bytes claimed, far more than the 500 frames present.
    const juce::uint32 claimedBytes = 2000u * 1000u * 4u;
    // Written in host byte order into the four bytes after the chunk id, which hold the chunk's
    // length.
    std::memcpy (bytes + dataChunk + 4, &claimedBytes, 4);

    // Each case owns its stream because loadWavFileIntoBuffer takes it by unique_ptr; each stream
    // is moved out once in the loop.
    struct Case
    {
        const char* what;
        std::unique_ptr<juce::InputStream> stream;
    };
    const auto garbage = makeGarbage (4096);
    const juce::MemoryBlock empty;
    // Covers a null stream, bytes that are not audio, an empty stream and a header that overstates
    // its data.
    Case cases[] = {
        { "no stream", nullptr },
        { "not audio", std::make_unique<juce::MemoryInputStream> (garbage, false) },
        { "no bytes", std::make_unique<juce::MemoryInputStream> (empty, false) },
        { "length beyond the file", std::make_unique<juce::MemoryInputStream> (wav, false) },
    };

    DemoPlayer player;
    player.registerFormats();
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Whatever the buffer held before stays.
        juce::AudioBuffer<float> buffer (1, 3);
        buffer.clear();
        buffer.setSample (0, 1, 0.5f);
        player.loadWavFileIntoBuffer (std::move (c.stream), buffer);
        EXPECT_EQ (buffer.getNumChannels(), 1);
        EXPECT_EQ (buffer.getNumSamples(), 3);
        EXPECT_EQ (buffer.getSample (0, 1), 0.5f);
    }
}

// Without registerFormats the same valid bytes decode to nothing and the empty buffer stays empty.
TEST (DemoPlayerLoading, NothingDecodesBeforeTheFormatsAreRegistered)
{
    const auto wav = makeWav (makeSignal (2, 100, 1));
    DemoPlayer player;
    juce::AudioBuffer<float> buffer;
    player.loadWavFileIntoBuffer (std::make_unique<juce::MemoryInputStream> (wav, false), buffer);
    EXPECT_EQ (buffer.getNumSamples(), 0);

    // A fresh stream is made for the second load since the first one went to the player.
    player.registerFormats();
    player.loadWavFileIntoBuffer (std::make_unique<juce::MemoryInputStream> (wav, false), buffer);
    EXPECT_EQ (buffer.getNumSamples(), 100);
}

//==============================================================================
// Preparing: the loop at the device's rate

namespace
{
// One device rate and the loop length it must produce from the 44,100 Hz recordings.
struct RateCase
{
    double deviceRate;
    int loopLength;
};

// GoogleTest calls this to print a parameter value in failure messages.
void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.deviceRate << " Hz: " << c.loopLength << " frames";
}

// Two stereo recordings of the embedded ones' length, made once for all rates.
class LoopLengthTest : public ::testing::TestWithParam<RateCase>
{
protected:
    // The recordings are as long as the embedded ones, so they are built once for the suite and
    // freed in TearDownTestSuite.
    static void SetUpTestSuite()
    {
        dryWav = new juce::MemoryBlock (makeWav (makeSignal (2, embeddedFrames, 1)));
        wetWav = new juce::MemoryBlock (makeWav (makeSignal (2, embeddedFrames, 2)));
    }
    static void TearDownTestSuite()
    {
        delete dryWav;
        delete wetWav;
    }
    static inline juce::MemoryBlock* dryWav = nullptr;
    static inline juce::MemoryBlock* wetWav = nullptr;
};
} // namespace

TEST_P (LoopLengthTest, LoopLengthFollowsTheDeviceRate)
{
    const auto [deviceRate, loopLength] = GetParam();
    DemoPlayer player;
    load (player, *dryWav, *wetWav);
    // The block size has no part in the loop length; only the device rate does.
    player.prepareToPlay (512, deviceRate);

    EXPECT_EQ (player.getLoopLength(), loopLength);
    for (const auto* buffer : { &player.getDryPlaybackBuffer(), &player.getWetPlaybackBuffer() })
    {
        EXPECT_EQ (buffer->getNumChannels(), 2);
        EXPECT_EQ (buffer->getNumSamples(), loopLength);
    }
    EXPECT_EQ (player.getDeviceSampleRate(), deviceRate);
    // prepareToPlay sends the read position back to the loop start.
    EXPECT_EQ (player.getReadPosition(), 0);
}

// At 44,100 Hz the loop is the whole recording, 647879 frames; each other value is that count
// divided by 44100 / rate and truncated, e.g. 22050 Hz gives 323939.5, truncated to 323939.
INSTANTIATE_TEST_SUITE_P (DeviceRates, LoopLengthTest,
                          ::testing::Values (RateCase{ 44100.0, 647879 }, RateCase{ 48000.0, 705174 },
                                             RateCase{ 96000.0, 1410348 }, RateCase{ 22050.0, 323939 },
                                             // Ratio 1/2 exactly: twice the frames, none left over.
                                             RateCase{ 88200.0, 2 * 647879 }));

TEST (DemoPlayerPrepare, AtTheRecordingRateThePlaybackIsAnExactCopyWhateverTheHeaderSays)
{
    // The rate in a recording's header is not consulted: all are played as 44,100 Hz.
    for (double headerRate : { 44100.0, 48000.0, 22050.0 })
    {
        SCOPED_TRACE (headerRate);
        // The second argument to makeWav sets the rate written in the header.
        const auto dryWav = makeWav (makeSignal (2, 2000, 1), headerRate);
        const auto wetWav = makeWav (makeSignal (2, 2000, 2), headerRate);
        DemoPlayer player;
        load (player, dryWav, wetWav);

        player.prepareToPlay (512, 44100.0);
        EXPECT_TRUE (sameSamples (player.getDryPlaybackBuffer(), decodeWav (dryWav)));
        EXPECT_TRUE (sameSamples (player.getWetPlaybackBuffer(), decodeWav (wetWav)));

        player.prepareToPlay (512, 48000.0);
        // The same loaded recordings are resampled again by the second prepareToPlay.
        EXPECT_EQ (player.getLoopLength(), 2176); // 2000 / 0.91875, truncated
    }
}

// The expected output of each channel is rebuilt here with its own new LagrangeInterpolator and
// must match the player's buffers bit for bit.
TEST (DemoPlayerPrepare, EachChannelOfEachRecordingIsResampledFromAFreshInterpolator)
{
    // Channels that end far from 0: an interpolator carried over from the previous channel
    // would start the next one from that history instead of from silence.
    const int frames = 1001;
    const auto dryWav = makeWav (makeSignal (2, frames, 1));
    const auto wetWav = makeWav (makeSignal (2, frames, 2));
    const auto dry = decodeWav (dryWav);
    const auto wet = decodeWav (wetWav);

    for (double deviceRate : { 48000.0, 96000.0, 22050.0, 32000.0, 88200.0 })
    {
        SCOPED_TRACE (deviceRate);
        DemoPlayer player;
        load (player, dryWav, wetWav);
        player.prepareToPlay (512, deviceRate);

        // For 32,000 Hz the ratio is 1.378125 and the loop length is 1001 / 1.378125 = 726.35,
        // truncated to 726.
        const double ratio = recordingRate / deviceRate;
        const auto loopLength = static_cast<int> (frames / ratio);
        ASSERT_EQ (player.getLoopLength(), loopLength);

        for (const auto& [recording, playback] : { std::pair{ &dry, &player.getDryPlaybackBuffer() },
                                                   std::pair{ &wet, &player.getWetPlaybackBuffer() } })
            for (int channel = 0; channel < 2; ++channel)
            {
                // The input followed by samples that must never be read: any of them taken in
                // would turn the output into NaN.
                std::vector<float> input (static_cast<size_t> (frames) + 16, std::nanf (""));
                std::copy_n (recording->getReadPointer (channel), frames, input.begin());
                std::vector<float> expected (static_cast<size_t> (loopLength));
                // A newly constructed interpolator has no history, which is the state every
                // channel must start from.
                juce::LagrangeInterpolator fresh;
                // process returns the count of input samples consumed; staying within `frames`
                // means none of the NaN padding was used.
                const int used = fresh.process (ratio, input.data(), expected.data(), loopLength);
                EXPECT_LE (used, frames);
                // Bitwise comparison, so the player must use the same ratio and output count as
                // this reference.
                EXPECT_EQ (std::memcmp (expected.data(), playback->getReadPointer (channel),
                                        sizeof (float) * expected.size()),
                           0)
                    << "channel " << channel;
            }
    }
}

//==============================================================================
// Playing

TEST_F (DemoPlayerTest, StartUpPlaysTheWetRecordingFromFrameZero)
{
    // The pedal starts requested on, which plays the wet recording.
    EXPECT_TRUE (player.isPedalOnRequested());
    const auto out = render (player, 1, 256);
    expectLoop (out, wet, 0, 2);
    EXPECT_TRUE (player.isPedalOnPlaying());
    EXPECT_FALSE (player.isFading());
    // The read position advances by exactly the frames rendered.
    EXPECT_EQ (player.getReadPosition(), 256);
}

TEST_F (DemoPlayerTest, TheLoopWrapsWithoutAGapWhateverTheBlockSize)
{
    // Blocks that divide the loop, that do not, one the size of the loop and one longer.
    for (int blockSize : { 256, 7, 1000, frames, 4096 })
    {
        SCOPED_TRACE (blockSize);
        // Re-preparing sets the position to 0, so each block size starts on loop frame 0.
        player.prepareToPlay (blockSize, recordingRate);
        // Enough blocks to pass the loop end at least three times, e.g. blocks of 7 give 9000 / 7
        // = 1285, plus 2, so 1287 blocks or 9009 frames.
        const auto out = render (player, 3 * frames / blockSize + 2, blockSize);
        expectLoop (out, wet, 0, 2);
        // For blocks of 4096 that is 4 blocks, 16384 frames, ending at 16384 % 3000 = 1384.
        EXPECT_EQ (player.getReadPosition(), out.getNumSamples() % frames);
    }
}

TEST_F (DemoPlayerTest, FrameJOfABlockGoesToStartSamplePlusJ)
{
    // A block in the middle of a larger buffer: steady, then the first one of a crossfade.
    const float delivered = 0.125f;
    // The block occupies frames 100 to 355; the 100 frames before it and the 244 after must keep
    // the delivered value.
    juce::AudioBuffer<float> out (2, 600);
    for (bool fade : { false, true })
    {
        SCOPED_TRACE (fade ? "crossfade" : "steady");
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (out.getWritePointer (channel), delivered, 600);
        // Read before any click; the crossfade pass starts at 256 because the steady pass advanced
        // by one block.
        const auto start = static_cast<int> (player.getReadPosition());
        if (fade)
            player.toggleFootswitch();

        // startSample 100 and numSamples 256 place the block inside the larger buffer.
        player.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 100, 256));

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_TRUE (allEqual (out, channel, 0, 100, delivered));
            EXPECT_TRUE (allEqual (out, channel, 356, 244, delivered));
            for (int j = 0; j < 256; ++j)
            {
                const float w = wet.getSample (channel, start + j);
                // In the fade pass the click turns the pedal off, so the mix runs from wet towards
                // dry with gain index j.
                const float expected = fade ? crossfadeSample (w, dry.getSample (channel, start + j), j) : w;
                ASSERT_EQ (out.getSample (channel, 100 + j), expected)
                    << "channel " << channel << ", frame " << j;
            }
        }
    }
}

namespace
{
struct ClickCase
{
    int blockSize;
    // Whether the pedal is on just before the click under test.
    bool pedalOnBefore; // the state that the click leaves
};

void PrintTo (const ClickCase& c, std::ostream* os)
{
    *os << "blocks of " << c.blockSize << ", click while pedal " << (c.pedalOnBefore ? "on" : "off");
}

// The fixture's recordings and player, with a ClickCase parameter.
class CrossfadeTest : public DemoPlayerTest, public ::testing::WithParamInterface<ClickCase>
{
};
} // namespace

TEST_P (CrossfadeTest, OneClickCrossfadesOver512FramesFromTheBlockAfterIt)
{
    const auto [blockSize, pedalOnBefore] = GetParam();
    // Re-preparing for the block size also sends the position back to 0.
    player.prepareToPlay (blockSize, recordingRate);
    // To start with the pedal off, one click and then 1 + 512 / blockSize blocks let that first
    // fade finish, e.g. 6 blocks of 100 give 600 frames.
    if (!pedalOnBefore)
    {
        player.toggleFootswitch();
        render (player, 1 + 512 / blockSize, blockSize);
        ASSERT_FALSE (player.isFading());
    }
    // Three steady blocks so the click under test lands away from the start of the first fade.
    render (player, 3, blockSize);

    const auto& from = pedalOnBefore ? wet : dry;
    const auto& to = pedalOnBefore ? dry : wet;
    const auto start = static_cast<int> (player.getReadPosition());
    // toggleFootswitch returns the newly requested state.
    EXPECT_EQ (player.toggleFootswitch(), !pedalOnBefore);

    // Block by block: the fade runs until 512 frames have been rendered since the click.
    const int numBlocks = 512 / blockSize + 2;
    juce::AudioBuffer<float> out (2, numBlocks * blockSize);
    for (int b = 0; b < numBlocks; ++b)
    {
        const auto block = render (player, 1, blockSize);
        for (int channel = 0; channel < 2; ++channel)
            out.copyFrom (channel, b * blockSize, block, channel, 0, blockSize);
        const int rendered = (b + 1) * blockSize;
        // Fading only while fewer than 512 frames have been rendered since the click: with blocks
        // of 100 it still fades after 500 frames and has stopped after 600.
        EXPECT_EQ (player.isFading(), rendered < 512) << "after block " << b;
        if (rendered < 512)
        {
            // The fade position counts frames rendered since the click.
            EXPECT_EQ (player.getFadePosition(), rendered);
        }
    }

    EXPECT_EQ (player.isPedalOnPlaying(), !pedalOnBefore);
    // The first frame of the fade is exactly the recording that was playing.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (out.getSample (channel, 0), from.getSample (channel, start));
    // Left and right share one gain per frame: the expected values are computed per channel
    // from the same k.
    expectCrossfade (out, from, to, start);
}

// Each value is printed through PrintTo in the test names shown on failure.
INSTANTIATE_TEST_SUITE_P (BlockSizes, CrossfadeTest,
                          ::testing::Values (
                              // Two whole blocks.
                              ClickCase{ 256, true }, ClickCase{ 256, false },
                              // Ends in the middle of the first block.
                              ClickCase{ 1024, true }, ClickCase{ 1024, false },
                              // Exactly one block; blocks that do not divide 512.
                              ClickCase{ 512, true }, ClickCase{ 100, true }, ClickCase{ 100, false },
                              // The block the demo's device is opened with: the whole fade in the
                              // first quarter of one block, the same 512 frames as in small blocks.
                              ClickCase{ DemoOutput::blockFrames, true },
                              ClickCase{ DemoOutput::blockFrames, false }));

// A second click while a fade runs starts a new one rather than reversing the old one from its
// current gain.
TEST_F (DemoPlayerTest, AClickDuringACrossfadeRestartsItFromTheStateTheFirstOneReached)
{
    const int blockSize = 128;
    player.toggleFootswitch(); // wet towards dry
    render (player, 3, blockSize);
    ASSERT_TRUE (player.isFading());
    // Three blocks of 128 put the first fade 384 frames in.
    ASSERT_EQ (player.getFadePosition(), 384);

    const auto start = static_cast<int> (player.getReadPosition());
    player.toggleFootswitch(); // back towards wet, starting from dry
    // 640 frames: a whole 512-frame fade from dry to wet, then 128 of wet alone.
    const auto out = render (player, 5, blockSize);

    // The restarted fade begins on the dry recording at position 0, not where the first one was.
    EXPECT_EQ (out.getSample (0, 0), dry.getSample (0, start));
    expectCrossfade (out, dry, wet, start);
    EXPECT_FALSE (player.isFading());
    EXPECT_TRUE (player.isPedalOnPlaying());
}

// Two blocks end at loop frame 512, the frame the steady loop must go on from.
TEST_F (DemoPlayerTest, TwoClicksBetweenBlocksStartNoFadeAndLeaveTheStateAsItWas)
{
    render (player, 2, 256);
    // The first click requests off and the second requests on again, before any block sees the
    // change.
    EXPECT_FALSE (player.toggleFootswitch());
    EXPECT_TRUE (player.toggleFootswitch());
    EXPECT_TRUE (player.isPedalOnRequested());

    // The requested state matches the playing one again when the next block starts, so no fade
    // begins.
    const auto out = render (player, 3, 256);
    EXPECT_FALSE (player.isFading());
    EXPECT_TRUE (player.isPedalOnPlaying());
    expectLoop (out, wet, 512, 2);
}

// The two clicks cancel during the fade; it keeps going as if neither had happened.
TEST_F (DemoPlayerTest, TwoClicksDuringACrossfadeLetItRunOn)
{
    player.toggleFootswitch();
    // The fixture has just prepared and nothing has played, so the fade starts at loop frame 0.
    const int start = 0;
    const auto first = render (player, 1, 128);
    player.toggleFootswitch();
    player.toggleFootswitch();
    const auto rest = render (player, 4, 128);

    // 128 frames from the first block and 512 after the two clicks, covering the fade and 128
    // frames of dry.
    juce::AudioBuffer<float> out (2, 640);
    for (int channel = 0; channel < 2; ++channel)
    {
        out.copyFrom (channel, 0, first, channel, 0, 128);
        out.copyFrom (channel, 128, rest, channel, 0, 512);
    }
    expectCrossfade (out, wet, dry, start);
    EXPECT_FALSE (player.isPedalOnPlaying());
}

TEST_F (DemoPlayerTest, ACrossfadeCarriesOnAcrossTheEndOfTheLoop)
{
    // 2,900 frames in: the fade's 512 frames run 100 to the end of the loop and 412 after it.
    render (player, 29, 100);
    ASSERT_EQ (player.getReadPosition(), 2900);
    player.toggleFootswitch();
    // 600 frames: 100 to the end of the loop, then loop frames 0 to 499; the fade ends at loop
    // frame 411.
    const auto out = render (player, 6, 100);
    expectCrossfade (out, wet, dry, 2900);
}

TEST_F (DemoPlayerTest, OutputChannelsBeyondTheRecordingsStaySilent)
{
    for (int numChannels : { 3, 4, 8 })
    {
        SCOPED_TRACE (numChannels);
        // Re-preparing at the same rate sends the position to 0; the pedal state left by the
        // previous pass carries over.
        player.prepareToPlay (256, recordingRate);
        // Steady, then through a whole fade and back to steady.
        auto out = render (player, 1, 256, numChannels);
        player.toggleFootswitch();
        // 768 frames: the whole fade and 256 frames of dry.
        out = render (player, 3, 256, numChannels);

        // Only the first two channels carry the recordings, so they are copied out to check
        // against the stereo references.
        juce::AudioBuffer<float> stereo (2, out.getNumSamples());
        for (int channel = 0; channel < 2; ++channel)
            stereo.copyFrom (channel, 0, out, channel, 0, out.getNumSamples());
        expectCrossfade (stereo, wet, dry, 256);
        for (int channel = 2; channel < numChannels; ++channel)
            EXPECT_TRUE (allEqual (out, channel, 0, out.getNumSamples(), 0.0f)) << "channel " << channel;
        // Switching back and finishing that fade leaves the next pass starting steady on wet.
        player.toggleFootswitch();
        render (player, 3, 256, numChannels);
    }
}

TEST_F (DemoPlayerTest, AMonoOutputGetsTheFirstChannel)
{
    // With one output channel only the recordings' first channel is heard.
    const auto out = render (player, 2, 256, 1);
    expectLoop (out, wet, 0, 1);
}

TEST_F (DemoPlayerTest, ADeviceRestartWhilePedalOffRestartsTheLoopOnTheDryRecording)
{
    // Three steady blocks, then a click and three blocks, 768 frames, to finish the fade to dry.
    render (player, 3, 256);
    player.toggleFootswitch();
    render (player, 3, 256);
    ASSERT_FALSE (player.isFading());

    for (double deviceRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (deviceRate);
        // Each prepare rebuilds the loop at the new rate but keeps the pedal off.
        player.prepareToPlay (512, deviceRate);
        EXPECT_EQ (player.getReadPosition(), 0);
        EXPECT_FALSE (player.isPedalOnRequested());

        const auto out = render (player, 2, 512);
        EXPECT_FALSE (player.isFading());
        // Compared against the resampled dry playback buffer, since at 48,000 Hz it differs from
        // the decoded recording.
        expectLoop (out, player.getDryPlaybackBuffer(), 0, 2);
    }
}

TEST_F (DemoPlayerTest, ADeviceRestartDuringACrossfadeKeepsItGoingFromTheLoopStart)
{
    // A fade started at loop frame 512 and run for 100 frames before the restart.
    render (player, 2, 256);
    player.toggleFootswitch();
    const auto first = render (player, 1, 100);
    // The position goes back to 0, but the fade and its position of 100 carry over.
    player.prepareToPlay (256, recordingRate);
    ASSERT_TRUE (player.isFading());
    ASSERT_EQ (player.getFadePosition(), 100);

    const auto out = render (player, 2, 256);
    for (int channel = 0; channel < 2; ++channel)
        for (int j = 0; j < out.getNumSamples(); ++j)
        {
            // The fade carries on from gain index 100 while reading loop frames from 0, so it ends
            // after 412 more frames.
            const int k = 100 + j;
            const float expected =
                k < 512 ? crossfadeSample (wet.getSample (channel, j), dry.getSample (channel, j), k)
                        : dry.getSample (channel, j);
            ASSERT_EQ (out.getSample (channel, j), expected) << "channel " << channel << ", frame " << j;
        }
}

//==============================================================================
// Recordings that are missing or do not match

namespace
{
// The order of the values must match the names in PrintTo, which indexes them by value.
enum class Broken
{
    dry,
    wet,
    both
};

struct FailedLoadCase
{
    Broken broken;
    // When set, the broken recording is passed as a null pointer with size 0.
    bool noBytesAtAll; // a null pointer instead of undecodable bytes
    double deviceRate;
};

void PrintTo (const FailedLoadCase& c, std::ostream* os)
{
    const char* const names[] = { "dry", "wet", "both" };
    *os << names[static_cast<int> (c.broken)] << (c.noBytesAtAll ? " missing" : " undecodable") << " at "
        << c.deviceRate << " Hz";
}

class FailedLoadTest : public ::testing::TestWithParam<FailedLoadCase>
{
};
} // namespace

TEST_P (FailedLoadTest, ARecordingThatFailsToLoadLeavesTheDemoSilent)
{
    const auto [broken, noBytesAtAll, deviceRate] = GetParam();
    const auto good = makeWav (makeSignal (2, 3000, 1));
    const auto garbage = makeGarbage (3000);
    // A null pointer or 3000 bytes of garbage, depending on the case.
    const auto* bad = noBytesAtAll ? nullptr : &garbage;
    // A recording gets the good bytes only when the other one is the broken one; Broken::both
    // gives both the bad input.
    const auto* dryWav = broken == Broken::wet ? &good : bad;
    const auto* wetWav = broken == Broken::dry ? &good : bad;

    DemoPlayer player;
    player.registerFormats();
    // Each recording is given as a pointer and a byte count; a null pointer goes with size 0.
    player.loadRecordings (
        dryWav != nullptr ? dryWav->getData() : nullptr, dryWav != nullptr ? dryWav->getSize() : 0,
        wetWav != nullptr ? wetWav->getData() : nullptr, wetWav != nullptr ? wetWav->getSize() : 0);
    player.prepareToPlay (256, deviceRate);
    // One failed recording is enough for an empty loop and no playback channels, even with the
    // other one loaded.
    ASSERT_EQ (player.getLoopLength(), 0);
    ASSERT_EQ (player.getPlaybackChannelCount(), 0);

    // A value the player never writes: any frame it renders, from any buffer, replaces it.
    const float delivered = 0.375f;
    juce::AudioBuffer<float> out (2, 256);
    for (int block = 0; block < 8; ++block)
    {
        // Steady on, the pedal switched off (a fade would read the other recording), steady off.
        if (block == 2 || block == 5)
            player.toggleFootswitch();
        for (int channel = 0; channel < 2; ++channel)
            juce::FloatVectorOperations::fill (out.getWritePointer (channel), delivered, 256);
        player.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
        for (int channel = 0; channel < 2; ++channel)
            ASSERT_TRUE (allEqual (out, channel, 0, 256, delivered))
                << "block " << block << ", channel " << channel;
        // The footswitch still works: every block takes the switch over.
        EXPECT_EQ (player.isPedalOnPlaying(), block < 2 || block >= 5) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (Recordings, FailedLoadTest,
                          ::testing::Values (FailedLoadCase{ Broken::dry, false, 44100.0 },
                                             FailedLoadCase{ Broken::wet, false, 44100.0 },
                                             FailedLoadCase{ Broken::both, false, 44100.0 },
                                             FailedLoadCase{ Broken::dry, false, 48000.0 },
                                             FailedLoadCase{ Broken::wet, false, 48000.0 },
                                             FailedLoadCase{ Broken::both, false, 48000.0 },
                                             FailedLoadCase{ Broken::dry, true, 44100.0 },
                                             FailedLoadCase{ Broken::wet, true, 22050.0 }));

// The loop length is that of the shorter recording at the device rate.
TEST (DemoPlayerMismatch, RecordingsOfDifferentLengthsLoopOverTheShorter)
{
    struct Case
    {
        int dryFrames, wetFrames;
    };
    for (const auto [dryFrames, wetFrames] : { Case{ 1000, 800 }, Case{ 800, 1000 } })
    {
        SCOPED_TRACE (testing::Message() << "dry " << dryFrames << ", wet " << wetFrames);
        const auto dryWav = makeWav (makeSignal (2, dryFrames, 1));
        const auto wetWav = makeWav (makeSignal (2, wetFrames, 2));
        const int shorter = std::min (dryFrames, wetFrames);

        for (double deviceRate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (deviceRate);
            DemoPlayer player;
            load (player, dryWav, wetWav);
            player.prepareToPlay (256, deviceRate);
            // E.g. 800 frames at 48,000 Hz: 800 / 0.91875 = 870.7, truncated to 870.
            const int loopLength = static_cast<int> (shorter / (44100.0 / deviceRate));
            ASSERT_EQ (player.getLoopLength(), loopLength);

            for (int block = 0; block < 20; ++block)
            {
                // A click every five blocks, so fades read both recordings near the loop end.
                if (block % 5 == 0)
                    player.toggleFootswitch();
                render (player, 1, 256);
                // The read position never reaches the loop length, whichever recording is playing.
                ASSERT_LT (player.getReadPosition(), loopLength);
            }
        }

        // At the recording rate each recording is copied whole; the loop and the fade stop
        // where the shorter one ends.
        const auto dry = decodeWav (dryWav);
        const auto wet = decodeWav (wetWav);
        // The references are cut to the shorter recording's frames.
        juce::AudioBuffer<float> dryLoop (2, shorter), wetLoop (2, shorter);
        for (int channel = 0; channel < 2; ++channel)
        {
            dryLoop.copyFrom (channel, 0, dry, channel, 0, shorter);
            wetLoop.copyFrom (channel, 0, wet, channel, 0, shorter);
        }
        DemoPlayer player;
        load (player, dryWav, wetWav);
        player.prepareToPlay (256, 44100.0);
        expectLoop (render (player, 3, 256), wetLoop, 0, 2);
        player.toggleFootswitch();
        // Three blocks put the position at 768, which is 768 % shorter for both lengths; eight
        // blocks of 2048 frames wrap the 800-frame loop twice.
        expectCrossfade (render (player, 8, 256), wetLoop, dryLoop, 768 % shorter);
    }
}

TEST (DemoPlayerMismatch, RecordingsWithDifferentChannelCountsPlayTheChannelsBothHave)
{
    struct Case
    {
        int dryChannels, wetChannels;
    };
    for (const auto [dryChannels, wetChannels] : { Case{ 1, 2 }, Case{ 2, 1 } })
    {
        const auto dryWav = makeWav (makeSignal (dryChannels, 1000, 1));
        const auto wetWav = makeWav (makeSignal (wetChannels, 1000, 2));
        const auto wet = decodeWav (wetWav);

        for (double deviceRate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (testing::Message() << "dry " << dryChannels << " channels, wet " << wetChannels
                                             << ", device " << deviceRate << " Hz");
            DemoPlayer player;
            load (player, dryWav, wetWav);
            player.prepareToPlay (256, deviceRate);
            // The playback channel count is the smaller of the two recordings' counts.
            ASSERT_EQ (player.getPlaybackChannelCount(), 1);

            // The second output channel is never written, steady or fading.
            const auto out = render (player, 2, 256);
            // The output's second channel stays at zero, the value render's buffer holds where the
            // player writes nothing.
            EXPECT_TRUE (allEqual (out, 1, 0, 512, 0.0f));
            // Only at the recording rate is the playback an exact copy to compare against.
            if (deviceRate == 44100.0)
            {
                expectLoop (out, wet, 0, 1);
            }
            player.toggleFootswitch();
            const auto faded = render (player, 4, 256);
            EXPECT_TRUE (allEqual (faded, 1, 0, 1024, 0.0f));
            // The first channel carries sound through the fade, so the silence above is not just
            // an empty player.
            EXPECT_FALSE (allEqual (faded, 0, 0, 1024, 0.0f));
        }
    }
}
