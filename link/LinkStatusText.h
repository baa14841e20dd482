#pragma once

// The words the window puts beside its status picture: why no pedal is usable and what to do
// about it, which version the pedal runs against the one the updater carries, and whether the
// pedal runs the written version after its restart. Plain functions of what the link logic
// knows, free of any GUI, so every cause is tested without a window.

#include "LinkState.h"

#include <string>

struct StatusFacts
{
    enum class Shown
    {
        notConnected,
        connected,
        updating,
        finished,
        failed
    };
    Shown shown = Shown::notConnected;
    bool linked = false;       // a device is open and locked, not yet identified
    LinkProblemReport problem; // set by the search and the link
    std::string pedalVersion;  // the application version of the latest reply; empty before one
    std::string imageModel;    // the carried image's Model and Version tags
    std::string imageVersion;
    std::string writtenVersion;       // after Finished: the version written, until the pedal goes for good
    bool restartedSinceWrite = false; // the pedal was linked anew after Finished, and has answered
    bool awaitingRestart = false;     // the whole image went out: waiting for the pedal to restart
    // What the pedal said when the update's outcome was decided, while that outcome is shown.
    struct Verdict
    {
        bool confirmed = false;         // it came back reporting the image's version
        bool versionNotUpdated = false; // it came back reporting another version (versionAfter)
        std::string versionAfter;       // empty: unknown
        std::string notConfirmedWhy;    // a finish without confirmation: why ("not confirmed: ...")
        std::string failedWhy;          // a failure: why, as the history records it; empty: unknown
    } verdict;
};

struct StatusText
{
    std::string line;   // a short line under "How to update"; empty: nothing to add
    std::string help;   // the fix, for the instruction layer; empty: none
    std::string spoken; // the whole status, as a screen reader reads it
};

StatusText describeStatus (const StatusFacts& facts);

// The words for a problem alone (line and help).
StatusText describeProblem (const LinkProblemReport& report, const std::string& imageModel);

// The two commands that install the udev rule and make udev apply it, word for word as the
// README gives them (a test holds them to it).
extern const char* const kUdevRuleCommands;
