#pragma once

// Helpers shared by the view's tests: painting a component into an image, comparing regions
// of two images, telling the ring's green from other pixels, counting repaint requests and
// delivering clicks through the message loop.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace uitest
{
// Paints the component and its children as the window would on a display at scale (1: 100 %,
// 2: 200 %, each unit of the layout two pixels each way), onto an opaque backdrop.
inline juce::Image render (juce::Component& component, juce::Colour backdrop = juce::Colours::black,
                           int scale = 1)
{
    juce::Image image (juce::Image::ARGB, component.getWidth() * scale, component.getHeight() * scale, true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
    g.fillAll (backdrop);
    component.paintEntireComponent (g, true);
    return image;
}

// Draws with the given function onto a copy of the base image: the expected picture. The
// function draws in layout units; the base has scale pixels per unit.
inline juce::Image drawnOver (const juce::Image& base, const std::function<void (juce::Graphics&)>& draw,
                              int scale = 1)
{
    auto copy = base.createCopy();
    juce::Graphics g (copy);
    g.addTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
    draw (g);
    return copy;
}

// An area of the layout in the pixels of a rendering at scale.
inline juce::Rectangle<int> inPixels (juce::Rectangle<int> area, int scale)
{
    return area * scale;
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

// Largest difference of any channel of any pixel inside the area.
inline int maxDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int worst = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            worst = juce::jmax (worst, channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)));
    return worst;
}

// Pixels inside the area that differ by more than the threshold in some channel.
inline int countDifferent (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area,
                           int threshold)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > threshold)
                ++count;
    return count;
}

// The ring's green (0xFF7AD966) where it covers a pixel fully or nearly so.
inline bool isRingGreen (juce::Colour c)
{
    return channelDistance (c, juce::Colour (0xFF7AD966)) <= 24;
}

inline int countMatching (const juce::Image& image, juce::Rectangle<int> area,
                          const std::function<bool (juce::Colour)>& predicate)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;
    return count;
}

// Stands in for a component's image cache: the framework tells it of every repaint that the
// component asks for, also without a window on the screen. The component owns it.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++whole;
        return true;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++partial;
        return true;
    }
    void releaseResources() override {}

    int whole = 0;
    int partial = 0;
};

// Counts the repaints of one component while it lives; the component must be visible.
class RepaintProbe
{
public:
    explicit RepaintProbe (juce::Component& c)
        : component (c)
        , counter (new RepaintCounter())
    {
        component.setCachedComponentImage (counter);
        reset();
    }
    ~RepaintProbe() { component.setCachedComponentImage (nullptr); }

    void reset() { counter->whole = counter->partial = 0; }
    int wholeRepaints() const { return counter->whole; }
    int anyRepaints() const { return counter->whole + counter->partial; }

private:
    juce::Component& component;
    RepaintCounter* counter; // owned by the component

    JUCE_DECLARE_NON_COPYABLE (RepaintProbe)
};

// Runs the message loop briefly, so posted clicks and async messages are delivered.
inline void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// A click as the framework delivers it: posted, then handled on the message loop. A disabled
// button ignores it, as it ignores the mouse.
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpMessages();
}

inline juce::Point<int> centreOf (const juce::Component& child)
{
    return child.getBoundsInParent().getCentre();
}
} // namespace uitest
