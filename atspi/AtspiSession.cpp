#include "AtspiSession.h"

#include "AtkTree.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <sys/stat.h>

namespace atspi
{
namespace
{
// atk-bridge asks ATK for the root and the toolkit through AtkUtil's class functions, which
// take no argument: the one session's answers live here.
AtkObject* rootObject = nullptr;
std::string toolkitNameText;
std::string toolkitVersionText;
bool running = false;

AtkObject* getRoot()
{
    return rootObject;
}

const gchar* getToolkitName()
{
    return toolkitNameText.c_str();
}

const gchar* getToolkitVersion()
{
    return toolkitVersionText.c_str();
}

void installUtilFunctions()
{
    auto* util = ATK_UTIL_CLASS (g_type_class_ref (ATK_TYPE_UTIL));
    util->get_root = getRoot;
    util->get_toolkit_name = getToolkitName;
    util->get_toolkit_version = getToolkitVersion;
}

bool isSocket (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
}

// How long the start-up question to the session bus may take before the bridge gives up.
constexpr int busQuestionTimeoutMs = 1000;

bool nameOffered (GDBusConnection* bus, const char* method, const char* name)
{
    auto* reply = g_dbus_connection_call_sync (
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr,
        G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NONE, busQuestionTimeoutMs, nullptr, nullptr);
    if (reply == nullptr)
        return false;
    gchar** names = nullptr;
    g_variant_get (reply, "(^as)", &names);
    const bool offered = names != nullptr && g_strv_contains (names, name);
    g_strfreev (names);
    g_variant_unref (reply);
    return offered;
}

// Whether the session bus answers and runs, or can start, the accessibility bus's launcher.
// Asked on a connection of our own, closed again: atk-bridge would warn on standard error,
// and wait up to 25 s on a bus that does not answer.
bool accessibilityBusOffered()
{
    auto* address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr)
        return false;
    auto* bus = g_dbus_connection_new_for_address_sync (
        address,
        GDBusConnectionFlags (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free (address);
    if (bus == nullptr)
        return false;
    const auto offered = nameOffered (bus, "ListNames", "org.a11y.Bus") ||
                         nameOffered (bus, "ListActivatableNames", "org.a11y.Bus");
    g_dbus_connection_close_sync (bus, nullptr, nullptr);
    g_object_unref (bus);
    return offered;
}

// At most this many GLib dispatches per pump, so a flood of bus traffic cannot hold the GUI.
constexpr int maxDispatchesPerPump = 64;
} // namespace

bool AtspiSession::sessionBusExpected()
{
    if (const char* disabled = std::getenv ("NO_AT_BRIDGE"); disabled != nullptr && disabled[0] == '1')
        return false;
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0')
        return true;
    // Where systemd's user session puts the bus when the variable is not exported.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0')
        return isSocket (std::string (runtime) + "/bus");
    return false;
}

std::unique_ptr<AtspiSession> AtspiSession::start (AtkTree& tree, std::string toolkitName,
                                                   std::string toolkitVersion)
{
    // One bridge per process: atk-bridge keeps its state in globals.
    if (running || !sessionBusExpected() || !accessibilityBusOffered())
        return nullptr;
    rootObject = tree.application();
    toolkitNameText = std::move (toolkitName);
    toolkitVersionText = std::move (toolkitVersion);
    installUtilFunctions();
    if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
    {
        rootObject = nullptr;
        return nullptr;
    }
    running = true;
    return std::unique_ptr<AtspiSession> (new AtspiSession());
}

AtspiSession::~AtspiSession()
{
    pump(); // what is queued still goes out
    atk_bridge_adaptor_cleanup();
    rootObject = nullptr;
    running = false;
}

void AtspiSession::pump()
{
    for (int i = 0; i < maxDispatchesPerPump && g_main_context_iteration (nullptr, FALSE); ++i)
    {
    }
}

} // namespace atspi
