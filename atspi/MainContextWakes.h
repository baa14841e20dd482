#pragma once

// Wakes the JUCE message thread when GLib's default main context has work, instead of looking
// at it on a timer: atk-bridge's D-Bus traffic and GIO's callbacks live in that context, which
// nothing else runs in this program. After each wake, watch() asks GLib which file descriptors
// it waits on and when its next timeout falls due, and hands those to the framework's event
// loop (LinuxEventLoop::registerFdCallback) and to a one-shot timer. The context is acquired by
// the message thread for as long as this lives, so that a source attached from another thread
// (GIO's worker, answering) signals the context's wake-up descriptor, which is watched too.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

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
    const std::vector<std::pair<int, short>>& watchedDescriptors() const noexcept { return watched; }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void unwatchAll();
    void runWake();

    std::function<void()> wake;
    bool acquired = false;
    std::vector<std::pair<int, short>> watched; // sorted by descriptor
    // The framework may still call a descriptor's callback in the pass that unregistered it:
    // the callbacks hold this and do nothing once it is cleared.
    std::shared_ptr<MainContextWakes*> self;

    JUCE_DECLARE_NON_COPYABLE (MainContextWakes)
};

} // namespace atspi
