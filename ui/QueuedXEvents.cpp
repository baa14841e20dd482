#include "QueuedXEvents.h"

// The framework's X window system and its table of Xlib functions; Xlib itself is loaded by the
// framework at run time, so calling through that table adds no link dependency.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's way to run the handler it registered for a file descriptor.
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <dlfcn.h>

#include <array>
#include <atomic>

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

// Xlib's converter from an event as read from the wire to its queued form (Xlibint.h, whose
// wire type is an opaque pointer here). It returns False for an event to be dropped.
using Converter = int (*) (::Display*, XEvent*, void*);
using SetConverter = Converter (*) (::Display*, int, Converter);

// Types 0 and 1 are errors and replies, never queued; 128 and up are the same types sent by
// another client (Xlib masks that bit before it picks the converter).
constexpr int firstEventType = 2;
constexpr int eventTypes = 128;

// The converters that were in place, per event type. Written on the message thread with the
// display locked, read by the wrappers, which Xlib calls with the display locked, on any thread.
std::array<std::atomic<Converter>, eventTypes> originals{};
std::atomic<QueuedXEvents*> instance{ nullptr };

template<int type>
int wrapper (::Display* display, XEvent* event, void* wire)
{
    const Converter original = originals[type].load();
    const int kept = original != nullptr ? original (display, event, wire) : 0;
    if (kept != 0)
        if (auto* owner = instance.load())
            owner->eventQueued();
    return kept;
}

template<int... types>
constexpr std::array<Converter, sizeof...(types)> wrappersFor (std::integer_sequence<int, types...>)
{
    return { &wrapper<types>... };
}

constexpr auto wrappers = wrappersFor (std::make_integer_sequence<int, eventTypes>{});

// XESetWireToEvent from the Xlib the framework has loaded; the framework's table lacks it.
SetConverter setConverterFunction()
{
    void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    auto* function = reinterpret_cast<SetConverter> (::dlsym (library, "XESetWireToEvent"));
    // The framework keeps the library loaded for as long as the display is open.
    ::dlclose (library);
    return function;
}
} // namespace

QueuedXEvents::QueuedXEvents()
{
    if (!wrap())
        startTimer (intervalMs);
}

bool QueuedXEvents::wrap()
{
    ::Display* display = frameworkDisplay();
    const SetConverter setConverter = display != nullptr ? setConverterFunction() : nullptr;
    // One set of wrappers per process: they keep the originals in one table.
    QueuedXEvents* none = nullptr;
    if (setConverter == nullptr || !instance.compare_exchange_strong (none, this))
        return false;
    {
        // Locked, so that no converter runs between being replaced and its original being kept.
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        for (int type = firstEventType; type < eventTypes; ++type)
        {
            const auto index = static_cast<size_t> (type);
            originals[index] = setConverter (display, type, wrappers[index]);
        }
    }
    wrapped = true;
    // What was queued before the wrappers were in place.
    triggerAsyncUpdate();
    return true;
}

QueuedXEvents::~QueuedXEvents()
{
    stopTimer();
    if (wrapped)
    {
        // First: a wrapper still called (chained by a converter set after ours) then tells no one.
        instance = nullptr;
        if (::Display* display = frameworkDisplay(); display != nullptr)
        {
            const SetConverter setConverter = setConverterFunction();
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            for (int type = firstEventType; type < eventTypes && setConverter != nullptr; ++type)
            {
                const auto index = static_cast<size_t> (type);
                // A converter set after ours (an extension set up later) stays; it calls none of ours.
                const Converter current = setConverter (display, type, originals[index].load());
                if (current != wrappers[index])
                    setConverter (display, type, current);
            }
        }
    }
    cancelPendingUpdate();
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

void QueuedXEvents::eventQueued()
{
    // Most events are read by the framework's own handler, which goes on until the queue is
    // empty: the message then finds nothing, at the cost of one message per batch of events.
    triggerAsyncUpdate();
}

void QueuedXEvents::timerCallback()
{
    dispatch();
    if (wrap())
        stopTimer();
}

void QueuedXEvents::handleAsyncUpdate()
{
    dispatch();
}
