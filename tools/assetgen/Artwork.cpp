/*
 * Turns text into filled outlines from one typeface, blurs pictures with repeated box filters, and
 * draws soft shadows and radial gradients for the asset pictures. Text becomes a path through a
 * glyph arrangement, and centring measures that path's ink, not the font's advance widths.
 * drawSoftShadow works at the target's physical pixel density: it paints the shape into a
 * single-channel mask at that density, passes the mask through blurred, and draws it back scaled
 * down and tinted with the shadow colour. No state is kept between calls.
 */
#include "Artwork.h"

#include <vector>

namespace assetgen
{

juce::Font TypeSetter::font (float height, float tracking) const
{
    // The tracking fraction goes to the font as its extra kerning factor, so the letter spacing
    // grows with the height.
    return juce::Font (typeface).withHeight (height).withExtraKerningFactor (tracking);
}

juce::Path textPath (const juce::Font& font, const juce::String& text, float x, float baseline)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, x, baseline);
    juce::Path path;
    glyphs.createPath (path);
    return path;
}

juce::Rectangle<float> inkBounds (const juce::Font& font, const juce::String& text)
{
    // Because the text is set at the origin, x is measured from the text's start and the ink above
    // the baseline has negative y.
    return textPath (font, text, 0.0f, 0.0f).getBounds();
}

void drawTextCentred (juce::Graphics& g, const juce::Font& font, const juce::String& text, float centreX,
                      float baseline)
{
    // The path is shifted by the ink's own centre: ink from 2 to 42 has centre 22, so for centreX
    // 100 the text starts at 78 and its ink spans 80 to 120.
    const auto ink = inkBounds (font, text);
    g.fillPath (textPath (font, text, centreX - ink.getCentreX(), baseline));
}

namespace
{
// One box-filter pass along a line of n samples, spaced stride bytes apart. Samples outside the
// line count as zero, so shapes fade out at the picture's edge instead of smearing into it.
void boxBlurLine (std::uint8_t* data, int n, int stride, int radius, std::vector<int>& scratch)
{
    // The line is copied first because the running sum must use the original samples while data is
    // overwritten in place.
    scratch.resize ((size_t) n);

    for (int i = 0; i < n; ++i)
        scratch[(size_t) i] = data[i * stride];

    const int window = 2 * radius + 1;
    int sum = 0;

    // The first window spans -radius to radius around sample 0, and indices below 0 add nothing,
    // which is how outside samples count as zero.
    for (int i = -radius; i <= radius; ++i)
        if (i >= 0 && i < n)
            sum += scratch[(size_t) i];

    for (int i = 0; i < n; ++i)
    {
        // The rounded mean always divides by the full window, even near the ends, so edge samples
        // darken; with radius 1, a window of 3 and a sum of 7, (7 + 1) / 3 gives 2.
        data[i * stride] = (std::uint8_t) ((sum + window / 2) / window);

        // Slides the window one sample: the sample falling off the left leaves the sum and the
        // next one on the right enters, if they lie inside the line.
        const int leaving = i - radius;
        const int entering = i + radius + 1;

        if (leaving >= 0)
            sum -= scratch[(size_t) leaving];

        if (entering < n)
            sum += scratch[(size_t) entering];
    }
}
} // namespace

juce::Image blurred (const juce::Image& source, int radius)
{
    auto image = source.createCopy();

    if (radius <= 0 || !image.isValid())
        return image;

    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readWrite);
    std::vector<int> scratch;
    constexpr int passes = 3; // three box passes come within a few percent of a Gaussian

    for (int pass = 0; pass < passes; ++pass)
    {
        // Each byte of a pixel is blurred as its own channel, so an ARGB picture has its alpha
        // blurred as well, and a single-channel mask has just one.
        for (int channel = 0; channel < bitmap.pixelStride; ++channel)
        {
            // Each pass blurs all rows first and then all columns; running the rows and columns
            // separately still gives a two-dimensional box.
            for (int y = 0; y < bitmap.height; ++y)
                boxBlurLine (bitmap.getLinePointer (y) + channel, bitmap.width, bitmap.pixelStride, radius,
                             scratch);

            for (int x = 0; x < bitmap.width; ++x)
                boxBlurLine (bitmap.getPixelPointer (x, 0) + channel, bitmap.height, bitmap.lineStride,
                             radius, scratch);
        }
    }

    return image;
}

float detailScale (juce::Graphics& g)
{
    // Clamped at one, so pictures drawn smaller than one pixel per unit still get their detail at
    // one pixel per unit.
    return juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
}

void drawSoftShadow (juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius,
                     juce::Point<float> offset)
{
    // Everything in picture pixels: at 1x this is the drawing's own coordinates.
    const float scale = detailScale (g);
    // The radius is in drawing units, so at scale 2 a radius of 8 becomes a 16-pixel blur.
    const int pixelRadius = juce::roundToInt ((float) radius * scale);
    const auto toPixels = juce::AffineTransform::translation (offset.x, offset.y).scaled (scale);
    // Each of the three passes spreads the mask by the radius, so the margin of three radii plus
    // two pixels keeps the faded edge inside the mask.
    const auto area = shape.getBounds().transformedBy (toPixels).getSmallestIntegerContainer().expanded (
        3 * pixelRadius + 2);
    juce::Image silhouette (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true);

    {
        juce::Graphics painter (silhouette);
        painter.setColour (juce::Colours::white);
        // The shape is moved by minus the area's corner so that it lands inside the mask, which
        // starts at (0, 0).
        painter.fillPath (shape, toPixels.translated ((float) -area.getX(), (float) -area.getY()));
    }

    g.setColour (colour);
    // With the last argument true the mask acts as alpha filled with the current colour; the
    // transform moves it back to the area's corner and divides by the scale to return to drawing
    // units.
    g.drawImageTransformed (
        blurred (silhouette, pixelRadius),
        juce::AffineTransform::translation ((float) area.getX(), (float) area.getY()).scaled (1.0f / scale),
        true);
}

juce::ColourGradient radialGradient (juce::Point<float> centre, float radius,
                                     std::initializer_list<juce::Colour> stops)
{
    jassert (stops.size() >= 2);
    const auto first = *stops.begin();
    const auto last = *(stops.end() - 1);
    juce::ColourGradient gradient (first, centre, last, centre.translated (radius, 0.0f), true);
    const auto count = (int) stops.size();

    // Only the inner stops are added, at even steps; four stops sit at 0, 1/3, 2/3 and 1.
    for (int i = 1; i < count - 1; ++i)
        gradient.addColour ((double) i / (double) (count - 1), *(stops.begin() + i));

    return gradient;
}

} // namespace assetgen
