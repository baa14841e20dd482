#include "AtspiSession.h"

#include "AtkTree.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <gio/gio.h>

#include <cstdlib>
#include <map>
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

// The key listeners atk-bridge sets (one, in practice), by the id handed back; GUI thread only.
struct KeyListener
{
    AtkKeySnoopFunc function;
    gpointer data;
};
std::map<guint, KeyListener> keyListeners;
guint lastKeyListenerId = 0;

guint addKeyEventListener (AtkKeySnoopFunc listener, gpointer data)
{
    keyListeners[++lastKeyListenerId] = { listener, data };
    return lastKeyListenerId;
}

void removeKeyEventListener (guint id)
{
    keyListeners.erase (id);
}

void installUtilFunctions()
{
    auto* util = ATK_UTIL_CLASS (g_type_class_ref (ATK_TYPE_UTIL));
    util->get_root = getRoot;
    util->get_toolkit_name = getToolkitName;
    util->get_toolkit_version = getToolkitVersion;
    util->add_key_event_listener = addKeyEventListener;
    util->remove_key_event_listener = removeKeyEventListener;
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

// The session bus's address, as libdbus finds it, or empty. Never an autolaunched bus.
std::string sessionBusAddress()
{
    if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0')
        return address;
    // Where systemd's user session puts the bus when the variable is not exported.
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] != '\0')
        if (const auto path = std::string (runtime) + "/bus"; isSocket (path))
            return "unix:path=" + path;
    return {};
}
} // namespace

// The question to the session bus, asked on a connection of our own: atk-bridge would wait up
// to 25 s on a bus that does not answer, and warn on standard error when it has no
// accessibility bus. The GIO callbacks hold it, so a session ended meanwhile is never touched.
struct AtspiSession::Question : std::enable_shared_from_this<Question>
{
    enum class Answer
    {
        none,
        yes,
        no
    };

    ~Question()
    {
        g_cancellable_cancel (cancellable);
        if (bus != nullptr)
        {
            g_dbus_connection_close (bus, nullptr, nullptr, nullptr);
            g_object_unref (bus);
        }
        g_object_unref (cancellable);
    }

    static void ask (std::shared_ptr<Question> question, const std::string& address)
    {
        g_dbus_connection_new_for_address (
            address.c_str(),
            GDBusConnectionFlags (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, question->cancellable, connected, hold (question));
    }

    static gpointer hold (const std::shared_ptr<Question>& question)
    {
        return new std::shared_ptr<Question> (question);
    }
    static std::shared_ptr<Question> release (gpointer held)
    {
        auto* pointer = static_cast<std::shared_ptr<Question>*> (held);
        auto question = std::move (*pointer);
        delete pointer;
        return question;
    }

    static void connected (GObject*, GAsyncResult* result, gpointer held)
    {
        auto question = release (held);
        question->bus = g_dbus_connection_new_for_address_finish (result, nullptr);
        if (question->bus == nullptr)
            question->answer = Answer::no;
        else
            question->listNames ("ListNames");
    }

    void listNames (const char* method)
    {
        g_dbus_connection_call (
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr,
            G_VARIANT_TYPE ("(as)"), G_DBUS_CALL_FLAGS_NONE, answerTimeoutMs, cancellable,
            std::string (method) == "ListNames" ? runningNames : activatableNames, hold (shared_from_this()));
    }

    static bool offersAccessibilityBus (GDBusConnection* bus, GAsyncResult* result)
    {
        auto* reply = g_dbus_connection_call_finish (bus, result, nullptr);
        if (reply == nullptr)
            return false;
        gchar** names = nullptr;
        g_variant_get (reply, "(^as)", &names);
        const bool offered = names != nullptr && g_strv_contains (names, "org.a11y.Bus");
        g_strfreev (names);
        g_variant_unref (reply);
        return offered;
    }

    // Running now, or startable by the bus (at-spi2-core's launcher is D-Bus activated).
    static void runningNames (GObject* bus, GAsyncResult* result, gpointer held)
    {
        auto question = release (held);
        if (offersAccessibilityBus (G_DBUS_CONNECTION (bus), result))
            question->answer = Answer::yes;
        else if (question->answer == Answer::none)
            question->listNames ("ListActivatableNames");
    }

    static void activatableNames (GObject* bus, GAsyncResult* result, gpointer held)
    {
        auto question = release (held);
        question->answer =
            offersAccessibilityBus (G_DBUS_CONNECTION (bus), result) ? Answer::yes : Answer::no;
    }

    GCancellable* cancellable = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    Answer answer = Answer::none;
};

bool AtspiSession::sessionBusExpected()
{
    if (const char* disabled = std::getenv ("NO_AT_BRIDGE"); disabled != nullptr && disabled[0] == '1')
        return false;
    return !sessionBusAddress().empty();
}

AtspiSession::AtspiSession (AtkTree& treeToShow)
    : tree (treeToShow)
    , question (std::make_shared<Question>())
    , askedAtUs (g_get_monotonic_time())
{
}

std::unique_ptr<AtspiSession> AtspiSession::start (AtkTree& tree, std::string toolkitName,
                                                   std::string toolkitVersion)
{
    // One bridge per process: atk-bridge keeps its state in globals.
    if (running || !sessionBusExpected())
        return nullptr;
    toolkitNameText = std::move (toolkitName);
    toolkitVersionText = std::move (toolkitVersion);
    std::unique_ptr<AtspiSession> session (new AtspiSession (tree));
    Question::ask (session->question, sessionBusAddress());
    running = true;
    return session;
}

void AtspiSession::startBridge()
{
    rootObject = tree.application();
    installUtilFunctions();
    if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
    {
        rootObject = nullptr;
        state = State::gaveUp;
        return;
    }
    state = State::running;
}

AtspiSession::~AtspiSession()
{
    question.reset(); // cancels what is still asked; its callbacks hold their own reference
    if (state == State::running)
    {
        pump(); // what is queued still goes out
        atk_bridge_adaptor_cleanup();
    }
    rootObject = nullptr;
    running = false;
}

bool AtspiSession::keyEvent (const KeyEvent& key)
{
    if (state != State::running)
        return false;
    AtkKeyEventStruct event{};
    event.type = key.pressed ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE;
    event.state = key.modifiers;
    event.keyval = key.keysym;
    // Empty for keys that type nothing: readers then name the key by its keysym.
    event.string = const_cast<gchar*> (key.text.c_str());
    event.length = static_cast<gint> (key.text.size());
    event.keycode = static_cast<guint16> (key.keycode);
    event.timestamp = key.timeMs;
    // A listener may remove itself, or others, while it runs: work on a copy.
    const auto listeners = keyListeners;
    bool consumed = false;
    for (const auto& [id, listener] : listeners)
        consumed = listener.function (&event, listener.data) != FALSE || consumed;
    return consumed;
}

void AtspiSession::pump()
{
    for (int i = 0; i < maxDispatchesPerPump && g_main_context_iteration (nullptr, FALSE); ++i)
    {
    }
    if (state != State::asking)
        return;
    const auto answer = question->answer;
    const bool late = g_get_monotonic_time() - askedAtUs > answerTimeoutMs * G_GINT64_CONSTANT (1000);
    if (answer == Question::Answer::none && !late)
        return;
    question.reset();
    if (answer == Question::Answer::yes)
        startBridge();
    else
        state = State::gaveUp;
}

} // namespace atspi
