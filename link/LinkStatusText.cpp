/*
 * Turns what the link logic knows into the words beside the status picture, keeping no state
 * between calls. describeStatus branches on what is shown and falls back to describeProblem while
 * no usable pedal is there. versionLine and spokenConnected test their facts in the same order, so
 * the short line and the spoken status always agree.
 */
#include "LinkStatusText.h"

// Two commands joined by a newline; the permission help appends them after its own sentence.
const char* const kUdevRuleCommands =
    "sudo install -m 0644 resources/linux/70-vardle-modulation-pedal.rules /etc/udev/rules.d/\n"
    "sudo udevadm control --reload-rules && sudo udevadm trigger --action=change --subsystem-match=hidraw";

namespace
{
std::string programOrOther (const std::string& program)
{
    // An empty name falls back to plain words; a name "x" gives "another program (x)".
    return program.empty() ? "another program" : "another program (" + program + ")";
}

std::string statusWord (StatusFacts::Shown shown)
{
    switch (shown)
    {
        case StatusFacts::Shown::notConnected:
            return "Not connected";
        case StatusFacts::Shown::connected:
            return "Connected";
        case StatusFacts::Shown::updating:
            return "Updating";
        case StatusFacts::Shown::finished:
            return "Finished";
        case StatusFacts::Shown::failed:
            return "Update failed - try again";
    }
    // Reached only for a value outside the five enumerators: no words.
    return {};
}

// Words that start a sentence of their own.
std::string sentence (std::string words)
{
    // Only an ASCII lowercase first letter is raised, so "frame lost" becomes "Frame lost"; empty
    // text and other first characters pass unchanged.
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z')
        words[0] = static_cast<char> (words[0] - 'a' + 'A');
    return words;
}

std::string versionLine (const StatusFacts& f)
{
    // After a write and a restart, the pedal is compared with the written version, not the
    // image's: pedal "1.2" with "1.3" written gives "The pedal reports 1.2, not the 1.3 written".
    if (!f.writtenVersion.empty() && f.restartedSinceWrite)
        return f.pedalVersion == f.writtenVersion
                   ? "Now running " + f.pedalVersion
                   : "The pedal reports " + f.pedalVersion + ", not the " + f.writtenVersion + " written";
    // No reply yet, so there is no version to show.
    if (f.pedalVersion.empty())
        return {};
    if (f.pedalVersion == f.imageVersion)
        return "Pedal " + f.pedalVersion + ": already up to date";
    // For example, pedal "1.1" and image "1.2" give "Pedal 1.1 -> 1.2".
    return "Pedal " + f.pedalVersion + " -> " + f.imageVersion;
}

std::string spokenConnected (const StatusFacts& f)
{
    // The same order of checks as versionLine, so the spoken words match the line.
    if (!f.writtenVersion.empty() && f.restartedSinceWrite)
        return "Connected, " + versionLine (f);
    if (f.pedalVersion.empty())
        return "Connected, update to " + f.imageVersion;
    if (f.pedalVersion == f.imageVersion)
        return "Connected, pedal " + f.pedalVersion + ", already up to date";
    return "Connected, pedal " + f.pedalVersion + ", update to " + f.imageVersion;
}
} // namespace

