#include "UIComponent.h"

#include "FirmwareTag.h"
#include "Resources.h"

namespace
{
juce::Image loadImage (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
}

// Layout proportions of the panel: each coordinate is the panel's width or height times one
// of these, taken in double precision and truncated toward zero. 800 x 0.575 is just below
// 460 in double precision, so the update button lands at x = 459.
constexpr double updateButtonX = 0.575;
constexpr double updateButtonY = 0.75;
constexpr double progressBarX = 0.67;
constexpr double progressBarY = 0.75;
constexpr double progressBarSide = 0.1; // of the height: the ring is square
constexpr double pedalSwitchX = 0.2515;
constexpr double pedalSwitchY = 0.751;
constexpr double instructionX = 0.58;
constexpr double instructionY = 0.65;
constexpr double instructionWidth = 0.25;
constexpr int instructionHeight = 20;
constexpr double versionLabelX = 0.55;
constexpr double versionLabelY = 0.39;
constexpr int versionLabelWidth = 250;
constexpr int versionLabelHeight = 100;
constexpr double statusTextX = 0.552;
constexpr double statusTextY = 0.62;
constexpr double statusNoteY = 0.707; // below "How to update" and the status pictures
constexpr int statusNoteWidth = 270;
constexpr int statusNoteHeight = 26; // two lines of small text, above the update button
constexpr double pedalLightX = 0.27;
constexpr double pedalLightY = 0.447;

int scaled (int extent, double proportion)
{
    return static_cast<int> (static_cast<double> (extent) * proportion);
}

// At rest the footswitch button is see-through, so the pedal picture's own footswitch shows.
const juce::Colour noOverlay (0x00FFFFFF);

UIComponent::Pictures loadPictures()
{
    UIComponent::Pictures p;
    p.backgroundImage = loadImage (BG_IMAGE_DATA, BG_IMAGE_SIZE);
    p.unconnectedTextImage = loadImage (UNCONNECTED_TEXT_IMAGE_DATA, UNCONNECTED_TEXT_IMAGE_SIZE);
    p.connectedTextImage = loadImage (CONNECTED_TEXT_IMAGE_DATA, CONNECTED_TEXT_IMAGE_SIZE);
    p.updatingTextImage = loadImage (UPDATING_TEXT_IMAGE_DATA, UPDATING_TEXT_IMAGE_SIZE);
    p.finishedTextImage = loadImage (FINISHED_TEXT_IMAGE_DATA, FINISHED_TEXT_IMAGE_SIZE);
    p.failedTextImage = loadImage (FAILED_TEXT_IMAGE_DATA, FAILED_TEXT_IMAGE_SIZE);
    p.updateButtonNormalImage = loadImage (UPDATE_BUTTON_NORMAL_IMAGE_DATA, UPDATE_BUTTON_NORMAL_IMAGE_SIZE);
    p.updateButtonDisabledImage =
        loadImage (UPDATE_BUTTON_DISABLED_IMAGE_DATA, UPDATE_BUTTON_DISABLED_IMAGE_SIZE);
    p.updateButtonHoverImage = loadImage (UPDATE_BUTTON_HOVER_IMAGE_DATA, UPDATE_BUTTON_HOVER_IMAGE_SIZE);
    p.updateButtonClickImage = loadImage (UPDATE_BUTTON_CLICK_IMAGE_DATA, UPDATE_BUTTON_CLICK_IMAGE_SIZE);
    p.pedalOnLightImage = loadImage (PEDAL_ON_LIGHT_IMAGE_DATA, PEDAL_ON_LIGHT_IMAGE_SIZE);
    p.pedalSwitchHoverImage = loadImage (PEDAL_SWITCH_HOVER_IMAGE_DATA, PEDAL_SWITCH_HOVER_IMAGE_SIZE);
    p.pedalSwitchClickImage = loadImage (PEDAL_SWITCH_CLICK_IMAGE_DATA, PEDAL_SWITCH_CLICK_IMAGE_SIZE);
    return p;
}
} // namespace

