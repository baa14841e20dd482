/*
 * Implements the ATK objects that stand for the elements of an AtkTree. Each instance holds only a
 * pointer to its tree and a NodeId, and every ATK callback looks the node up again on each call,
 * so answers follow the tree's current entries. NodeId 0 is the application object, whose children
 * are the tree's windows. A missing entry, or a tree pointer cleared by detachObject, reads as no
 * children, zero extents and the defunct state. GObject types are registered lazily, one per
 * combination of optional interfaces (action, value, text, window), and every type carries
 * AtkComponent.
 */
#include "AtkObjects.h"

#include "AtkTree.h"

#include <string>

namespace atspi
{
namespace
{
// The AtkObject comes first so that the GObject instance begins with it; asNode's reinterpret_cast
// depends on that layout. tree is null once the object is detached.
struct NodeObject
{
    AtkObject parent;
    AtkTree* tree;
    NodeId node; // 0 for the application
};

// The parent class comes first, as GType requires for class structs; the type adds no class
// members of its own.
struct NodeObjectClass
{
    AtkObjectClass parent;
};

NodeObject* asNode (gpointer object)
{
    return reinterpret_cast<NodeObject*> (object);
}

// Null when the object is detached or when the tree no longer has an entry for its id.
const AtkTree::Entry* entryOf (gpointer object)
{
    auto* node = asNode (object);
    return node->tree != nullptr ? node->tree->find (node->node) : nullptr;
}

// Null means there is no list at all, and callers read that as zero children. The application's
// children are the top-level windows; any other node's are its children in reading order.
const std::vector<NodeId>* childrenOf (gpointer object)
{
    auto* node = asNode (object);
    if (node->tree == nullptr)
        return nullptr;
    if (node->node == 0)
        return &node->tree->windowIds();
    const auto* entry = node->tree->find (node->node);
    return entry != nullptr ? &entry->info.children : nullptr;
}

// --- AtkObject --------------------------------------------------------------------------------

gint nChildren (AtkObject* object)
{
    const auto* children = childrenOf (object);
    return children != nullptr ? static_cast<gint> (children->size()) : 0;
}

// Out-of-range indexes give null. The returned child carries a new reference that the ATK caller
// owns, which is why g_object_ref is taken here.
AtkObject* refChild (AtkObject* object, gint index)
{
    const auto* children = childrenOf (object);
    if (children == nullptr || index < 0 || static_cast<size_t> (index) >= children->size())
        return nullptr;
    auto* child = asNode (object)->tree->objectFor ((*children)[static_cast<size_t> (index)]);
    return child != nullptr ? ATK_OBJECT (g_object_ref (child)) : nullptr;
}

// Top-level elements (parent 0) are indexed among the window ids. If the parent id names an entry
// that is gone, the result is -1. Example: windows {7, 9} and node 9 give 1.
gint indexInParent (AtkObject* object)
{
    auto* node = asNode (object);
    const auto* entry = entryOf (object);
    if (entry == nullptr)
        return -1;
    const auto* parent = entry->parent == 0 ? nullptr : node->tree->find (entry->parent);
    if (entry->parent != 0 && parent == nullptr)
        return -1;
    const auto& siblings = parent == nullptr ? node->tree->windowIds() : parent->info.children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i] == node->node)
            return static_cast<gint> (i);
    return -1;
}

void addState (AtkStateSet* set, bool condition, AtkStateType state)
{
    if (condition)
        atk_state_set_add_state (set, state);
}

