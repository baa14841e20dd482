#include "QueuedXEvents.h"

// The framework's X window system and its table of Xlib functions; Xlib itself is loaded by the
// framework at run time, so calling through that table adds no link dependency.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's way to run the handler it registered for a file descriptor.
#include <juce_events/native/juce_EventLoopInternal_linux.h>

namespace
{
::Display* frameworkDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool queuedOn (::Display* display)
{
    if (display == nullptr)
        return false;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready: only what Xlib holds, without reading the socket or flushing.
    return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) > 0;
}
} // namespace

QueuedXEvents::QueuedXEvents()
{
    startTimer (intervalMs);
}

QueuedXEvents::~QueuedXEvents()
{
    stopTimer();
}

bool QueuedXEvents::waiting()
{
    return queuedOn (frameworkDisplay());
}

void QueuedXEvents::dispatch()
{
    ::Display* display = frameworkDisplay();
    if (!queuedOn (display))
        return;
    // The handler drains Xlib's queue until it is empty, exactly as when the socket is readable.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (
        juce::X11Symbols::getInstance()->xConnectionNumber (display));
}

void QueuedXEvents::timerCallback()
{
    dispatch();
}
