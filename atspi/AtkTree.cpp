#include "AtkTree.h"

#include "AtkObjects.h"

#include <algorithm>

namespace atspi
{
namespace
{
void emitStateChange (AtkObject* object, AtkStateType state, bool before, bool after)
{
    if (before != after)
        atk_object_notify_state_change (object, state, after);
}

void emitValueChange (AtkObject* object, double value)
{
    // What AtkObject's own notify handler sends for "accessible-value"; atk-bridge turns it
    // into object:property-change:accessible-value, which readers follow for progress bars.
    AtkPropertyValues values{};
    values.property_name = "accessible-value";
    g_value_init (&values.new_value, G_TYPE_DOUBLE);
    g_value_set_double (&values.new_value, value);
    g_signal_emit_by_name (object, "property-change::accessible-value", &values, nullptr);
    g_value_unset (&values.new_value);
}

void emitTextReplaced (AtkObject* object, const std::string& before, const std::string& after)
{
    const auto oldLength = static_cast<gint> (g_utf8_strlen (before.c_str(), -1));
    const auto newLength = static_cast<gint> (g_utf8_strlen (after.c_str(), -1));
    if (oldLength > 0)
        g_signal_emit_by_name (object, "text-remove", 0, oldLength, before.c_str());
    if (newLength > 0)
        g_signal_emit_by_name (object, "text-insert", 0, newLength, after.c_str());
}

// AtkLive's ATK_LIVE_POLITE (ATK 2.50): spoken after what the reader is saying, not instead.
constexpr int politeAnnouncement = 1;
// Notification objects kept after the newest one, for a reader still reading them.
constexpr size_t notificationsKept = 4;

bool contains (const std::vector<NodeId>& ids, NodeId id)
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}

// Removals and additions between two child lists, as children-changed events with the index
// each child had (removed) or has (added).
// A replaced child (same element, new object) counts as removed and added.
template<typename ObjectOf>
void emitChildrenChanged (AtkObject* parent, const std::vector<NodeId>& before,
                          const std::vector<NodeId>& after, const std::vector<NodeId>& replaced,
                          ObjectOf objectOf)
{
    for (size_t i = before.size(); i-- > 0;)
        if (!contains (after, before[i]) || contains (replaced, before[i]))
            if (auto* child = objectOf (before[i], true))
                g_signal_emit_by_name (parent, "children-changed::remove", static_cast<guint> (i), child);
    for (size_t i = 0; i < after.size(); ++i)
        if (!contains (before, after[i]) || contains (replaced, after[i]))
            if (auto* child = objectOf (after[i], false))
                g_signal_emit_by_name (parent, "children-changed::add", static_cast<guint> (i), child);
}
} // namespace

AtkTree::AnnounceWith AtkTree::announcementWayOfThisAtk()
{
    return hasNotificationSignal() ? AnnounceWith::notificationSignal : AnnounceWith::notificationObjects;
}

AtkTree::AtkTree (TreeSource& sourceToMirror, std::string applicationName, AnnounceWith way)
    : source (sourceToMirror)
    , announceWith (way)
{
    applicationObject = createApplicationObject (*this, applicationName.c_str());
}

AtkTree::~AtkTree()
{
    for (auto* object : notifications)
    {
        detachObject (object);
        g_object_unref (object);
    }
    for (auto& [id, entry] : entries)
    {
        detachObject (entry.object);
        g_object_unref (entry.object);
    }
    detachObject (applicationObject);
    g_object_unref (applicationObject);
}

AtkObject* AtkTree::objectFor (NodeId node) const
{
    const auto* entry = find (node);
    return entry != nullptr ? entry->object : nullptr;
}

const AtkTree::Entry* AtkTree::find (NodeId node) const
{
    if (const auto found = entries.find (node); found != entries.end())
        return &found->second;
    const auto notification = notificationEntries.find (node);
    return notification != notificationEntries.end() ? &notification->second : nullptr;
}

