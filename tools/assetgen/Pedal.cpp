/*
 * Paints a stylised modulation pedal in the fixed 800 x 600 window coordinates, back to front:
 * jacks, enclosure and shadow, printed frame, top print, three knobs, toggle, lamp socket,
 * nameplate, footswitch and, if asked, the lit lamp. Each part's position comes from layout
 * constants or the constants derived from them below, and metal parts share chromeGradient,
 * circle, hexagon and drawSoftShadow. drawPedal fixes the paint order, so later parts cover
 * earlier ones. drawLampGlow and drawFootswitchCap are also callable alone, so the separate lamp
 * and cap pictures match the pedal's own. PedalDetail decides whether labels, name and lit lamp
 * appear.
 */
#include "Pedal.h"

#include <cmath>

namespace assetgen
{
namespace
{
const float pi = juce::MathConstants<float>::pi;

// The pedal's controls, placed on the face around the fixed lamp and footswitch.
const juce::Point<float> footswitchCentre = layout::footswitchButton.getCentre();
const juce::Point<float> lampCentre = layout::lampPicture.getCentre();
// Mirrors the lamp across the footswitch's vertical centre line: the footswitch centre x is 201 +
// 16 = 217 and the lamp centre is (259, 311.2), so the toggle lands at (2 * 217 - 259, 311.2) =
// (175, 311.2).
const juce::Point<float> toggleCentre{ 2.0f * footswitchCentre.x - lampCentre.x, lampCentre.y };
// Knob centres sit on this row at the enclosure's centre x (217) and 72 either side, so at x =
// 145, 217 and 289.
const float knobRowY = 180.0f;
const float knobSpacing = 72.0f;
const float knobRadius = 20.0f;
// Shared height for both jacks and the OUTPUT, INPUT and USB words printed next to them.
const float jackY = 134.0f;

// Silkscreen ink at a given opacity; called with no argument it is fully opaque.
juce::Colour silk (float alpha = 1.0f)
{
    return palette::silkscreen.withAlpha (alpha);
}

// Polished metal lit from the top left: light, dark, a reflected band, dark again.
juce::ColourGradient chromeGradient (juce::Rectangle<float> area, bool vertical = true)
{
    // Vertical runs the bands from top to bottom edge; otherwise they run from left to right edge
    // across the width.
    const auto end = vertical ? area.getBottomLeft() : area.getTopRight();
    juce::ColourGradient gradient (juce::Colour (0xfff7f9fa), area.getTopLeft(), juce::Colour (0xff5f6770),
                                   end, false);
    gradient.addColour (0.35, juce::Colour (0xffa4adb6));
    gradient.addColour (0.55, juce::Colour (0xffe6eaed));
    gradient.addColour (0.8, juce::Colour (0xff88919a));
    return gradient;
}

juce::Path circle (juce::Point<float> centre, float radius)
{
    juce::Path path;
    // addEllipse takes the bounding box, so the box is offset by the radius and twice as wide as
    // it.
    path.addEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    return path;
}

juce::Path hexagon (juce::Point<float> centre, float radius, float rotation)
{
    juce::Path path;
    // A six-sided polygon around centre, turned by rotation radians; callers pass pi / 6.
    path.addPolygon (centre, 6, radius, rotation);
    return path;
}

// Fine streaks along x, as left by brushing the metal before it was anodised. width and height
// are in pixels; a streak keeps its direction over about 33 drawing units at any scale.
juce::Image brushedTexture (int width, int height, float scale, std::uint64_t seed)
{
    // Smaller steer means drift changes more slowly; at scale 2 it is 0.015, so a streak lasts
    // about 67 pixels, still about 33 drawing units.
    const float steer = 0.03f / scale; // how much of the drift each pixel renews
    const float keep = 1.0f - steer;
    // The same seed and size make the draws in the same row-by-row order.
    Random random (seed);
    // true clears the image, so every pixel starts fully transparent before it is written.
    juce::Image texture (juce::Image::ARGB, width, height, true);
    juce::Image::BitmapData pixels (texture, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        // One tone per row keeps the whole row lighter or darker than its neighbours, which makes
        // the horizontal streaks.
        const float rowTone = random.nextBipolar();
        // Drift starts at a random value per row, so rows do not share a starting brightness.
        float drift = random.nextBipolar();

        for (int x = 0; x < width; ++x)
        {
            // An exponential moving average: each pixel keeps keep of the old drift and adds steer
            // of fresh noise, so drift wanders slowly along x.
            drift = keep * drift + steer * random.nextBipolar();
            // Weights 0.6, 0.8 and 0.25 can reach a magnitude of 1.65, which the jmin below caps
            // for the alpha.
            const float value = 0.6f * rowTone + 0.8f * drift + 0.25f * random.nextBipolar();
            const auto tone = value > 0.0f ? juce::Colours::white : juce::Colours::black;
            // Positive values lighten and negative ones darken; opacity is at most 0.075, so the
            // texture only tints the paint under it.
            pixels.setPixelColour (x, y, tone.withAlpha (juce::jmin (1.0f, std::abs (value)) * 0.075f));
        }
    }

    return texture;
}

void drawJack (juce::Graphics& g, bool leftSide)
{
    const auto& body = layout::enclosure;
    const float depth = 11.0f;
    // Left jack: body x is 97, so the barrel spans 86 to 99 and reaches 2 units under the body;
    // right jack: it starts 2 units inside the right edge (335) and spans to 348.
    const float x = leftSide ? body.getX() - depth : body.getRight() - 2.0f;
    const juce::Rectangle<float> barrel (x, jackY - 12.0f, depth + 2.0f, 24.0f);
    // The nut sits at the outer end of each barrel: 84 to 90 on the left, 342 to 348 on the right.
    const juce::Rectangle<float> nut (leftSide ? x - 2.0f : x + depth - 4.0f, jackY - 15.0f, 6.0f, 30.0f);

    juce::Path shape;
    shape.addRoundedRectangle (barrel, 2.0f);
    shape.addRoundedRectangle (nut, 1.5f);
    // Jacks are drawn before the enclosure, so the body covers the barrel's inner end and this
    // shadow.
    drawSoftShadow (g, shape, juce::Colours::black.withAlpha (0.5f), 3, { 2.0f, 3.0f });

    g.setGradientFill (chromeGradient (barrel));
    g.fillRoundedRectangle (barrel, 2.0f);
    g.setGradientFill (chromeGradient (nut));
    g.fillRoundedRectangle (nut, 1.5f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (nut, 1.5f, 0.8f);

    // thread grooves on the barrel
    g.setColour (juce::Colours::black.withAlpha (0.18f));
    // A 13-unit barrel gets grooves at its x + 2, + 4.5, + 7 and + 9.5; the next one, at + 12,
    // fails the test against right - 1.
    for (float gx = barrel.getX() + 2.0f; gx < barrel.getRight() - 1.0f; gx += 2.5f)
        g.drawLine (gx, barrel.getY() + 1.0f, gx, barrel.getBottom() - 1.0f, 0.6f);
}

void drawEnclosure (juce::Graphics& g)
{
    const auto& body = layout::enclosure;
    const auto corner = layout::enclosureCorner;

    juce::Path silhouette;
    silhouette.addRoundedRectangle (body, corner);
    // A broad, far-offset shadow followed by a tight, darker contact shadow, both from the same
    // outline.
    drawSoftShadow (g, silhouette, juce::Colours::black.withAlpha (0.75f), 16, { 10.0f, 18.0f });
    drawSoftShadow (g, silhouette, juce::Colours::black.withAlpha (0.5f), 4, { 2.0f, 4.0f });

    // The front wall, seen below the face because the pedal is viewed slightly from the front.
    g.setGradientFill (
        juce::ColourGradient (palette::enclosureSide, 0.0f, body.getBottom() - layout::sideWallDepth,
                              palette::enclosureSide.darker (0.6f), 0.0f, body.getBottom(), false));
    // Fills the whole outline with the wall's gradient; the face painted next covers all but the
    // bottom sideWallDepth units, which remain as the front wall.
    g.fillPath (silhouette);

    // The face is the body without its bottom 12 units: 97, 98, 240 x 426.
    const auto faceArea = body.withTrimmedBottom (layout::sideWallDepth);
    juce::Path face;
    face.addRoundedRectangle (faceArea, corner);

    juce::ColourGradient paint (palette::enclosureLight, faceArea.getTopLeft(), palette::enclosureDark,
                                faceArea.getBottomRight(), false);
    paint.addColour (0.45, palette::enclosureMid);
    g.setGradientFill (paint);
    g.fillPath (face);

    {
        // Saves the graphics state, so the clip to the face and the texture transform end with
        // this block.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (face);
        const float scale = detailScale (g);
        // Width and height are truncated to whole units before scaling: at scale 2 the 240 x 426
        // face gets a 480 x 852 texture.
        const auto texture =
            brushedTexture (juce::roundToInt ((float) (int) faceArea.getWidth() * scale),
                            juce::roundToInt ((float) (int) faceArea.getHeight() * scale), scale, 0x5eedf00d);
        // Scaling by 1 / scale maps the pixel-sized texture back to drawing units, placed at the
        // truncated face corner (97, 98); the clip rounds off its corners.
        g.drawImageTransformed (
            texture, juce::AffineTransform::scale (1.0f / scale)
                         .translated ((float) (int) faceArea.getX(), (float) (int) faceArea.getY()));

        // A broad soft reflection across the upper left of the face.
        juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.0f), faceArea.getX(),
                                    faceArea.getY() + 40.0f, juce::Colours::white.withAlpha (0.0f),
                                    faceArea.getRight(), faceArea.getY() + 260.0f, false);
        // The gradient runs diagonally from (x, y + 40) to (right, y + 260); only the band from
        // 0.42 to 0.58 is visible, peaking at 0.09 white in the middle.
        sheen.addColour (0.42, juce::Colours::white.withAlpha (0.0f));
        sheen.addColour (0.5, juce::Colours::white.withAlpha (0.09f));
        sheen.addColour (0.58, juce::Colours::white.withAlpha (0.0f));
        g.setGradientFill (sheen);
        g.fillRect (faceArea);
    }

