/*
 * Renders the updater's bitmaps: the window background with pedal, card and instruction hint, the
 * status lines, update button faces, lamp, footswitch caps, instruction sheet, back arrow, web
 * link line and square icons. Each make function builds a Canvas whose transform lets the helpers
 * draw in 1x window units while the image holds scale pixels per unit, then returns the image.
 * Positions come from the layout constants shared with the pedal drawing, so the pictures line up
 * with the window's children. makeIcon instead draws the pedal through its own fitting transform
 * and picks the pedal's detail by icon size.
 */
#include "Pictures.h"

#include <cmath>

namespace assetgen
{
namespace
{
// The status pictures share one design at a common scale: a state mark and a word, on one line
// at the top of the picture. Their lower part stays clear because the "How to update" line of
// the background shows through there.
const float statusFontHeight = 25.0f;
// Baseline 19 units below the picture top, leaving the lower part clear.
const float statusBaseline = 19.0f;
const float statusMarkRadius = 6.0f;
const float statusMarkGap = 8.0f;

// The card on the right that carries the firmware version, the status and the update button.
const juce::Rectangle<float> panelCard{ 423.0f, 160.0f, 280.0f, 372.0f };
const float panelCorner = 18.0f;

// ARGB and cleared, so anything not drawn stays transparent.
juce::Image newPicture (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true);
}

// A clear picture of width x height drawing units at scale pixels per unit, and a context that
// draws into it in drawing units: every picture is drawn once, in the 1x window's coordinates.
struct Canvas
{
    // At 800 x 600 and scale 2 the image is 1600 x 1200 pixels while bounds stay 800 x 600. image
    // is declared before g, so it exists when g is built on it.
    Canvas (int width, int height, int scale)
        : image (newPicture (width * scale, height * scale))
        , g (image)
        , bounds (0.0f, 0.0f, (float) width, (float) height)
    {
        // Everything drawn through g afterwards is multiplied by scale.
        g.addTransform (juce::AffineTransform::scale ((float) scale));
    }

