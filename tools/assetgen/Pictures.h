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

juce::Image makeBackground (const TypeSetter& type); // 800 x 600
juce::Image makeStatusText (const TypeSetter& type, Status status);
juce::Image makeUpdateButton (const TypeSetter& type, ButtonLook look); // 206 x 50
juce::Image makeLamp();                                                 // 86 x 86
juce::Image makeFootswitch (CapLook look);                              // 32 x 32
juce::Image makeInstructions (const TypeSetter& type);                  // 612 x 439
juce::Image makeBackArrow();                                            // 10 x 14
juce::Image makeWebLink (const TypeSetter& type);                       // 291 x 8
juce::Image makeIcon (const TypeSetter& type, int size);                // size x size, for the desktop menu

} // namespace assetgen
