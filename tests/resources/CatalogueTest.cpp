/*
 * Checks the embedded pictures, fonts and recordings against known facts by decoding them with
 * JUCE. Each picture must be a complete PNG of the size ResourceFacts gives, with a 2x twin that
 * shows the same drawing and is about as sharp, judged by halving it block by block and by
 * sharpness::steepestStep. The fonts must load as Montserrat faces of the stated styles and put
 * ink on a canvas. Both recordings must be 16-bit stereo WAV files of one length with sound levels
 * in range, and the wet one must follow the dry one in step while sounding different and wider.
 */
#include "CaseName.h"
#include "ResourceFacts.h"
#include "Resources.h"
#include "Sharpness.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

namespace
{
// One embedded picture: the name keys facts::picture and names the test; the two pointer and size
// pairs are the 1x and 2x PNG bytes.
struct PictureCase
{
    const char* name;
    const char* data;
    int size;
    const char* data2x; // the same picture at twice the density
    int size2x;
};

// Every embedded picture, held to its size in ResourceFacts.h, with its 2x twin.
const PictureCase pictures[] = {
    { "bg_image", BG_IMAGE_DATA, BG_IMAGE_SIZE, BG_IMAGE_2X_DATA, BG_IMAGE_2X_SIZE },
    { "unconnected_text", UNCONNECTED_TEXT_IMAGE_DATA, UNCONNECTED_TEXT_IMAGE_SIZE,
      UNCONNECTED_TEXT_IMAGE_2X_DATA, UNCONNECTED_TEXT_IMAGE_2X_SIZE },
    { "connected_text", CONNECTED_TEXT_IMAGE_DATA, CONNECTED_TEXT_IMAGE_SIZE, CONNECTED_TEXT_IMAGE_2X_DATA,
      CONNECTED_TEXT_IMAGE_2X_SIZE },
    { "updating_text", UPDATING_TEXT_IMAGE_DATA, UPDATING_TEXT_IMAGE_SIZE, UPDATING_TEXT_IMAGE_2X_DATA,
      UPDATING_TEXT_IMAGE_2X_SIZE },
    { "finished_text", FINISHED_TEXT_IMAGE_DATA, FINISHED_TEXT_IMAGE_SIZE, FINISHED_TEXT_IMAGE_2X_DATA,
      FINISHED_TEXT_IMAGE_2X_SIZE },
    { "failed_text", FAILED_TEXT_IMAGE_DATA, FAILED_TEXT_IMAGE_SIZE, FAILED_TEXT_IMAGE_2X_DATA,
      FAILED_TEXT_IMAGE_2X_SIZE },
    { "update_button_normal", UPDATE_BUTTON_NORMAL_IMAGE_DATA, UPDATE_BUTTON_NORMAL_IMAGE_SIZE,
      UPDATE_BUTTON_NORMAL_IMAGE_2X_DATA, UPDATE_BUTTON_NORMAL_IMAGE_2X_SIZE },
    { "update_button_disabled", UPDATE_BUTTON_DISABLED_IMAGE_DATA, UPDATE_BUTTON_DISABLED_IMAGE_SIZE,
      UPDATE_BUTTON_DISABLED_IMAGE_2X_DATA, UPDATE_BUTTON_DISABLED_IMAGE_2X_SIZE },
    { "update_button_hover", UPDATE_BUTTON_HOVER_IMAGE_DATA, UPDATE_BUTTON_HOVER_IMAGE_SIZE,
      UPDATE_BUTTON_HOVER_IMAGE_2X_DATA, UPDATE_BUTTON_HOVER_IMAGE_2X_SIZE },
    { "update_button_click", UPDATE_BUTTON_CLICK_IMAGE_DATA, UPDATE_BUTTON_CLICK_IMAGE_SIZE,
      UPDATE_BUTTON_CLICK_IMAGE_2X_DATA, UPDATE_BUTTON_CLICK_IMAGE_2X_SIZE },
    { "pedal_on_light", PEDAL_ON_LIGHT_IMAGE_DATA, PEDAL_ON_LIGHT_IMAGE_SIZE, PEDAL_ON_LIGHT_IMAGE_2X_DATA,
      PEDAL_ON_LIGHT_IMAGE_2X_SIZE },
    { "pedal_switch_hover", PEDAL_SWITCH_HOVER_IMAGE_DATA, PEDAL_SWITCH_HOVER_IMAGE_SIZE,
      PEDAL_SWITCH_HOVER_IMAGE_2X_DATA, PEDAL_SWITCH_HOVER_IMAGE_2X_SIZE },
    { "pedal_switch_click", PEDAL_SWITCH_CLICK_IMAGE_DATA, PEDAL_SWITCH_CLICK_IMAGE_SIZE,
      PEDAL_SWITCH_CLICK_IMAGE_2X_DATA, PEDAL_SWITCH_CLICK_IMAGE_2X_SIZE },
    { "instruction_text", INSTRUCTION_TEXT_IMAGE_DATA, INSTRUCTION_TEXT_IMAGE_SIZE,
      INSTRUCTION_TEXT_IMAGE_2X_DATA, INSTRUCTION_TEXT_IMAGE_2X_SIZE },
    { "back_button", BACK_BUTTON_IMAGE_DATA, BACK_BUTTON_IMAGE_SIZE, BACK_BUTTON_IMAGE_2X_DATA,
      BACK_BUTTON_IMAGE_2X_SIZE },
    { "jump_to_web_text", JUMP_TO_WEB_TEXT_IMAGE_DATA, JUMP_TO_WEB_TEXT_IMAGE_SIZE,
      JUMP_TO_WEB_TEXT_IMAGE_2X_DATA, JUMP_TO_WEB_TEXT_IMAGE_2X_SIZE },
};

// JUCE picks the decoder from the bytes themselves; a result that fails isValid means no format
// could read them.
juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// Counts the pixels whose colour meets the predicate, reading each through getPixelAt; an empty
// image gives 0.
int countPixels (const juce::Image& image, std::function<bool (juce::Colour)> predicate)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;

