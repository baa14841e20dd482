#pragma once

// The instruction layer: dims the whole window, shows the instruction picture in the middle
// and carries a back arrow (top left) and a link to the maker's web site (bottom right).
// While shown it takes every click that its buttons do not, so nothing beneath reacts.
//
// Given names: InstructionOverlayComponent (this layer); backButton and onBack (closes the
// layer); jumpToWebButton (opens the maker's page in the browser); instructionImage (the picture).

#include "FocusRing.h"
#include "PictureResampler.h"
#include "ScaledImageButton.h"
#include "TextFont.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class InstructionOverlayComponent : public juce::Component
{
public:
    InstructionOverlayComponent();
    ~InstructionOverlayComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Where the instruction picture lands: centred on the integer halves of the layer's size,
    // so the top edge of the 439-high picture falls on a half pixel.
    juce::Rectangle<float> getInstructionImageBounds() const;

    // The maker's home page, fixed at build time (UPDATER_WEB_ADDRESS).
    static juce::URL webAddress();

    // Set by the owner to hide the layer; empty, the back button does nothing.
    std::function<void()> onBack;
    // Hands the address to the desktop's default browser. Tests replace it, so that a click
    // on the link can be checked without starting a browser.
    std::function<void (const juce::URL&)> openInBrowser;

    // What the window currently asks of the user (the fix for why no pedal is usable), shown in
    // the free band above the instruction picture; empty, nothing is drawn there.
    void setHelpText (const juce::String& text);
    juce::String getHelpText() const { return helpText; }
    // Where the update history is kept, named in the band below the picture.
    void setHistoryPath (const juce::String& path);
    juce::Rectangle<int> getHelpTextArea() const;
    juce::Rectangle<int> getHistoryTextArea() const;

    // Keyboard focus to the back arrow (the layer was opened from the keyboard).
    void focusBackButton() { backButton.grabKeyboardFocus(); }
    // The controls that Tab moves between while the layer is shown, in order.
    juce::Array<juce::Component*> getKeyboardControls() { return { &backButton, &jumpToWebButton }; }

    void paintOverChildren (juce::Graphics& g) override;

    // The children, read-only.
    const ScaledImageButton& getBackButton() const noexcept { return backButton; }
    const ScaledImageButton& getJumpToWebButton() const noexcept { return jumpToWebButton; }
    // scale 1: the picture the layout comes from; scale 2: the same at twice the density,
    // decoded on first use (message thread).
    const juce::Image& getInstructionImage (int scale = 1) const;

    // Test hooks: a button to act on as the framework would (click it, put it in its hover or
    // pressed state). The layer's own code never calls them.
    ScaledImageButton& backButtonForTest() noexcept { return backButton; }
    ScaledImageButton& jumpToWebButtonForTest() noexcept { return jumpToWebButton; }

    static constexpr juce::uint32 dimmingColour = 0xCC000000; // black at 80 %
    static constexpr juce::uint32 overlayNormal = 0x00FFFFFF; // the picture unchanged
    static constexpr juce::uint32 overlayOver = 0xFFD3D3D3;   // light grey
    static constexpr juce::uint32 overlayDown = 0xFF808080;   // grey

    static constexpr juce::uint32 textColour = 0xFFC9CED3;
    static constexpr float textHeight = 13.0f;

private:
    // The pictures placed between whole units, resampled for fractional scales.
    pictureScale::ResampledPictures resampledPictures;
    // The layer's pictures at 2x, decoded together the first time the layer is painted at 2x.
    struct DensePictures
    {
        juce::Image instruction, back, webLink;
    };
    const DensePictures& densePictures() const;

    ScaledImageButton backButton;
    ScaledImageButton jumpToWebButton;
    juce::Image instructionImage;
    mutable std::unique_ptr<const DensePictures> dense;
    const juce::Typeface::Ptr textTypeface = textFont::load();

    juce::String helpText;
    juce::String historyText;
    FocusRing focusRing{ *this, [this] { return getKeyboardControls(); }, 6.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstructionOverlayComponent)
};