bool AtkTree::hasNotificationSignal()
{
    // A class's signals exist once the class does: before any ATK object has been made, the
    // lookup alone finds nothing, whatever the ATK.
    auto* objectClass = g_type_class_ref (ATK_TYPE_OBJECT);
    const bool has = g_signal_lookup ("notification", ATK_TYPE_OBJECT) != 0;
    g_type_class_unref (objectClass);
    return has;
}

void AtkTree::announce (const std::string& text)
{
    if (windows.empty() || text.empty())
        return;
    const auto window = windows.front();
    auto* windowObject = entries.at (window).object;
    if (announceWith == AnnounceWith::notificationSignal)
    {
        g_signal_emit_by_name (windowObject, "notification", text.c_str(), politeAnnouncement);
        return;
    }

    // A notification object of its own for every announcement: a reader that merges events of
    // one object could otherwise drop all but the last of two quick ones.
    auto* object = createSelfNamedObject (*this);
    NodeInfo info;
    info.role = Role::notification;
    info.name = text;
    notificationEntries[nodeOf (object)] = Entry{ object, info, window, {}, {} };
    atk_object_set_role (object, ATK_ROLE_NOTIFICATION);
    atk_object_set_name (object, text.c_str());
    atk_object_set_parent (object, windowObject);
    // Showing from here on: the change is what a reader speaks.
    atk_object_notify_state_change (object, ATK_STATE_VISIBLE, TRUE);
    atk_object_notify_state_change (object, ATK_STATE_SHOWING, TRUE);

    notifications.push_back (object);
    while (notifications.size() > notificationsKept + 1)
    {
        auto* oldest = notifications.front();
        notifications.pop_front();
        notificationEntries.erase (nodeOf (oldest));
        detachObject (oldest);
        g_object_unref (oldest);
    }
}

void AtkTree::requestAction (NodeId node, Action action)
{
    requestedActions.emplace_back (node, action);
}

bool AtkTree::runRequestedActions()
{
    const auto actions = std::move (requestedActions);
    requestedActions.clear();
    for (const auto& [node, action] : actions)
        source.perform (node, action);
    return !actions.empty();
}

bool AtkTree::showsValue() const
{
    return std::any_of (entries.begin(), entries.end(),
                        [] (const auto& entry)
                        { return entry.second.info.value.has_value() && entry.second.info.showing; });
}

void AtkTree::read (NodeId node, NodeId parent, std::unordered_map<NodeId, Entry>& into)
{
    auto info = source.describe (node);
    if (!info)
        return;
    if (info->role == Role::panel && announceWith == AnnounceWith::notificationObjects)
    {
        // A view that holds the focus itself (before the first Tab) is where the user is, and
        // readers of the announcement's generation need a focused element in an active window:
        // with none, Orca 48 takes the control a first Tab focuses from the key, without a word,
        // before the control's own focus event. Orca 43, which predates announcements, speaks a
        // focused panel as "panel" and reads the text changes of its children on top of their
        // notifications, and needs no focused element: there the view's focus is not told.
        info->focused = false;
        info->focusable = false;
    }
    const auto listed = std::move (info->children);
    into[node] = Entry{ nullptr, std::move (*info), parent, {}, {} };
    // Only the children that can be read are shown, each once, under the first parent that
    // lists it.
    std::vector<NodeId> shown;
    for (auto child : listed)
    {
        if (into.count (child) != 0)
            continue;
        read (child, node, into);
        if (into.count (child) != 0)
            shown.push_back (child);
    }
    into[node].info.children = std::move (shown);
}

AtkObject* AtkTree::createObject (NodeId node, const NodeInfo& info, NodeId parent)
{
    auto* object = createNodeObject (*this, node, interfacesFor (info));
    atk_object_set_role (object, atkRoleFor (info.role));
    atk_object_set_name (object, info.name.c_str());
    atk_object_set_description (object, info.description.c_str());
    atk_object_set_parent (object, parent == 0 ? applicationObject : entries.at (parent).object);
    return object;
}