    return count;
}

class PictureCatalogue : public ::testing::TestWithParam<PictureCase>
{
};

TEST_P (PictureCatalogue, DecodesAtItsSizeWithItsExactLength)
{
    const auto& c = GetParam();

    // A PNG's length is its exact size: it ends with its IEND chunk and nothing after it.
    ASSERT_GT (c.size, 12);
    // IEND's length field, type and checksum make 12 bytes, so the size check above keeps the read
    // at data + size - 12 inside the resource.
    const unsigned char iend[] = { 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82 };
    EXPECT_EQ (std::memcmp (c.data + c.size - 12, iend, sizeof (iend)), 0);

    const auto image = decode (c.data, c.size);
    ASSERT_TRUE (image.isValid());
    const auto expected = facts::picture (c.name);
    EXPECT_EQ (image.getWidth(), expected.width);
    EXPECT_EQ (image.getHeight(), expected.height);
    // No picture may be wider than the window it is drawn in.
    EXPECT_LE (image.getWidth(), facts::windowWidth);

    // Something is drawn in every picture.
    EXPECT_GT (countPixels (image, [] (juce::Colour pixel) { return pixel.getAlpha() > 128; }), 0);
}

// The mean difference, per channel, between the 1x picture and the 2x one with each 2 x 2
// block averaged: small when both show the same thing in the same place.
double meanDifferenceFromHalved (const juce::Image& oneX, const juce::Image& twoX)
{
    using sharpness::channels;
    // Reads pixels straight from both bitmaps; the 2x image must be at least twice as wide and
    // tall as the 1x one or the block reads run past its edge. For one channel, a 1x value of 100
    // against a block of 96, 100, 104 and 100 averages to 100 and adds 0.
    const juce::Image::BitmapData small (oneX, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData large (twoX, juce::Image::BitmapData::readOnly);
    double total = 0.0;
    for (int y = 0; y < oneX.getHeight(); ++y)
        for (int x = 0; x < oneX.getWidth(); ++x)
        {
            const auto a = channels (small, x, y);
            std::array<int, 4> sum{};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const auto b = channels (large, 2 * x + dx, 2 * y + dy);
                    for (size_t c = 0; c < 4; ++c)
                        sum[c] += b[c];
                }
            for (size_t c = 0; c < 4; ++c)
                total += std::abs (a[c] - sum[c] / 4.0);
        }
    // Divides by four channels per pixel, giving the average absolute difference per channel
    // value.
    return total / (4.0 * oneX.getWidth() * oneX.getHeight());
}

juce::Image enlargedTwice (const juce::Image& image)
{
    // Clears a canvas twice the size and draws the 1x picture scaled by 2 onto it: the enlargement
    // a true 2x picture must beat for sharpness.
    juce::Image big (juce::Image::ARGB, image.getWidth() * 2, image.getHeight() * 2, true);
    juce::Graphics g (big);
    g.drawImageTransformed (image, juce::AffineTransform::scale (2.0f));
    return big;
}