    juce::Image image;
    juce::Graphics g;
    const juce::Rectangle<float> bounds; // in drawing units
};

void drawBackdrop (juce::Graphics& g)
{
    const auto area = layout::window;
    g.setGradientFill (juce::ColourGradient (palette::backgroundTop, 0.0f, 0.0f, palette::backgroundBottom,
                                             0.0f, area.getHeight(), false));
    g.fillRect (area);

    // A soft pool of light behind the pedal.
    const juce::Point<float> spot (layout::enclosure.getCentreX() + 20.0f, 300.0f);
    // A radial pool of radius 380 centred at (237, 300), fading from 0.85 to nothing.
    g.setGradientFill (
        radialGradient (spot, 380.0f,
                        { palette::spotlight.withAlpha (0.85f), palette::spotlight.withAlpha (0.35f),
                          palette::spotlight.withAlpha (0.0f) }));
    g.fillRect (area);

    // Fine grain, which also keeps the gradients from banding: one grain per picture pixel.
    const float scale = detailScale (g);
    // Seeded with a constant rather than anything from the caller.
    Random random (0xbac4d10);
    // One grain per pixel: at scale 2 the grain image is 1600 x 1200.
    juce::Image grain =
        newPicture (juce::roundToInt (area.getWidth() * scale), juce::roundToInt (area.getHeight() * scale));
    {
        // Scoped so the BitmapData ends before the grain image is drawn.
        juce::Image::BitmapData pixels (grain, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < pixels.height; ++y)
            for (int x = 0; x < pixels.width; ++x)
            {
                const float value = random.nextBipolar();
                const auto tone = value > 0.0f ? juce::Colours::white : juce::Colours::black;
                // Each pixel lightens or darkens by at most 0.03 opacity.
                pixels.setPixelColour (x, y, tone.withAlpha (std::abs (value) * 0.03f));
            }
    }
    // Scaling by 1 / scale maps the pixel-sized grain back onto the 800 x 600 window area.
    g.drawImageTransformed (grain, juce::AffineTransform::scale (1.0f / scale));
}

void drawPanelCard (juce::Graphics& g, const TypeSetter& type)
{
    juce::Path card;
    card.addRoundedRectangle (panelCard, panelCorner);
    // The shadow falls 10 units straight down.
    drawSoftShadow (g, card, juce::Colours::black.withAlpha (0.6f), 14, { 0.0f, 10.0f });

    g.setGradientFill (juce::ColourGradient (palette::card.brighter (0.12f), 0.0f, panelCard.getY(),
                                             palette::card.darker (0.2f), 0.0f, panelCard.getBottom(),
                                             false));
    g.fillPath (card);
    g.setColour (palette::cardEdge);
    g.strokePath (card, juce::PathStrokeType (1.0f));
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    // A faint highlight one unit below the card top, inset by the corner radius at each end.
    g.drawHorizontalLine ((int) panelCard.getY() + 1, panelCard.getX() + panelCorner,
                          panelCard.getRight() - panelCorner);

    // 563.1, within a tenth of the card's own centre (563), so headings line up with the status
    // line.
    const float centreX = layout::statusArea.getCentreX();

    // Heading above the version label, with a short accent rule.
    g.setColour (palette::textMuted);
    drawTextCentred (g, type.font (11.0f, 0.3f), "MODULATION PEDAL", centreX, 197.0f);
    g.setColour (palette::accent);
    // A 28-unit accent rule centred under the heading.
    g.fillRoundedRectangle (centreX - 14.0f, 207.0f, 28.0f, 3.0f, 1.5f);

    // A rule between the firmware version and the status.
    const float ruleY = 352.0f;
    // Transparent at both ends and brightest in the middle, from x 447 to 679.
    juce::ColourGradient rule (palette::cardEdge.withAlpha (0.0f), panelCard.getX() + 24.0f, ruleY,
                               palette::cardEdge.withAlpha (0.0f), panelCard.getRight() - 24.0f, ruleY,
                               false);
    rule.addColour (0.5, palette::cardEdge.brighter (0.4f));
    g.setGradientFill (rule);
    g.fillRect (panelCard.getX() + 24.0f, ruleY, panelCard.getWidth() - 48.0f, 1.0f);
}

// The line that marks the invisible hot spot which opens the instructions.
void drawHowToUpdate (juce::Graphics& g, const TypeSetter& type)
{
    const auto spot = layout::instructionHotSpot;
    const auto font = type.font (11.5f, 0.06f);
    const juce::String text ("How to update");
    const auto ink = inkBounds (font, text);
    const float markRadius = 5.5f;
    const float gap = 5.0f;
    // Mark diameter 11 plus gap 5 plus the text's ink width, centred on the hot spot's centre.
    const float total = 2.0f * markRadius + gap + ink.getWidth();
    const float left = spot.getCentreX() - total / 2.0f;
    const float baseline = 405.0f;
    // The mark is raised half the text's ink height above the baseline, so it sits beside the
    // middle of the text.
    const juce::Point<float> markCentre (left + markRadius, baseline - ink.getHeight() / 2.0f);

    g.setColour (palette::textMuted);
    // An "i" in a ring: information.
    g.drawEllipse (juce::Rectangle<float> (2.0f * markRadius, 2.0f * markRadius).withCentre (markCentre),
                   1.1f);
    // The dot of the "i", then its stem below it.
    g.fillEllipse (markCentre.x - 0.8f, markCentre.y - 3.2f, 1.6f, 1.6f);
    g.fillRoundedRectangle (markCentre.x - 0.7f, markCentre.y - 0.9f, 1.4f, 3.9f, 0.6f);
    // Subtracting ink.getX() makes the visible ink start right after the gap, regardless of the
    // font's left bearing.
    g.fillPath (textPath (font, text, left + 2.0f * markRadius + gap - ink.getX(), baseline));
}

void drawStatusMark (juce::Graphics& g, Status status, juce::Point<float> centre)
{
    const float r = statusMarkRadius;
    const auto disc = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre);

