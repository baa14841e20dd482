#pragma once

// The status panel: the picture of the pedal with the status text and the lamp, and over it
// the update button, the progress ring, the firmware version label, the footswitch button and
// the invisible hot spot that opens the instructions. It reports clicks to its owner through
// the three callbacks; the device link switches what it shows through setDisplayState.

#include "ProgressBar.h"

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

class UIComponent : public juce::Component, private juce::Button::Listener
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

    // Filled in by the owner; empty ones do nothing.
    std::function<void()> onUpdateClicked;
    std::function<void()> onPedalSwitchClicked;
    std::function<void()> onInstructionClicked;

    DisplayState displayState = DisplayState::unconnected;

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

    juce::ImageButton updateButton;
    juce::ImageButton pedalSwitchButton;
    juce::TextButton instructionButton;
    juce::Label versionLabel;

    // Written by the footswitch handler of the owner.
    bool pedalLightOn = true;

    ProgressBar progressBar;

    // Width and height of the status text area, in pixels; the status pictures are made for it.
    static constexpr float statusTextAreaWidth = 243.0f;
    static constexpr float statusTextAreaHeight = 38.0f;
    static constexpr float versionFontHeight = 40.0f;

private:
    void buttonClicked (juce::Button* button) override;
    const juce::Image* currentStatusImage() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UIComponent)
};
