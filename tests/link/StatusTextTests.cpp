// What the window says for each thing the link logic knows, without a window: every cause of
// an unusable pedal, the versions before an update, and the confirmation after it.

#include "LinkStatusText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
using Shown = StatusFacts::Shown;

// Every row's expected text names model VMOD01 and version V1.1.0 for the image, set here. The
// detail defaults to empty, which the "holder unknown" row relies on to drop the parenthesis.
StatusFacts notConnected (LinkProblem problem, std::string detail = {})
{
    StatusFacts facts;
    facts.problem = { problem, std::move (detail) };
    facts.imageModel = "VMOD01";
    facts.imageVersion = "V1.1.0";
    return facts;
}

// Builds on notConnected with no problem. An empty pedalVersion stands for a pedal that has not
// yet replied, and the "connected before the first reply" row expects an empty line for it.
StatusFacts connected (std::string pedalVersion)
{
    StatusFacts facts = notConnected (LinkProblem::none);
    facts.shown = Shown::connected;
    facts.pedalVersion = std::move (pedalVersion);
    return facts;
}

// The written version equals the image version. With restarted false, the "answered before its
// restart" row expects the same words as a plain connected pedal at that version.
StatusFacts afterRestart (std::string reported, bool restarted = true)
{
    StatusFacts facts = connected (std::move (reported));
    facts.writtenVersion = "V1.1.0";
    facts.restartedSinceWrite = restarted;
    return facts;
}

// The update under way or decided: shown, and what the pedal said when it was decided.
StatusFacts decided (StatusFacts::Shown shown, StatusFacts::Verdict verdict, bool awaitingRestart = false)
{
    // The pedal reports V1.0.0. The rows give the Verdict by position: for example { true, false,
    // "V1.1.0", "", "" } for the confirmed row and { false, true, "V1.0.0", "", "" } for the row
    // whose version was not updated.
    StatusFacts facts = connected ("V1.0.0");
    facts.shown = shown;
    facts.verdict = std::move (verdict);
    facts.awaitingRestart = awaitingRestart;
    return facts;
}

// cause only labels failures. line and spoken must match exactly, while helpHas need only appear
// somewhere in the help.
struct Row
{
    const char* cause;
    StatusFacts facts;
    const char* line;
    const char* spoken;
    const char* helpHas; // empty: no help
};

// spoken is mostly the status word, a comma and the line. In the unacknowledged-frame row it is
// not: the cause from the verdict's last field appears, capitalised and ending in a period, only
// in spoken, before the line "Nothing more was sent: click UPDATE to start again".
const Row rows[] = {
    { "no device", notConnected (LinkProblem::noPedal), "Plug the pedal in",
      "Not connected, Plug the pedal in", "" },
    { "permission", notConnected (LinkProblem::permissionDenied),
      "The pedal is plugged in, but this user may not open it",
      "Not connected, The pedal is plugged in, but this user may not open it",
      "sudo udevadm control --reload-rules" },
    { "lock held, holder known", notConnected (LinkProblem::inUse, "otherupdater"),
      "The pedal is in use by another program (otherupdater)",
      "Not connected, The pedal is in use by another program (otherupdater)", "Close it" },
    { "lock held, holder unknown", notConnected (LinkProblem::inUse),
      "The pedal is in use by another program", "Not connected, The pedal is in use by another program",
      "Close it" },
    { "planted file at the lock path", notConnected (LinkProblem::lockNotAFile, "/tmp/x.lock"),
      "The pedal is in use: /tmp/x.lock is not a lock file",
      "Not connected, The pedal is in use: /tmp/x.lock is not a lock file", "rm /tmp/x.lock" },
    { "another model", notConnected (LinkProblem::otherModel, "VMOD77"),
      "This pedal is a VMOD77; this updater is for VMOD01",
      "Not connected, This pedal is a VMOD77; this updater is for VMOD01", "Plug in a VMOD01" },
    { "plugged in, will not open",
      notConnected (LinkProblem::cannotOpen, "busy: another program has it open"),
      "The pedal is plugged in, but it cannot be opened (busy: another program has it open)",
      "Not connected, The pedal is plugged in, but it cannot be opened (busy: another program has it open)",
      "Close any other program that uses it" },
    { "no answer", notConnected (LinkProblem::noAnswer, "pedalsim:0"),
      "The pedal does not answer: unplug it and plug it in again",
      "Not connected, The pedal does not answer: unplug it and plug it in again", "Unplug it" },
    { "older version", connected ("V1.0.3"), "Pedal V1.0.3 -> V1.1.0",
      "Connected, pedal V1.0.3, update to V1.1.0", "" },
    { "same version", connected ("V1.1.0"), "Pedal V1.1.0: already up to date",
      "Connected, pedal V1.1.0, already up to date", "" },
    { "connected before the first reply", connected (""), "", "Connected, update to V1.1.0", "" },
    { "restarted with the written version", afterRestart ("V1.1.0"), "Now running V1.1.0",
      "Connected, Now running V1.1.0", "" },
    { "restarted with another version", afterRestart ("V1.0.3"),
      "The pedal reports V1.0.3, not the V1.1.0 written",
      "Connected, The pedal reports V1.0.3, not the V1.1.0 written", "" },
    { "answered before its restart", afterRestart ("V1.0.3", false), "Pedal V1.0.3 -> V1.1.0",
      "Connected, pedal V1.0.3, update to V1.1.0", "" },
    { "writing", decided (StatusFacts::Shown::updating, {}), "Writing V1.1.0: keep the pedal plugged in",
      "Updating, Writing V1.1.0: keep the pedal plugged in", "" },
    { "waiting for the restart", decided (StatusFacts::Shown::updating, {}, true),
      "V1.1.0 sent: waiting for the pedal to restart",
      "Updating, V1.1.0 sent: waiting for the pedal to restart", "" },
    { "finished, confirmed", decided (StatusFacts::Shown::finished, { true, false, "V1.1.0", "", "" }),
      "Confirmed: the pedal now runs V1.1.0", "Finished, Confirmed: the pedal now runs V1.1.0", "" },
    { "finished, not confirmed",
      decided (StatusFacts::Shown::finished,
               { false, false, "",
                 "not confirmed: the pedal did not come back within 10 s to report its version", "" }),
      "V1.1.0 acknowledged; not confirmed: the pedal did not come back within 10 s to report its version",
      "Finished, V1.1.0 acknowledged; not confirmed: the pedal did not come back within 10 s to report its "
      "version",
      "" },
    { "version not updated", decided (StatusFacts::Shown::failed, { false, true, "V1.0.0", "", "" }),
      "The pedal reports V1.0.0, not the V1.1.0 written: click UPDATE to start again",
      "Update failed - try again, The pedal reports V1.0.0, not the V1.1.0 written: click UPDATE to start "
      "again",
      "" },
    { "a frame unacknowledged",
      decided (StatusFacts::Shown::failed,
               { false, false, "", "",
                 "the pedal did not acknowledge the frame carrying image bytes 2940 to 2989; the update "
                 "stopped 3.3 s after the last frame it acknowledged" }),
      "Nothing more was sent: click UPDATE to start again",
      "Update failed - try again, The pedal did not acknowledge the frame carrying image bytes 2940 to 2989; "
      "the update stopped 3.3 s after the last frame it acknowledged. Nothing more was sent: click UPDATE to "
      "start again",
      "" },
    { "failed, cause unknown", decided (StatusFacts::Shown::failed, {}),
      "Nothing more was sent: click UPDATE to start again",
      "Update failed - try again, Nothing more was sent: click UPDATE to start again", "" },
};

