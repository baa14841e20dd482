#pragma once

// The window's content: the status panel with the instruction layer over it, and the audio
// source of the sound demo. It decides what the panel's and the layer's controls do; the
// device link reaches the panel through getStatusPanel().
//
// Given names: MainComponent (this content); statusPanel (the UIComponent); instructionOverlay
// (the layer over it); prepareToPlay, getNextAudioBlock, releaseResources (the demo's audio
// callbacks, on the audio thread).

#include "DemoOutput.h"
#include "DemoPlayer.h"
#include "InstructionOverlayComponent.h"
#include "UIComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The demo's own device manager, in a base of its own so that it is built before the
// AudioAppComponent base, which keeps a reference to it, and goes after it. Being the view's
// own, the manager is opened by DemoOutput with the block size the demo needs, not by
// setAudioChannels with the framework's default.
struct DemoOutputDevices
{
    juce::AudioDeviceManager demoOutputDevices;
};

class MainComponent : private DemoOutputDevices, public juce::AudioAppComponent
{
public:
    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill) override;

    // The keyboard: Space clicks the focused control (Enter does so in the button itself),
    // Escape closes the overlay. Tab and Shift+Tab are the framework's, through the traverser.
    bool keyPressed (const juce::KeyPress& key) override;
    // Tab and Shift+Tab go round the controls in front: the panel's, or the overlay's two
    // buttons while it is open.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    // One panel holding every control: see the definition.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The status panel and the instruction layer: the device link drives them through their
    // own interfaces.
    UIComponent& getStatusPanel() noexcept { return statusPanel; }
    const UIComponent& getStatusPanel() const noexcept { return statusPanel; }
    InstructionOverlayComponent& getInstructionOverlay() noexcept { return instructionOverlay; }
    const InstructionOverlayComponent& getInstructionOverlay() const noexcept { return instructionOverlay; }
    const DemoPlayer& getPlayer() const noexcept { return player; }

private:
    // First, so it is built before the panel can report a footswitch click and goes last.
    DemoPlayer player;
    UIComponent statusPanel;
    InstructionOverlayComponent instructionOverlay;

    void toggleFootswitch();
    void showInstructions();
    void hideInstructions();
    juce::Array<juce::Component*> keyboardControls();
    class ControlTraverser;

    bool openedFromKeyboard = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
