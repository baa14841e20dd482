// The AT-SPI side against a tree of its own making: which ATK objects stand for which
// elements, what they answer, and which events a change of the tree sends. No bus is needed:
// atk-bridge only forwards these objects' answers and signals.

#include "AtkTree.h"
#include "AtkObjects.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
using atspi::Action;
using atspi::NodeId;
using atspi::NodeInfo;
using atspi::Role;

constexpr NodeId windowId = 1, statusId = 2, updateId = 3, ringId = 4, backId = 5;

// A window with a status line, a button and (while updating) a progress bar.
class FakeSource final : public atspi::TreeSource
{
public:
    FakeSource()
    {
        nodes[windowId] = node (Role::window, "Updater");
        nodes[windowId].active = true;
        nodes[windowId].bounds = { 100, 50, 800, 600 };
        nodes[windowId].children = { statusId, updateId };
        nodes[statusId] = node (Role::statusBar, "Connected");
        nodes[updateId] = node (Role::pushButton, "Update firmware", "Writes the firmware");
        nodes[updateId].focusable = true;
        nodes[updateId].actions = { Action::press };
        nodes[updateId].bounds = { 559, 500, 206, 50 };
        nodes[ringId] = node (Role::progressBar, "Update progress");
        nodes[ringId].value = atspi::RangedValue{ 0.0, 1.0, 0.0, "0%" };
        nodes[backId] = node (Role::pushButton, "Back");
        nodes[backId].actions = { Action::press };
    }

    static NodeInfo node (Role role, std::string name, std::string description = {})
    {
        NodeInfo info;
        info.role = role;
        info.name = std::move (name);
        info.description = std::move (description);
        return info;
    }

    std::vector<NodeId> windows() override { return { windowId }; }
    std::optional<NodeInfo> describe (NodeId node) override
    {
        const auto found = nodes.find (node);
        return found != nodes.end() ? std::optional<NodeInfo> (found->second) : std::nullopt;
    }
    bool perform (NodeId node, Action action) override
    {
        performed.emplace_back (node, action);
        return true;
    }
    bool grabFocus (NodeId node) override
    {
        focusRequests.push_back (node);
        return true;
    }

    std::map<NodeId, NodeInfo> nodes;
    std::vector<std::pair<NodeId, Action>> performed;
    std::vector<NodeId> focusRequests;
};

// Every signal an AT-SPI bridge listens to, as "signal:detail" strings in emission order.
struct Recorder
{
    std::vector<std::string> events;

    void watch (AtkObject* object)
    {
        g_signal_connect (object, "state-change", G_CALLBACK (onState), this);
        g_signal_connect (object, "property-change", G_CALLBACK (onProperty), this);
        g_signal_connect (object, "children-changed", G_CALLBACK (onChildren), this);
        if (ATK_IS_TEXT (object))
        {
            g_signal_connect (object, "text-insert", G_CALLBACK (onInsert), this);
            g_signal_connect (object, "text-remove", G_CALLBACK (onRemove), this);
        }
        if (ATK_IS_WINDOW (object))
        {
            g_signal_connect (object, "activate", G_CALLBACK (onActivate), this);
            g_signal_connect (object, "deactivate", G_CALLBACK (onDeactivate), this);
        }
    }

    static std::string nameOf (gpointer object) { return atk_object_get_name (ATK_OBJECT (object)); }
    static void onState (AtkObject* o, const gchar* state, gboolean on, Recorder* r)
    {
        r->events.push_back (nameOf (o) + " state " + state + (on ? "=1" : "=0"));
    }
    static void onProperty (AtkObject* o, AtkPropertyValues* values, Recorder* r)
    {
        std::string event = nameOf (o) + " property " + values->property_name;
        if (G_VALUE_HOLDS_DOUBLE (&values->new_value))
            event += "=" + std::to_string (g_value_get_double (&values->new_value)).substr (0, 4);
        r->events.push_back (event);
    }
    static void onChildren (AtkObject* o, guint index, gpointer child, Recorder* r)
    {
        // The detail (add or remove) is not handed to the handler: the parent's count tells.
        r->events.push_back (nameOf (o) + " children " + std::to_string (index) + " " + nameOf (child));
    }
    static void onInsert (AtkObject* o, gint, gint length, const gchar* text, Recorder* r)
    {
        r->events.push_back (nameOf (o) + " insert " + std::to_string (length) + " " + text);
    }
    static void onRemove (AtkObject* o, gint, gint length, const gchar* text, Recorder* r)
    {
        r->events.push_back (nameOf (o) + " remove " + std::to_string (length) + " " + text);
    }
    static void onActivate (AtkObject* o, Recorder* r) { r->events.push_back (nameOf (o) + " activate"); }
    static void onDeactivate (AtkObject* o, Recorder* r) { r->events.push_back (nameOf (o) + " deactivate"); }
};

