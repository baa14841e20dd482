#pragma once

// The AT-SPI side's connection: makes an AtkTree's application the root that atk-bridge puts
// on the accessibility bus, and runs the bridge's D-Bus traffic, which lives in GLib's default
// main context, whenever the GUI thread calls pump(). Before the bridge starts, the session bus
// is asked, without waiting, whether it offers the accessibility bus: a bus that is missing,
// silent or without one leaves the program as it was, and nothing is printed.

#include "AccessibleTree.h"

#include <memory>
#include <string>

namespace atspi
{

class AtkTree;

class AtspiSession
{
public:
    // Nothing when no session bus is to be expected (NO_AT_BRIDGE=1, no address and no socket at
    // its usual place): nothing is asked then. Otherwise a session that starts asking.
    static std::unique_ptr<AtspiSession> start (AtkTree& tree, std::string toolkitName,
                                                std::string toolkitVersion);
    ~AtspiSession();

    static bool sessionBusExpected();

    // How long the session bus has to say whether it offers the accessibility bus.
    static constexpr int answerTimeoutMs = 2000;

    enum class State
    {
        asking,  // waiting for the session bus's answer
        running, // atk-bridge is on the accessibility bus
        gaveUp   // no accessibility bus: nothing more will happen
    };
    State getState() const noexcept { return state; }

    // Handles what has arrived on the buses and sends what is queued, without waiting; starts
    // the bridge once the session bus has offered the accessibility bus.
    void pump();

    // Hands a key to the listeners atk-bridge has set (each press and release, before the
    // window sees it). True when one of them consumed it: the key is then the reader's, and the
    // window must not act on it. atk-bridge asks the registry, and through it the reader, and
    // serves the bus meanwhile.
    bool keyEvent (const KeyEvent& key);

    AtspiSession (const AtspiSession&) = delete;
    AtspiSession& operator= (const AtspiSession&) = delete;

private:
    struct Question;
    explicit AtspiSession (AtkTree& tree);
    void startBridge();

    AtkTree& tree;
    State state = State::asking;
    std::shared_ptr<Question> question; // shared with the GIO callbacks, which may outlive us
    long long askedAtUs = 0;
};

} // namespace atspi
