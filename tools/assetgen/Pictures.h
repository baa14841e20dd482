#pragma once

// One function per picture the updater embeds, each returning the picture at its exact size.

#include "Pedal.h"

namespace assetgen
{

enum class Status
{
    unconnected,
    connected,
    updating,
    finished,
    failed
};

enum class ButtonLook
{
    normal,
    disabled,
    hover,
    pressed
};

// Each window picture is drawn at scale pixels per unit of the 1x window's layout: scale 1 gives
// the sizes noted, scale 2 twice as many pixels each way, for a display at 200 %.
juce::Image makeBackground (const TypeSetter& type, int scale); // 800 x 600
juce::Image makeStatusText (const TypeSetter& type, Status status, int scale);
juce::Image makeUpdateButton (const TypeSetter& type, ButtonLook look, int scale); // 206 x 50
juce::Image makeLamp (int scale);                                                  // 86 x 86
juce::Image makeFootswitch (CapLook look, int scale);                              // 32 x 32
juce::Image makeInstructions (const TypeSetter& type, int scale);                  // 612 x 439
juce::Image makeBackArrow (int scale);                                             // 10 x 14
juce::Image makeWebLink (const TypeSetter& type, int scale);                       // 291 x 8
juce::Image makeIcon (const TypeSetter& type, int size); // size x size, for the desktop menu

} // namespace assetgen
