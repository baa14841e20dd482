#include "MainComponent.h"

#include "Resources.h"

namespace
{
constexpr int noInputChannels = 0;
constexpr int stereoOutput = 2;
} // namespace

MainComponent::MainComponent()
{
    player.registerFormats();

    // The device link puts its start-update action here once it has built the view.
    statusPanel.onUpdateClicked = [] {};
    statusPanel.onPedalSwitchClicked = [this] { toggleFootswitch(); };
    statusPanel.onInstructionClicked = [this] { showInstructions(); };

    addAndMakeVisible (statusPanel);
    // Added last, so it lies in front of the panel; hidden until the hot spot is clicked.
    addAndMakeVisible (instructionOverlay);
    instructionOverlay.setVisible (false);
    instructionOverlay.onBack = [this] { hideInstructions(); };

    // The window's focus lands here, so that Tab has a place to start from without a ring shown.
    setWantsKeyboardFocus (true);

    player.loadRecordings (DRY_AUDIO_DATA, static_cast<size_t> (DRY_AUDIO_SIZE), WET_AUDIO_DATA,
                           static_cast<size_t> (WET_AUDIO_SIZE));
    setAudioChannels (noInputChannels, stereoOutput);
}

MainComponent::~MainComponent()
{
    // The audio callback must stop before the player it pulls from goes.
    shutdownAudio();
}

void MainComponent::paint (juce::Graphics& g)
{
    // Hidden behind the panel's background picture; shows only if that picture is missing.
    const auto& laf = getLookAndFeel();
    const auto id = juce::ResizableWindow::backgroundColourId;
    g.fillAll (laf.isColourSpecified (id) ? laf.findColour (id) : juce::Colours::black);
}

void MainComponent::resized()
{
    statusPanel.setBounds (getLocalBounds());
    instructionOverlay.setBounds (getLocalBounds());
}

void MainComponent::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    player.prepareToPlay (samplesPerBlockExpected, sampleRate);
}

void MainComponent::releaseResources()
{
    player.releaseResources();
}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    player.getNextAudioBlock (bufferToFill);
}

void MainComponent::toggleFootswitch()
{
    // The audio callback picks the new state up at its next block.
    const auto pedalOn = player.toggleFootswitch();

    if (statusPanel.pedalLightOn != pedalOn)
    {
        statusPanel.pedalLightOn = pedalOn;
        statusPanel.repaint();
    }
}

void MainComponent::showInstructions()
{
    // Opened from the keyboard, the focus goes to the overlay's back arrow and, when it closes,
    // back to "How to update"; opened with the mouse, no focus ring appears anywhere.
    openedFromKeyboard = statusPanel.instructionButton.hasKeyboardFocus (false);
    instructionOverlay.setVisible (true);
    instructionOverlay.toFront (false);
    if (openedFromKeyboard)
        instructionOverlay.backButton.grabKeyboardFocus();
}

void MainComponent::hideInstructions()
{
    const bool fromKeyboard = openedFromKeyboard || instructionOverlay.hasKeyboardFocus (true);
    openedFromKeyboard = false;
    instructionOverlay.setVisible (false);
    if (fromKeyboard)
        statusPanel.instructionButton.grabKeyboardFocus();
}

juce::Array<juce::Component*> MainComponent::keyboardControls()
{
    if (instructionOverlay.isVisible())
        return { &instructionOverlay.backButton, &instructionOverlay.jumpToWebButton };
    return statusPanel.getKeyboardControls();
}

void MainComponent::moveFocus (bool forwards)
{
    const auto controls = keyboardControls();
    if (controls.isEmpty())
        return;
    int index = -1;
    for (int i = 0; i < controls.size(); ++i)
        if (controls[i]->hasKeyboardFocus (false))
            index = i;
    const int count = controls.size();
    const int next = index < 0 ? (forwards ? 0 : count - 1) : (index + (forwards ? 1 : count - 1)) % count;
    controls[next]->grabKeyboardFocus();
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::tabKey))
    {
        moveFocus (!key.getModifiers().isShiftDown());
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::escapeKey) && instructionOverlay.isVisible())
    {
        hideInstructions();
        return true;
    }
    if (key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey))
    {
        for (auto* control : keyboardControls())
            if (auto* button = dynamic_cast<juce::Button*> (control);
                button != nullptr && button->hasKeyboardFocus (false))
            {
                if (button->isEnabled())
                    button->triggerClick();
                return true;
            }
    }
    return false;
}
