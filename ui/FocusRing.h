#pragma once

// The orange ring around whichever of a component's controls has the keyboard focus, drawn by
// the owner from its paintOverChildren. The ring lies just outside the control, where the
// control's own repaint does not reach, and the framework tells a parent only when the focus
// enters or leaves its children, not when it moves from one child to another: so the ring
// follows the desktop's focus changes and repaints where it was and where it goes.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class FocusRing final : private juce::FocusChangeListener
{
public:
    using Controls = std::function<juce::Array<juce::Component*>()>;

    // controls lists the owner's children that may carry the ring.
    FocusRing (juce::Component& owner, Controls controls, float cornerSize);
    ~FocusRing() override;

    void paint (juce::Graphics& g) const;

    // The area the ring covers around a control, in the owner's coordinates.
    static juce::Rectangle<int> areaAround (const juce::Component& control);

    static constexpr juce::uint32 colour = 0xFFEE7A2E; // the panel's orange accent
    static constexpr float gap = 3.0f;                 // between the control and the ring
    static constexpr float thickness = 2.0f;

private:
    void globalFocusChanged (juce::Component*) override;
    juce::Component* focusedControl() const;

    juce::Component& owner;
    Controls controls;
    float cornerSize;
    juce::Rectangle<int> ringArea; // where the ring was last drawn; empty when nowhere

    JUCE_DECLARE_NON_COPYABLE (FocusRing)
};
