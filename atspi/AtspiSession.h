#pragma once

// The AT-SPI side's connection: makes an AtkTree's application the root that atk-bridge puts
// on the accessibility bus, and runs the bridge's D-Bus traffic, which lives in GLib's default
// main context, whenever the GUI thread calls pump(). Without a session bus nothing starts.

#include <memory>
#include <string>

namespace atspi
{

class AtkTree;

class AtspiSession
{
public:
    // Nothing when no accessibility bus can be reached (no session bus, NO_AT_BRIDGE=1, or the
    // bridge could not register): the program goes on without it, quietly.
    static std::unique_ptr<AtspiSession> start (AtkTree& tree, std::string toolkitName,
                                                std::string toolkitVersion);
    ~AtspiSession();

    // Whether a session bus is named or at its usual place: the bridge never starts one.
    static bool sessionBusExpected();

    // Handles what has arrived on the bus and sends what is queued, without waiting.
    void pump();

    AtspiSession (const AtspiSession&) = delete;
    AtspiSession& operator= (const AtspiSession&) = delete;

private:
    AtspiSession() = default;
};

} // namespace atspi
