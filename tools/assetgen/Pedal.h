#pragma once

// The modulation pedal as the window shows it: drawn in window coordinates (800 x 600), so that
// the lamp socket and the footswitch fall exactly where the status panel puts the lamp picture and
// the footswitch button. The desktop icons draw the same pedal through a scaling transform.

#include "Artwork.h"

namespace assetgen
{

// Where the status panel lays out its children and draws its pictures in the 800 x 600 window.
namespace layout
{
const juce::Rectangle<float> window{ 0.0f, 0.0f, 800.0f, 600.0f };
const juce::Rectangle<float> lampPicture{ 216.0f, 268.2f, 86.0f, 86.0f };
const juce::Rectangle<float> footswitchButton{ 201.0f, 450.0f, 32.0f, 32.0f };
const juce::Rectangle<float> statusArea{ 441.6f, 372.0f, 243.0f, 38.0f };
const juce::Rectangle<float> updateButton{ 459.0f, 450.0f, 206.0f, 50.0f };
const juce::Rectangle<float> instructionHotSpot{ 463.0f, 390.0f, 200.0f, 20.0f };

// The pedal's own geometry, chosen around the two fixed points above.
const juce::Rectangle<float> enclosure{ 97.0f, 98.0f, 240.0f, 438.0f };
const float enclosureCorner = 16.0f;
const float sideWallDepth = 12.0f; // the front wall seen below the face: the pedal's depth
const float footswitchCapRadius = 15.5f;
const float lampLensRadius = 7.5f;
} // namespace layout

struct PedalDetail
{
    // Small print is mush at icon sizes: icons leave out the labels, the smallest also the name.
    bool printedLabels = true;
    bool printedName = true;
    bool lampLit = false; // the window draws the lit lamp as its own picture
};

// The whole pedal with its shadow, in window coordinates.
void drawPedal (juce::Graphics& g, const TypeSetter& type, const PedalDetail& detail);

// The lit lamp: lens and halo centred on centre, fading to nothing at haloRadius.
void drawLampGlow (juce::Graphics& g, juce::Point<float> centre, float haloRadius);

enum class CapLook
{
    rest,
    hover,
    pressed
};

// The footswitch's round cap, the part that the footswitch button's pictures replace.
void drawFootswitchCap (juce::Graphics& g, juce::Point<float> centre, float radius, CapLook look);

} // namespace assetgen
