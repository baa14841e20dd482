#pragma once

// How sharp a picture is, measured the same way by the resource and the view tests: the largest
// step, in any premultiplied channel, between two neighbouring pixels. A hard edge drawn at the
// picture's own density steps nearly its whole contrast from one pixel to the next; the same
// picture enlarged from half as many pixels spreads every edge over two pixels, halving the step.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdlib>

namespace sharpness
{
// The premultiplied channels of one pixel: a clear pixel is 0 in all four, whatever its colour.
inline std::array<int, 4> channels (const juce::Image::BitmapData& pixels, int x, int y)
{
    const auto p = pixels.getPixelColour (x, y).getPixelARGB();
    return { p.getAlpha(), p.getRed(), p.getGreen(), p.getBlue() };
}

inline int steepestStep (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    area = area.getIntersection (image.getBounds());
    int steepest = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto here = channels (pixels, x, y);
            const bool hasRight = x + 1 < area.getRight();
            const bool hasBelow = y + 1 < area.getBottom();
            for (const auto next : { juce::Point<int> (x + 1, y), juce::Point<int> (x, y + 1) })
            {
                if ((next.x > x && !hasRight) || (next.y > y && !hasBelow))
                    continue;
                const auto there = channels (pixels, next.x, next.y);
                for (size_t c = 0; c < 4; ++c)
                    steepest = juce::jmax (steepest, std::abs (here[c] - there[c]));
            }
        }
    return steepest;
}

inline int steepestStep (const juce::Image& image)
{
    return steepestStep (image, image.getBounds());
}
} // namespace sharpness