UIComponent::UIComponent()
    : pictures (loadPictures())
{
    // Threshold 0: the whole rectangle takes the mouse, also where the picture is clear.
    pedalSwitchButton.setImages (false, true, true, pictures.pedalSwitchHoverImage, 0.0f, noOverlay,
                                 pictures.pedalSwitchHoverImage, 1.0f, noOverlay,
                                 pictures.pedalSwitchClickImage, 1.0f, noOverlay, 0.0f);
    pedalSwitchButton.onClick = [this] { report (onPedalSwitchClicked); };
    addAndMakeVisible (pedalSwitchButton);

    // Alpha 0: the framework never paints the hot spot, yet it still takes clicks.
    instructionButton.onClick = [this] { report (onInstructionClicked); };
    instructionButton.setAlpha (0.0f);
    addAndMakeVisible (instructionButton);

    updateButton.onClick = [this] { report (onUpdateClicked); };
    updateButton.setImages (false, true, true, pictures.updateButtonNormalImage, 1.0f, noOverlay,
                            pictures.updateButtonHoverImage, 1.0f, noOverlay, pictures.updateButtonClickImage,
                            1.0f, noOverlay, 0.0f);
    updateButton.setEnabled (false);
    addAndMakeVisible (updateButton);

    addAndMakeVisible (progressBar);
    progressBar.setVisible (false);

    // The typeface copies the font bytes, so it outlives nothing it depends on.
    const auto typeface =
        juce::Typeface::createSystemTypefaceFor (FONT_DATA, static_cast<size_t> (FONT_SIZE));
    if (typeface != nullptr)
        versionLabel.setFont (juce::Font (juce::FontOptions (typeface)
                                              .withHeight (versionFontHeight)
                                              .withMetricsKind (juce::TypefaceMetricsKind::legacy)));
    else
        versionLabel.setFont (juce::Font (
            juce::FontOptions (versionFontHeight).withMetricsKind (juce::TypefaceMetricsKind::legacy)));
    // The firmware this program carries names its own version.
    versionLabel.setText ("FIRMWARE\n" + readFirmwareTag ("Version", firmwareVersionLength),
                          juce::dontSendNotification);
    addAndMakeVisible (versionLabel);
    versionLabel.setJustificationType (juce::Justification::centred);

    describeControls();
}

void UIComponent::describeControls()
{
    updateButton.setTitle ("Update firmware");
    updateButton.setDescription ("Writes the updater's firmware into the pedal");
    pedalSwitchButton.setTitle ("Footswitch: hear the pedal on or off");
    instructionButton.setTitle ("How to update");
    instructionButton.setDescription ("Shows the steps of an update");
    // Tab reaches the controls; a mouse click leaves the keyboard focus where it was, so the
    // focus ring appears only for someone who uses the keyboard.
    for (auto* control :
         { static_cast<juce::Button*> (&updateButton), static_cast<juce::Button*> (&pedalSwitchButton),
           static_cast<juce::Button*> (&instructionButton) })
    {
        control->setWantsKeyboardFocus (true);
        control->setMouseClickGrabsKeyboardFocus (false);
    }
    setTitle ("Not connected");
}

UIComponent::~UIComponent() = default;

void UIComponent::setDisplayState (DisplayState newState)
{
    if (newState == displayState)
        return;

    displayState = newState;

    switch (newState)
    {
        case DisplayState::unconnected:
            progressBar.setVisible (false);
            updateButton.setVisible (true);
            updateButton.setEnabled (false);
            break;
        case DisplayState::connected:
        case DisplayState::failed:
            progressBar.setVisible (false);
            updateButton.setVisible (true);
            updateButton.setEnabled (true);
            break;
        case DisplayState::updating:
        case DisplayState::finished:
            // The button keeps its enabled flag: it comes back as the next state decides.
            progressBar.setVisible (true);
            updateButton.setVisible (false);
            break;
        default:
            break;
    }

    repaint();
}

void UIComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    updateButton.setBounds (scaled (w, updateButtonX), scaled (h, updateButtonY),
                            pictures.updateButtonNormalImage.getWidth(),
                            pictures.updateButtonNormalImage.getHeight());
    const auto ringSide = scaled (h, progressBarSide);
    progressBar.setBounds (scaled (w, progressBarX), scaled (h, progressBarY), ringSide, ringSide);
    pedalSwitchButton.setBounds (scaled (w, pedalSwitchX), scaled (h, pedalSwitchY),
                                 pictures.pedalSwitchClickImage.getWidth(),
                                 pictures.pedalSwitchClickImage.getHeight());
    instructionButton.setBounds (scaled (w, instructionX), scaled (h, instructionY),
                                 scaled (w, instructionWidth), instructionHeight);
    versionLabel.setBounds (scaled (w, versionLabelX), scaled (h, versionLabelY), versionLabelWidth,
                            versionLabelHeight);
}

