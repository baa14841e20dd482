/*
 * Draws a rounded ring around whichever watched control holds the keyboard focus and keeps the
 * owner repainted as that focus moves. On each desktop focus change it finds the focused control,
 * repaints the owner where the ring was and where it now goes, and remembers the new area for the
 * next change.
 */
#include "FocusRing.h"

FocusRing::FocusRing (juce::Component& ownerToDrawOn, Controls controlsToWatch, float corner)
    : owner (ownerToDrawOn)
    , controls (std::move (controlsToWatch))
    , cornerSize (corner)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::Rectangle<int> FocusRing::areaAround (const juce::Component& control)
{
    // The stroke is centred on the path: half of it lies outside, plus a pixel for smoothing.
    const auto outside = static_cast<int> (gap + thickness * 0.5f) + 1;
    // With gap 3 and thickness 2: 3 + 1 = 4, plus 1 makes 5 pixels on each side.
    return control.getBounds().expanded (outside);
}

juce::Component* FocusRing::focusedControl() const
{
    // The first listed control that itself holds the focus wins; a focused child of a control does
    // not count.
    for (auto* control : controls())
        if (control->hasKeyboardFocus (false))
            return control;
    return nullptr;
}

void FocusRing::paint (juce::Graphics& g) const
{
    if (auto* control = focusedControl())
    {
        g.setColour (juce::Colour (colour));
        g.drawRoundedRectangle (control->getBounds().toFloat().expanded (gap), cornerSize, thickness);
    }
}

void FocusRing::globalFocusChanged (juce::Component*)
{
    const auto* control = focusedControl();
    const auto area = control != nullptr ? areaAround (*control) : juce::Rectangle<int>();
    if (area == ringArea)
        return;
    owner.repaint (ringArea);
    owner.repaint (area);
    ringArea = area;
}
