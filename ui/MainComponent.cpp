#include "MainComponent.h"

#include "Resources.h"

#include <cstdio>

namespace
{
constexpr int noInputChannels = 0;
constexpr int stereoOutput = 2;
} // namespace

MainComponent::MainComponent()
    : juce::AudioAppComponent (demoOutputDevices)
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
    // Tab goes round the controls this view names, not every child the framework would find
    // (top to bottom, left to right, also the panel's controls beneath the open overlay).
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);

    player.loadRecordings (DRY_AUDIO_DATA, static_cast<size_t> (DRY_AUDIO_SIZE), WET_AUDIO_DATA,
                           static_cast<size_t> (WET_AUDIO_SIZE));
    // The device is opened once, with blocks large enough for a busy desktop; setAudioChannels
    // then finds the channels it asks for already open and only attaches the player.
    DemoOutput::open (demoOutputDevices);
    std::printf ("Audio: %s\n", DemoOutput::describe (demoOutputDevices).toRawUTF8());
    std::fflush (stdout);
    setAudioChannels (noInputChannels, stereoOutput);
}

MainComponent::~MainComponent()
{
    // The audio callback must stop before the player it pulls from goes. The device manager is
    // the view's own, so shutdownAudio leaves its device open: it is closed here.
    shutdownAudio();
    demoOutputDevices.closeAudioDevice();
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
    statusPanel.setPedalLight (player.toggleFootswitch());
}

void MainComponent::showInstructions()
{
    // Opened from the keyboard, the focus goes to the overlay's back arrow and, when it closes,
    // back to "How to update"; opened with the mouse, no focus ring appears anywhere.
    openedFromKeyboard = statusPanel.getInstructionButton().hasKeyboardFocus (false);
    // Beneath the instructions the panel's buttons are out of Tab's reach and out of a screen
    // reader's: the reader offers the instructions' controls only, as it would a dialog's.
    statusPanel.setControlsAccessible (false);
    instructionOverlay.setVisible (true);
    instructionOverlay.toFront (false);
    if (openedFromKeyboard)
        instructionOverlay.focusBackButton();
}

void MainComponent::hideInstructions()
{
    const bool fromKeyboard = openedFromKeyboard || instructionOverlay.hasKeyboardFocus (true);
    openedFromKeyboard = false;
    instructionOverlay.setVisible (false);
    statusPanel.setControlsAccessible (true);
    if (fromKeyboard)
        statusPanel.focusInstructionButton();
}

juce::Array<juce::Component*> MainComponent::keyboardControls()
{
    if (instructionOverlay.isVisible())
        return instructionOverlay.getKeyboardControls();
    return statusPanel.getKeyboardControls();
}

class MainComponent::ControlTraverser final : public juce::ComponentTraverser
{
public:
    explicit ControlTraverser (MainComponent& owner)
        : view (owner)
    {
    }

    // Asked when the focused control goes away (the update button hides when an update starts,
    // or is disabled when the pedal goes): none, so the focus falls back to the view itself,
    // with no ring shown, and the next Tab starts from the first control again.
    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }
    std::vector<juce::Component*> getAllComponents (juce::Component*) override
    {
        const auto controls = view.keyboardControls();
        return { controls.begin(), controls.end() };
    }

private:
    // Round and round: from the last control Tab goes to the first; from anything that is not
    // a control in front (the view itself), to the first, or with Shift to the last.
    juce::Component* step (juce::Component* current, int direction)
    {
        const auto controls = view.keyboardControls();
        const int count = controls.size();
        if (count == 0)
            return nullptr;
        const int index = controls.indexOf (current);
        if (index < 0)
            return direction > 0 ? controls.getFirst() : controls.getLast();
        return controls[(index + direction + count) % count];
    }

    MainComponent& view;
};

std::unique_ptr<juce::ComponentTraverser> MainComponent::createKeyboardFocusTraverser()
{
    return std::make_unique<ControlTraverser> (*this);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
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

std::unique_ptr<juce::AccessibilityHandler> MainComponent::createAccessibilityHandler()
{
    // The window holds one panel, and the panel the controls and the status bar. A reader whose
    // focus is on the window itself (no control focused yet) takes a change in the window's
    // direct children for a change where the user is, moves its focus there and reads every
    // later change of it aloud: the status bar would be heard on top of its announcements.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}
