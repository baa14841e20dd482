#pragma once

// The typeface of the text the window sets at run time (the status line, the instructions'
// notes, the ring's percentage): the panel's family in a weight that reads well small, from the
// embedded font, so the window looks the same on every desktop.

#include <juce_graphics/juce_graphics.h>

namespace textFont
{
// A typeface from a copy of the embedded font's bytes; null if they cannot be read.
juce::Typeface::Ptr load();

// The text at this height (the framework's font height) in that typeface, or in the framework's
// default one where it is null.
juce::Font at (const juce::Typeface::Ptr& typeface, float height);
} // namespace textFont