std::string textOf (AtkObject* object)
{
    auto* text = atk_text_get_text (ATK_TEXT (object), 0, -1);
    std::string copy = text;
    g_free (text);
    return copy;
}

bool hasState (AtkObject* object, AtkStateType state)
{
    auto* set = atk_object_ref_state_set (object);
    const bool has = atk_state_set_contains_state (set, state);
    g_object_unref (set);
    return has;
}

class AtkTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.refresh();
        for (auto id : { windowId, statusId, updateId })
            recorder.watch (tree.objectFor (id));
    }

    FakeSource source;
    // Announcements through notification objects whatever ATK the machine has: the way ATK
    // before 2.50 (Debian 12's) needs, tested on every release.
    atspi::AtkTree tree{ source, "Updater app", atspi::AtkTree::AnnounceWith::notificationObjects };
    Recorder recorder;
};

TEST_F (AtkTreeTest, MirrorsTheTreeUnderTheApplication)
{
    auto* app = tree.application();
    EXPECT_EQ (atk_object_get_role (app), ATK_ROLE_APPLICATION);
    EXPECT_STREQ (atk_object_get_name (app), "Updater app");
    ASSERT_EQ (atk_object_get_n_accessible_children (app), 1);

    auto* window = atk_object_ref_accessible_child (app, 0);
    EXPECT_EQ (window, tree.objectFor (windowId));
    EXPECT_EQ (atk_object_get_role (window), ATK_ROLE_FRAME);
    EXPECT_EQ (atk_object_get_parent (window), app);
    EXPECT_TRUE (ATK_IS_WINDOW (window));
    EXPECT_TRUE (hasState (window, ATK_STATE_ACTIVE));
    ASSERT_EQ (atk_object_get_n_accessible_children (window), 2);

    auto* button = atk_object_ref_accessible_child (window, 1);
    EXPECT_EQ (button, tree.objectFor (updateId));
    EXPECT_EQ (atk_object_get_index_in_parent (button), 1);
    EXPECT_EQ (atk_object_get_parent (button), window);
    EXPECT_STREQ (atk_object_get_description (button), "Writes the firmware");
    g_object_unref (button);
    g_object_unref (window);
    EXPECT_EQ (atk_object_ref_accessible_child (app, 1), nullptr);
}

TEST_F (AtkTreeTest, EachElementHasTheInterfacesItsRoleNeeds)
{
    source.nodes[windowId].children.push_back (ringId);
    tree.refresh();
    struct Case
    {
        NodeId id;
        AtkRole role;
        bool action, value, text;
    };
    for (const auto& c : { Case{ statusId, ATK_ROLE_STATUSBAR, false, false, true },
                           Case{ updateId, ATK_ROLE_PUSH_BUTTON, true, false, false },
                           Case{ ringId, ATK_ROLE_PROGRESS_BAR, false, true, false } })
    {
        auto* object = tree.objectFor (c.id);
        ASSERT_NE (object, nullptr) << c.id;
        EXPECT_EQ (atk_object_get_role (object), c.role) << c.id;
        EXPECT_EQ (ATK_IS_ACTION (object), c.action) << c.id;
        EXPECT_EQ (ATK_IS_VALUE (object), c.value) << c.id;
        EXPECT_EQ (ATK_IS_TEXT (object), c.text) << c.id;
        EXPECT_TRUE (ATK_IS_COMPONENT (object)) << c.id;
    }
}

TEST_F (AtkTreeTest, ButtonIsPressedOnlyOnceTheBusHandlerHasReturned)
{
    auto* button = ATK_ACTION (tree.objectFor (updateId));
    ASSERT_EQ (atk_action_get_n_actions (button), 1);
    EXPECT_STREQ (atk_action_get_name (button, 0), "press");
    EXPECT_FALSE (atk_action_do_action (button, 1));
    EXPECT_TRUE (atk_action_do_action (button, 0));
    EXPECT_TRUE (source.performed.empty());
    tree.runRequestedActions();
    ASSERT_EQ (source.performed.size(), 1u);
    EXPECT_EQ (source.performed[0], std::make_pair (updateId, Action::press));
    tree.runRequestedActions();
    EXPECT_EQ (source.performed.size(), 1u);
}