    // The glow's ellipse is the disc grown by 1.2 r on every side, radius 13.2, the same as the
    // gradient's 2.2 r, so it fades to nothing at its edge.
    auto glow = [&] (juce::Colour colour)
    {
        g.setGradientFill (
            radialGradient (centre, 2.2f * r, { colour.withAlpha (0.45f), colour.withAlpha (0.0f) }));
        g.fillEllipse (disc.expanded (1.2f * r));
    };

    switch (status)
    {
        // Not connected draws only a ring, with no glow.
        case Status::unconnected:
            g.setColour (palette::statusIdle);
            g.drawEllipse (disc.reduced (1.0f), 2.0f);
            break;

        case Status::connected:
        // Connected and updating draw the same filled dot, differing only in colour.
        case Status::updating:
        {
            const auto colour = status == Status::connected ? palette::statusGood : palette::statusBusy;
            glow (colour);
            g.setColour (colour);
            g.fillEllipse (disc.reduced (0.5f));
            break;
        }

        // A slightly larger disc with a tick cut out in the card colour.
        case Status::finished:
        {
            glow (palette::statusGood);
            g.setColour (palette::statusGood);
            g.fillEllipse (disc.expanded (1.0f));
            juce::Path tick;
            tick.startNewSubPath (centre.translated (-3.4f, 0.2f));
            tick.lineTo (centre.translated (-1.0f, 2.6f));
            tick.lineTo (centre.translated (3.5f, -2.4f));
            g.setColour (palette::card);
            g.strokePath (tick, juce::PathStrokeType (1.9f, juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::rounded));
            break;
        }

        // An exclamation mark in the card colour on the red disc: a bar and a dot.
        case Status::failed:
        {
            glow (palette::statusBad);
            g.setColour (palette::statusBad);
            g.fillEllipse (disc.expanded (1.0f));
            g.setColour (palette::card);
            g.fillRoundedRectangle (centre.x - 1.0f, centre.y - 4.2f, 2.0f, 5.2f, 1.0f);
            g.fillEllipse (centre.x - 1.1f, centre.y + 2.2f, 2.2f, 2.2f);
            break;
        }
    }
}

juce::String statusWords (Status status)
{
    switch (status)
    {
        case Status::unconnected:
            return "Not connected";
        case Status::connected:
            return "Connected";
        case Status::updating:
            return "Updating...";
        case Status::finished:
            return "Finished";
        case Status::failed:
            return "Update failed - try again";
    }

    // Reached only for a value outside the cases above, giving an empty string.
    return {};
}

// The state mark and the word, centred on a picture of the given size in logical pixels.
void drawStatus (juce::Graphics& g, const TypeSetter& type, Status status, float width)
{
    const auto text = statusWords (status);
    auto font = type.font (statusFontHeight, 0.01f);
    auto ink = inkBounds (font, text);
    // 12 for the mark, 8 for the gap and 2 spare: 22.
    const float markWidth = 2.0f * statusMarkRadius + statusMarkGap + 2.0f; // the glow needs a little room
    // For the 243-unit failure picture the text gets 243 - 22 - 4 = 217 units.
    const float room = width - markWidth - 4.0f;

    // The failure message is longer than the other words: it gets smaller, never cut.
    if (ink.getWidth() > room)
    {
        // Height scales by room over ink width: if the text measures 300 units, 25 * 217 / 300 ≈
        // 18.1, and the ink is measured again at the new size.
        font = font.withHeight (statusFontHeight * room / ink.getWidth());
        ink = inkBounds (font, text);
    }

    const float total = markWidth + ink.getWidth();
    // Mark and text together are centred across the picture.
    const float left = (width - total) / 2.0f;
    // The top of "H" lies above the baseline at a negative y, so negating it gives the cap height.
    const float capHeight = -inkBounds (font, "H").getY();

    // The mark sits one unit in from the left and at half cap height above the baseline.
    drawStatusMark (g, status, { left + 1.0f + statusMarkRadius, statusBaseline - capHeight / 2.0f });
    g.setColour (status == Status::unconnected ? palette::textMuted : palette::textBright);
    // Text starts where the mark's room ends, shifted back by the ink's left bearing.
    g.fillPath (textPath (font, text, left + markWidth - ink.getX(), statusBaseline));
}

