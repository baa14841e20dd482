// Announcements where ATK has its notification signal (ATK 2.50 and later, which atk-bridge
// sends as AT-SPI's announcement): the signal alone, so that a reader that listens for
// announcements never hears a status twice. The signal is added to ATK's object type here as
// ATK 2.50 declares it, in a process of its own, so the other tests keep the ATK they build with.

#include "AtkTree.h"

#include <gtest/gtest.h>

#include <atk/atk.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using atspi::NodeId;
using atspi::NodeInfo;
using atspi::Role;

constexpr NodeId windowId = 1;

class OneWindow final : public atspi::TreeSource
{
public:
    std::vector<NodeId> windows() override { return { windowId }; }
    std::optional<NodeInfo> describe (NodeId node) override
    {
        if (node != windowId)
            return std::nullopt;
        NodeInfo info;
        info.role = Role::window;
        info.name = "Updater";
        return info;
    }
    bool perform (NodeId, atspi::Action) override { return false; }
    bool grabFocus (NodeId) override { return false; }
};

// ATK 2.50's signal: the message and its politeness (AtkLive).
void addAtkNotificationSignal()
{
    if (g_signal_lookup ("notification", ATK_TYPE_OBJECT) == 0)
        g_signal_new ("notification", ATK_TYPE_OBJECT, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                      G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_INT);
}

struct Notified
{
    std::vector<std::pair<std::string, int>> messages;
    static void on (AtkObject*, const gchar* message, gint politeness, Notified* notified)
    {
        notified->messages.emplace_back (message, politeness);
    }
};

// The window's bridge chooses the way first thing, before any ATK object exists. (Each test runs
// in a process of its own; on an ATK without the signal both sides are false.)
TEST (AnnouncementSignal, IsFoundBeforeAnyAtkObjectHasBeenMade)
{
    const auto way = atspi::AtkTree::announcementWayOfThisAtk();
    g_type_class_unref (g_type_class_ref (ATK_TYPE_OBJECT));
    const bool atkHasIt = g_signal_lookup ("notification", ATK_TYPE_OBJECT) != 0;
    EXPECT_EQ (way == atspi::AtkTree::AnnounceWith::notificationSignal, atkHasIt);
}

TEST (AnnouncementSignal, IsTheOnlyWayAStatusIsSaidWhereAtkHasIt)
{
    g_type_class_unref (g_type_class_ref (ATK_TYPE_OBJECT));
    addAtkNotificationSignal();
    ASSERT_TRUE (atspi::AtkTree::hasNotificationSignal());

    OneWindow source;
    atspi::AtkTree tree{ source, "Updater app" };
    tree.refresh();
    Notified notified;
    g_signal_connect (tree.objectFor (windowId), "notification", G_CALLBACK (Notified::on), &notified);

    tree.announce ("Updating, writing V1.1.0");
    tree.announce ("Finished, pedal V1.1.0");

    constexpr int polite = 1; // ATK_LIVE_POLITE: after what the reader is saying
    EXPECT_EQ (notified.messages,
               (std::vector<std::pair<std::string, int>>{ { "Updating, writing V1.1.0", polite },
                                                          { "Finished, pedal V1.1.0", polite } }));
    EXPECT_TRUE (tree.notificationObjects().empty()) << "a notification object as well: said twice";
}
} // namespace