// Builds a fresh set on each call, and the caller owns it. A detached object is defunct only, the
// application has no states, and a node missing from the tree is defunct.
AtkStateSet* refStateSet (AtkObject* object)
{
    auto* set = atk_state_set_new();
    auto* node = asNode (object);
    if (node->tree == nullptr)
    {
        atk_state_set_add_state (set, ATK_STATE_DEFUNCT);
        return set;
    }
    if (node->node == 0) // the application
        return set;
    const auto* entry = entryOf (object);
    if (entry == nullptr)
    {
        atk_state_set_add_state (set, ATK_STATE_DEFUNCT);
        return set;
    }
    const auto& info = entry->info;
    addState (set, info.enabled, ATK_STATE_ENABLED);
    addState (set, info.enabled, ATK_STATE_SENSITIVE);
    addState (set, info.showing, ATK_STATE_VISIBLE);
    addState (set, info.showing, ATK_STATE_SHOWING);
    addState (set, info.focusable, ATK_STATE_FOCUSABLE);
    addState (set, info.focused, ATK_STATE_FOCUSED);
    addState (set, info.checkable, ATK_STATE_CHECKABLE);
    addState (set, info.checked, ATK_STATE_CHECKED);
    addState (set, info.active, ATK_STATE_ACTIVE);
    // Elements that read as text offer their name, which cannot be edited through this interface.
    addState (set, info.readsAsText(), ATK_STATE_READ_ONLY);
    return set;
}

// --- AtkComponent -----------------------------------------------------------------------------

Bounds windowBoundsOf (NodeObject* node)
{
    // Follows parent links up to the entry whose parent is 0, the top-level window. If an ancestor
    // is missing, the loop ends and zero bounds come back, which leaves the coordinates
    // screen-relative.
    auto id = node->node;
    for (const auto* entry = node->tree->find (id); entry != nullptr; entry = node->tree->find (id))
    {
        if (entry->parent == 0)
            return entry->info.bounds;
        id = entry->parent;
    }
    return {};
}

void getExtents (AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType coordinates)
{
    *x = *y = *width = *height = 0;
    // Zeros are already written, so a detached or gone element reports an empty box.
    const auto* entry = entryOf (component);
    if (entry == nullptr)
        return;
    auto bounds = entry->info.bounds;
    // Bounds are screen pixels, so only window-relative requests need a change. Example: an
    // element at (130, 240) in a window at (100, 200) reports (30, 40).
    if (coordinates == ATK_XY_WINDOW)
    {
        const auto window = windowBoundsOf (asNode (component));
        bounds.x -= window.x;
        bounds.y -= window.y;
    }
    *x = bounds.x;
    *y = bounds.y;
    *width = bounds.width;
    *height = bounds.height;
}

gboolean grabFocus (AtkComponent* component)
{
    auto* node = asNode (component);
    return node->tree != nullptr && node->tree->grabFocus (node->node);
}

void initComponent (AtkComponentIface* iface)
{
    iface->get_extents = getExtents;
    iface->grab_focus = grabFocus;
}

// --- AtkAction --------------------------------------------------------------------------------

const Action* actionAt (AtkAction* action, gint index)
{
    const auto* entry = entryOf (action);
    if (entry == nullptr || index < 0 || static_cast<size_t> (index) >= entry->info.actions.size())
        return nullptr;
    return &entry->info.actions[static_cast<size_t> (index)];
}

gboolean doAction (AtkAction* action, gint index)
{
    // Returns TRUE as soon as the action is handed to the tree's requestAction; how it then turns
    // out is not known here.
    const auto* which = actionAt (action, index);
    if (which == nullptr)
        return FALSE;
    auto* node = asNode (action);
    node->tree->requestAction (node->node, *which);
    return TRUE;
}

gint nActions (AtkAction* action)
{
    const auto* entry = entryOf (action);
    return entry != nullptr ? static_cast<gint> (entry->info.actions.size()) : 0;
}

const gchar* actionNameAt (AtkAction* action, gint index)
{
    const auto* which = actionAt (action, index);
    return which != nullptr ? actionName (*which) : nullptr;
}

const gchar* actionDescription (AtkAction* action, gint index)
{
    const auto* which = actionAt (action, index);
    if (which == nullptr)
        return nullptr;
    // Only press and toggle exist, so every other action gets the toggle wording.
    return *which == Action::press ? "Presses the button" : "Switches it on or off";
}

const gchar* noKeybinding (AtkAction*, gint)
{
    // A string literal with no keybinding; the caller must not free it.
    return "";
}

