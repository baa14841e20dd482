#pragma once

// The window's key presses and releases, as X reports them, handed to a function before the
// framework sees them; a key the function consumes never reaches the window. Readers on X11
// listen to the keyboard through the focused application: without this their own commands
// (read the status bar, where am I) do nothing while the window has the focus. The framework's
// key events carry no keysym, no hardware code and no releases, so the keys are taken from X.
//
// The framework reads its events through its table of Xlib functions; the look sits in that
// table's XNextEvent, on the message thread, where the framework takes each event. One at a
// time; without an X display it does nothing.

#include "AccessibleTree.h"

#include <functional>

namespace atspi
{

class XKeyEvents
{
public:
    // Returns true to consume the key.
    using Handler = std::function<bool (const KeyEvent&)>;

    explicit XKeyEvents (Handler handler);
    ~XKeyEvents();

    XKeyEvents (const XKeyEvents&) = delete;
    XKeyEvents& operator= (const XKeyEvents&) = delete;

private:
    bool installed = false; // false where there is no X, or another one already looks
};

} // namespace atspi
