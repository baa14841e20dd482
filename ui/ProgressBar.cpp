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

    // Truncated, not rounded: 99.9 % sent still reads 99%, so 100% means all of it.
    const auto percent = static_cast<int> (progress * 100.0f);
    g.setFont (textFont::at (typeface, radius * textHeightPerRadius));
    g.drawFittedText (juce::String (percent) + "%", juce::Rectangle<float> (0.0f, 0.0f, w, h).toNearestInt(),
                      juce::Justification::centred, 1);
}
