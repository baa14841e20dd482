#include "InstructionOverlayComponent.h"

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
constexpr int webButtonRightInset = 310;
constexpr int webButtonBottomInset = 40;

// Pictures drawn at their natural size, centred in the button; the whole rectangle takes
// the mouse (threshold 0), also where the picture is clear.
void setButtonImages (juce::ImageButton& button, const char* data, int size)
{
    const auto bytes = static_cast<size_t> (size);
    button.setImages (false, false, true, juce::ImageFileFormat::loadFrom (data, bytes), 1.0f,
                      juce::Colour (InstructionOverlayComponent::overlayNormal),
                      juce::ImageFileFormat::loadFrom (data, bytes), 1.0f,
                      juce::Colour (InstructionOverlayComponent::overlayOver),
                      juce::ImageFileFormat::loadFrom (data, bytes), 1.0f,
                      juce::Colour (InstructionOverlayComponent::overlayDown), 0.0f);
}
} // namespace

InstructionOverlayComponent::InstructionOverlayComponent()
    : openInBrowser ([] (const juce::URL& url) { url.launchInDefaultBrowser(); })
{
    instructionImage = juce::ImageFileFormat::loadFrom (INSTRUCTION_TEXT_IMAGE_DATA,
                                                        static_cast<size_t> (INSTRUCTION_TEXT_IMAGE_SIZE));

    setButtonImages (backButton, BACK_BUTTON_IMAGE_DATA, BACK_BUTTON_IMAGE_SIZE);
    backButton.onClick = [this]
    {
        if (onBack)
            onBack();
    };
    addAndMakeVisible (backButton);

    setButtonImages (jumpToWebButton, JUMP_TO_WEB_TEXT_IMAGE_DATA, JUMP_TO_WEB_TEXT_IMAGE_SIZE);
    // A browser that does not start is not reported, and the layer stays up either way.
    jumpToWebButton.onClick = [this]
    {
        if (openInBrowser)
            openInBrowser (webAddress());
    };
    addAndMakeVisible (jumpToWebButton);
}

InstructionOverlayComponent::~InstructionOverlayComponent() = default;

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
    const auto x = static_cast<float> (getWidth() / 2) - iw / 2.0f;
    const auto y = static_cast<float> (getHeight() / 2) - ih / 2.0f;
    return { x, y, iw, ih };
}

void InstructionOverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (dimmingColour));

    if (instructionImage.isValid())
        g.drawImage (instructionImage, getInstructionImageBounds(), juce::RectanglePlacement::stretchToFit);
}
