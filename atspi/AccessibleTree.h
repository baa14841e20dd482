#pragma once

// The boundary between a GUI framework and AT-SPI: a plain description of one accessible
// element and the questions the AT-SPI side asks of the framework's side. Neither side's
// types appear here, so the AT-SPI side serves any toolkit that can answer these questions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace atspi
{

// Identifies one element for as long as it lives; the framework's side chooses the values.
using NodeId = std::uintptr_t;

enum class Role
{
    unknown,
    window,
    dialog,
    panel,
    pushButton,
    toggleButton,
    radioButton,
    checkBox,
    comboBox,
    image,
    slider,
    label,
    staticText,
    statusBar,
    progressBar,
    link,
    list,
    listItem,
    tree,
    treeItem,
    table,
    cell,
    menu,
    menuBar,
    menuItem,
    scrollBar,
    toolTip,
    editableText,
    notification // a message the application puts up for a moment, read when it appears
};

// What a reader can do with an element; the names are AT-SPI's action names.
enum class Action
{
    press,
    toggle
};

const char* actionName (Action action);

struct Bounds
{
    int x = 0, y = 0, width = 0, height = 0; // screen pixels

    bool operator== (const Bounds& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

// A value within a range, as a progress bar or a slider has.
struct RangedValue
{
    double minimum = 0.0;
    double maximum = 1.0;
    double current = 0.0;
    std::string text; // how the element itself shows the value ("45%"); may be empty

    bool operator== (const RangedValue& other) const
    {
        return minimum == other.minimum && maximum == other.maximum && current == other.current &&
               text == other.text;
    }
};

struct NodeInfo
{
    Role role = Role::unknown;
    std::string name;        // UTF-8
    std::string description; // UTF-8
    bool enabled = true;
    bool showing = true;
    bool focusable = false;
    bool focused = false;
    bool checkable = false;
    bool checked = false;
    bool active = false; // a window that has the keyboard focus
    Bounds bounds;
    std::optional<RangedValue> value;
    std::vector<Action> actions;
    std::vector<NodeId> children; // in reading order

    // Elements read as text (labels, status lines) offer their name as their text.
    bool readsAsText() const
    {
        return role == Role::label || role == Role::staticText || role == Role::statusBar;
    }
};

// A key as the window system reported it, for readers that listen to the keyboard through the
// application (AT-SPI's key listeners).
struct KeyEvent
{
    bool pressed = true;    // false: released
    unsigned keysym = 0;    // X keysym, with the modifiers applied (as XLookupString gives it)
    unsigned keycode = 0;   // the hardware key
    unsigned modifiers = 0; // X modifier and button mask at the time of the event
    unsigned timeMs = 0;    // X server time
    std::string text;       // the printable character it types, empty for other keys
};

// The framework's side: answers on the thread that owns the GUI, which is the only thread the
// AT-SPI side calls from.
class TreeSource
{
public:
    virtual ~TreeSource() = default;

    // The top-level windows, in order.
    virtual std::vector<NodeId> windows() = 0;
    // Nothing when the element no longer exists.
    virtual std::optional<NodeInfo> describe (NodeId node) = 0;
    // False when the element is gone or cannot do it.
    virtual bool perform (NodeId node, Action action) = 0;
    virtual bool grabFocus (NodeId node) = 0;
};

} // namespace atspi