TEST_P (PictureCatalogue, TwoXIsTheSamePictureAtTwiceTheDensityAndAsSharp)
{
    const auto& c = GetParam();
    ASSERT_GT (c.size2x, 12);
    const auto oneX = decode (c.data, c.size);
    const auto twoX = decode (c.data2x, c.size2x);
    ASSERT_TRUE (oneX.isValid());
    ASSERT_TRUE (twoX.isValid());
    const auto expected = facts::picture (c.name);
    // Exactly twice the size in the facts, which also keeps meanDifferenceFromHalved inside twoX.
    ASSERT_EQ (twoX.getWidth(), 2 * expected.width);
    ASSERT_EQ (twoX.getHeight(), 2 * expected.height);

    // The same drawing: halved, the 2x picture is the 1x one within a few levels on average,
    // while the 1x picture shifted by one of its pixels is not.
    const auto sameness = meanDifferenceFromHalved (oneX, twoX);
    // Under 4 levels per channel on average counts as the same drawing.
    EXPECT_LT (sameness, 4.0);
    juce::Image shifted (juce::Image::ARGB, twoX.getWidth(), twoX.getHeight(), true);
    {
        juce::Graphics g (shifted);
        // Two 2x pixels to the right is one 1x pixel; a real drawing then differs markedly from
        // the 1x one, while a flat one differs no more than before, which the 1.5 factor catches.
        g.drawImageAt (twoX, 2, 0);
    }
    EXPECT_GT (meanDifferenceFromHalved (oneX, shifted), sameness * 1.5) << "a blank picture would pass";

    // As sharp as the 1x picture, step for step, where the 1x enlarged is only about half as sharp.
    const auto steep1x = sharpness::steepestStep (oneX);
    const auto steep2x = sharpness::steepestStep (twoX);
    // About 80 % of the 1x step is enough: with a 1x step of 50, the 2x step must reach 40.
    EXPECT_GE (steep2x, steep1x * 8 / 10) << "1x " << steep1x << ", 2x " << steep2x;
    // The enlarged 1x must fall short of the 2x, so a 2x made by plain enlargement fails.
    EXPECT_LT (sharpness::steepestStep (enlargedTwice (oneX)), steep2x);
}

// Runs both picture tests once per row of pictures, each named by its row's name.
INSTANTIATE_TEST_SUITE_P (Embedded, PictureCatalogue, ::testing::ValuesIn (pictures),
                          [] (const ::testing::TestParamInfo<PictureCase>& p)
                          { return std::string (p.param.name); });

TEST (Pictures, BackgroundCoversTheWholeWindow)
{
    const auto background = decode (BG_IMAGE_DATA, BG_IMAGE_SIZE);
    ASSERT_TRUE (background.isValid());
    // Every background pixel must be fully opaque, so nothing behind the window shows through.
    EXPECT_EQ (countPixels (background, [] (juce::Colour c) { return c.getAlpha() != 255; }), 0);
}

TEST (Pictures, VersionLabelAreaIsDarkEnoughForWhiteText)
{
    // The label draws near-white text over the background at (440, 234, 250, 100).
    const auto background = decode (BG_IMAGE_DATA, BG_IMAGE_SIZE);
    ASSERT_TRUE (background.isValid());
    // The rectangle is x, y, width, height; any pixel inside brighter than 0.35 perceived
    // brightness fails.
    const auto area = background.getClippedImage ({ 440, 234, 250, 100 });
    EXPECT_EQ (countPixels (area, [] (juce::Colour c) { return c.getPerceivedBrightness() > 0.35f; }), 0);
}

