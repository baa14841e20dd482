#include "XKeyEvents.h"

// The framework's table of Xlib functions; Xlib itself is loaded by the framework at run time.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace atspi
{
namespace
{
// X's KeyPress event type, whose macro the framework's headers take away for its own KeyPress.
constexpr int xKeyPress = 2;
static_assert (KeyRelease == xKeyPress + 1);

// Message thread only, as is every use of the framework's X connection.
XKeyEvents::Handler keyHandler;
juce::X11Symbols::XNextEvent frameworkNextEvent = nullptr;

bool isPrintable (const char* text)
{
    const auto first = static_cast<unsigned char> (text[0]);
    // Control characters (Return, Tab, Escape, ...) are named by their keysym instead.
    return first >= 0x20 && first != 0x7f;
}

KeyEvent keyEventOf (XKeyEvent& x)
{
    KeyEvent key;
    key.pressed = x.type == xKeyPress;
    key.keycode = x.keycode;
    key.modifiers = x.state;
    key.timeMs = static_cast<unsigned> (x.time);
    char text[16] = {};
    KeySym keysym = NoSymbol;
    juce::X11Symbols::getInstance()->xLookupString (&x, text, sizeof (text) - 1, &keysym, nullptr);
    key.keysym = static_cast<unsigned> (keysym);
    if (isPrintable (text))
        key.text = text;
    return key;
}

int nextEventSeeingKeys (::Display* display, XEvent* event)
{
    const int result = frameworkNextEvent (display, event);
    if (keyHandler && (event->type == xKeyPress || event->type == KeyRelease) &&
        keyHandler (keyEventOf (event->xkey)))
    {
        // Consumed: an event of no window, which the framework passes over.
        event->xany.window = None;
    }
    return result;
}
} // namespace

XKeyEvents::XKeyEvents (Handler handler)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (keyHandler || juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        return;
    keyHandler = std::move (handler);
    auto* x = juce::X11Symbols::getInstance();
    frameworkNextEvent = x->xNextEvent;
    x->xNextEvent = nextEventSeeingKeys;
    installed = true;
}

XKeyEvents::~XKeyEvents()
{
    if (!installed)
        return;
    auto* x = juce::X11Symbols::getInstance();
    if (x->xNextEvent == nextEventSeeingKeys)
        x->xNextEvent = frameworkNextEvent;
    keyHandler = nullptr;
}

} // namespace atspi
