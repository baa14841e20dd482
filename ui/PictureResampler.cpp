/*
 * Resamples pictures with a separable three-lobe Lanczos filter and caches the results for drawing
 * at fractional display scales. tapsFor works out, for each output pixel, the first source pixel
 * and normalised weights; resampled applies them along rows into a float buffer, then down
 * columns, repeating edge pixels. visiblePart finds the box of non-transparent pixels, and
 * ResampledPictures keeps that box and the resampled visible part per pixel-data address and size.
 * pixelForPixel snaps the visible part to whole device pixels, and drawPicture draws the result
 * or, at whole scales, lets the framework stretch the picture.
 */
#include "PictureResampler.h"

#include "PictureScale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pictureScale
{
namespace
{
constexpr int lobes = 3;
constexpr int channels = 4; // premultiplied B, G, R, A as the framework stores them

// Computes 3·sin(πx)·sin(πx/3)/(πx)², which is zero from |x| = 3 outward; x = 0 is answered
// directly, because the formula would divide 0 by 0 there.
double lanczos (double x)
{
    if (x == 0.0)
        return 1.0;
    if (std::abs (x) >= lobes)
        return 0.0;
    const double pix = juce::MathConstants<double>::pi * x;
    return lobes * std::sin (pix) * std::sin (pix / lobes) / (pix * pix);
}

// For each of `to` output pixels, the source pixels it takes and their weights (summing to 1).
struct Taps
{
    std::vector<int> first;
    std::vector<std::vector<float>> weights;
};

Taps tapsFor (int from, int to)
{
    Taps taps;
    const double ratio = static_cast<double> (to) / from;
    // Shrinking widens the filter, so that every source pixel counts.
    const double stretch = std::min (ratio, 1.0);
    const double reach = lobes / stretch;
    for (int i = 0; i < to; ++i)
    {
        // Maps the output pixel's centre into source coordinates. Example, 200 to 150 pixels:
        // ratio 0.75, stretch 0.75, reach 4; for i = 0 the centre is 0.1667, so taps run from -3
        // to 4.
        const double centre = (i + 0.5) / ratio - 0.5;
        // first may be negative and last past the end; clampedIndex repeats the edge pixel for
        // those taps.
        const int first = static_cast<int> (std::ceil (centre - reach));
        const int last = static_cast<int> (std::floor (centre + reach));
        std::vector<float> weights;
        double sum = 0.0;
        for (int j = first; j <= last; ++j)
            sum += lanczos ((j - centre) * stretch);
        // Dividing by the sum makes the weights add to 1, so a flat colour stays the same colour.
        for (int j = first; j <= last; ++j)
            weights.push_back (static_cast<float> (lanczos ((j - centre) * stretch) / sum));
        taps.first.push_back (first);
        taps.weights.push_back (std::move (weights));
    }
    return taps;
}

// Source pixels beyond the picture's edge repeat its edge pixels.
int clampedIndex (int index, int size)
{
    return std::clamp (index, 0, size - 1);
}

std::uint8_t toByte (float value, float most)
{
    return static_cast<std::uint8_t> (std::lround (std::clamp (value, 0.0f, most)));
}
} // namespace

juce::Image resampled (const juce::Image& source, int width, int height)
{
    if (!source.isValid() || width <= 0 || height <= 0)
        return {};
    // ARGB gives each pixel the four bytes that the channel loops read.
    const auto input = source.convertedToFormat (juce::Image::ARGB);
    const int sourceWidth = input.getWidth();
    const int sourceHeight = input.getHeight();
    const juce::Image::BitmapData in (input, juce::Image::BitmapData::readOnly);

    // Across first, into floats, then down.
    const auto across = tapsFor (sourceWidth, width);
    // Holds width by sourceHeight pixels, zero-initialised, because each output value is
    // accumulated with +=.
    std::vector<float> rows (static_cast<size_t> (width * sourceHeight * channels));
    for (int y = 0; y < sourceHeight; ++y)
        for (int x = 0; x < width; ++x)
        {
            float* out = &rows[static_cast<size_t> ((y * width + x) * channels)];
            const auto& weights = across.weights[static_cast<size_t> (x)];
            for (size_t k = 0; k < weights.size(); ++k)
            {
                const auto* pixel = in.getPixelPointer (
                    clampedIndex (across.first[static_cast<size_t> (x)] + static_cast<int> (k), sourceWidth),
                    y);
                for (int c = 0; c < channels; ++c)
                    out[c] += weights[k] * pixel[c];
            }
        }

    // Passing true clears the image, so it starts fully transparent.
    juce::Image result (juce::Image::ARGB, width, height, true);
    const juce::Image::BitmapData out (result, juce::Image::BitmapData::writeOnly);
    const auto down = tapsFor (sourceHeight, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            float sum[channels] = {};
            const auto& weights = down.weights[static_cast<size_t> (y)];
            for (size_t k = 0; k < weights.size(); ++k)
            {
                const int row =
                    clampedIndex (down.first[static_cast<size_t> (y)] + static_cast<int> (k), sourceHeight);
                const float* pixel = &rows[static_cast<size_t> ((row * width + x) * channels)];
                for (int c = 0; c < channels; ++c)
                    sum[c] += weights[k] * pixel[c];
            }
            // The filter's lobes overshoot at edges: premultiplied colour stays within alpha.
            auto* pixel = out.getPixelPointer (x, y);
            // Alpha is clamped to 0..255 first, then each colour is clamped to that alpha; this
            // keeps the premultiplied rule that colour never exceeds alpha after overshoot.
            const auto alpha = toByte (sum[3], 255.0f);
            for (int c = 0; c < 3; ++c)
                pixel[c] = toByte (sum[c], alpha);
            pixel[3] = alpha;
        }
    return result;
}

juce::Rectangle<int> visiblePart (const juce::Image& picture)
{
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    // The edges start inverted, so the first visible pixel sets all four; right and bottom are
    // exclusive.
    int left = picture.getWidth(), top = picture.getHeight(), right = 0, bottom = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
            {
                left = std::min (left, x);
                right = std::max (right, x + 1);
                top = std::min (top, y);
                bottom = std::max (bottom, y + 1);
            }
    // With no visible pixel, right stays 0 and is not greater than left, so the result is an empty
    // rectangle.
    return right > left ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom)
                        : juce::Rectangle<int>{};
}

