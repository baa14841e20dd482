#pragma once

// The JUCE side: answers the AT-SPI side's questions from JUCE's accessibility handlers
// (role, title, description, state, value, actions) of one window's components. Components a
// reader has no use for (ignored ones, and untitled containers of no particular role) are left
// out and their children take their place, as in a GTK window. Message thread only.

#include "AccessibleTree.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

namespace atspi
{

class JuceTreeSource final : public TreeSource
{
public:
    explicit JuceTreeSource (juce::Component& window);

    // A component property that asks for an AT-SPI role JUCE has no name for. Its one value
    // today: "status bar".
    static constexpr const char* roleProperty = "atspi-role";

    std::vector<NodeId> windows() override;
    std::optional<NodeInfo> describe (NodeId node) override;
    bool perform (NodeId node, Action action) override;
    bool grabFocus (NodeId node) override;

    static NodeId idOf (const juce::Component& component);
    static Role roleOf (juce::Component& component, const juce::AccessibilityHandler& handler);

private:
    juce::Component* resolve (NodeId node) const;
    void addExposedChildren (juce::Component& parent, std::vector<NodeId>& into);
    static bool exposes (juce::Component& component, juce::AccessibilityHandler& handler);

    juce::Component::SafePointer<juce::Component> window;
    // Every component described so far, by id: an id whose component was deleted resolves
    // to nothing, even if a new component took its address.
    std::unordered_map<NodeId, juce::Component::SafePointer<juce::Component>> known;
};

} // namespace atspi
