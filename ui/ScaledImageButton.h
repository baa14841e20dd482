#pragma once

// An image button with a second set of pictures for displays above 100 %. Its own pictures (the
// ImageButton's) are the 1x set: they fix where a picture lands and what the tests read. Painted
// at a higher density it draws the same look with the 2x set into the same place.

#include "PictureResampler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class ScaledImageButton : public juce::ImageButton
{
public:
    struct Pictures
    {
        juce::Image normal, over, down;
    };
    struct Look
    {
        float opacity;
        juce::Colour overlay;
    };

    // As setImages with the button never resized to a picture and proportions kept. picturesAt
    // gives the set for a scale (pictureScale.h); it is asked for the 1x set now and for the 2x
    // set when the button is first painted at that density.
    void setPictures (bool rescaleToFit, std::function<Pictures (int scale)> picturesAt, Look normal,
                      Look over, Look down);

    // The set the button draws with at that scale.
    Pictures getPicturesAt (int scale) const { return picturesAt ? picturesAt (scale) : Pictures{}; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    // Where ImageButton puts a picture of this size (in the button's units).
    juce::Rectangle<int> placeFor (const juce::Image& picture) const;

    std::function<Pictures (int)> picturesAt;
    bool rescale = true;
    pictureScale::ResampledPictures resampledPictures; // at fractional scales
    Look looks[3]{};
};
