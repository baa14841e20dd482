/*
 * Loads the embedded text font as a typeface and makes fonts from it, using the default font if
 * loading fails.
 */
#include "TextFont.h"

#include "Resources.h"

namespace textFont
{
juce::Typeface::Ptr load()
{
    return juce::Typeface::createSystemTypefaceFor (TEXT_FONT_DATA, static_cast<size_t> (TEXT_FONT_SIZE));
}

juce::Font at (const juce::Typeface::Ptr& typeface, float height)
{
    return typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height);
}
} // namespace textFont
