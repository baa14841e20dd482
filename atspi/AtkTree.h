#pragma once

// The AT-SPI side: mirrors a TreeSource as ATK objects, which atk-bridge puts on the
// accessibility bus. refresh() reads the source again and tells AT-SPI what changed (names,
// text, states, values, children, focus, the active window), since the source sends no events
// of its own. Everything runs on the GUI thread that owns the source.

#include "AccessibleTree.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct _AtkObject AtkObject;

namespace atspi
{

class AtkTree
{
public:
    // How announce() reaches a reader: ATK's notification signal (ATK 2.50 and later; AT-SPI's
    // announcement), or a notification object of its own in the window, which readers speak when
    // it becomes showing (older ATK, as on Debian 12).
    enum class AnnounceWith
    {
        notificationSignal,
        notificationObjects
    };
    // The way the running ATK offers: the signal where it has it.
    static AnnounceWith announcementWayOfThisAtk();

    AtkTree (TreeSource& source, std::string applicationName,
             AnnounceWith announceWith = announcementWayOfThisAtk());
    ~AtkTree();

    // The application: the root of what a reader sees, its windows below it.
    AtkObject* application() const noexcept { return applicationObject; }
    // The object that stands for an element, or nothing before a refresh has seen it.
    AtkObject* objectFor (NodeId node) const;

    // Reads the whole tree again and emits an event for every difference from the last read.
    // True when something differed, or a moved value is still to be told: a later read is
    // then due; false when this read found the tree as the last one left it.
    bool refresh();
    // Actions a reader asked for wait until the bus handler has returned (a click may run
    // anything); the pump runs them here. True when there were any.
    bool runRequestedActions();
    // True when the last read found an element with a value showing (a progress bar), which
    // moves without anything else in the window changing.
    bool showsValue() const;

    // Tells a reader `text` (UTF-8) without moving the focus, from the first window, the way
    // chosen at construction: through the signal alone, or through a new notification object,
    // which stays out of the window's children so that a reader walking the window finds each
    // status once, in the status bar. Nothing without a window.
    void announce (const std::string& text);
    static bool hasNotificationSignal();
    // Tells readers again which windows are active, as if they had just become so: for a window
    // that was active before any reader could hear it.
    void announceActiveWindows();
    // The notification objects still alive, newest last (empty where the signal is used).
    const std::deque<AtkObject*>& notificationObjects() const noexcept { return notifications; }

    // Called by the ATK objects.
    struct Entry
    {
        AtkObject* object = nullptr;
        NodeInfo info;
        NodeId parent = 0; // 0: the application
        // The value last told to readers, and when: a progress bar that moves with every chunk
        // is told at most once per kValueChangeInterval (its ends at once), since a reader
        // queues every event and drops all of them, notifications included, once too many wait.
        std::optional<double> valueSaid;
        std::chrono::steady_clock::time_point valueSaidAt{};
    };
    static constexpr std::chrono::milliseconds kValueChangeInterval{ 1000 };
    const Entry* find (NodeId node) const;
    const std::vector<NodeId>& windowIds() const noexcept { return windows; }
    void requestAction (NodeId node, Action action);
    bool grabFocus (NodeId node) { return source.grabFocus (node); }

private:
    void read (NodeId node, NodeId parent, std::unordered_map<NodeId, Entry>& into);
    AtkObject* createObject (NodeId node, const NodeInfo& info, NodeId parent);
    void announceChanges (Entry& entry, const NodeInfo& before);
    void announceFocus (const std::unordered_map<NodeId, Entry>& old);
    std::optional<NodeId> focusedIn (NodeId window) const;

    TreeSource& source;
    const AnnounceWith announceWith;
    AtkObject* applicationObject = nullptr;
    std::vector<NodeId> windows;
    std::unordered_map<NodeId, Entry> entries;
    std::vector<std::pair<NodeId, Action>> requestedActions;
    // Each notification object's element, keyed by its own id; kept a while so a reader that
    // takes its time still finds the words.
    std::unordered_map<NodeId, Entry> notificationEntries;
    std::deque<AtkObject*> notifications;
};

} // namespace atspi