namespace
{
bool sameInfo (const NodeInfo& a, const NodeInfo& b)
{
    return a.role == b.role && a.name == b.name && a.description == b.description && a.enabled == b.enabled &&
           a.showing == b.showing && a.focusable == b.focusable && a.focused == b.focused &&
           a.checkable == b.checkable && a.checked == b.checked && a.active == b.active &&
           a.bounds == b.bounds && a.value == b.value && a.actions == b.actions && a.children == b.children;
}
} // namespace

bool AtkTree::refresh()
{
    std::unordered_map<NodeId, Entry> fresh;
    auto newWindows = source.windows();
    for (auto window : newWindows)
        read (window, 0, fresh);
    newWindows.erase (std::remove_if (newWindows.begin(), newWindows.end(),
                                      [&fresh] (NodeId id) { return fresh.count (id) == 0; }),
                      newWindows.end());

    bool changed = newWindows != windows || fresh.size() != entries.size();
    for (const auto& [id, entry] : fresh)
    {
        if (changed)
            break;
        const auto before = entries.find (id);
        changed = before == entries.end() || !sameInfo (before->second.info, entry.info);
    }

    // Elements that stay keep their object, unless they now need other interfaces; the old
    // entries are kept until every event about them has gone out.
    auto old = std::move (entries);
    entries.clear();
    std::vector<NodeId> created;
    std::vector<NodeId> replaced;
    std::vector<NodeId> order; // parents before children, as read
    for (auto window : newWindows)
        order.push_back (window);
    for (size_t i = 0; i < order.size(); ++i)
        for (auto child : fresh.at (order[i]).info.children)
            if (!contains (order, child))
                order.push_back (child);

    for (auto id : order)
    {
        auto& entry = fresh.at (id);
        const auto before = old.find (id);
        if (before != old.end() && interfacesFor (before->second.info) == interfacesFor (entry.info))
        {
            entry.object = before->second.object;
            entry.valueSaid = before->second.valueSaid;
            entry.valueSaidAt = before->second.valueSaidAt;
            g_object_ref (entry.object);
            entries[id] = std::move (entry);
            if (entries[id].parent != before->second.parent)
                atk_object_set_parent (entries[id].object, entries[id].parent == 0
                                                               ? applicationObject
                                                               : entries.at (entries[id].parent).object);
        }
        else
        {
            entries[id] = std::move (entry);
            entries[id].object = createObject (id, entries[id].info, entries[id].parent);
            if (entries[id].info.value)
                entries[id].valueSaid = entries[id].info.value->current;
            created.push_back (id);
            if (before != old.end())
                replaced.push_back (id); // its old object goes as a removed one below
        }
    }

    // Changes of the elements that stayed, parents first, then of the lists of children.
    for (auto id : order)
        if (const auto before = old.find (id); before != old.end() && !contains (replaced, id))
            announceChanges (entries.at (id), before->second.info);

    const auto oldWindows = std::move (windows);
    windows = newWindows;
    const auto objectOf = [this, &old] (NodeId id, bool removed) -> AtkObject*
    {
        if (removed)
        {
            const auto found = old.find (id);
            return found != old.end() ? found->second.object : nullptr;
        }
        return objectFor (id);
    };
    emitChildrenChanged (applicationObject, oldWindows, windows, replaced, objectOf);
    for (auto& [id, entry] : entries)
    {
        const auto before = old.find (id);
        emitChildrenChanged (entry.object,
                             before != old.end() ? before->second.info.children : std::vector<NodeId>{},
                             entry.info.children, replaced, objectOf);
    }
    for (auto id : created)
        if (auto& info = entries.at (id).info; (info.role == Role::window || info.role == Role::dialog))
        {
            g_signal_emit_by_name (entries.at (id).object, "create");
            if (info.active)
                g_signal_emit_by_name (entries.at (id).object, "activate");
        }
    announceFocus (old);

    // Elements that are gone: defunct, then let go.
    for (auto& [id, entry] : old)
    {
        if (entries.count (id) == 0 || entries.at (id).object != entry.object)
        {
            detachObject (entry.object);
            atk_object_notify_state_change (entry.object, ATK_STATE_DEFUNCT, TRUE);
        }
        g_object_unref (entry.object);
    }

    // A value moved within the interval is told by a later read, even if nothing moves since.
    for (const auto& [id, entry] : entries)
        if (entry.info.value && entry.valueSaid != entry.info.value->current)
            changed = true;
    return changed;
}

