/*
 * Builds the instruction layer from pictures embedded in the program, wires its two buttons to
 * onBack and openInBrowser, and places them at fixed insets from the corners. Painting dims the
 * window and draws the instruction picture centred, choosing the 1x or 2x set by the density of
 * the pixels painted into. The 2x set of all three pictures is decoded together on first demand
 * and shared by the picture and both buttons' picture sources. Text bands above and below the
 * picture, and the focus ring, are drawn over the children.
 */
#include "InstructionOverlayComponent.h"

#include "PictureResampler.h"
#include "PictureScale.h"
#include "Resources.h"

#ifndef UPDATER_WEB_ADDRESS
#error "UPDATER_WEB_ADDRESS must be defined by the build (a CMake cache variable)"
#endif

namespace
{
// The back arrow's button sits a fixed distance from the top-left corner, the web link's
// from the bottom-right corner, whatever the window's size.
constexpr int backButtonInset = 30;
constexpr int backButtonSide = 30;
constexpr int webButtonWidth = 300;
constexpr int webButtonHeight = 30;
// The web button ends 310 - 300 = 10 pixels from the right edge and, with 40 - 30, 10 pixels above
// the bottom edge.
constexpr int webButtonRightInset = 310;
constexpr int webButtonBottomInset = 40;
// The free bands above and below the instruction picture: right of the back arrow, and left
// of the web link.
constexpr int helpLeft = 80;
constexpr int helpTop = 8;
constexpr int helpRightInset = 20;
constexpr int helpHeight = 70;
constexpr int historyLeft = 20;
constexpr int historyWidth = 460;
// The history band runs from 50 to 10 pixels above the bottom edge: two lines of 20.
constexpr int historyBottomInset = 50;
constexpr int historyHeight = 40;

juce::Image loadImage (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}

// Pictures drawn at their natural size (the 1x picture's), centred in the button; the whole
// rectangle takes the mouse, also where the picture is clear. dense gives the 2x picture.
void setButtonImages (ScaledImageButton& button, const char* data, int size,
                      std::function<juce::Image()> dense)
{
    // At 2x each button state gets the shared dense picture; otherwise the 1x picture is decoded
    // afresh for each of the three states, which differ only by their colour overlay.
    button.setPictures (false,
                        [data, size, dense] (int scale)
                        {
                            if (scale == pictureScale::doubled)
                                return ScaledImageButton::Pictures{ dense(), dense(), dense() };
                            return ScaledImageButton::Pictures{ loadImage (data, size),
                                                                loadImage (data, size),
                                                                loadImage (data, size) };
                        },
                        { 1.0f, juce::Colour (InstructionOverlayComponent::overlayNormal) },
                        { 1.0f, juce::Colour (InstructionOverlayComponent::overlayOver) },
                        { 1.0f, juce::Colour (InstructionOverlayComponent::overlayDown) });
}
} // namespace

InstructionOverlayComponent::InstructionOverlayComponent()
    : openInBrowser ([] (const juce::URL& url) { url.launchInDefaultBrowser(); })
{
    instructionImage = loadImage (INSTRUCTION_TEXT_IMAGE_DATA, INSTRUCTION_TEXT_IMAGE_SIZE);

    setButtonImages (backButton, BACK_BUTTON_IMAGE_DATA, BACK_BUTTON_IMAGE_SIZE,
                     [this] { return densePictures().back; });
    backButton.onClick = [this]
    {
        if (onBack)
            onBack();
    };
    addAndMakeVisible (backButton);

    setButtonImages (jumpToWebButton, JUMP_TO_WEB_TEXT_IMAGE_DATA, JUMP_TO_WEB_TEXT_IMAGE_SIZE,
                     [this] { return densePictures().webLink; });
    // A browser that does not start is not reported, and the layer stays up either way.
    jumpToWebButton.onClick = [this]
    {
        if (openInBrowser)
            openInBrowser (webAddress());
    };
    addAndMakeVisible (jumpToWebButton);

    backButton.setTitle ("Back");
    backButton.setDescription ("Closes the instructions");
    jumpToWebButton.setTitle ("Open the maker's web site");
    for (auto* button : { &backButton, &jumpToWebButton })
    {
        button->setWantsKeyboardFocus (true);
        // A click leaves the focus where it was, so the ring appears on these buttons only when
        // they are reached from the keyboard.
        button->setMouseClickGrabsKeyboardFocus (false);
    }
}