void initAction (AtkActionIface* iface)
{
    iface->do_action = doAction;
    iface->get_n_actions = nActions;
    iface->get_name = actionNameAt;
    // No translations: the localized name is the same AT-SPI action name.
    iface->get_localized_name = actionNameAt;
    iface->get_description = actionDescription;
    iface->get_keybinding = noKeybinding;
}

// --- AtkValue ---------------------------------------------------------------------------------

RangedValue valueOf (gpointer object)
{
    const auto* entry = entryOf (object);
    // With no entry or no value, the defaults apply: range 0 to 1, current 0.
    return entry != nullptr && entry->info.value ? *entry->info.value : RangedValue{};
}

void setDouble (GValue* value, double number)
{
    // Initialises the caller's GValue as a double before setting it.
    g_value_init (value, G_TYPE_DOUBLE);
    g_value_set_double (value, number);
}

void currentValue (AtkValue* object, GValue* value)
{
    setDouble (value, valueOf (object).current);
}

void minimumValue (AtkValue* object, GValue* value)
{
    setDouble (value, valueOf (object).minimum);
}

void maximumValue (AtkValue* object, GValue* value)
{
    setDouble (value, valueOf (object).maximum);
}

void valueAndText (AtkValue* object, gdouble* value, gchar** text)
{
    const auto ranged = valueOf (object);
    *value = ranged.current;
    // The text is optional. When asked for, it is an owned copy from g_strdup, or null when the
    // element shows no text.
    if (text != nullptr)
        *text = ranged.text.empty() ? nullptr : g_strdup (ranged.text.c_str());
}

AtkRange* range (AtkValue* object)
{
    const auto ranged = valueOf (object);
    // No description is attached to the range.
    return atk_range_new (ranged.minimum, ranged.maximum, nullptr);
}

void initValue (AtkValueIface* iface)
{
    iface->get_current_value = currentValue;
    iface->get_minimum_value = minimumValue;
    iface->get_maximum_value = maximumValue;
    iface->get_value_and_text = valueAndText;
    iface->get_range = range;
}

// --- AtkText: an element's name, read as its text ---------------------------------------------

std::string textOf (gpointer object)
{
    const auto* entry = entryOf (object);
    return entry != nullptr ? entry->info.name : std::string();
}

// Characters from start to end (end -1: to the end), clamped to the text.
gchar* substring (const std::string& text, gint start, gint end)
{
    // ATK offsets count characters, not bytes, so lengths and positions go through the UTF-8
    // helpers. Example: with "Ready", (2, -1) gives "ady", and (9, 3) clamps start to 3 and gives
    // "".
    const auto length = static_cast<gint> (g_utf8_strlen (text.c_str(), -1));
    if (end < 0 || end > length)
        end = length;
    start = CLAMP (start, 0, end);
    const auto* from = g_utf8_offset_to_pointer (text.c_str(), start);
    const auto* to = g_utf8_offset_to_pointer (text.c_str(), end);
    // The copy belongs to the caller, who frees it with g_free.
    return g_strndup (from, static_cast<gsize> (to - from));
}

gchar* textBetween (AtkText* object, gint start, gint end)
{
    return substring (textOf (object), start, end);
}

gint characterCount (AtkText* object)
{
    return static_cast<gint> (g_utf8_strlen (textOf (object).c_str(), -1));
}

gint caretOffset (AtkText*)
{
    // These texts have no caret, so it always sits at the start.
    return 0;
}

// A status line is one short sentence: every unit larger than a character is the whole text.
gchar* stringAtOffset (AtkText* object, gint offset, AtkTextGranularity granularity, gint* start, gint* end)
{
    const auto text = textOf (object);
    const auto length = static_cast<gint> (g_utf8_strlen (text.c_str(), -1));
    // Example: "Ready" at character offset 1 gives start 1, end 2, "e". An offset outside the
    // text, or any larger unit, gives 0 to 5 and the whole text.
    if (granularity == ATK_TEXT_GRANULARITY_CHAR && offset >= 0 && offset < length)
    {
        *start = offset;
        *end = offset + 1;
    }
    else
    {
        *start = 0;
        *end = length;
    }
    return substring (text, *start, *end);
}

