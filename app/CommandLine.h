#pragma once

// The command line: which verb was asked for and with what, read from the arguments with
// JUCE's ArgumentList (juce_core: no GUI, no message loop), and the usage text.

#include <juce_core/juce_core.h>

#include <string>

enum class Verb
{
    none, // no argument at all: the window
    help,
    version,
    list,
    info,
    update
};

struct CommandLineOptions
{
    Verb verb = Verb::none;
    bool yes = false;   // --update without asking
    bool json = false;  // one JSON document on standard output
    std::string device; // --device PATH: the one device --update may use
    std::string error;  // what is wrong with the arguments; empty when nothing is
};

CommandLineOptions parseCommandLine (const juce::ArgumentList& arguments);

// Usage, the options and the exit statuses, as --help prints them.
juce::String usageText (const juce::String& programName);

// The message for a start-up without a verb where no window can be shown; displayName is the
// DISPLAY value, empty when it is not set.
juce::String noDesktopText (const juce::String& programName, const juce::String& displayName);