void InstructionOverlayComponent::setHelpText (const juce::String& text)
{
    // An unchanged text repaints nothing.
    if (text == helpText)
        return;
    helpText = text;
    repaint (getHelpTextArea());
}

void InstructionOverlayComponent::setHistoryPath (const juce::String& path)
{
    // An empty path clears the band, so nothing is drawn below the picture.
    historyText = path.isEmpty() ? juce::String() : "Update history, to send to support:\n" + path;
    repaint (getHistoryTextArea());
}

juce::Rectangle<int> InstructionOverlayComponent::getHelpTextArea() const
{
    // At a width of 800 the band spans x 80 to 780 and y 8 to 78.
    return { helpLeft, helpTop, getWidth() - helpLeft - helpRightInset, helpHeight };
}

juce::Rectangle<int> InstructionOverlayComponent::getHistoryTextArea() const
{
    return { historyLeft, getHeight() - historyBottomInset, historyWidth, historyHeight };
}

void InstructionOverlayComponent::paintOverChildren (juce::Graphics& g)
{
    g.setColour (juce::Colour (textColour));
    g.setFont (textFont::at (textTypeface, textHeight));
    // Up to five lines, never squeezed narrower than the font's own width.
    g.drawFittedText (helpText, getHelpTextArea(), juce::Justification::centredLeft, 5, 1.0f);
    // The path is one long word: it is squeezed onto its own line rather than broken mid-name.
    auto historyArea = getHistoryTextArea();
    // 40 / 2 = 20 pixels: the heading and the path each get one line.
    const int lineHeight = historyArea.getHeight() / 2;
    for (const auto& line : juce::StringArray::fromLines (historyText))
        g.drawFittedText (line, historyArea.removeFromTop (lineHeight), juce::Justification::topLeft, 1,
                          0.5f);
    // Drawn last, so the ring lies over the buttons.
    focusRing.paint (g);
}

InstructionOverlayComponent::~InstructionOverlayComponent() = default;

const InstructionOverlayComponent::DensePictures& InstructionOverlayComponent::densePictures() const
{
    // Decoded only once; the mutable pointer lets this const accessor fill it.
    if (dense == nullptr)
        dense = std::make_unique<const DensePictures> (
            DensePictures{ loadImage (INSTRUCTION_TEXT_IMAGE_2X_DATA, INSTRUCTION_TEXT_IMAGE_2X_SIZE),
                           loadImage (BACK_BUTTON_IMAGE_2X_DATA, BACK_BUTTON_IMAGE_2X_SIZE),
                           loadImage (JUMP_TO_WEB_TEXT_IMAGE_2X_DATA, JUMP_TO_WEB_TEXT_IMAGE_2X_SIZE) });
    return *dense;
}

const juce::Image& InstructionOverlayComponent::getInstructionImage (int scale) const
{
    // Any scale other than the doubled one gives the 1x picture.
    return scale == pictureScale::doubled ? densePictures().instruction : instructionImage;
}

juce::URL InstructionOverlayComponent::webAddress()
{
    return juce::URL (UPDATER_WEB_ADDRESS);
}

void InstructionOverlayComponent::resized()
{
    backButton.setBounds (backButtonInset, backButtonInset, backButtonSide, backButtonSide);
    jumpToWebButton.setBounds (getWidth() - webButtonRightInset, getHeight() - webButtonBottomInset,
                               webButtonWidth, webButtonHeight);
}

juce::Rectangle<float> InstructionOverlayComponent::getInstructionImageBounds() const
{
    const auto iw = static_cast<float> (instructionImage.getWidth());
    const auto ih = static_cast<float> (instructionImage.getHeight());
    // Integer halves: a width of 801 gives 400, not 400.5. At a height of 600 the 439-high picture
    // starts at 300 - 219.5 = 80.5.
    const auto x = static_cast<float> (getWidth() / 2) - iw / 2.0f;
    const auto y = static_cast<float> (getHeight() / 2) - ih / 2.0f;
    // The 1x size is used even when the 2x picture is drawn, so both land in the same rectangle.
    return { x, y, iw, ih };
}

void InstructionOverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (dimmingColour));

    // Placed by the 1x picture's size, drawn with the set of the pixels painted into.
    const auto& picture = getInstructionImage (pictureScale::of (g));
    // A picture that failed to decode is skipped, leaving only the dimming.
    if (picture.isValid())
        pictureScale::drawPicture (g, *this, picture, getInstructionImageBounds(), resampledPictures);
}