TEST (Pictures, LampGlowsOnATransparentGround)
{
    const auto lamp = decode (PEDAL_ON_LIGHT_IMAGE_DATA, PEDAL_ON_LIGHT_IMAGE_SIZE);
    ASSERT_TRUE (lamp.isValid());

    // Samples the four corners, at 0 and 85 on each axis; each must be fully clear.
    for (const auto corner : { juce::Point<int> (0, 0), { 85, 0 }, { 0, 85 }, { 85, 85 } })
        EXPECT_EQ (lamp.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();

    const auto centre = lamp.getPixelAt (43, 43);
    EXPECT_EQ (centre.getAlpha(), 255);
    EXPECT_GT (centre.getRed(), centre.getBlue());
}

TEST (Font, BecomesAMontserratBlackTypefaceThatDraws)
{
    // The embedded byte count must match the facts before JUCE builds a typeface from the bytes in
    // memory.
    ASSERT_EQ (FONT_SIZE, facts::fontBytes);
    const auto typeface = juce::Typeface::createSystemTypefaceFor (FONT_DATA, (size_t) FONT_SIZE);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Montserrat");
    EXPECT_EQ (typeface->getStyle(), "Black");

    // The text must reach the pixels, not only the layout.
    juce::Image canvas (juce::Image::ARGB, 260, 60, true);
    {
        juce::Graphics g (canvas);
        g.setColour (juce::Colours::white);
        // The same height and legacy metrics as inkOf below, so both font tests measure the word
        // alike.
        g.setFont (juce::Font (juce::FontOptions (typeface).withHeight (40.0f).withMetricsKind (
            juce::TypefaceMetricsKind::legacy)));
        g.drawText ("FIRMWARE", canvas.getBounds(), juce::Justification::centred);
    }
    // More than 1000 near-opaque pixels means the glyphs were drawn, not merely measured.
    EXPECT_GT (countPixels (canvas, [] (juce::Colour c) { return c.getAlpha() > 200; }), 1000);
}

TEST (Font, TextFontIsALighterMontserratThatDraws)
{
    ASSERT_EQ (TEXT_FONT_SIZE, facts::textFontBytes);
    const auto typeface = juce::Typeface::createSystemTypefaceFor (TEXT_FONT_DATA, (size_t) TEXT_FONT_SIZE);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Montserrat");
    EXPECT_EQ (typeface->getStyle(), "SemiBold");

    // Lighter than the panel's Black: the same word covers fewer pixels.
    const auto inkOf = [] (const juce::Typeface::Ptr& face)
    {
        // Draws the word in white on a cleared 260 x 60 canvas at 40 units high and counts pixels
        // with alpha above 200, the ink the face leaves.
        juce::Image canvas (juce::Image::ARGB, 260, 60, true);
        juce::Graphics g (canvas);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (
            juce::FontOptions (face).withHeight (40.0f).withMetricsKind (juce::TypefaceMetricsKind::legacy)));
        g.drawText ("FIRMWARE", canvas.getBounds(), juce::Justification::centred);
        return countPixels (canvas, [] (juce::Colour c) { return c.getAlpha() > 200; });
    };
    const auto semiBold = inkOf (typeface);
    // The SemiBold ink must exceed 700 pixels yet stay below the Black face's ink for the same
    // word.
    EXPECT_GT (semiBold, 700);
    EXPECT_LT (semiBold, inkOf (juce::Typeface::createSystemTypefaceFor (FONT_DATA, (size_t) FONT_SIZE)));
}

struct RecordingCase
{
    const char* name;
    const char* data;
    int size;
};

const RecordingCase recordings[] = {
    { "dry", DRY_AUDIO_DATA, DRY_AUDIO_SIZE },
    { "wet", WET_AUDIO_DATA, WET_AUDIO_SIZE },
};

// 647879 stereo 16-bit frames take 647879 x 4 = 2591516 data bytes; with the 44-byte header that
// is the 2591560 the tests expect.
constexpr int recordingFrames = 647879;

std::unique_ptr<juce::AudioFormatReader> openWav (const char* data, int size)
{
    juce::WavAudioFormat wav;
    // Once it opens, the reader owns the MemoryInputStream, and the true argument deletes the
    // stream if opening fails. The stream does not copy the bytes, so they must outlive the
    // reader, as the embedded data does. An input that is not WAV gives nullptr.
    return std::unique_ptr<juce::AudioFormatReader> (
        wav.createReaderFor (new juce::MemoryInputStream (data, (size_t) size, false), true));
}

juce::AudioBuffer<float> loadWav (const char* data, int size)
{
    auto reader = openWav (data, size);
    juce::AudioBuffer<float> buffer;

    // A reader that fails to open leaves the buffer empty, which the channel and length checks
    // then reject.
    if (reader != nullptr)
    {
        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        // Reads every frame from the start into the buffer; the two true flags take both the left
        // and the right channel.
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    return buffer;
}

juce::uint32 readLittleEndian32 (const char* p)
{
    return juce::ByteOrder::littleEndianInt (p);
}

class RecordingCatalogue : public ::testing::TestWithParam<RecordingCase>
{
};

TEST_P (RecordingCatalogue, IsStereo16BitPcmOfTheLoopLength)
{
    const auto& c = GetParam();
    ASSERT_EQ (c.size, 2591560);

    // The 44-byte header: RIFF (its size is the file's length less 8), a 16-byte PCM format
    // chunk, the data chunk.
    EXPECT_EQ (std::string (c.data, 4), "RIFF");
    // The RIFF size field counts everything after its own 8 bytes: 2591552 + 8 = 2591560.
    EXPECT_EQ (readLittleEndian32 (c.data + 4) + 8, (juce::uint32) c.size);
    EXPECT_EQ (std::string (c.data + 8, 8), "WAVEfmt ");
    // A format chunk of 16 bytes is the plain PCM form.
    EXPECT_EQ (readLittleEndian32 (c.data + 16), 16u);
    EXPECT_EQ (std::string (c.data + 36, 4), "data");
    // Bytes 40 to 43 give the sample data's length: the file less its 44-byte header.
    EXPECT_EQ (readLittleEndian32 (c.data + 40), 2591516u);

    const auto reader = openWav (c.data, c.size);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, recordingFrames);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_FALSE (reader->usesFloatingPointData);
}