gchar* textAtOffset (AtkText* object, gint offset, AtkTextBoundary boundary, gint* start, gint* end)
{
    // Character boundaries keep their meaning; every other boundary is treated as a line, which
    // here is the whole text.
    return stringAtOffset (object, offset,
                           boundary == ATK_TEXT_BOUNDARY_CHAR ? ATK_TEXT_GRANULARITY_CHAR
                                                              : ATK_TEXT_GRANULARITY_LINE,
                           start, end);
}

gint noSelections (AtkText*)
{
    return 0;
}

void initText (AtkTextIface* iface)
{
    iface->get_text = textBetween;
    iface->get_character_count = characterCount;
    iface->get_caret_offset = caretOffset;
    iface->get_string_at_offset = stringAtOffset;
    iface->get_text_at_offset = textAtOffset;
    // Only these text methods are set; the rest keep whatever the interface supplies by default.
    iface->get_n_selections = noSelections;
}

// There are no methods to fill in: adding the interface to the type is what counts.
void initWindow (AtkWindowIface*) {}

// --- types ------------------------------------------------------------------------------------

void nodeClassInit (gpointer klass, gpointer)
{
    // These four answers come from the tree at call time, so they are installed on the class once
    // for every node type.
    auto* objectClass = ATK_OBJECT_CLASS (klass);
    objectClass->get_n_children = nChildren;
    objectClass->ref_child = refChild;
    objectClass->get_index_in_parent = indexInParent;
    objectClass->ref_state_set = refStateSet;
}

template<typename Iface>
void addInterface (GType type, GType interfaceType, void (*init) (Iface*))
{
    // The cast goes through void(*)() to change the function-pointer type. GObject calls init with
    // the interface struct of the matching type.
    const GInterfaceInfo info{ reinterpret_cast<GInterfaceInitFunc> (reinterpret_cast<void (*)()> (init)),
                               nullptr, nullptr };
    g_type_add_interface_static (type, interfaceType, &info);
}

// One type per combination of optional interfaces, made the first time it is needed.
GType nodeType (unsigned interfaces)
{
    // The cache is indexed by the four interface bits, so at most 16 types exist. Example:
    // action|text (bits 1 and 3 set) registers one type on first use, and later calls get it back
    // from the cache.
    static GType types[16] = {};
    auto& type = types[interfaces & 15u];
    if (type != 0)
        return type;
    GTypeInfo info{};
    info.class_size = sizeof (NodeObjectClass);
    info.class_init = nodeClassInit;
    info.instance_size = sizeof (NodeObject);
    const auto name = "AtspiBridgeNode" + std::to_string (interfaces);
    // GType names must be unique, so the interface bits are part of the name.
    type = g_type_register_static (ATK_TYPE_OBJECT, name.c_str(), &info, GTypeFlags (0));
    addInterface<AtkComponentIface> (type, ATK_TYPE_COMPONENT, initComponent);
    if (interfaces & actionInterface)
        addInterface<AtkActionIface> (type, ATK_TYPE_ACTION, initAction);
    if (interfaces & valueInterface)
        addInterface<AtkValueIface> (type, ATK_TYPE_VALUE, initValue);
    if (interfaces & textInterface)
        addInterface<AtkTextIface> (type, ATK_TYPE_TEXT, initText);
    if (interfaces & windowInterface)
        addInterface<AtkWindowIface> (type, ATK_TYPE_WINDOW, initWindow);
    return type;
}

NodeObject* newObject (AtkTree& tree, NodeId node, unsigned interfaces)
{
    // The new object starts with one reference, which passes to whoever called newObject.
    auto* object = asNode (g_object_new (nodeType (interfaces), nullptr));
    object->tree = &tree;
    object->node = node;
    return object;
}
} // namespace

