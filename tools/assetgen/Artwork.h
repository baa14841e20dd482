#pragma once

// Shared tools of the asset generator: a seeded random source, the palette of the window, the
// typeface, text placement and a blur. Everything is deterministic so that two builds embed
// byte-identical assets.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace assetgen
{

// xorshift64*: tiny, fast and identical on every platform, unlike the standard distributions.
class Random
{
public:
    explicit Random (std::uint64_t seed)
        : state (seed == 0 ? 0x9E3779B97F4A7C15ull : seed)
    {
    }

    std::uint64_t nextBits()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }

    // Uniform in [0, 1).
    double nextDouble() { return (double) (nextBits() >> 11) * (1.0 / 9007199254740992.0); }
    float nextFloat() { return (float) nextDouble(); }
    // Uniform in [-1, 1).
    float nextBipolar() { return 2.0f * nextFloat() - 1.0f; }
    std::uint8_t nextByte() { return (std::uint8_t) (nextBits() >> 56); }

private:
    std::uint64_t state;
};

// The colours of the window. The pedal is teal anodised metal, the panel a dark slate card and
// the one call to action warm orange, so that it stands out from everything else.
namespace palette
{
const juce::Colour backgroundTop{ 0xff1d222b };
const juce::Colour backgroundBottom{ 0xff0c0e12 };
const juce::Colour spotlight{ 0xff2c3a44 };

const juce::Colour enclosureLight{ 0xff2aa39f };
const juce::Colour enclosureMid{ 0xff17807e };
const juce::Colour enclosureDark{ 0xff0d4f52 };
const juce::Colour enclosureSide{ 0xff083639 };
const juce::Colour silkscreen{ 0xfff2efe6 };

const juce::Colour card{ 0xff191d24 };
const juce::Colour cardEdge{ 0xff2b313b };
const juce::Colour textBright{ 0xfff4f6f8 };
const juce::Colour textMuted{ 0xff98a2b0 };

const juce::Colour accentLight{ 0xffffa24a };
const juce::Colour accent{ 0xfff47a2a };
const juce::Colour accentDark{ 0xffd3561b };

const juce::Colour statusIdle{ 0xff8b95a3 };
const juce::Colour statusGood{ 0xff7ad966 }; // the progress ring's green
const juce::Colour statusBusy{ 0xffffb547 };
const juce::Colour statusBad{ 0xffff5a4e };
} // namespace palette

// The embedded Montserrat Black, the only typeface the generator draws with: the default system
// typeface may be missing on a headless build machine, and the pictures must not depend on it.
class TypeSetter
{
public:
    explicit TypeSetter (juce::Typeface::Ptr face)
        : typeface (std::move (face))
    {
    }

    // height is JUCE's font height (ascent plus descent); tracking is extra space between
    // letters as a fraction of the height.
    juce::Font font (float height, float tracking = 0.0f) const;

    bool isValid() const { return typeface != nullptr; }

private:
    juce::Typeface::Ptr typeface;
};

// The outline of a line of text with its baseline starting at (x, baseline).
juce::Path textPath (const juce::Font& font, const juce::String& text, float x, float baseline);

// The bounds of the ink of a line of text set at the origin (baseline at y = 0).
juce::Rectangle<float> inkBounds (const juce::Font& font, const juce::String& text);

// A line of text whose ink is centred on centreX, with its baseline at baseline.
void drawTextCentred (juce::Graphics& g, const juce::Font& font, const juce::String& text, float centreX,
                      float baseline);

// Pixels per drawing unit of the picture g draws into, where that is finer than one: the grain,
// the textures and the blurs are made at that density, so a 2x picture is as fine as its 1x
// twin. Below one (the small desktop icons) they are made at one pixel per unit, as always.
float detailScale (juce::Graphics& g);

// A copy of the picture blurred by repeated box filters (close to a Gaussian of about the
// radius given), transparent edges included.
juce::Image blurred (const juce::Image& source, int radius);

// A soft shadow of a shape: its silhouette blurred, tinted and drawn offset behind it. radius
// is in drawing units; the blur runs at the picture's own density (detailScale).
void drawSoftShadow (juce::Graphics& g, const juce::Path& shape, juce::Colour colour, int radius,
                     juce::Point<float> offset);

// A circular radial gradient with evenly spread stops.
juce::ColourGradient radialGradient (juce::Point<float> centre, float radius,
                                     std::initializer_list<juce::Colour> stops);

} // namespace assetgen
