#include "UIComponent.h"

#include "FirmwareTag.h"
#include "PictureResampler.h"
#include "PictureScale.h"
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

// One picture at the scale asked for: the 1x resource or its 2x twin.
juce::Image loadImage (int scale, const char* data, int size, const char* data2x, int size2x)
{
    return scale == pictureScale::doubled ? loadImage (data2x, size2x) : loadImage (data, size);
}

UIComponent::Pictures loadPictures (int scale)
{
#define UPDATER_PICTURE(name) scale, name##_DATA, name##_SIZE, name##_2X_DATA, name##_2X_SIZE
    UIComponent::Pictures p;
    p.backgroundImage = loadImage (UPDATER_PICTURE (BG_IMAGE));
    p.unconnectedTextImage = loadImage (UPDATER_PICTURE (UNCONNECTED_TEXT_IMAGE));
    p.connectedTextImage = loadImage (UPDATER_PICTURE (CONNECTED_TEXT_IMAGE));
    p.updatingTextImage = loadImage (UPDATER_PICTURE (UPDATING_TEXT_IMAGE));
    p.finishedTextImage = loadImage (UPDATER_PICTURE (FINISHED_TEXT_IMAGE));
    p.failedTextImage = loadImage (UPDATER_PICTURE (FAILED_TEXT_IMAGE));
    p.updateButtonNormalImage = loadImage (UPDATER_PICTURE (UPDATE_BUTTON_NORMAL_IMAGE));
    p.updateButtonDisabledImage = loadImage (UPDATER_PICTURE (UPDATE_BUTTON_DISABLED_IMAGE));
    p.updateButtonHoverImage = loadImage (UPDATER_PICTURE (UPDATE_BUTTON_HOVER_IMAGE));
    p.updateButtonClickImage = loadImage (UPDATER_PICTURE (UPDATE_BUTTON_CLICK_IMAGE));
    p.pedalOnLightImage = loadImage (UPDATER_PICTURE (PEDAL_ON_LIGHT_IMAGE));
    p.pedalSwitchHoverImage = loadImage (UPDATER_PICTURE (PEDAL_SWITCH_HOVER_IMAGE));
    p.pedalSwitchClickImage = loadImage (UPDATER_PICTURE (PEDAL_SWITCH_CLICK_IMAGE));
#undef UPDATER_PICTURE
    return p;
}
} // namespace

UIComponent::UIComponent()
    : pictures (loadPictures (pictureScale::normal))
{
    // The whole rectangle takes the mouse, also where the picture is clear.
    pedalSwitchButton.setPictures (true,
                                   [this] (int scale)
                                   {
                                       const auto& set = getPictures (scale);
                                       return ScaledImageButton::Pictures{ set.pedalSwitchHoverImage,
                                                                           set.pedalSwitchHoverImage,
                                                                           set.pedalSwitchClickImage };
                                   },
                                   { 0.0f, noOverlay }, { 1.0f, noOverlay }, { 1.0f, noOverlay });
    pedalSwitchButton.onClick = [this] { report (onPedalSwitchClicked); };
    addAndMakeVisible (pedalSwitchButton);

    // Alpha 0: the framework never paints the hot spot, yet it still takes clicks.
    instructionButton.onClick = [this] { report (onInstructionClicked); };
    instructionButton.setAlpha (0.0f);
    addAndMakeVisible (instructionButton);

    updateButton.onClick = [this] { report (onUpdateClicked); };
    updateButton.setPictures (true,
                              [this] (int scale)
                              {
                                  const auto& set = getPictures (scale);
                                  return ScaledImageButton::Pictures{ set.updateButtonNormalImage,
                                                                      set.updateButtonHoverImage,
                                                                      set.updateButtonClickImage };
                              },
                              { 1.0f, noOverlay }, { 1.0f, noOverlay }, { 1.0f, noOverlay });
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
    statusLine.setText ("Not connected");
    addAndMakeVisible (statusLine);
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
    // Where the eye finds the status: a reader's pointer review lands on it there.
    statusLine.setBounds (getStatusTextArea().getSmallestIntegerContainer());
}

juce::Rectangle<float> UIComponent::getStatusTextArea() const
{
    return { static_cast<float> (getWidth() * statusTextX), static_cast<float> (getHeight() * statusTextY),
             statusTextAreaWidth, statusTextAreaHeight };
}

const UIComponent::Pictures& UIComponent::getPictures (int scale) const
{
    if (scale != pictureScale::doubled)
        return pictures;
    if (densePictures == nullptr)
        densePictures = std::make_unique<const Pictures> (loadPictures (pictureScale::doubled));
    return *densePictures;
}

const juce::Image* UIComponent::currentStatusImage (const Pictures& set) const
{
    switch (displayState)
    {
        case DisplayState::unconnected:
            return &set.unconnectedTextImage;
        case DisplayState::connected:
            return &set.connectedTextImage;
        case DisplayState::updating:
            return &set.updatingTextImage;
        case DisplayState::finished:
            return &set.finishedTextImage;
        case DisplayState::failed:
            return &set.failedTextImage;
        default:
            return nullptr;
    }
}

juce::Rectangle<float> UIComponent::getStatusImageBounds() const
{
    const auto* image = currentStatusImage (pictures);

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
    // Placed by the 1x pictures' sizes, drawn with the set of the pixels painted into.
    const auto& set = getPictures (pictureScale::of (g));

    if (set.backgroundImage.isValid())
        g.drawImage (set.backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    if (const auto* image = currentStatusImage (set); image != nullptr && image->isValid())
        pictureScale::drawPicture (g, *this, *image, getStatusImageBounds(), resampledPictures);

    if (pedalLightOn && set.pedalOnLightImage.isValid())
        pictureScale::drawPicture (g, *this, set.pedalOnLightImage, getPedalLightBounds(), resampledPictures);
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
    statusLine.setText (spoken);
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

void UIComponent::setControlsAccessible (bool accessible)
{
    for (auto* control :
         std::initializer_list<juce::Component*>{ &updateButton, &pedalSwitchButton, &instructionButton })
        control->setAccessible (accessible);
}

void UIComponent::paintOverChildren (juce::Graphics& g)
{
    if (statusNote.isNotEmpty())
    {
        g.setColour (juce::Colour (statusNoteColour));
        g.setFont (textFont::at (textTypeface, statusNoteFontHeight));
        g.drawFittedText (statusNote, getStatusNoteArea(), juce::Justification::centredTop, 2, 1.0f);
    }

    focusRing.paint (g);
}