// Example: a progress bar with a value and no actions gets only valueInterface; a window with a
// press action gets action and window.
unsigned interfacesFor (const NodeInfo& info)
{
    unsigned bits = 0;
    if (!info.actions.empty())
        bits |= actionInterface;
    if (info.value)
        bits |= valueInterface;
    if (info.readsAsText())
        bits |= textInterface;
    if (info.role == Role::window || info.role == Role::dialog)
        bits |= windowInterface;
    return bits;
}

// A window becomes an ATK frame. unknown, and any role not listed, map to ATK_ROLE_UNKNOWN.
AtkRole atkRoleFor (Role role)
{
    switch (role)
    {
        case Role::window:
            return ATK_ROLE_FRAME;
        case Role::dialog:
            return ATK_ROLE_DIALOG;
        case Role::panel:
            return ATK_ROLE_PANEL;
        case Role::pushButton:
            return ATK_ROLE_PUSH_BUTTON;
        case Role::toggleButton:
            return ATK_ROLE_TOGGLE_BUTTON;
        case Role::radioButton:
            return ATK_ROLE_RADIO_BUTTON;
        case Role::checkBox:
            return ATK_ROLE_CHECK_BOX;
        case Role::comboBox:
            return ATK_ROLE_COMBO_BOX;
        case Role::image:
            return ATK_ROLE_IMAGE;
        case Role::slider:
            return ATK_ROLE_SLIDER;
        case Role::label:
            return ATK_ROLE_LABEL;
        case Role::staticText:
            return ATK_ROLE_STATIC;
        case Role::statusBar:
            return ATK_ROLE_STATUSBAR;
        case Role::progressBar:
            return ATK_ROLE_PROGRESS_BAR;
        case Role::link:
            return ATK_ROLE_LINK;
        case Role::list:
            return ATK_ROLE_LIST;
        case Role::listItem:
            return ATK_ROLE_LIST_ITEM;
        case Role::tree:
            return ATK_ROLE_TREE;
        case Role::treeItem:
            return ATK_ROLE_TREE_ITEM;
        case Role::table:
            return ATK_ROLE_TABLE;
        case Role::cell:
            return ATK_ROLE_TABLE_CELL;
        case Role::menu:
            return ATK_ROLE_MENU;
        case Role::menuBar:
            return ATK_ROLE_MENU_BAR;
        case Role::menuItem:
            return ATK_ROLE_MENU_ITEM;
        case Role::scrollBar:
            return ATK_ROLE_SCROLL_BAR;
        case Role::toolTip:
            return ATK_ROLE_TOOL_TIP;
        case Role::editableText:
            return ATK_ROLE_ENTRY;
        case Role::notification:
            return ATK_ROLE_NOTIFICATION;
        case Role::unknown:
            break;
    }
    return ATK_ROLE_UNKNOWN;
}

AtkObject* createNodeObject (AtkTree& tree, NodeId node, unsigned interfaces)
{
    return ATK_OBJECT (newObject (tree, node, interfaces));
}

AtkObject* createApplicationObject (AtkTree& tree, const char* name)
{
    // Node 0 with no optional interfaces; childrenOf gives it the tree's windows.
    auto* object = ATK_OBJECT (newObject (tree, 0, 0));
    atk_object_set_role (object, ATK_ROLE_APPLICATION);
    atk_object_set_name (object, name);
    return object;
}

AtkObject* createSelfNamedObject (AtkTree& tree)
{
    auto* object = newObject (tree, 0, 0);
    // The object's own address serves as its id, which is nonzero, so it is never taken for the
    // application.
    object->node = reinterpret_cast<NodeId> (object);
    return ATK_OBJECT (object);
}

NodeId nodeOf (AtkObject* object)
{
    return asNode (object)->node;
}

void detachObject (AtkObject* object)
{
    // Every later callback then answers as for a gone element without touching the tree, so the
    // object can outlive its tree.
    asNode (object)->tree = nullptr;
}

const char* actionName (Action action)
{
    // These are the AT-SPI action names; anything that is not press is toggle.
    return action == Action::press ? "press" : "toggle";
}

} // namespace atspi