juce::Rectangle<int> ResampledPictures::visiblePartOf (const juce::Image& source)
{
    // Keyed by the address of the pixel data, so Image copies that share data share one entry.
    const auto key = static_cast<const void*> (source.getPixelData());
    if (const auto found = visibleParts.find (key); found != visibleParts.end())
        return found->second;
    // A full map is emptied whole instead of losing single entries.
    if (visibleParts.size() >= mostKept)
        visibleParts.clear();
    return visibleParts[key] = visiblePart (source);
}

const juce::Image& ResampledPictures::get (const juce::Image& source, int width, int height)
{
    const auto key = std::make_tuple (static_cast<const void*> (source.getPixelData()), width, height);
    if (const auto found = pictures.find (key); found != pictures.end())
        return found->second;
    if (pictures.size() >= mostKept)
        pictures.clear();
    // The returned reference points into the map and stays valid until the next call that clears
    // it.
    return pictures[key] = resampled (source.getClippedImage (visiblePartOf (source)), width, height);
}

std::optional<PixelForPixel> pixelForPixel (juce::Graphics& g, const juce::Component& component,
                                            const juce::Image& picture, juce::Rectangle<float> area,
                                            ResampledPictures& cache)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // At whole scales nullopt is returned, so the caller draws the way the framework does.
    if (scale == std::round (scale) || !picture.isValid())
        return std::nullopt;
    const auto visible = cache.visiblePartOf (picture).toFloat();
    // An empty result with no valid picture tells drawPicture to draw nothing.
    if (visible.isEmpty())
        return PixelForPixel{};
    // Layout units per picture pixel. Example: a 400-pixel-wide picture over 200 units gives 0.5,
    // so visible x 20 becomes area x + 10.
    const auto unitsPerPixel =
        juce::Point<float> (area.getWidth() / static_cast<float> (picture.getWidth()),
                            area.getHeight() / static_cast<float> (picture.getHeight()));
    const juce::Rectangle<float> shown (
        area.getX() + visible.getX() * unitsPerPixel.x, area.getY() + visible.getY() * unitsPerPixel.y,
        visible.getWidth() * unitsPerPixel.x, visible.getHeight() * unitsPerPixel.y);
    const auto target = onWholePixels (component, g, shown);
    // target lies on whole pixels, so this size is whole too. Example: at 1.75, a target 100.571
    // units wide is 176 pixels.
    const int width = juce::roundToInt (target.getWidth() * scale);
    const int height = juce::roundToInt (target.getHeight() * scale);
    // Scaling by 1/scale turns the pixel-sized image into layout units, and the translation puts
    // it at target; each image pixel then covers one device pixel.
    return PixelForPixel{
        cache.get (picture, width, height),
        juce::AffineTransform::scale (1.0f / scale).translated (target.getX(), target.getY())
    };
}

void drawPicture (juce::Graphics& g, const juce::Component& component, const juce::Image& picture,
                  juce::Rectangle<float> area, ResampledPictures& cache)
{
    // The three outcomes: no value means a framework stretch, a value with an invalid picture
    // means nothing is drawn, and otherwise the exact pixels are drawn.
    if (const auto exact = pixelForPixel (g, component, picture, area, cache))
    {
        if (exact->picture.isValid())
            g.drawImageTransformed (exact->picture, exact->transform);
    }
    else
        g.drawImage (picture, area, juce::RectanglePlacement::stretchToFit);
}

} // namespace pictureScale