void drawButtonFace (juce::Graphics& g, const TypeSetter& type, ButtonLook look, juce::Rectangle<float> area)
{
    // A key with a lip below it: pressed, the face sinks onto the lip.
    const float corner = 12.0f;
    const float lip = 3.0f;
    const bool pressed = look == ButtonLook::pressed;
    // For the 206 x 50 button the face is 1, 1, 204 x 45, leaving 3 units below it for the lip.
    auto face = area.reduced (1.0f).withTrimmedBottom (lip);

    // Pressed, the face moves down 2 of the lip's 3 units.
    if (pressed)
        face = face.translated (0.0f, lip - 1.0f);

    const bool disabled = look == ButtonLook::disabled;
    const bool hover = look == ButtonLook::hover;
    const auto top = disabled  ? juce::Colour (0xff4a505a)
                     : hover   ? palette::accentLight.brighter (0.15f)
                     : pressed ? palette::accent
                               : palette::accentLight;
    const auto bottom = disabled  ? juce::Colour (0xff373c44)
                        : hover   ? palette::accent.brighter (0.1f)
                        : pressed ? palette::accentDark.darker (0.1f)
                                  : palette::accentDark;
    const auto lipColour = disabled ? juce::Colour (0xff262a30) : juce::Colour (0xff9c3a10);

    // Only an unpressed key shows its lip, 3 units below the face.
    if (!pressed)
    {
        g.setColour (lipColour);
        g.fillRoundedRectangle (face.translated (0.0f, lip), corner);
    }

    g.setGradientFill (juce::ColourGradient (top, 0.0f, face.getY(), bottom, 0.0f, face.getBottom(), false));
    g.fillRoundedRectangle (face, corner);

    // Light along the top edge of the face.
    juce::ColourGradient shine (juce::Colours::white.withAlpha (pressed ? 0.1f : 0.35f), 0.0f, face.getY(),
                                juce::Colours::white.withAlpha (0.0f), 0.0f, face.getY() + 10.0f, false);
    g.setGradientFill (shine);
    g.drawRoundedRectangle (face.reduced (0.75f), corner - 0.75f, 1.5f);

    const auto font = type.font (21.0f, 0.14f);
    const juce::String text ("UPDATE");
    const auto ink = inkBounds (font, text);
    // Puts the ink's vertical centre on the face's centre.
    const float baseline = face.getCentreY() - ink.getCentreY();
    const auto textColour = disabled ? juce::Colour (0xff8c939d) : juce::Colours::white;

    // Enabled text gets a darker copy 1.2 units lower first.
    if (!disabled)
    {
        g.setColour (juce::Colour (0xff8a3209).withAlpha (0.55f));
        drawTextCentred (g, font, text, face.getCentreX(), baseline + 1.2f);
    }

    g.setColour (textColour);
    drawTextCentred (g, font, text, face.getCentreX(), baseline);
}

void drawInstructionStep (juce::Graphics& g, const TypeSetter& type, int number, float top,
                          const juce::String& title, const juce::String& detail)
{
    const float numberCentreX = 62.0f;
    const float textLeft = 92.0f;
    const float numberRadius = 14.0f;
    // The number circle's top is at top, so its centre is 14 below.
    const juce::Point<float> numberCentre (numberCentreX, top + numberRadius);

    g.setColour (palette::accent);
    g.fillEllipse (
        juce::Rectangle<float> (2.0f * numberRadius, 2.0f * numberRadius).withCentre (numberCentre));
    g.setColour (juce::Colours::white);
    const auto numberFont = type.font (15.0f);
    const auto numberInk = inkBounds (numberFont, juce::String (number));
    // Centres the digit's ink on the circle's centre.
    drawTextCentred (g, numberFont, juce::String (number), numberCentre.x,
                     numberCentre.y - numberInk.getCentreY());

    g.setColour (palette::textBright);
    // Title baseline 13 below the step top, detail baseline 33 below.
    g.fillPath (textPath (type.font (17.0f, 0.01f), title, textLeft, top + 13.0f));
    g.setColour (palette::textMuted);
    g.fillPath (textPath (type.font (13.0f, 0.02f), detail, textLeft, top + 33.0f));
}

} // namespace