TEST_F (AtkTreeTest, ExtentsOnScreenAndInTheWindow)
{
    auto* button = ATK_COMPONENT (tree.objectFor (updateId));
    gint x, y, w, h;
    atk_component_get_extents (button, &x, &y, &w, &h, ATK_XY_SCREEN);
    EXPECT_EQ (std::vector<gint> ({ x, y, w, h }), std::vector<gint> ({ 559, 500, 206, 50 }));
    atk_component_get_extents (button, &x, &y, &w, &h, ATK_XY_WINDOW);
    EXPECT_EQ (std::vector<gint> ({ x, y, w, h }), std::vector<gint> ({ 459, 450, 206, 50 }));
    EXPECT_TRUE (atk_component_grab_focus (button));
    EXPECT_EQ (source.focusRequests, std::vector<NodeId> ({ updateId }));
}

TEST_F (AtkTreeTest, StatusTextIsItsNameWithCharactersCountedNotBytes)
{
    source.nodes[statusId].name = "Pedal V1.0.0 \xe2\x86\x92 V1.1.0"; // an arrow: three bytes, one character
    tree.refresh();
    auto* status = tree.objectFor (statusId);
    EXPECT_EQ (textOf (status), source.nodes[statusId].name);
    EXPECT_EQ (atk_text_get_character_count (ATK_TEXT (status)), 21);
    auto* tail = atk_text_get_text (ATK_TEXT (status), 13, 14);
    EXPECT_STREQ (tail, "\xe2\x86\x92");
    g_free (tail);
    gint start = -1, end = -1;
    auto* line =
        atk_text_get_string_at_offset (ATK_TEXT (status), 3, ATK_TEXT_GRANULARITY_LINE, &start, &end);
    EXPECT_EQ (std::string (line), source.nodes[statusId].name);
    EXPECT_EQ (std::make_pair (start, end), std::make_pair (0, 21));
    g_free (line);
}

TEST_F (AtkTreeTest, NothingChangedNothingSent)
{
    tree.refresh();
    tree.refresh();
    EXPECT_TRUE (recorder.events.empty()) << recorder.events.front();
}

// The bridge reads the window again only while reads find something: a read that finds the tree
// as the last one left it says so, one after a change says there is more to read.
TEST_F (AtkTreeTest, ARefreshSaysWhetherItFoundAnythingNew)
{
    EXPECT_FALSE (tree.refresh());
    source.nodes[statusId].name = "Updating";
    EXPECT_TRUE (tree.refresh());
    EXPECT_FALSE (tree.refresh());
    source.nodes[windowId].children = { statusId, ringId };
    EXPECT_TRUE (tree.refresh());
    EXPECT_FALSE (tree.refresh());
    source.nodes[updateId].name = "Not shown"; // an element outside the window: not read
    EXPECT_FALSE (tree.refresh());
}

TEST_F (AtkTreeTest, ARefreshSaysMoreIsDueWhileAMovedValueWaitsToBeTold)
{
    source.nodes[windowId].children.push_back (ringId);
    tree.refresh();
    source.nodes[ringId].value->current = 0.1;
    EXPECT_TRUE (tree.refresh()); // told at once: the first move
    source.nodes[ringId].value->current = 0.2;
    EXPECT_TRUE (tree.refresh()); // within the interval: not told yet
    EXPECT_TRUE (tree.refresh()) << "0.2 was not told: a later read must tell it";
    std::this_thread::sleep_for (atspi::AtkTree::kValueChangeInterval);
    EXPECT_FALSE (tree.refresh()); // told now, and nothing else moved
}

// One change of the source, the events it must send, in order.
struct ChangeCase
{
    const char* name;
    void (*change) (FakeSource&);
    std::vector<std::string> events;
};