void AtkTree::announceActiveWindows()
{
    for (auto window : windows)
        if (const auto& entry = entries.at (window); entry.info.active)
        {
            atk_object_notify_state_change (entry.object, ATK_STATE_ACTIVE, TRUE);
            g_signal_emit_by_name (entry.object, "activate");
            if (const auto focused = focusedIn (window))
                atk_object_notify_state_change (entries.at (*focused).object, ATK_STATE_FOCUSED, TRUE);
        }
}

std::optional<NodeId> AtkTree::focusedIn (NodeId window) const
{
    std::vector<NodeId> pending{ window };
    while (!pending.empty())
    {
        const auto id = pending.back();
        pending.pop_back();
        const auto& info = entries.at (id).info;
        if (info.focused)
            return id;
        pending.insert (pending.end(), info.children.begin(), info.children.end());
    }
    return std::nullopt;
}

// A reader takes a window that becomes active for where the user is, until a focus event names
// an element in it; and it may look for the focused element itself when a key comes before that
// event. So the focus is told after everything else a read found, and told again whenever its
// window becomes active, as toolkits do: a reader that is told only of the window is behind the
// user from the first key on.
void AtkTree::announceFocus (const std::unordered_map<NodeId, Entry>& old)
{
    for (auto window : windows)
    {
        const auto focused = focusedIn (window);
        if (!focused)
            continue;
        const auto windowBefore = old.find (window);
        const bool becameActive = entries.at (window).info.active &&
                                  (windowBefore == old.end() || !windowBefore->second.info.active);
        const auto& entry = entries.at (*focused);
        const auto before = old.find (*focused);
        const bool gained =
            before == old.end() || !before->second.info.focused || before->second.object != entry.object;
        if (gained || becameActive)
            atk_object_notify_state_change (entry.object, ATK_STATE_FOCUSED, TRUE);
    }
}

void AtkTree::announceChanges (Entry& entry, const NodeInfo& before)
{
    auto* object = entry.object;
    const auto& after = entry.info;
    if (after.role != before.role)
        atk_object_set_role (object, atkRoleFor (after.role));
    if (after.name != before.name)
    {
        // A status line's text is its name: a reader hears the new text.
        if (after.readsAsText())
            emitTextReplaced (object, before.name, after.name);
        atk_object_set_name (object, after.name.c_str());
    }
    if (after.description != before.description)
        atk_object_set_description (object, after.description.c_str());
    emitStateChange (object, ATK_STATE_ENABLED, before.enabled, after.enabled);
    emitStateChange (object, ATK_STATE_SENSITIVE, before.enabled, after.enabled);
    emitStateChange (object, ATK_STATE_VISIBLE, before.showing, after.showing);
    emitStateChange (object, ATK_STATE_SHOWING, before.showing, after.showing);
    emitStateChange (object, ATK_STATE_CHECKED, before.checked, after.checked);
    emitStateChange (object, ATK_STATE_FOCUSABLE, before.focusable, after.focusable);
    if (before.active != after.active)
    {
        emitStateChange (object, ATK_STATE_ACTIVE, before.active, after.active);
        if (after.role == Role::window || after.role == Role::dialog)
            g_signal_emit_by_name (object, after.active ? "activate" : "deactivate");
    }
    // Gaining the focus is told last (announceFocus), losing it here.
    if (before.focused && !after.focused)
        atk_object_notify_state_change (object, ATK_STATE_FOCUSED, FALSE);
    if (!after.value)
        return;
    const auto now = std::chrono::steady_clock::now();
    const double current = after.value->current;
    const bool atAnEnd = current <= after.value->minimum || current >= after.value->maximum;
    if (entry.valueSaid != current && (atAnEnd || now - entry.valueSaidAt >= kValueChangeInterval))
    {
        emitValueChange (object, current);
        entry.valueSaid = current;
        entry.valueSaidAt = now;
    }
}

} // namespace atspi
