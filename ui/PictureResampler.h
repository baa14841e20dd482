#pragma once

// Pictures resampled to an exact size in pixels, for fractional scales. The framework draws a
// scaled picture by interpolating between its two nearest pixels, which at 125, 150 or 175 %
// spreads each edge of a 2x picture over about two pixels; a Lanczos filter (three lobes) keeps
// the edges as steep as the pixel grid allows. Each picture is resampled once per size and kept.

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <optional>
#include <tuple>

namespace pictureScale
{
// source resampled to width x height pixels (ARGB, premultiplied like the framework's images).
juce::Image resampled (const juce::Image& source, int width, int height);

// The part of a picture that is not transparent, in its pixels (empty for a clear picture).
juce::Rectangle<int> visiblePart (const juce::Image& picture);

// The resampled pictures one component draws, by picture and size, each its visible part alone.
// Message thread.
class ResampledPictures
{
public:
    juce::Rectangle<int> visiblePartOf (const juce::Image& source);
    // The visible part of source at width x height pixels.
    const juce::Image& get (const juce::Image& source, int width, int height);

private:
    // A component draws a handful of pictures at one or two sizes; more means the sizes moved.
    static constexpr size_t mostKept = 32;
    std::map<std::tuple<const void*, int, int>, juce::Image> pictures;
    std::map<const void*, juce::Rectangle<int>> visibleParts;
};

// At a fractional scale: the visible part of the picture drawn over area (in the component's
// units), resampled to the whole pixels nearest that part, and the transform that puts its pixels
// onto those, one for one: the outline of what shows, the strongest edge of a button or a word,
// falls on whole pixels. Nothing at whole scales.
struct PixelForPixel
{
    juce::Image picture;
    juce::AffineTransform transform;
};
std::optional<PixelForPixel> pixelForPixel (juce::Graphics& g, const juce::Component& component,
                                            const juce::Image& picture, juce::Rectangle<float> area,
                                            ResampledPictures& cache);

// Draws picture over area (in the component's units). At whole scales as the framework draws a
// scaled picture; at fractional scales resampled to the whole pixels nearest the area and
// copied onto them pixel for pixel.
void drawPicture (juce::Graphics& g, const juce::Component& component, const juce::Image& picture,
                  juce::Rectangle<float> area, ResampledPictures& cache);
} // namespace pictureScale