class AtkTreeChangeTest : public AtkTreeTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P (AtkTreeChangeTest, SendsTheEventsAReaderFollows)
{
    GetParam().change (source);
    tree.refresh();
    EXPECT_EQ (recorder.events, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P (
    Changes, AtkTreeChangeTest,
    ::testing::Values (
        ChangeCase{ "StatusText",
                    [] (FakeSource& s) { s.nodes[statusId].name = "Updating"; },
                    { "Connected remove 9 Connected", "Connected insert 8 Updating",
                      "Updating property accessible-name" } },
        ChangeCase{ "Disabled",
                    [] (FakeSource& s) { s.nodes[updateId].enabled = false; },
                    { "Update firmware state enabled=0", "Update firmware state sensitive=0" } },
        ChangeCase{ "Focused",
                    [] (FakeSource& s) { s.nodes[updateId].focused = true; },
                    { "Update firmware state focused=1" } },
        ChangeCase{ "WindowLeft",
                    [] (FakeSource& s) { s.nodes[windowId].active = false; },
                    { "Updater state active=0", "Updater deactivate" } },
        ChangeCase{ "ButtonReplacedByRing",
                    [] (FakeSource& s) {
                        s.nodes[windowId].children = { statusId, ringId };
                    },
                    { "Updater children 1 Update firmware", "Updater children 1 Update progress",
                      "Update firmware state defunct=1" } }),
    [] (const auto& param) { return std::string (param.param.name); });

// A reader takes a window that becomes active for where the user is until a focus event names
// an element in it, and Orca 48 looks for the focused element itself when a key comes first,
// without a word: the focus is told after the activation, and again each time the window
// becomes active, as toolkits do.
TEST_F (AtkTreeTest, TheFocusIsToldAfterTheWindowBecomesActiveAndEachTimeItDoes)
{
    source.nodes[windowId].active = false;
    tree.refresh();
    recorder.events.clear();

    source.nodes[windowId].active = true;
    source.nodes[updateId].focused = true;
    tree.refresh();
    const std::vector<std::string> activatedWithFocus{ "Updater state active=1", "Updater activate",
                                                       "Update firmware state focused=1" };
    EXPECT_EQ (recorder.events, activatedWithFocus) << "the focus came first or not at all";

    recorder.events.clear();
    source.nodes[windowId].active = false;
    tree.refresh();
    source.nodes[windowId].active = true;
    tree.refresh();
    EXPECT_EQ (recorder.events, std::vector<std::string> ({ "Updater state active=0", "Updater deactivate",
                                                            "Updater state active=1", "Updater activate",
                                                            "Update firmware state focused=1" }))
        << "the focus that stayed was not told again";

    recorder.events.clear();
    tree.announceActiveWindows();
    EXPECT_EQ (recorder.events, activatedWithFocus);
}

// The view holds the focus itself until the first Tab. Readers of the announcement's generation
// need a focused element in the active window (Orca 48 otherwise takes the first Tab's control
// from the key, silently); Orca 43 would speak a focused panel as "panel" and read its
// children's text changes on top of their notifications.
TEST (AtkTreeFocus, AViewHoldingTheFocusIsToldFocusedOnlyWhereStatusesAreAnnouncements)
{
    using Way = atspi::AtkTree::AnnounceWith;
    for (const auto way : { Way::notificationSignal, Way::notificationObjects })
    {
        SCOPED_TRACE (way == Way::notificationSignal ? "signal" : "notification objects");
        FakeSource source;
        constexpr NodeId viewId = 6;
        source.nodes[viewId] = FakeSource::node (Role::panel, "");
        source.nodes[viewId].children = { statusId, updateId };
        source.nodes[viewId].focusable = true;
        source.nodes[viewId].focused = true;
        source.nodes[windowId].children = { viewId };
        source.nodes[windowId].active = false;
        atspi::AtkTree tree{ source, "Updater app", way };
        tree.refresh();
        Recorder recorder;
        recorder.watch (tree.objectFor (windowId));
        recorder.watch (tree.objectFor (viewId));

        source.nodes[windowId].active = true;
        tree.refresh();
        const bool told = way == Way::notificationSignal;
        EXPECT_EQ (hasState (tree.objectFor (viewId), ATK_STATE_FOCUSED), told);
        const bool focusToldLast = !recorder.events.empty() && recorder.events.back() == " state focused=1";
        EXPECT_EQ (focusToldLast, told) << ::testing::PrintToString (recorder.events);
    }
}

// A progress bar moves with every acknowledged chunk. A reader queues every event it is sent
// and, once too many wait (Orca 43: about a hundred), drops all of them, the status
// announcements included: a moving value is told at most once per interval, its ends at once,
// and the value it was not told is told once the interval is over.
TEST_F (AtkTreeTest, AMovingValueIsToldAtMostOncePerIntervalAndItsEndsAtOnce)
{
    source.nodes[windowId].children.push_back (ringId);
    tree.refresh();
    recorder.watch (tree.objectFor (ringId));
    recorder.events.clear();
    for (const double progress : { 0.1, 0.2, 0.3, 0.4 })
    {
        source.nodes[ringId].value->current = progress;
        tree.refresh();
    }
    EXPECT_EQ (recorder.events,
               std::vector<std::string> ({ "Update progress property accessible-value=0.10" }));
    source.nodes[ringId].value->current = 1.0;
    tree.refresh();
    EXPECT_EQ (recorder.events.back(), "Update progress property accessible-value=1.00")
        << "the end is told at once";
    recorder.events.clear();
    source.nodes[ringId].value->current = 0.5;
    tree.refresh();
    std::this_thread::sleep_for (atspi::AtkTree::kValueChangeInterval);
    tree.refresh(); // nothing moved since, but 0.5 was never told
    EXPECT_EQ (recorder.events,
               std::vector<std::string> ({ "Update progress property accessible-value=0.50" }));
}

TEST_F (AtkTreeTest, ValueChangesAreSentWithTheNewValue)
{
    source.nodes[windowId].children.push_back (ringId);
    tree.refresh();
    auto* ring = tree.objectFor (ringId);
    recorder.watch (ring);
    recorder.events.clear();
    source.nodes[ringId].value->current = 0.25;
    source.nodes[ringId].value->text = "25%";
    tree.refresh();
    EXPECT_EQ (recorder.events,
               std::vector<std::string> ({ "Update progress property accessible-value=0.25" }));
    gdouble current = 0.0;
    gchar* text = nullptr;
    atk_value_get_value_and_text (ATK_VALUE (ring), &current, &text);
    EXPECT_DOUBLE_EQ (current, 0.25);
    EXPECT_STREQ (text, "25%");
    g_free (text);
    auto* range = atk_value_get_range (ATK_VALUE (ring));
    EXPECT_EQ (std::make_pair (atk_range_get_lower_limit (range), atk_range_get_upper_limit (range)),
               std::make_pair (0.0, 1.0));
    atk_range_free (range);
}

TEST_F (AtkTreeTest, GoneElementIsDefunctAndStaysSafeToAsk)
{
    auto* button = tree.objectFor (updateId);
    g_object_ref (button); // as a reader's cache holds it
    source.nodes.erase (updateId);
    tree.refresh();
    EXPECT_EQ (tree.objectFor (updateId), nullptr);
    EXPECT_EQ (atk_object_get_n_accessible_children (tree.objectFor (windowId)), 1);
    EXPECT_TRUE (hasState (button, ATK_STATE_DEFUNCT));
    EXPECT_EQ (atk_action_get_n_actions (ATK_ACTION (button)), 0);
    EXPECT_FALSE (atk_action_do_action (ATK_ACTION (button), 0));
    EXPECT_EQ (atk_object_get_index_in_parent (button), -1);
    g_object_unref (button);
}

TEST_F (AtkTreeTest, ElementThatGainsAValueGetsAnObjectThatOffersIt)
{
    auto* before = tree.objectFor (statusId);
    source.nodes[statusId].value = atspi::RangedValue{};
    tree.refresh();
    auto* after = tree.objectFor (statusId);
    EXPECT_NE (after, before);
    EXPECT_TRUE (ATK_IS_VALUE (after));
    EXPECT_EQ (recorder.events,
               std::vector<std::string> ({ "Updater children 0 Connected", "Updater children 0 Connected",
                                           "Connected state defunct=1" }));
}

TEST_F (AtkTreeTest, ElementListedTwiceOrMissingIsShownOnceOrNotAtAll)
{
    source.nodes[windowId].children = { statusId, 99, updateId, statusId, windowId };
    tree.refresh();
    auto* window = tree.objectFor (windowId);
    ASSERT_EQ (atk_object_get_n_accessible_children (window), 2);
    EXPECT_EQ (tree.objectFor (99), nullptr);
    for (int i = 0; i < 2; ++i)
    {
        auto* child = atk_object_ref_accessible_child (window, i);
        EXPECT_EQ (atk_object_get_index_in_parent (child), i);
        g_object_unref (child);
    }
}
} // namespace

// --- announcements through notification objects (ATK before 2.50, as on Debian 12) ----------

// The names of the notification objects that become showing, taken as each signal goes out,
// as a reader receives them: a reader asks the object for its name when the event comes.
class ShownNotifications
{
public:
    ShownNotifications()
        : hook (g_signal_add_emission_hook (stateChange(), 0, onStateChange, &names, nullptr))
    {
    }
    ~ShownNotifications() { g_signal_remove_emission_hook (stateChange(), hook); }

