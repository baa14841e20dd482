// Pictures at fractional scales: resampled from the 2x set to whole pixels, placed on whole
// pixels, with their edges kept steep.

#include "PictureResampler.h"
#include "PictureScale.h"

#include <gtest/gtest.h>

namespace
{
const juce::Colour white{ 0xFFFFFFFF };

// A 2x picture: a clear margin of `margin` pixels around a white block, as the asset generator
// draws a button.
juce::Image blockPicture (int width, int height, int margin)
{
    juce::Image picture (juce::Image::ARGB, width, height, true);
    juce::Graphics g (picture);
    g.setColour (white);
    g.fillRect (margin, margin, width - 2 * margin, height - 2 * margin);
    return picture;
}

int alphaAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}

TEST (PictureResampler, GivesTheSizeAskedForAndKeepsFlatAreasFlat)
{
    const auto picture = blockPicture (80, 40, 0);
    for (const auto& [width, height] :
         { std::pair{ 50, 25 }, std::pair{ 60, 30 }, std::pair{ 70, 35 }, std::pair{ 100, 50 } })
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        const auto out = pictureScale::resampled (picture, width, height);
        ASSERT_EQ (out.getWidth(), width);
        ASSERT_EQ (out.getHeight(), height);
        // The filter's lobes must not ring inside a flat picture, nor at its borders.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ (out.getPixelAt (x, y), white) << x << ", " << y;
    }
}

TEST (PictureResampler, AnEdgeOnAWholePixelStaysAFullStep)
{
    // 80 pixels to 70 (2x to 175 %): the edge at column 40 lands on column 35 exactly.
    juce::Image picture (juce::Image::ARGB, 80, 8, true);
    juce::Graphics (picture).fillAll (juce::Colours::transparentBlack);
    {
        juce::Graphics g (picture);
        g.setColour (white);
        g.fillRect (0, 0, 40, 8);
    }
    const auto out = pictureScale::resampled (picture, 70, 7);
    const int step = alphaAt (out, 34, 3) - alphaAt (out, 35, 3);
    EXPECT_GE (step, 0.9 * 255) << alphaAt (out, 34, 3) << " then " << alphaAt (out, 35, 3);
    // The lobes overshoot beside the edge; what is stored stays a premultiplied colour, no
    // channel above its alpha.
    const juce::Image::BitmapData pixels (out, juce::Image::BitmapData::readOnly);
    for (int x = 0; x < out.getWidth(); ++x)
    {
        const auto* pixel = pixels.getPixelPointer (x, 3);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_LE (pixel[channel], pixel[3]) << "column " << x;
    }
}

TEST (PictureResampler, VisiblePartLeavesOutTheClearMargin)
{
    EXPECT_EQ (pictureScale::visiblePart (blockPicture (40, 20, 2)), juce::Rectangle<int> (2, 2, 36, 16));
    EXPECT_EQ (pictureScale::visiblePart (blockPicture (40, 20, 0)), juce::Rectangle<int> (0, 0, 40, 20));
    EXPECT_TRUE (pictureScale::visiblePart (juce::Image (juce::Image::ARGB, 10, 10, true)).isEmpty());
}

// The scale a Graphics paints at, as a window at a fractional scale gets it.
struct PaintedAt
{
    explicit PaintedAt (float scale)
        : image (juce::Image::ARGB, 100, 100, true)
        , g (image)
    {
        g.addTransform (juce::AffineTransform::scale (scale));
    }
    juce::Image image;
    juce::Graphics g;
};

TEST (PictureScaleOnWholePixels, MovesFractionalPlacesToTheNearestPixelsAndLeavesWholeScales)
{
    juce::Component component;
    component.setBounds (0, 0, 800, 600);
    struct Case
    {
        float scale;
        juce::Rectangle<float> area;
        juce::Rectangle<float> pixels; // where it lands, in pixels
    };
    const Case cases[] = {
        { 1.25f, { 459, 450, 206, 50 }, { 574, 563, 257, 62 } }, // 573.75, 562.5 .. 831.25, 625
        { 1.5f, { 459, 451, 206, 49 }, { 689, 677, 309, 73 } },  // 688.5, 676.5 .. 997.5, 750
        { 1.75f, { 463, 390, 200, 20 }, { 810, 683, 350, 35 } }, // 810.25, 682.5 .. 1160.25, 717.5
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        PaintedAt painted (c.scale);
        const auto placed = pictureScale::onWholePixels (component, painted.g, c.area);
        const auto pixels = placed * c.scale;
        EXPECT_NEAR (pixels.getX(), c.pixels.getX(), 1e-3);
        EXPECT_NEAR (pixels.getY(), c.pixels.getY(), 1e-3);
        EXPECT_NEAR (pixels.getWidth(), c.pixels.getWidth(), 1e-3);
        EXPECT_NEAR (pixels.getHeight(), c.pixels.getHeight(), 1e-3);
        // Never more than a pixel from the place asked for.
        EXPECT_LT (std::abs (placed.getX() - c.area.getX()) * c.scale, 1.0f);
    }
    for (const float whole : { 1.0f, 2.0f })
    {
        PaintedAt painted (whole);
        const juce::Rectangle<float> area (441.6f, 372.0f, 243.0f, 38.0f);
        EXPECT_EQ (pictureScale::onWholePixels (component, painted.g, area), area) << whole;
    }
}
} // namespace