TEST (StatusText, EachCauseHasItsWords)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.cause);
        const StatusText text = describeStatus (row.facts);
        EXPECT_EQ (text.line, row.line);
        EXPECT_EQ (text.spoken, row.spoken);
        // An empty helpHas demands that there be no help at all. Otherwise a substring check lets
        // the help carry more than the row names.
        if (row.helpHas[0] == '\0')
            EXPECT_EQ (text.help, "");
        else
            EXPECT_NE (text.help.find (row.helpHas), std::string::npos) << text.help;
    }
}

// With linked set and no problem the line asks for the version. Setting a problem on the same
// facts replaces that line with the problem's words.
TEST (StatusText, ALinkedPedalIsAskedBeforeAnyProblemIsNamed)
{
    StatusFacts facts = notConnected (LinkProblem::none);
    facts.linked = true;
    EXPECT_EQ (describeStatus (facts).line, "Asking the pedal for its version");
    // A problem the search found for another device is still said while one is being asked.
    facts.problem = { LinkProblem::otherModel, "VMOD77" };
    EXPECT_EQ (describeStatus (facts).line, "This pedal is a VMOD77; this updater is for VMOD01");
}

TEST (StatusText, EveryShownStateReadsAsTextWithItsStatusWord)
{
    const std::pair<Shown, const char*> words[] = { { Shown::updating, "Updating, " },
                                                    { Shown::finished, "Finished, " },
                                                    { Shown::failed, "Update failed - try again, " } };
    // Each case has no verdict, as in the "failed, cause unknown" row, yet must still give a
    // non-empty line and no help.
    for (const auto& [shown, word] : words)
    {
        StatusFacts facts = connected ("V1.0.3");
        facts.shown = shown;
        const StatusText text = describeStatus (facts);
        // rfind with position 0 can only match at the start, so this checks that spoken begins
        // with the word.
        EXPECT_EQ (text.spoken.rfind (word, 0), 0u) << text.spoken;
        EXPECT_FALSE (text.line.empty());
        EXPECT_EQ (text.help, "");
    }
}
} // namespace

// The window's permission help gives the README's two commands, word for word: a user who
// follows either gets the same rule installed and applied.
TEST (StatusText, ThePermissionHelpGivesTheReadmesCommands)
{
    // UPDATER_README is not defined in this file. The test reads the file it names and stops at
    // once if that cannot be opened.
    std::ifstream readme (UPDATER_README);
    ASSERT_TRUE (readme.good()) << UPDATER_README;
    std::stringstream text;
    text << readme.rdbuf();
    // If the heading is missing, find returns npos and substr throws std::out_of_range, which
    // fails the test.
    const std::string section = text.str().substr (text.str().find ("## The pedal and Linux permissions"));
    const auto blockStart = section.find ("```sh\n");
    ASSERT_NE (blockStart, std::string::npos);
    const auto commandsStart = blockStart + std::string ("```sh\n").size();
    // The commands run from the line after the first "```sh" fence to the next closing fence,
    // without the last newline. For example, "```sh\nA\nB\n```" gives "A\nB".
    const std::string commands =
        section.substr (commandsStart, section.find ("\n```", commandsStart) - commandsStart);
    // kUdevRuleCommands must equal the README block byte for byte.
    EXPECT_EQ (commands, kUdevRuleCommands);

    // The help only has to contain the whole block somewhere, with the model passed as "VMOD01".
    const StatusText help = describeProblem ({ LinkProblem::permissionDenied, {} }, "VMOD01");
    EXPECT_NE (help.help.find (commands), std::string::npos) << help.help;
}