    std::vector<std::string> names;

private:
    static guint stateChange() { return g_signal_lookup ("state-change", ATK_TYPE_OBJECT); }

    static gboolean onStateChange (GSignalInvocationHint*, guint count, const GValue* values, gpointer names)
    {
        auto* object = ATK_OBJECT (g_value_get_object (&values[0]));
        if (count == 3 && std::string (g_value_get_string (&values[1])) == "showing" &&
            g_value_get_boolean (&values[2]) && atk_object_get_role (object) == ATK_ROLE_NOTIFICATION)
            static_cast<std::vector<std::string>*> (names)->push_back (atk_object_get_name (object));
        return TRUE;
    }

    gulong hook;
};

TEST_F (AtkTreeTest, EachAnnouncementIsANotificationThatAppearsInTheWindow)
{
    const std::vector<std::string> statuses = { "Connected, pedal V1.0.0", "Updating, writing V1.1.0",
                                                "Update failed: the pedal stopped answering" };
    const auto childrenBefore = atk_object_get_n_accessible_children (tree.objectFor (windowId));
    ShownNotifications shown;
    std::vector<AtkObject*> objects;
    for (const auto& status : statuses)
    {
        tree.announce (status);
        objects.push_back (tree.notificationObjects().back());
    }
    // Once each, in order, with its own words when it appeared.
    EXPECT_EQ (shown.names, statuses);
    for (size_t i = 0; i < objects.size(); ++i)
    {
        SCOPED_TRACE (statuses[i]);
        auto* object = objects[i];
        EXPECT_EQ (atk_object_get_role (object), ATK_ROLE_NOTIFICATION);
        EXPECT_EQ (atk_object_get_name (object), statuses[i]);
        EXPECT_EQ (atk_object_get_parent (object), tree.objectFor (windowId));
        EXPECT_TRUE (hasState (object, ATK_STATE_SHOWING));
        EXPECT_TRUE (hasState (object, ATK_STATE_VISIBLE));
        EXPECT_FALSE (hasState (object, ATK_STATE_DEFUNCT));
        // A new object each time: a reader that merges one object's events drops none.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (object, objects[j]);
    }
    // Out of the window's children: a reader walking the window meets the status once, in the
    // status bar, and the tree sends no event of its own about them.
    EXPECT_EQ (atk_object_get_n_accessible_children (tree.objectFor (windowId)), childrenBefore);
    tree.refresh();
    EXPECT_EQ (atk_object_get_n_accessible_children (tree.objectFor (windowId)), childrenBefore);
    EXPECT_EQ (recorder.events, std::vector<std::string>{});
}

TEST_F (AtkTreeTest, OldNotificationsAreLetGoAndEmptyWordsAreNotSaid)
{
    ShownNotifications shown;
    tree.announce ("");
    EXPECT_TRUE (tree.notificationObjects().empty());
    tree.announce ("first");
    auto* first = tree.notificationObjects().front();
    g_object_ref (first); // as a reader's cache holds it
    for (int i = 0; i < 20; ++i)
        tree.announce ("status " + std::to_string (i));
    EXPECT_EQ (shown.names.size(), 21u);
    EXPECT_LE (tree.notificationObjects().size(), 5u);
    EXPECT_EQ (atk_object_get_name (tree.notificationObjects().back()), std::string ("status 19"));
    EXPECT_TRUE (hasState (first, ATK_STATE_DEFUNCT));
    g_object_unref (first);
}

TEST (AtkTreeWithoutWindow, AnnouncementWithNoWindowIsDropped)
{
    FakeSource source;
    source.nodes.clear();
    atspi::AtkTree tree{ source, "Updater app", atspi::AtkTree::AnnounceWith::notificationObjects };
    tree.refresh();
    ShownNotifications shown;
    tree.announce ("Connected");
    EXPECT_TRUE (tree.notificationObjects().empty());
    EXPECT_TRUE (shown.names.empty());
}
