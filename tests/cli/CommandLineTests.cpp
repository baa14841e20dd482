// The command line's arguments: what each combination asks for, and which are refused.

#include "CommandLine.h"
#include "ExitStatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The program name is put first, because the argument list treats its first word as the executable
// and parses only the words after it.
CommandLineOptions parse (std::vector<const char*> words)
{
    words.insert (words.begin(), "vardle-modulation-updater");
    // The const_cast only fits the char** interface; the words are string literals and are not
    // meant to be changed.
    return parseCommandLine (
        juce::ArgumentList (static_cast<int> (words.size()), const_cast<char**> (words.data())));
}
} // namespace

TEST (CommandLine, EachCombinationGivesItsVerbAndOptionsOrAnError)
{
    // One combination of words, with the verb and options it must give and whether it must be
    // refused.
    struct Case
    {
        std::vector<const char*> words;
        Verb verb;
        bool yes, json;
        const char* device;
        bool error;
    };
    // Options are written in both short and long spellings, in either order, and with a value
    // given either as a separate word or after "=".
    const Case cases[] = {
        { {}, Verb::none, false, false, "", false },
        { { "--help" }, Verb::help, false, false, "", false },
        { { "-h" }, Verb::help, false, false, "", false },
        { { "--version" }, Verb::version, false, false, "", false },
        { { "-V" }, Verb::version, false, false, "", false },
        { { "--list" }, Verb::list, false, false, "", false },
        { { "--list", "--json" }, Verb::list, false, true, "", false },
        { { "--json", "--info" }, Verb::info, false, true, "", false },
        { { "--update" }, Verb::update, false, false, "", false },
        { { "--update", "-y" }, Verb::update, true, false, "", false },
        { { "--yes", "--update", "--device", "/dev/hidraw3", "--json" },
          Verb::update,
          true,
          true,
          "/dev/hidraw3",
          false },
        { { "--update", "--device=/dev/hidraw1" }, Verb::update, false, false, "/dev/hidraw1", false },
        // Refused: unknown words, two verbs or none, options of another verb, a missing value.
        { { "--bogus" }, Verb::none, false, false, "", true },
        { { "--list", "extra" }, Verb::none, false, false, "", true },
        { { "--list", "--update" }, Verb::none, false, false, "", true },
        { { "--list", "--list" }, Verb::none, false, false, "", true },
        { { "--json" }, Verb::none, false, false, "", true },
        { { "--yes" }, Verb::none, false, false, "", true },
        { { "--list", "--yes" }, Verb::none, false, false, "", true },
        { { "--info", "--device", "x" }, Verb::none, false, false, "", true },
        { { "--help", "--json" }, Verb::none, false, false, "", true },
        { { "--update", "--device" }, Verb::none, false, false, "", true },
        { { "--update", "--device", "--yes" }, Verb::none, false, false, "", true },
    };
    for (const auto& c : cases)
    {
        juce::String shown;
        for (const char* w : c.words)
            shown << w << " ";
        // The words under test are added to any failure message, so a failing row can be found in
        // the table.
        SCOPED_TRACE (shown.toStdString());
        const auto options = parse (c.words);
        // A refusal is signalled by a non-empty error text, which is printed when the expectation
        // fails.
        EXPECT_EQ (!options.error.empty(), c.error) << options.error;
        // The verb is checked on refusals too: every refused row must give Verb::none.
        EXPECT_EQ (options.verb, c.verb);
        // The options are checked only when the command is accepted, since their values after a
        // refusal are not part of the contract.
        if (!c.error)
        {
            EXPECT_EQ (options.yes, c.yes);
            EXPECT_EQ (options.json, c.json);
            EXPECT_EQ (options.device, c.device);
        }
    }
}

// The usage text must document each exit status exactly once.
TEST (CommandLine, HelpListsEveryExitStatusOnce)
{
    using namespace ExitStatus;
    const auto text = usageText ("prog");
    for (const int status :
         { success, failed, linkLost, noUpdatablePedal, pedalInUse, noDesktop, usage, software, interrupted })
    {
        // The line looks for a status right-aligned in five columns at the start of a line,
        // followed by two spaces; status 2 gives "\n    2  ".
        const auto line = "\n" + juce::String (status).paddedLeft (' ', 5) + "  ";
        // When the first and last matches are the same, the status appears at most once; when it
        // is missing, both are -1, so the next check catches that case.
        EXPECT_EQ (text.indexOf (line), text.lastIndexOf (line)) << status;
        EXPECT_GE (text.indexOf (line), 0) << "status " << status << " is not documented";
    }
}
