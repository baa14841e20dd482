/*
 * Answers tree questions from one JUCE window, using each component's address as its node id.
 * windows() and addExposedChildren() record every id they hand out in `known`. describe(),
 * perform() and grabFocus() resolve ids only through that map. describe() reads the handler's
 * role, title, state, range value and press or toggle actions, then lists the children afresh in
 * reading order. A child that is not exposed is replaced by its own exposed descendants.
 */
#include "JuceTreeSource.h"

#include <algorithm>
#include <tuple>

namespace atspi
{
namespace
{
std::string utf8 (const juce::String& text)
{
    // toStdString() yields UTF-8.
    return text.toStdString();
}

Role roleFromJuce (juce::AccessibilityRole role)
{
    using R = juce::AccessibilityRole;
    // Several JUCE roles share one result: tableHeader, column and group become panel, and row
    // becomes listItem. ignored, unspecified and anything unlisted fall through to panel.
    switch (role)
    {
        case R::button:
            return Role::pushButton;
        case R::toggleButton:
            return Role::toggleButton;
        case R::radioButton:
            return Role::radioButton;
        case R::comboBox:
            return Role::comboBox;
        case R::image:
            return Role::image;
        case R::slider:
            return Role::slider;
        case R::label:
            return Role::label;
        case R::staticText:
            return Role::staticText;
        case R::editableText:
            return Role::editableText;
        case R::menuItem:
            return Role::menuItem;
        case R::menuBar:
            return Role::menuBar;
        case R::popupMenu:
            return Role::menu;
        case R::table:
            return Role::table;
        case R::tableHeader:
        case R::column:
        case R::group:
            return Role::panel;
        case R::row:
            return Role::listItem;
        case R::cell:
            return Role::cell;
        case R::hyperlink:
            return Role::link;
        case R::list:
            return Role::list;
        case R::listItem:
            return Role::listItem;
        case R::tree:
            return Role::tree;
        case R::treeItem:
            return Role::treeItem;
        case R::progressBar:
            return Role::progressBar;
        case R::dialogWindow:
            return Role::dialog;
        case R::window:
        case R::splashScreen:
            return Role::window;
        case R::scrollBar:
            return Role::scrollBar;
        case R::tooltip:
            return Role::toolTip;
        case R::ignored:
        case R::unspecified:
            break;
    }
    return Role::panel;
}

// Reading order: JUCE's own focus order (explicit order first, then top to bottom, left to
// right), so a reader meets the controls in the order Tab does.
std::vector<juce::Component*> inReadingOrder (juce::Component& parent)
{
    // A copy, so sorting leaves the component's own child order alone.
    std::vector<juce::Component*> children (parent.getChildren().begin(), parent.getChildren().end());
    const auto key = [] (const juce::Component* c)
    {
        const auto order = c->getExplicitFocusOrder();
        // An explicit order of 0 becomes INT_MAX, so ordered children come first. Two unordered
        // children at (x 50, y 10) and (x 20, y 10) sort the second first. stable_sort keeps the
        // child order on full ties.
        return std::make_tuple (order > 0 ? order : std::numeric_limits<int>::max(), c->getY(), c->getX());
    };
    std::stable_sort (children.begin(), children.end(),
                      [&key] (const juce::Component* a, const juce::Component* b)
                      { return key (a) < key (b); });
    return children;
}

Bounds boundsOf (const juce::Component& component)
{
    // Screen coordinates, not relative to the parent.
    const auto area = component.getScreenBounds();
    return { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
}
} // namespace

JuceTreeSource::JuceTreeSource (juce::Component& windowToRead)
    : window (&windowToRead)
{
}

NodeId JuceTreeSource::idOf (const juce::Component& component)
{
    // Only an id; resolve() decides whether it still names a live component.
    return reinterpret_cast<NodeId> (&component);
}

juce::Component* JuceTreeSource::resolve (NodeId node) const
{
    const auto found = known.find (node);
    // Null for an id never recorded, and for one whose component has been deleted.
    return found != known.end() ? found->second.getComponent() : nullptr;
}

std::vector<NodeId> JuceTreeSource::windows()
{
    // Empty once the window is deleted or when it has no accessibility handler.
    if (window == nullptr || window->getAccessibilityHandler() == nullptr)
        return {};
    // Recorded so that describe() can resolve the window's id.
    known[idOf (*window)] = window.getComponent();
    return { idOf (*window) };
}

Role JuceTreeSource::roleOf (juce::Component& component, const juce::AccessibilityHandler& handler)
{
    // The property outranks JUCE's role; any other value of it falls back to the handler's role.
    if (component.getProperties()[roleProperty].toString() == "status bar")
        return Role::statusBar;
    return roleFromJuce (handler.getRole());
}

bool JuceTreeSource::exposes (juce::Component& component, juce::AccessibilityHandler& handler)
{
    if (handler.isIgnored())
        return false;
    // A titled unspecified component is still exposed, as a panel.
    const auto untitledContainer = handler.getRole() == juce::AccessibilityRole::unspecified &&
                                   handler.getTitle().isEmpty() &&
                                   !component.getProperties().contains (roleProperty);
    return !untitledContainer;
}

void JuceTreeSource::addExposedChildren (juce::Component& parent, std::vector<NodeId>& into)
{
    for (auto* child : inReadingOrder (parent))
    {
        // A hidden child is dropped together with everything inside it.
        if (!child->isVisible())
            continue;
        auto* handler = child->getAccessibilityHandler();
        if (handler == nullptr)
            continue; // not accessible, nor is anything inside it
        if (exposes (*child, *handler))
        {
            known[idOf (*child)] = child;
            into.push_back (idOf (*child));
        }
        else
        {
            // The child's exposed descendants land in this parent's list, in the child's reading
            // order, at the child's place.
            addExposedChildren (*child, into);
        }
    }
}

std::optional<NodeInfo> JuceTreeSource::describe (NodeId node)
{
    auto* component = resolve (node);
    if (component == nullptr)
    {
        // Forgets an id whose component is gone.
        known.erase (node);
        return std::nullopt;
    }
    auto* handler = component->getAccessibilityHandler();
    // The entry stays in `known`; only this answer is empty.
    if (handler == nullptr)
        return std::nullopt;

    NodeInfo info;
    info.role = roleOf (*component, *handler);
    info.name = utf8 (handler->getTitle());
    info.description = utf8 (handler->getDescription());
    const auto state = handler->getCurrentState();
    info.enabled = component->isEnabled();
    info.showing = component->isShowing();
    // A view that holds the keyboard focus itself (to take keys for its controls, before the
    // first Tab) is where the user is until a control has it.
    info.focusable = component->getWantsKeyboardFocus();
    // False passed: focus on a child component does not count as this one's.
    info.focused = component->hasKeyboardFocus (false);
    info.checkable = state.isCheckable();
    info.checked = state.isChecked();
    // Only components on the desktop report `active`, from their peer's focus; others keep
    // NodeInfo's default.
    if (component->isOnDesktop())
        if (auto* peer = component->getPeer())
            info.active = peer->isFocused();
    info.bounds = boundsOf (*component);

    if (auto* value = handler->getValueInterface())
        if (const auto range = value->getRange(); range.isValid())
            info.value = RangedValue{ range.getMinimumValue(), range.getMaximumValue(),
                                      value->getCurrentValue(), utf8 (value->getCurrentValueAsString()) };

    const auto& actions = handler->getActions();
    // Only press and toggle are offered; any other JUCE action is not listed.
    if (actions.contains (juce::AccessibilityActionType::press))
        info.actions.push_back (Action::press);
    if (actions.contains (juce::AccessibilityActionType::toggle))
        info.actions.push_back (Action::toggle);

    // Children are gathered again on each describe, so the list follows the current components.
    addExposedChildren (*component, info.children);
    return info;
}

bool JuceTreeSource::perform (NodeId node, Action action)
{
    auto* component = resolve (node);
    // Nothing is done for a disabled or hidden component.
    if (component == nullptr || !component->isEnabled() || !component->isShowing())
        return false;
    auto* handler = component->getAccessibilityHandler();
    if (handler == nullptr)
        return false;
    // Every action other than press is invoked as toggle.
    return handler->getActions().invoke (action == Action::press ? juce::AccessibilityActionType::press
                                                                 : juce::AccessibilityActionType::toggle);
}

bool JuceTreeSource::grabFocus (NodeId node)
{
    auto* component = resolve (node);
    if (component == nullptr || !component->getWantsKeyboardFocus() || !component->isShowing())
        return false;
    // True once focus is asked for, without checking that the component got it.
    component->grabKeyboardFocus();
    return true;
}

} // namespace atspi
