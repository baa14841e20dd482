#pragma once

// Wakes the JUCE message thread when GLib's default main context has work, instead of looking
// at it on a timer: atk-bridge's D-Bus traffic and GIO's callbacks live in that context, which
// nothing else runs in this program. After each wake, watch() asks GLib which file descriptors
// it waits on and when its next timeout falls due, and hands those to a DescriptorWatch (a
// thread that only polls them; the framework's own loop would poll them at each of its few
// hundred passes a second) and to a one-shot timer. The context is acquired by the message
// thread for as long as this lives, so that a source attached from another thread (GIO's
// worker, answering) signals the context's wake-up descriptor, which is watched too.

#include "DescriptorWatch.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace atspi
{

class MainContextWakes final : private juce::Timer, private juce::AsyncUpdater
{
public:
    // Message thread. `wake` runs on the message thread whenever the context may have work; it
    // is expected to serve the context (g_main_context_iteration) and then call watch().
    explicit MainContextWakes (std::function<void()> wake);
    ~MainContextWakes() override;

    // Message thread, after serving the context: arranges the next wake from what the context
    // now waits for (at once when something is ready already).
    void watch();

    // Message thread: a wake as soon as the message loop comes round, for work done on the
    // context's connections outside a wake (a message sent, or read and left queued).
    void wakeSoon() { triggerAsyncUpdate(); }

    // The file descriptors watched now, with their poll events: for tests.
    const DescriptorWatch::Descriptors& watchedDescriptors() const noexcept { return watched; }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void runWake();

    std::function<void()> wake;
    bool acquired = false;
    DescriptorWatch::Descriptors watched; // sorted by descriptor
    // Last: it stops (and says nothing more) before the rest goes.
    std::unique_ptr<DescriptorWatch> descriptors;

    JUCE_DECLARE_NON_COPYABLE (MainContextWakes)
};

} // namespace atspi
