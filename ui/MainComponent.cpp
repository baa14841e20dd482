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

    deviceManager.addChangeListener (this);

    player.loadRecordings (DRY_AUDIO_DATA, static_cast<size_t> (DRY_AUDIO_SIZE), WET_AUDIO_DATA,
                           static_cast<size_t> (WET_AUDIO_SIZE));
    setAudioChannels (noInputChannels, stereoOutput);
}

MainComponent::~MainComponent()
{
    // The audio callback must stop before the player it pulls from goes.
    shutdownAudio();
    deviceManager.removeChangeListener (this);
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
    instructionOverlay.setVisible (true);
    instructionOverlay.toFront (true);
}

void MainComponent::hideInstructions()
{
    instructionOverlay.setVisible (false);
}
