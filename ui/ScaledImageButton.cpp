/*
 * Draws an image button with a picture set chosen for the scale being painted, while ImageButton
 * keeps the 1x set for layout, clicks and state fallbacks. setPictures stores the source and the
 * three looks, and hands the 1x set to ImageButton. paintButton asks the source for the painted
 * scale's set and places it where the 1x picture would land. It then draws the picture through
 * pictureScale's pixel-exact path, or lets the look and feel scale it into place.
 */
#include "ScaledImageButton.h"

#include "PictureResampler.h"
#include "PictureScale.h"

void ScaledImageButton::setPictures (bool rescaleToFit, std::function<Pictures (int scale)> source,
                                     Look normal, Look over, Look down)
{
    picturesAt = std::move (source);
    rescale = rescaleToFit;
    looks[0] = normal;
    looks[1] = over;
    looks[2] = down;
    // The 1x set becomes ImageButton's own images, which paintButton reads back for placement and
    // validity.
    const auto oneX = picturesAt (pictureScale::normal);
    // Threshold 0: the whole rectangle takes the mouse, also where the picture is clear.
    setImages (false, rescaleToFit, true, oneX.normal, normal.opacity, normal.overlay, oneX.over,
               over.opacity, over.overlay, oneX.down, down.opacity, down.overlay, 0.0f);
}

juce::Rectangle<int> ScaledImageButton::placeFor (const juce::Image& picture) const
{
    // ImageButton::paintButton's placement, with proportions kept.
    const int iw = picture.getWidth();
    const int ih = picture.getHeight();
    const int w = getWidth();
    const int h = getHeight();

    if (!rescale)
        return { (w - iw) / 2, (h - ih) / 2, iw, ih };

    // For a 100x50 picture in a 200x200 button, the ratios are 0.5 and 1, so newW is 200 and newH
    // is 100, placed at (0, 50).
    const float imageRatio = (float) ih / (float) iw;
    const float buttonRatio = (float) h / (float) w;
    const int newW = imageRatio > buttonRatio ? juce::roundToInt ((float) h / imageRatio) : w;
    const int newH = imageRatio > buttonRatio ? h : juce::roundToInt ((float) w * imageRatio);
    return { (w - newW) / 2, (h - newH) / 2, newW, newH };
}

void ScaledImageButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const int scale = pictureScale::of (g);

    // At 1x the framework's own drawing, unchanged.
    if (scale == pictureScale::normal || !picturesAt)
    {
        juce::ImageButton::paintButton (g, highlighted, down);
        return;
    }

    if (!isEnabled())
        highlighted = down = false;

    // The picture follows the button's state, the look the paint arguments (as ImageButton does),
    // and a missing over or down picture falls back as it does there.
    const int shown = isDown() || getToggleState() ? 2 : isOver() ? 1 : 0;
    const juce::Image oneX[] = { getNormalImage(), getOverImage(), getDownImage() };
    const auto& layoutPicture = oneX[shown];

    if (!layoutPicture.isValid())
        return;

    const auto set = picturesAt (scale);
    // A missing over picture falls back to normal, and a missing down picture to over, then
    // normal.
    juce::Image dense[] = { set.normal, set.over.isValid() ? set.over : set.normal,
                            set.down.isValid() ? set.down : (set.over.isValid() ? set.over : set.normal) };
    auto picture = dense[shown].isValid() ? dense[shown] : oneX[shown];

    const auto& look = looks[down || getToggleState() ? 2 : highlighted ? 1 : 0];
    // The place comes from the 1x picture, so a denser picture covers exactly the same area.
    const auto place = placeFor (layoutPicture);
    // When an exact result comes back, its picture is drawn at the origin under its transform.
    // Otherwise the look and feel scales the picture into place.
    if (auto exact = pictureScale::pixelForPixel (g, *this, picture, place.toFloat(), resampledPictures))
    {
        if (!exact->picture.isValid())
            return; // nothing of it shows
        const juce::Graphics::ScopedSaveState unmoved (g);
        g.addTransform (exact->transform);
        getLookAndFeel().drawImageButton (g, &exact->picture, 0, 0, exact->picture.getWidth(),
                                          exact->picture.getHeight(), look.overlay, look.opacity, *this);
        return;
    }
    getLookAndFeel().drawImageButton (g, &picture, place.getX(), place.getY(), place.getWidth(),
                                      place.getHeight(), look.overlay, look.opacity, *this);
}