juce::Rectangle<float> UIComponent::getStatusTextArea() const
{
    return { static_cast<float> (getWidth() * statusTextX), static_cast<float> (getHeight() * statusTextY),
             statusTextAreaWidth, statusTextAreaHeight };
}

const juce::Image* UIComponent::currentStatusImage() const
{
    switch (displayState)
    {
        case DisplayState::unconnected:
            return &pictures.unconnectedTextImage;
        case DisplayState::connected:
            return &pictures.connectedTextImage;
        case DisplayState::updating:
            return &pictures.updatingTextImage;
        case DisplayState::finished:
            return &pictures.finishedTextImage;
        case DisplayState::failed:
            return &pictures.failedTextImage;
        default:
            return nullptr;
    }
}

juce::Rectangle<float> UIComponent::getStatusImageBounds() const
{
    const auto* image = currentStatusImage();

    if (image == nullptr || image->isNull())
        return {};

    const auto area = getStatusTextArea();

    // The unconnected text is wider than the area and is squeezed into it; the others are
    // drawn as they are, centred on the area's vertical centre line, top edge on its top.
    if (displayState == DisplayState::unconnected)
        return area;

    const auto w = static_cast<float> (image->getWidth());
    return { area.getX() + statusTextAreaWidth * 0.5f - w * 0.5f, area.getY(), w,
             static_cast<float> (image->getHeight()) };
}

juce::Rectangle<float> UIComponent::getPedalLightBounds() const
{
    return { static_cast<float> (getWidth() * pedalLightX), static_cast<float> (getHeight() * pedalLightY),
             static_cast<float> (pictures.pedalOnLightImage.getWidth()),
             static_cast<float> (pictures.pedalOnLightImage.getHeight()) };
}

void UIComponent::paint (juce::Graphics& g)
{
    if (pictures.backgroundImage.isValid())
        g.drawImage (pictures.backgroundImage, getLocalBounds().toFloat(),
                     juce::RectanglePlacement::stretchToFit);

    if (const auto* image = currentStatusImage(); image != nullptr && image->isValid())
        g.drawImage (*image, getStatusImageBounds(), juce::RectanglePlacement::stretchToFit);

    if (pedalLightOn && pictures.pedalOnLightImage.isValid())
        g.drawImage (pictures.pedalOnLightImage, getPedalLightBounds(),
                     juce::RectanglePlacement::stretchToFit);
}

void UIComponent::setPedalLight (bool on)
{
    if (on == pedalLightOn)
        return;
    pedalLightOn = on;
    repaint();
}

void UIComponent::report (const std::function<void()>& callback)
{
    if (callback)
        callback();
}

juce::Rectangle<int> UIComponent::getStatusNoteArea() const
{
    // Centred under the status text, from below the status pictures to just above the button.
    const auto area = getStatusTextArea();
    const auto centreX = static_cast<int> (area.getCentreX());
    return { centreX - statusNoteWidth / 2, scaled (getHeight(), statusNoteY), statusNoteWidth,
             statusNoteHeight };
}

void UIComponent::setStatusNote (const juce::String& line, const juce::String& spoken)
{
    if (spoken != getTitle())
    {
        setTitle (spoken);
        if (auto* handler = getAccessibilityHandler())
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    }
    if (line == statusNote)
        return;
    statusNote = line;
    repaint (getStatusNoteArea());
}

juce::Array<juce::Component*> UIComponent::getKeyboardControls()
{
    juce::Array<juce::Component*> controls;
    if (updateButton.isVisible() && updateButton.isEnabled())
        controls.add (&updateButton);
    controls.add (&pedalSwitchButton);
    controls.add (&instructionButton);
    return controls;
}

void UIComponent::paintOverChildren (juce::Graphics& g)
{
    if (statusNote.isNotEmpty())
    {
        g.setColour (juce::Colour (statusNoteColour));
        g.setFont (juce::Font (
            juce::FontOptions (statusNoteFontHeight).withMetricsKind (juce::TypefaceMetricsKind::legacy)));
        g.drawFittedText (statusNote, getStatusNoteArea(), juce::Justification::centredTop, 2, 1.0f);
    }

    focusRing.paint (g);
}