StatusText describeProblem (const LinkProblemReport& report, const std::string& imageModel)
{
    switch (report.problem)
    {
        case LinkProblem::none:
        case LinkProblem::noPedal:
            // Nothing found yet and no device at all both lead to the same request.
            return { "Plug the pedal in", {}, {} };
        case LinkProblem::permissionDenied:
            return { "The pedal is plugged in, but this user may not open it",
                     "The pedal is plugged in, but this user may not open it. Install the updater's package, "
                     "or the udev rule with these two commands, then plug the pedal in again:\n" +
                         std::string (kUdevRuleCommands),
                     {} };
        case LinkProblem::inUse:
            return {
                "The pedal is in use by " + programOrOther (report.detail),
                "The pedal is in use by " + programOrOther (report.detail) +
                    ". Close it, or wait until it has finished: the pedal is linked as soon as it is free.",
                {}
            };
        case LinkProblem::lockNotAFile:
            return { "The pedal is in use: " + report.detail + " is not a lock file",
                     "The pedal counts as in use: something that is not a lock file sits at " +
                         report.detail + ". Remove it (rm " + report.detail +
                         "); the pedal is linked as soon as it is gone.",
                     {} };
        case LinkProblem::otherModel:
            // Here detail holds the model the device answered with.
            return { "This pedal is a " + report.detail + "; this updater is for " + imageModel,
                     "The pedal plugged in is a " + report.detail +
                         ", and this updater's firmware is for the " + imageModel + ". Plug in a " +
                         imageModel + ".",
                     {} };
        case LinkProblem::cannotOpen:
            return { "The pedal is plugged in, but it cannot be opened (" + report.detail + ")",
                     "The pedal is plugged in, but it cannot be opened (" + report.detail +
                         "). Close any other program that uses it, or unplug it and plug it in again.",
                     {} };
        case LinkProblem::noAnswer:
            return { "The pedal does not answer: unplug it and plug it in again",
                     "The pedal is open but does not answer. Unplug it and plug it in again.",
                     {} };
    }
    return {};
}

StatusText describeStatus (const StatusFacts& f)
{
    StatusText text;
    switch (f.shown)
    {
        case StatusFacts::Shown::notConnected:
            // Open and free of problems means the device is only waiting to answer, so no problem
            // words are shown.
            if (f.linked && f.problem.problem == LinkProblem::none)
                text.line = "Asking the pedal for its version";
            else
                text = describeProblem (f.problem, f.imageModel);
            break;
        case StatusFacts::Shown::connected:
            text.line = versionLine (f);
            text.spoken = spokenConnected (f);
            // Returns early because spokenConnected already begins with "Connected"; adding the
            // status word would repeat it.
            return text;
        case StatusFacts::Shown::updating:
            // The whole image has gone out once awaitingRestart is set, so the pedal's restart is
            // what remains.
            text.line = f.awaitingRestart ? f.imageVersion + " sent: waiting for the pedal to restart"
                                          : "Writing " + f.imageVersion + ": keep the pedal plugged in";
            break;
        case StatusFacts::Shown::finished:
            // A confirmation wins over a reason for not confirming, which wins over the plain
            // "written" line.
            if (f.verdict.confirmed)
                text.line = "Confirmed: the pedal now runs " + f.verdict.versionAfter;
            else if (!f.verdict.notConfirmedWhy.empty())
                text.line = f.imageVersion + " acknowledged; " + f.verdict.notConfirmedWhy;
            else
                text.line = f.imageVersion + " written: the pedal restarts";
            break;
        case StatusFacts::Shown::failed:
            if (f.verdict.versionNotUpdated)
            {
                text.line = "The pedal reports " + f.verdict.versionAfter + ", not the " + f.imageVersion +
                            " written: click UPDATE to start again";
                break;
            }
            // This line is used whenever the failure is not a version mismatch; the cause goes
            // only into the spoken text.
            text.line = "Nothing more was sent: click UPDATE to start again";
            // The line under the picture has no room for the cause; a reader, and the status
            // printed, say it.
            if (!f.verdict.failedWhy.empty())
            {
                // With failedWhy "frame lost" the result is "Update failed - try again, Frame
                // lost. Nothing more was sent: click UPDATE to start again".
                text.spoken = statusWord (f.shown) + ", " + sentence (f.verdict.failedWhy) + ". " + text.line;
                return text;
            }
            break;
    }
    // Every other branch speaks the status word, a comma, then the line; help keeps what
    // describeProblem set, if anything.
    text.spoken = statusWord (f.shown) + ", " + text.line;
    return text;
}
