#pragma once

// The window's pictures come at two densities: 1x, one pixel per unit of the 800 x 600 layout,
// and 2x, twice as many each way, for a display at 200 %. Components lay out with the 1x sizes
// and draw with the set that matches the pixels they paint into.

#include <juce_graphics/juce_graphics.h>

namespace pictureScale
{
constexpr int normal = 1;
constexpr int doubled = 2;

// The set to draw with where g paints. The framework paints a window at its display's scale (a
// window moved to a screen of another scale is painted again at that one), so the 2x set is
// used wherever a unit of the layout covers more than one pixel: enlarging the 1x set blurs it.
inline int of (juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f ? doubled : normal;
}
} // namespace pictureScale
