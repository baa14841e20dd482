#include "ProgressBar.h"

#include <cmath>

void ProgressBar::setProgress (float newProgress)
{
    // Not a fraction of anything: keep showing the last real value.
    if (std::isnan (newProgress))
        return;

    const auto clamped = juce::jlimit (0.0f, 1.0f, newProgress);

    if (clamped == progress)
        return;

    progress = clamped;
    repaint();
}

void ProgressBar::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto cx = w * 0.5f;
    const auto cy = h * 0.5f;
    // The stroke's centre line lies half a stroke plus the gap inside the bounds.
    const auto radius = juce::jmin (w, h) * 0.5f - strokeWidth * 0.5f - edgeGap;
    const juce::PathStrokeType stroke (strokeWidth, juce::PathStrokeType::mitered,
                                       juce::PathStrokeType::butt);

    // Angles run clockwise from 12 o'clock.
    juce::Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
    g.setColour (juce::Colour (trackColour));
    g.strokePath (track, stroke);

    juce::Path arc;
    arc.addCentredArc (cx, cy, radius, radius, 0.0f, 0.0f, progress * juce::MathConstants<float>::twoPi,
                       true);
    g.setColour (juce::Colour (arcColour));
    g.strokePath (arc, stroke);

    g.setFont (textFont::at (typeface, radius * textHeightPerRadius));
    g.drawFittedText (getPercentText(), juce::Rectangle<float> (0.0f, 0.0f, w, h).toNearestInt(),
                      juce::Justification::centred, 1);
}

juce::String ProgressBar::getPercentText() const
{
    // Truncated, not rounded: 99.9 % sent still reads 99%, so 100% means all of it.
    const auto percent = static_cast<int> (progress * 100.0f);
    return juce::String (percent) + "%";
}

namespace
{
// The ring's value as screen readers read it: the fraction sent, from 0 to 1, and the same
// percentage the ring shows. Nobody but the transfer sets it.
class ProgressValue final : public juce::AccessibilityValueInterface
{
public:
    explicit ProgressValue (const ProgressBar& ringToRead)
        : ring (ringToRead)
    {
    }

    bool isReadOnly() const override { return true; }
    double getCurrentValue() const override { return ring.getProgress(); }
    juce::String getCurrentValueAsString() const override { return ring.getPercentText(); }
    void setValue (double) override {}
    void setValueAsString (const juce::String&) override {}
    AccessibleValueRange getRange() const override { return { { 0.0, 1.0 }, percentStep }; }

private:
    static constexpr double percentStep = 0.01;
    const ProgressBar& ring;
};
} // namespace

std::unique_ptr<juce::AccessibilityHandler> ProgressBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces{ std::make_unique<ProgressValue> (*this) });
}
