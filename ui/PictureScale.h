#pragma once

// The window's pictures come at two densities: 1x, one pixel per unit of the 800 x 600 layout,
// and 2x, twice as many each way, for a display at 200 %. Components lay out with the 1x sizes
// and draw with the set that matches the pixels they paint into.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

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

// Where to draw a picture meant for `area` (in the component's units) so that its edges fall on
// whole pixels. At a fractional scale a whole unit of the layout lands between pixels (unit 463
// at 175 % is pixel 810.25), and drawing there spreads every edge of the picture over two
// pixels; the area is moved and stretched by less than a pixel to the nearest whole ones. At
// whole scales the area itself: every unit lands on a pixel already.
inline juce::Rectangle<float> onWholePixels (const juce::Component& component, juce::Graphics& g,
                                             juce::Rectangle<float> area)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (scale == std::round (scale))
        return area;
    // The window's own origin is a whole pixel; the component's is wherever its layout puts it.
    const auto origin = component.getTopLevelComponent()->getLocalPoint (&component, juce::Point<float>{});
    const auto pixels = (area + origin) * scale;
    const auto whole = juce::Rectangle<float>::leftTopRightBottom (
        std::round (pixels.getX()), std::round (pixels.getY()), std::round (pixels.getRight()),
        std::round (pixels.getBottom()));
    return whole / scale - origin;
}

} // namespace pictureScale