juce::Image makeBackground (const TypeSetter& type, int scale)
{
    // An 800 x 600 unit canvas for the whole window.
    Canvas canvas ((int) layout::window.getWidth(), (int) layout::window.getHeight(), scale);
    drawBackdrop (canvas.g);
    // Default detail: labels and name printed, lamp unlit, since the lit lamp is its own picture.
    drawPedal (canvas.g, type, {});
    drawPanelCard (canvas.g, type);
    drawHowToUpdate (canvas.g, type);
    return canvas.image;
}

juce::Image makeStatusText (const TypeSetter& type, Status status, int scale)
{
    struct Size
    {
        int width, height;
    };

    // Unconnected is drawn squeezed into the 243 x 38 status area: drawn here at twice the size.
    const auto size = status == Status::unconnected ? Size{ 485, 75 }
                      : status == Status::connected ? Size{ 195, 40 }
                      : status == Status::updating  ? Size{ 196, 51 }
                      : status == Status::finished  ? Size{ 183, 40 }
                                                    : Size{ 243, 40 };
    // Unconnected is drawn at twice the size and given half its pixel width (242.5 units), so the
    // text fills the larger picture.
    const float squeeze = status == Status::unconnected ? 2.0f : 1.0f;

    Canvas canvas (size.width, size.height, scale);
    canvas.g.addTransform (juce::AffineTransform::scale (squeeze));
    drawStatus (canvas.g, type, status, (float) size.width / squeeze);
    return canvas.image;
}

juce::Image makeUpdateButton (const TypeSetter& type, ButtonLook look, int scale)
{
    Canvas canvas ((int) layout::updateButton.getWidth(), (int) layout::updateButton.getHeight(), scale);
    // The face fills the button's 206 x 50 units.
    drawButtonFace (canvas.g, type, look, canvas.bounds);
    return canvas.image;
}

juce::Image makeLamp (int scale)
{
    Canvas canvas ((int) layout::lampPicture.getWidth(), (int) layout::lampPicture.getHeight(), scale);
    const auto area = canvas.bounds;
    // The halo reaches the middle of each edge, so the corners stay transparent.
    drawLampGlow (canvas.g, area.getCentre(), area.getWidth() / 2.0f);
    return canvas.image;
}

juce::Image makeFootswitch (CapLook look, int scale)
{
    Canvas canvas ((int) layout::footswitchButton.getWidth(), (int) layout::footswitchButton.getHeight(),
                   scale);
    // Centred in the 32 x 32 picture at (16, 16) with radius 15.5, leaving half a unit round the
    // cap.
    drawFootswitchCap (canvas.g, canvas.bounds.getCentre(), layout::footswitchCapRadius, look);
    return canvas.image;
}

juce::Image makeInstructions (const TypeSetter& type, int scale)
{
    Canvas canvas (612, 439, scale);
    auto& g = canvas.g;
    // Inset one unit so the 1.2-wide outline stays inside the picture.
    const auto area = canvas.bounds.reduced (1.0f);

    g.setColour (palette::card);
    g.fillRoundedRectangle (area, 20.0f);
    g.setColour (palette::cardEdge);
    g.drawRoundedRectangle (area, 20.0f, 1.2f);

    g.setColour (palette::textBright);
    g.fillPath (textPath (type.font (27.0f), "How to update your pedal", 48.0f, 66.0f));
    g.setColour (palette::accent);
    g.fillRoundedRectangle (48.0f, 80.0f, 36.0f, 3.0f, 1.5f);
    g.setColour (palette::textMuted);
    g.fillPath (textPath (type.font (12.5f, 0.02f),
                          "It takes a minute or two. Keep this window open until it is done.", 48.0f,
                          106.0f));

    struct Step
    {
        const char* title;
        const char* detail;
    };

    const Step steps[] = {
        { "Plug the pedal in", "Connect it to this computer with a USB cable." },
        { "Wait for \"Connected\"", "The updater finds the pedal by itself within a few seconds." },
        { "Click UPDATE", "The ring next to the status fills up as the firmware is sent." },
        { "Keep it plugged in", "Do not unplug the pedal until the window says \"Finished\"." },
        { "Replug the pedal", "Unplug it and plug it in again: it starts the new firmware." },
    };

    const float firstTop = 138.0f;
    const float stepPitch = 58.0f;

    // The steps hang on a line, one after another.
    g.setColour (palette::cardEdge.brighter (0.3f));
    // The line through the number centres (x 62) starts at 166, the bottom of the first circle,
    // and is 204 long, ending at 370, the top of the fifth.
    g.fillRect (61.0f, firstTop + 28.0f, 2.0f, stepPitch * 4.0f - 28.0f);

    // Step tops at 138, 196, 254, 312 and 370.
    for (int i = 0; i < (int) std::size (steps); ++i)
        drawInstructionStep (g, type, i + 1, firstTop + stepPitch * (float) i, steps[i].title,
                             steps[i].detail);

    return canvas.image;
}

