#pragma once

// The status panel: the picture of the pedal with the status text and the lamp, and over it
// the update button, the progress ring, the firmware version label, the footswitch button and
// the invisible hot spot that opens the instructions. It reports clicks to its owner through
// the three callbacks; the device link switches what it shows through setDisplayState.
//
// The window's given names here, and what each does:
//   UIComponent            the status panel (this class)
//   setDisplayState        shows one of the five states: status picture, button, ring
//   setProgress            moves the progress ring (0..1) while the pedal is updating
//   onUpdateClicked        the update button was pressed (mouse or keyboard)
//   onPedalSwitchClicked   the footswitch was pressed: the demo fades between dry and wet
//   onInstructionClicked   the hot spot was pressed: the instruction layer opens
//   updateButton, progressBar, versionLabel, pedalSwitchButton, instructionButton
//                          the panel's children, as named above

#include "FocusRing.h"
#include "PictureResampler.h"
#include "ProgressBar.h"
#include "ScaledImageButton.h"
#include "StatusLine.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

enum class DisplayState : int
{
    unconnected = 0, // update button visible but disabled, ring hidden
    connected = 1,   // update button enabled, ring hidden
    updating = 2,    // ring visible, update button hidden
    finished = 3,    // ring visible at its last value, update button hidden
    failed = 4       // update button enabled again so the user can retry, ring hidden
};

class UIComponent : public juce::Component
{
public:
    UIComponent();
    ~UIComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Message thread. Does nothing when the state is already shown; otherwise switches the
    // children and repaints the whole panel.
    void setDisplayState (DisplayState newState);
    DisplayState getDisplayState() const noexcept { return displayState; }

    // The status text area, in panel coordinates: the status pictures are placed on it.
    juce::Rectangle<float> getStatusTextArea() const;
    // Where the current display state's status picture lands; empty when none is drawn.
    juce::Rectangle<float> getStatusImageBounds() const;
    // Where the lamp lands when it is lit.
    juce::Rectangle<float> getPedalLightBounds() const;

    // A short line of small text under "How to update" (why no pedal is usable, or the pedal's
    // version), and the whole status as a screen reader reads it. Message thread; repaints only
    // the note's area, and only when the line changed.
    void setStatusNote (const juce::String& line, const juce::String& spoken);
    juce::String getStatusNote() const { return statusNote; }
    // Where the note is drawn: free space of the panel between "How to update" and the button.
    juce::Rectangle<int> getStatusNoteArea() const;
    // The controls that Tab moves between, in order: the update button while it can be used,
    // the footswitch and "How to update".
    juce::Array<juce::Component*> getKeyboardControls();
    // Keyboard focus back to "How to update" (the instructions were closed from the keyboard).
    void focusInstructionButton() { instructionButton.grabKeyboardFocus(); }
    // Offers the panel's buttons to screen readers, or withholds them while something covers
    // the panel.
    void setControlsAccessible (bool accessible);

    // Filled in by the owner; empty ones do nothing.
    std::function<void()> onUpdateClicked;
    std::function<void()> onPedalSwitchClicked;
    std::function<void()> onInstructionClicked;

    // Message thread. The ring's value (see ProgressBar::setProgress).
    void setProgress (float fraction) { progressBar.setProgress (fraction); }
    // Message thread. The footswitch lamp, lit while the pedal is heard on; repaints on a change.
    void setPedalLight (bool on);
    bool isPedalLightOn() const noexcept { return pedalLightOn; }

    // The pictures the panel is drawn from, as loaded from the embedded resources.
    struct Pictures
    {
        juce::Image backgroundImage;
        juce::Image unconnectedTextImage;
        juce::Image connectedTextImage;
        juce::Image updatingTextImage;
        juce::Image finishedTextImage;
        juce::Image failedTextImage;
        juce::Image updateButtonNormalImage;
        juce::Image updateButtonDisabledImage;
        juce::Image updateButtonHoverImage;
        juce::Image updateButtonClickImage;
        juce::Image pedalOnLightImage;
        juce::Image pedalSwitchHoverImage;
        juce::Image pedalSwitchClickImage;
    };
    // scale 1 is the set the layout comes from; scale 2 the same pictures at twice the density,
    // decoded on first use (message thread).
    const Pictures& getPictures (int scale = 1) const;

    // The children, read-only: where they are, what they show.
    const ScaledImageButton& getUpdateButton() const noexcept { return updateButton; }
    const ScaledImageButton& getPedalSwitchButton() const noexcept { return pedalSwitchButton; }
    const juce::TextButton& getInstructionButton() const noexcept { return instructionButton; }
    const juce::Label& getVersionLabel() const noexcept { return versionLabel; }
    const ProgressBar& getProgressBar() const noexcept { return progressBar; }
    const StatusLine& getStatusLine() const noexcept { return statusLine; }

    // Test hooks: a button to act on as the framework would (click it, put it in its hover or
    // pressed state, hide it). The view's own code never calls them.
    ScaledImageButton& updateButtonForTest() noexcept { return updateButton; }
    ScaledImageButton& pedalSwitchButtonForTest() noexcept { return pedalSwitchButton; }
    juce::TextButton& instructionButtonForTest() noexcept { return instructionButton; }

    // Width and height of the status text area, in pixels; the status pictures are made for it.
    static constexpr float statusTextAreaWidth = 243.0f;
    static constexpr float statusTextAreaHeight = 38.0f;
    static constexpr float versionFontHeight = 40.0f;

    static constexpr float statusNoteFontHeight = 11.5f;
    static constexpr juce::uint32 statusNoteColour = 0xFFA4ABB3; // the grey of "How to update"

    void paintOverChildren (juce::Graphics& g) override;

private:
    // The pictures placed between whole units, resampled for fractional scales.
    pictureScale::ResampledPictures resampledPictures;
    const juce::Image* currentStatusImage (const Pictures& set) const;
    void describeControls();
    static void report (const std::function<void()>& callback);

    DisplayState displayState = DisplayState::unconnected;
    const Pictures pictures;
    mutable std::unique_ptr<const Pictures> densePictures; // the 2x set, once painted at 2x

    ScaledImageButton updateButton;
    ScaledImageButton pedalSwitchButton;
    juce::TextButton instructionButton;
    juce::Label versionLabel;
    ProgressBar progressBar;
    bool pedalLightOn = true;

    juce::String statusNote;
    const juce::Typeface::Ptr textTypeface = textFont::load();
    StatusLine statusLine; // the status for screen readers, over the status text
    FocusRing focusRing{ *this, [this] { return getKeyboardControls(); }, 8.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIComponent)
};