TEST_P (RecordingCatalogue, IsMusicWithHeadroomAndNoOffset)
{
    const auto& c = GetParam();
    const auto buffer = loadWav (c.data, c.size);
    ASSERT_EQ (buffer.getNumChannels(), 2);
    ASSERT_EQ (buffer.getNumSamples(), recordingFrames);

    for (int channel = 0; channel < 2; ++channel)
    {
        // The peak is the larger magnitude of the most negative and the most positive sample, and
        // must lie between 0.5 and 0.95 of full scale.
        const auto range = buffer.findMinMax (channel, 0, recordingFrames);
        const auto peak = juce::jmax (-range.getStart(), range.getEnd());
        EXPECT_LT (peak, 0.95f) << "channel " << channel << " comes close to clipping";
        EXPECT_GT (peak, 0.5f) << "channel " << channel << " is needlessly quiet";

        double sum = 0.0;
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < recordingFrames; ++i)
            sum += samples[i];

        // The mean sample must be within 0.001 of zero, and the RMS level above 0.05 rules out
        // near silence.
        EXPECT_LT (std::abs (sum / recordingFrames), 1.0e-3) << "DC offset on channel " << channel;
        EXPECT_GT (buffer.getRMSLevel (channel, 0, recordingFrames), 0.05f);
    }
}

INSTANTIATE_TEST_SUITE_P (Embedded, RecordingCatalogue, ::testing::ValuesIn (recordings),
                          [] (const ::testing::TestParamInfo<RecordingCase>& p)
                          { return std::string (p.param.name); });

// Normalised correlation of one channel of a with b shifted by lag frames.
double correlation (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel,
                    int lag)
{
    // Sums while i + lag stays inside a's length, so b must be at least as long as a and have the
    // channel; the last lag frames of x go unused. The result runs from -1 to 1, with 1 meaning x
    // and y move together. At 44100 frames a second, a lag of 441 compares sounds 10 ms apart.
    const auto* x = a.getReadPointer (channel);
    const auto* y = b.getReadPointer (channel);
    double xy = 0.0, xx = 0.0, yy = 0.0;

    for (int i = 0; i + lag < a.getNumSamples(); ++i)
    {
        xy += (double) x[i] * y[i + lag];
        xx += (double) x[i] * x[i];
        yy += (double) y[i + lag] * y[i + lag];
    }

    return xy / std::sqrt (xx * yy);
}

// Normalised correlation of the left and the right channel.
double sideCorrelation (const juce::AudioBuffer<float>& stereo)
{
    // Copies channel 1 into channel 0 of its own buffer, so correlation compares left with right
    // at lag 0.
    juce::AudioBuffer<float> right (1, stereo.getNumSamples());
    right.copyFrom (0, 0, stereo, 1, 0, stereo.getNumSamples());
    return correlation (stereo, right, 0, 0);
}

TEST (Recordings, WetIsTheDryPassageThroughTheEffectSampleAligned)
{
    const auto dry = loadWav (DRY_AUDIO_DATA, DRY_AUDIO_SIZE);
    const auto wet = loadWav (WET_AUDIO_DATA, WET_AUDIO_SIZE);
    ASSERT_EQ (dry.getNumSamples(), recordingFrames);
    ASSERT_EQ (wet.getNumSamples(), recordingFrames);

    for (int channel = 0; channel < 2; ++channel)
    {
        // The same passage in step: strongly alike at no offset, far less so 10 ms apart...
        const auto aligned = correlation (dry, wet, channel, 0);
        EXPECT_GT (aligned, 0.5) << "channel " << channel;
        // The likeness in step must exceed twice the likeness 441 frames apart, showing the files
        // are aligned rather than merely similar.
        EXPECT_GT (aligned, 2.0 * correlation (dry, wet, channel, 441)) << "channel " << channel;

        // ...yet clearly not the same sound.
        EXPECT_LT (aligned, 0.95) << "channel " << channel;
    }

    // The effect widens the stereo image: its two sides are less alike than the dry ones.
    EXPECT_LT (sideCorrelation (wet), sideCorrelation (dry) - 0.2);
}
} // namespace