    // Bevelled edge: the rounded rim catches the light at the top and falls into shade below.
    juce::ColourGradient rim (juce::Colours::white.withAlpha (0.55f), 0.0f, faceArea.getY(),
                              juce::Colours::white.withAlpha (0.0f), 0.0f, faceArea.getY() + 60.0f, false);
    g.setGradientFill (rim);
    // The highlight fades out 60 units below the face top, so only the upper rim shows; the 0.6
    // downward offset places it just inside the top edge.
    g.strokePath (face, juce::PathStrokeType (1.6f), juce::AffineTransform::translation (0.0f, 0.6f));
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    // The dark outline goes over the highlight to keep the face's edge crisp.
    g.strokePath (face, juce::PathStrokeType (1.0f));

    // The seam where the face turns into the front wall.
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    // The seam sits at the face bottom, y = 524, and stops a corner radius short of each side (113
    // to 321) where the outline curves.
    g.drawHorizontalLine ((int) faceArea.getBottom(), faceArea.getX() + corner, faceArea.getRight() - corner);
}

void drawKnobScale (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    constexpr int ticks = 11;
    constexpr float sweep = 270.0f;

    for (int i = 0; i < ticks; ++i)
    {
        // Eleven ticks over 270 degrees, 27 degrees apart from -135 to +135; in JUCE's
        // circumference angles 0 points straight up and angles grow clockwise.
        const float angle = juce::degreesToRadians (-sweep / 2.0f + sweep * (float) i / (float) (ticks - 1));
        // Majors mark the two ends and the middle: i = 0, 5 and 10.
        const bool major = i == 0 || i == ticks / 2 || i == ticks - 1;
        // Ticks start 4.5 units outside the knob and end at radius + 9 for majors, + 7 for minors.
        const float inner = radius + 4.5f;
        const float outer = radius + (major ? 9.0f : 7.0f);
        const auto a = centre.getPointOnCircumference (inner, angle);
        const auto b = centre.getPointOnCircumference (outer, angle);
        g.setColour (silk (major ? 0.9f : 0.6f));
        g.drawLine ({ a, b }, major ? 1.6f : 1.1f);
    }
}

void drawKnob (juce::Graphics& g, const TypeSetter& type, juce::Point<float> centre, float angleDegrees,
               const juce::String& label, const PedalDetail& detail)
{
    const float radius = knobRadius;
    drawKnobScale (g, centre, radius);

    const auto skirt = circle (centre, radius);
    drawSoftShadow (g, skirt, juce::Colours::black.withAlpha (0.7f), 4, { 2.5f, 4.5f });

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff34373c), centre.translated (-radius, -radius),
                                             juce::Colour (0xff0b0c0d), centre.translated (radius, radius),
                                             false));
    g.fillPath (skirt);

    // Knurling: fine ridges around the grip.
    constexpr int ridges = 44;
    for (int i = 0; i < ridges; ++i)
    {
        // 44 ridges, about 8.2 degrees apart.
        const float angle = 2.0f * pi * (float) i / (float) ridges;
        // Brightest where angle + pi / 4 is zero, at -45 degrees, the upper left in JUCE's angles,
        // matching the light from the top left.
        const float light = 0.5f + 0.5f * std::cos (angle + pi * 0.25f);
        // Ridges run from 0.8 of the radius (16) to just inside the edge (19.4), so the cap drawn
        // next covers their inner ends.
        const auto a = centre.getPointOnCircumference (radius * 0.8f, angle);
        const auto b = centre.getPointOnCircumference (radius - 0.6f, angle);
        g.setColour (juce::Colours::white.withAlpha (0.05f + 0.22f * light));
        g.drawLine ({ a, b }, 0.9f);
    }

    // With the 20-unit knob radius the cap has a radius of 15.2.
    const float capRadius = radius * 0.76f;
    const auto cap = circle (centre, capRadius);
    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff45494f), centre.translated (-capRadius, -capRadius),
                              juce::Colour (0xff101113), centre.translated (capRadius, capRadius), false));
    g.fillPath (cap);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.strokePath (cap, juce::PathStrokeType (0.8f));

    // Specular highlight on the cap's top left.
    const auto glintCentre = centre.translated (-capRadius * 0.35f, -capRadius * 0.4f);
    g.setGradientFill (
        radialGradient (glintCentre, capRadius * 0.8f,
                        { juce::Colours::white.withAlpha (0.22f), juce::Colours::white.withAlpha (0.0f) }));
    g.fillPath (cap);

    // Same angle convention as the scale: 0 points up and ±135 are the scale ends, so drawPedal's
    // -40, 35 and 5 all fall on the scale.
    const float angle = juce::degreesToRadians (angleDegrees);
    g.setColour (palette::silkscreen);
    juce::Path pointer;
    // The pointer runs from a quarter of the cap radius out to 1.5 units inside the knob's edge.
    pointer.startNewSubPath (centre.getPointOnCircumference (capRadius * 0.25f, angle));
    pointer.lineTo (centre.getPointOnCircumference (radius - 1.5f, angle));
    g.strokePath (pointer,
                  juce::PathStrokeType (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (detail.printedLabels)
    {
        g.setColour (silk());
        // Label centred under the knob, 42 units below its centre.
        drawTextCentred (g, type.font (11.5f, 0.14f), label, centre.x, centre.y + radius + 22.0f);
    }
}

void drawToggle (juce::Graphics& g, const TypeSetter& type, const PedalDetail& detail)
{
    const auto c = toggleCentre;

    if (detail.printedLabels)
    {
        g.setColour (silk (0.95f));
        const auto font = type.font (8.5f, 0.16f);
        // The toggle's two positions are printed 24 units above and 25 below its centre.
        drawTextCentred (g, font, "CHORUS", c.x, c.y - 24.0f);
        drawTextCentred (g, font, "VIBRATO", c.x, c.y + 25.0f);
    }

    const auto nut = hexagon (c, 10.0f, pi / 6.0f);
    drawSoftShadow (g, nut, juce::Colours::black.withAlpha (0.6f), 3, { 1.5f, 2.5f });
    g.setGradientFill (chromeGradient (nut.getBounds()));
    g.fillPath (nut);
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.strokePath (nut, juce::PathStrokeType (0.8f));

    const auto bushing = circle (c, 5.5f);
    // reduced (-1) grows the bounds by one unit on every side, and the chrome runs horizontally
    // across the round bushing.
    g.setGradientFill (chromeGradient (bushing.getBounds().reduced (-1.0f), false));
    g.fillPath (bushing);

    // The bat lever leans up, towards CHORUS.
    juce::Path lever;
    // A tapered stem, 5.2 wide at the pivot and 3.6 wide 14 units up, leaning towards the upper
    // label.
    lever.startNewSubPath (c.x - 2.6f, c.y);
    lever.lineTo (c.x - 1.8f, c.y - 14.0f);
    lever.lineTo (c.x + 1.8f, c.y - 14.0f);
    lever.lineTo (c.x + 2.6f, c.y);
    lever.closeSubPath();
    // A ball of diameter 6.8 centred 14.6 above the pivot caps the stem; both sub-paths are filled
    // together as one lever.
    lever.addEllipse (c.x - 3.4f, c.y - 18.0f, 6.8f, 6.8f);
    drawSoftShadow (g, lever, juce::Colours::black.withAlpha (0.55f), 2, { 3.0f, 3.0f });
    g.setGradientFill (chromeGradient (lever.getBounds(), false));
    g.fillPath (lever);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.strokePath (lever, juce::PathStrokeType (0.6f));
}

void drawLampSocket (juce::Graphics& g)
{
    const auto c = lampCentre;
    // The chrome bezel is 4 units wider than the 7.5-unit lens, so 11.5 in radius.
    const auto bezel = circle (c, layout::lampLensRadius + 4.0f);
    drawSoftShadow (g, bezel, juce::Colours::black.withAlpha (0.6f), 2, { 1.0f, 2.0f });
    g.setGradientFill (chromeGradient (bezel.getBounds()));
    g.fillPath (bezel);

    const auto lens = circle (c, layout::lampLensRadius);
    g.setGradientFill (
        radialGradient (c.translated (0.0f, 1.5f), layout::lampLensRadius,
                        { juce::Colour (0xff6e1712), juce::Colour (0xff3d0a08), juce::Colour (0xff1e0504) }));
    g.fillPath (lens);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.strokePath (lens, juce::PathStrokeType (0.8f));
    g.setColour (juce::Colours::white.withAlpha (0.45f));
    // drawLampGlow draws its glint at the same offset, so lit and unlit lamps match.
    g.fillEllipse (c.x - 4.0f, c.y - 4.5f, 3.0f, 2.2f);
}

void drawNameplate (juce::Graphics& g, const TypeSetter& type, const PedalDetail& detail)
{
    const float centreX = layout::enclosure.getCentreX();

    // A sine trace: what the pedal does to the sound, drawn.
    juce::Path wave;
    constexpr int steps = 120;
    const float left = centreX - 74.0f;
    const float width = 148.0f;
    const float waveY = 370.0f;

    // 121 points, t from 0 to 1 inclusive, spanning x 143 to 291 around the centre 217.
    for (int i = 0; i <= steps; ++i)
    {
        const float t = (float) i / (float) steps;
        const float envelope = std::sin (pi * t);
        // sin (pi t) tapers the ends to zero; sin (5 pi t) gives two and a half cycles, e.g. at t
        // = 0.1 the point is 6 * 0.309 * 1 ≈ 1.85 above 370.
        const juce::Point<float> p (left + width * t, waveY - 6.0f * envelope * std::sin (5.0f * pi * t));

        if (i == 0)
            wave.startNewSubPath (p);
        else
            wave.lineTo (p);
    }

    g.setColour (silk (0.9f));
    g.strokePath (wave,
                  juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The wave is drawn even when the name is left out.
    if (!detail.printedName)
        return;

    // A dim copy 0.8 right and 1.2 down is drawn first, as a drop shadow under the name.
    g.setColour (juce::Colours::black.withAlpha (0.25f));
    const auto nameFont = type.font (27.0f, 0.05f);
    drawTextCentred (g, nameFont, "MODULATION", centreX + 0.8f, 404.2f);
    g.setColour (palette::silkscreen);
    drawTextCentred (g, nameFont, "MODULATION", centreX, 403.0f);

    // Reached only with printedName set, so the subtitle needs both flags.
    if (detail.printedLabels)
    {
        g.setColour (silk (0.8f));
        drawTextCentred (g, type.font (8.5f, 0.22f), "STEREO CHORUS / VIBRATO", centreX, 421.0f);
    }
}

void drawTopPrint (juce::Graphics& g, const TypeSetter& type, const PedalDetail& detail)
{
    // Returning early also leaves out the USB socket, not only the words.
    if (!detail.printedLabels)
        return;

    const auto& body = layout::enclosure;
    const auto font = type.font (8.0f, 0.2f);
    g.setColour (silk (0.85f));
    // OUTPUT sits near the left jack (x 127) and INPUT near the right (x 310), both 3 below the
    // jack line.
    drawTextCentred (g, font, "OUTPUT", body.getX() + 30.0f, jackY + 3.0f);
    drawTextCentred (g, font, "INPUT", body.getRight() - 27.0f, jackY + 3.0f);
    drawTextCentred (g, font, "USB", body.getCentreX(), jackY + 3.0f);

    // The USB socket sits in the top wall, straight above the word.
    const juce::Rectangle<float> socket (body.getCentreX() - 8.0f, body.getY() + 10.0f, 16.0f, 6.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (socket, 3.0f);
    g.setColour (silk (0.7f));
    g.drawRoundedRectangle (socket, 3.0f, 1.0f);
}

void drawFootswitch (juce::Graphics& g)
{
    const auto c = footswitchCentre;

    // Stacked back to front: washer radius 26, hexagon nut 23, dark bushing 18, cap 15.5.
    const auto washer = circle (c, 26.0f);
    drawSoftShadow (g, washer, juce::Colours::black.withAlpha (0.55f), 4, { 2.0f, 4.0f });
    g.setGradientFill (chromeGradient (washer.getBounds()));
    g.fillPath (washer);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.strokePath (washer, juce::PathStrokeType (0.8f));

    const auto nut = hexagon (c, 23.0f, pi / 6.0f);
    drawSoftShadow (g, nut, juce::Colours::black.withAlpha (0.5f), 2, { 1.0f, 2.0f });
    g.setGradientFill (chromeGradient (nut.getBounds(), false));
    g.fillPath (nut);
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.strokePath (nut, juce::PathStrokeType (0.9f));

    const auto bushing = circle (c, layout::footswitchCapRadius + 2.5f);
    g.setColour (juce::Colour (0xff2b3036));
    g.fillPath (bushing);

    // The shared cap drawing with its rest look, as drawn by the separate footswitch pictures.
    drawFootswitchCap (g, c, layout::footswitchCapRadius, CapLook::rest);
}
} // namespace

void drawPedal (juce::Graphics& g, const TypeSetter& type, const PedalDetail& detail)
{
    // Jacks first so the enclosure drawn next covers their inner ends.
    drawJack (g, true);
    drawJack (g, false);
    drawEnclosure (g);

    {
        // A thin printed frame inside the face's edge.
        const auto frame = layout::enclosure.withTrimmedBottom (layout::sideWallDepth).reduced (9.0f);
        g.setColour (silk (0.28f));
        g.drawRoundedRectangle (frame, layout::enclosureCorner - 7.0f, 1.0f);
    }

    drawTopPrint (g, type, detail);

    const float centreX = layout::enclosure.getCentreX();
    // Knob angles are in degrees on the scale drawn by drawKnobScale.
    drawKnob (g, type, { centreX - knobSpacing, knobRowY }, -40.0f, "RATE", detail);
    drawKnob (g, type, { centreX, knobRowY }, 35.0f, "DEPTH", detail);
    drawKnob (g, type, { centreX + knobSpacing, knobRowY }, 5.0f, "MIX", detail);

    drawToggle (g, type, detail);
    drawLampSocket (g);
    drawNameplate (g, type, detail);
    drawFootswitch (g);

    // Drawn last, so the halo lies over every other part; radius 43 is half the 86-unit lamp
    // picture.
    if (detail.lampLit)
        drawLampGlow (g, lampCentre, layout::lampPicture.getWidth() / 2.0f);
}

void drawLampGlow (juce::Graphics& g, juce::Point<float> centre, float haloRadius)
{
    // A halo whose light falls off roughly like a Gaussian and reaches exactly zero at its rim,
    // so the picture's corners stay fully transparent.
    juce::ColourGradient halo (juce::Colour (0xffff8a36).withAlpha (1.0f), centre, juce::Colour (0x00ff3a1c),
                               centre.translated (haloRadius, 0.0f), true);
    constexpr int stops = 16;

    // Stops at t = 1/16 to 15/16; the ends come from the constructor's two colours.
    for (int i = 1; i < stops; ++i)
    {
        const float t = (float) i / (float) stops;
        // At t = 1 the Gaussian term 0.9 e^-5 and the linear term cancel and 0.25 (1 - t) is zero,
        // so alpha reaches 0 at the rim; at t = 0.5 it is 0.258 + 0.125 - 0.003 ≈ 0.38.
        const float alpha =
            0.9f * std::exp (-5.0f * t * t) + 0.25f * (1.0f - t) - 0.9f * std::exp (-5.0f) * t;
        // sqrt (t) moves the hue quickly near the centre: by t = 0.25 it is already halfway
        // between the two colours.
        const auto tone =
            juce::Colour (0xffff8a36).interpolatedWith (juce::Colour (0xffff3a1c), std::sqrt (t));
        halo.addColour (t, tone.withAlpha (alpha));
    }

    g.setGradientFill (halo);
    // Filling only the circle keeps everything outside haloRadius untouched.
    g.fillPath (circle (centre, haloRadius));

    const float lensRadius = layout::lampLensRadius;
    const auto lens = circle (centre, lensRadius);
    // The lit lens uses its own four-stop radial gradient over the lens radius.
    g.setGradientFill (radialGradient (centre, lensRadius,
                                       { juce::Colour (0xfffffbe6), juce::Colour (0xffffdf7a),
                                         juce::Colour (0xffff8c2e), juce::Colour (0xffe8361c) }));
    g.fillPath (lens);
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.fillEllipse (centre.x - 4.0f, centre.y - 4.5f, 3.0f, 2.2f);
}

void drawFootswitchCap (juce::Graphics& g, juce::Point<float> centre, float radius, CapLook look)
{
    const auto cap = circle (centre, radius);

    // The dome's highlight sits up and to the left; pressed, the cap sinks and the light moves
    // down into the dome.
    const bool pressed = look == CapLook::pressed;
    const bool hover = look == CapLook::hover;
    // At rest the glint sits 0.35 radius above the centre; pressed, only 0.05, so the light moves
    // down into the dome.
    const auto glint = centre.translated (-radius * 0.3f, pressed ? -radius * 0.05f : -radius * 0.35f);
    // Hover is brightest and pressed is darkest, for all three gradient colours.
    const auto top = hover     ? juce::Colour (0xffffffff)
                     : pressed ? juce::Colour (0xffc3cad1)
                               : juce::Colour (0xfff5f7f9);
    const auto middle = hover     ? juce::Colour (0xffd9e0e6)
                        : pressed ? juce::Colour (0xff88929b)
                                  : juce::Colour (0xffb9c1c9);
    const auto edge = hover     ? juce::Colour (0xff7d8893)
                      : pressed ? juce::Colour (0xff3e454c)
                                : juce::Colour (0xff5d666f);

    // The radial dome reaches its edge colour 1.45 radius from the glint, so the far side of the
    // cap stays short of the darkest tone.
    juce::ColourGradient dome (top, glint, edge, glint.translated (radius * 1.45f, 0.0f), true);
    dome.addColour (0.45, middle);
    g.setGradientFill (dome);
    g.fillPath (cap);

    // Concentric turning marks of the machined top.
    for (float r = radius * 0.3f; r < radius * 0.95f; r += 2.2f)
    {
        // Rings run from 0.3 radius every 2.2 units while below 0.95 radius; at 15.5 that is 4.65,
        // 6.85, 9.05, 11.25 and 13.45.
        g.setColour (juce::Colours::black.withAlpha (0.05f));
        g.strokePath (circle (centre, r), juce::PathStrokeType (0.6f));
    }

    // The shade fades from the cap's top edge to its centre, over the dome and rings.
    if (pressed)
    {
        // The rim of the bushing shades the sunken cap's upper edge.
        juce::ColourGradient shade (juce::Colours::black.withAlpha (0.45f), centre.x, centre.y - radius,
                                    juce::Colours::black.withAlpha (0.0f), centre.x, centre.y, false);
        g.setGradientFill (shade);
        g.fillPath (cap);
    }

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // Stroked at radius - 0.4 so the outline stays inside the cap's edge.
    g.strokePath (circle (centre, radius - 0.4f), juce::PathStrokeType (0.8f));

    // Hover adds an accent ring 1.6 inside the edge on top of the outline.
    if (hover)
    {
        g.setColour (palette::accentLight.withAlpha (0.9f));
        g.strokePath (circle (centre, radius - 1.6f), juce::PathStrokeType (1.6f));
    }
}

} // namespace assetgen