juce::Image makeBackArrow (int scale)
{
    Canvas canvas (10, 14, scale);
    auto& g = canvas.g;
    juce::Path chevron;
    // A left-pointing chevron inside the 10 x 14 picture.
    chevron.startNewSubPath (8.2f, 1.6f);
    chevron.lineTo (2.4f, 7.0f);
    chevron.lineTo (8.2f, 12.4f);
    g.setColour (palette::textBright);
    g.strokePath (chevron,
                  juce::PathStrokeType (2.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return canvas.image;
}

juce::Image makeWebLink (const TypeSetter& type, int scale)
{
    Canvas canvas (291, 8, scale);
    auto& g = canvas.g;
    const juce::String text ("Visit the maker's web site");

    // The line has no descenders, so its ascenders and capitals can use all eight pixels.
    auto font = type.font (10.0f, 0.04f);
    const auto ink = inkBounds (font, text);
    // Rescales the font so the ink is 7.4 units tall: an ink height h at size 10 gives size 74 /
    // h.
    font = font.withHeight (10.0f * 7.4f / ink.getHeight());
    const auto fitted = inkBounds (font, text);
    const float baseline = 7.6f;
    const float chevronWidth = 4.0f;
    // Text ends at x 282, leaving 4 units and the chevron at the right.
    const float right = 290.0f - chevronWidth - 4.0f;

    g.setColour (juce::Colour (0xffd7dde5));
    // Subtracting fitted.getRight() puts the text's right ink edge exactly at right.
    g.fillPath (textPath (font, text, right - fitted.getRight(), baseline));

    juce::Path chevron;
    chevron.startNewSubPath (290.0f - chevronWidth - 0.5f, 1.0f);
    chevron.lineTo (289.5f, 4.0f);
    // The chevron spans x 285.5 to 289.5 and y 1 to 7, pointing right.
    chevron.lineTo (290.0f - chevronWidth - 0.5f, 7.0f);
    g.strokePath (chevron,
                  juce::PathStrokeType (1.3f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return canvas.image;
}

juce::Image makeIcon (const TypeSetter& type, int size)
{
    auto image = newPicture (size, size);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The pedal with its jacks, shadow room included, filling the square's height.
    const juce::Rectangle<float> pedal (80.0f, 90.0f, 276.0f, 462.0f);
    // Fits the box's 462-unit height to the icon: at 256 pixels the pedal is drawn at about 0.554.
    const float scale = (float) size / pedal.getHeight();
    // Moves the box centre (218, 321) to the origin, scales, then moves it to the icon's centre.
    g.addTransform (juce::AffineTransform::translation (-pedal.getCentreX(), -pedal.getCentreY())
                        .scaled (scale)
                        .translated ((float) size / 2.0f, (float) size / 2.0f));

    PedalDetail detail;
    // Labels only at 256 and above, the name at 128 and above; the lamp is lit at every size.
    detail.printedLabels = size >= 256;
    detail.printedName = size >= 128;
    detail.lampLit = true;
    drawPedal (g, type, detail);
    return image;
}

} // namespace assetgen
