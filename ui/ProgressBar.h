#pragma once

// The circular progress ring of the status panel: a grey track, a green arc that grows
// clockwise from 12 o'clock, and the percentage in its middle. The view update feeds it the
// transfer's progress; everything is computed from the bounds at paint time.
//
// Given names: ProgressBar (this ring); setProgress (clamped to 0..1; NaN keeps the last value).

#include "TextFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

class ProgressBar : public juce::Component
{
public:
    ProgressBar() { setTitle ("Update progress"); }
    ~ProgressBar() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override {}

    // Message thread. Clamps to 0.0 ... 1.0 (a NaN is ignored) and repaints only when the
    // stored value changes, so the view update may call it for every chunk at no cost.
    void setProgress (float newProgress);
    float getProgress() const noexcept { return progress; }
    // What the ring shows in its middle: the whole percent sent, truncated ("99%").
    juce::String getPercentText() const;

    // A progress bar to screen readers, its value the fraction sent.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Stroke width of the track and the arc, in pixels.
    static constexpr float strokeWidth = 6.5f;
    // Gap between the outer edge of the stroke and the bounds, in pixels.
    static constexpr float edgeGap = 2.0f;
    // The track is the framework's dark grey at 30 % alpha.
    static constexpr juce::uint32 trackColour = 0x4C555555;
    static constexpr juce::uint32 arcColour = 0xFF7AD966;
    // The percentage's height as a fraction of the ring's radius.
    static constexpr float textHeightPerRadius = 0.6f;

private:
    float progress = 0.0f; // fraction of the image sent
    const juce::Typeface::Ptr typeface = textFont::load();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBar)
};
