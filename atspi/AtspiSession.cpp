#include "AtspiSession.h"

#include "AtkTree.h"

#include <atk-bridge.h>
#include <atk/atk.h>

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
    if (running || !sessionBusExpected())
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
