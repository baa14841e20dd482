/*
 * Turns the program's arguments into one CommandLineOptions. parseCommandLine first strips the
 * update options (--device with its value, --yes, --json), then the verbs, and reports whatever is
 * left before checking which options may go together. Any error empties the verb, so a caller gets
 * either a verb and no error or an error and Verb::none. No arguments at all give Verb::none with
 * no error, which means the window. usageText and noDesktopText build the messages printed around
 * the parse, the former listing the ExitStatus values.
 */
#include "CommandLine.h"

#include "ExitStatus.h"

namespace
{
struct VerbOption
{
    const char* option;
    Verb verb;
};

// Each entry joins a long and a short spelling with "|", which ArgumentList's option calls accept
// as alternatives. takeVerb searches in this order, so with several verbs the last one found here
// is kept until the error clears it.
constexpr VerbOption kVerbs[] = { { "--help|-h", Verb::help },
                                  { "--version|-V", Verb::version },
                                  { "--list", Verb::list },
                                  { "--info", Verb::info },
                                  { "--update", Verb::update } };

// Takes every verb out of the arguments; more than one is an error.
void takeVerb (juce::ArgumentList& arguments, CommandLineOptions& options)
{
    // Every occurrence is counted, so a repeated verb such as "--list --list" is rejected as well.
    int verbs = 0;
    for (const auto& v : kVerbs)
        while (arguments.removeOptionIfFound (v.option))
        {
            options.verb = v.verb;
            ++verbs;
        }
    if (verbs > 1)
        options.error = "give one of --help, --version, --list, --info and --update";
    else if (verbs == 0)
        options.error = "give one of --list, --info and --update (--help explains them)";
}

// "--device PATH" or "--device=PATH": ArgumentList reads a long option's value only in the
// second form, so the first is taken here.
std::string takeDevice (juce::ArgumentList& arguments, CommandLineOptions& options)
{
    // Called only after containsOption found the option, so at is a valid index.
    const int at = arguments.indexOfOption ("--device");
    juce::String device = arguments[at].getLongOptionValue();
    // Example: "--device /dev/hidraw3" carries no "=" value and the next argument is not an
    // option, so that argument is taken; "--device --yes" takes nothing and ends in the error
    // below.
    const bool valueFollows = device.isEmpty() && at + 1 < arguments.size() && !arguments[at + 1].isOption();
    if (valueFollows)
        device = arguments[at + 1].text;
    // Removes the value together with the option, so the value is not later reported as an
    // unexpected argument.
    arguments.arguments.removeRange (at, valueFollows ? 2 : 1);
    if (device.isEmpty())
        options.error = "--device needs the device's path (as --list shows it)";
    return device.toStdString();
}

void takeUpdateOptions (juce::ArgumentList& arguments, CommandLineOptions& options)
{
    if (arguments.containsOption ("--device"))
        options.device = takeDevice (arguments, options);
    // A second --device is still present after the first was taken out.
    if (arguments.containsOption ("--device"))
        options.error = "give --device once";
    options.yes = arguments.removeOptionIfFound ("--yes|-y");
    options.json = arguments.removeOptionIfFound ("--json");
}

// Returns an empty string when the options fit the verb; parseCommandLine calls it only once no
// other error was found.
juce::String checkCombination (const CommandLineOptions& options)
{
    const bool forUpdateOnly = options.yes || !options.device.empty();
    if (forUpdateOnly && options.verb != Verb::update)
        return "--yes and --device go with --update only";
    if (options.json && (options.verb == Verb::help || options.verb == Verb::version))
        return "--json goes with --list, --info and --update";
    return {};
}
} // namespace

CommandLineOptions parseCommandLine (const juce::ArgumentList& given)
{
    CommandLineOptions options;
    if (given.size() == 0)
        return options;

    // A copy, as the take functions remove each argument they recognise.
    juce::ArgumentList arguments (given);
    // Update options go first: taking "--device PATH" out before the verbs keeps PATH from being
    // read as a leftover. Example: "--update --device /dev/hidraw3 --yes" becomes "--update --yes"
    // here, then nothing once takeVerb has run.
    takeUpdateOptions (arguments, options);
    if (!options.error.empty())
        return options;
    takeVerb (arguments, options);

    // A leftover replaces any verb error set by takeVerb, so an unknown option or stray word is
    // what the user is told about.
    if (arguments.size() > 0)
    {
        const auto& first = arguments[0];
        options.error = (first.isOption() ? "unknown option '" : "unexpected argument '") +
                        first.text.toStdString() + "'";
    }
    if (options.error.empty())
        options.error = checkCombination (options).toStdString();
    // Keeps the rule that an error never comes with a verb.
    if (!options.error.empty())
        options.verb = Verb::none;
    return options;
}

juce::String usageText (const juce::String& program)
{
    using namespace ExitStatus;
    juce::String text;
    // Each exit status is right-aligned in five columns, so 0 prints as "    0" and 64 as "   64",
    // one under the other.
    text << "Usage: " << program << "                 open the window\n"
         << "       " << program << " --list [--json]\n"
         << "       " << program << " --info [--json]\n"
         << "       " << program << " --update [--yes] [--device PATH] [--json]\n"
         << "       " << program << " --help | --version\n\n"
         << "Updates the firmware of the modulation pedal over USB. Without options it opens its window;\n"
         << "with one it works in the terminal, without a display or a sound device.\n\n"
         << "  --list           every device with the pedal's product ID (0x1234): its path, vendor and\n"
         << "                   product IDs, whether this user may open it, whether another program holds\n"
         << "                   the pedal lock, and the model and versions of a pedal that answers\n"
         << "  --info           the firmware image this program carries: size, SHA-256, Company, Model, "
            "Version\n"
         << "  --update         writes the firmware into the pedal, after asking on the terminal\n"
         << "  -y, --yes        update without asking (needed when there is no terminal to ask on)\n"
         << "  --device PATH    the pedal to update, when more than one is plugged in\n"
         << "  --json           one JSON document on standard output instead of text\n"
         << "  -h, --help       this text\n"
         << "  -V, --version    the program's and the firmware's versions\n\n"
         << "Ctrl-C or SIGTERM during an update stops it at once; the next update starts from the "
            "beginning.\n\n"
         << "Exit status:\n"
         << juce::String (success).paddedLeft (' ', 5)
         << "  finished (--list: an updatable pedal is plugged in)\n"
         << juce::String (failed).paddedLeft (' ', 5)
         << "  update failed: a frame went unacknowledged, or the restarted pedal reports another "
            "version\n"
         << juce::String (linkLost).paddedLeft (' ', 5)
         << "  link lost: the pedal went away during the update\n"
         << juce::String (noUpdatablePedal).paddedLeft (' ', 5)
         << "  no updatable pedal: none plugged in, another model, or not allowed to open it\n"
         << juce::String (pedalInUse).paddedLeft (' ', 5)
         << "  pedal in use: another program holds the pedal lock\n"
         << juce::String (noDesktop).paddedLeft (' ', 5) << "  no graphical desktop to open the window on\n"
         << juce::String (usage).paddedLeft (' ', 5)
         << "  usage: wrong options, no terminal and no --yes, or several pedals and no --device\n"
         << juce::String (software).paddedLeft (' ', 5)
         << "  the USB HID library would not start, or standard output could not be written\n"
         << juce::String (interrupted).paddedLeft (' ', 5)
         << "  interrupted: Ctrl-C, SIGTERM, or the question answered with no\n";
    return text;
}

juce::String noDesktopText (const juce::String& program, const juce::String& displayName)
{
    // Example: an empty displayName gives "(DISPLAY is not set)"; ":1" gives "(the display ':1'
    // cannot be opened)".
    const juce::String why =
        displayName.isEmpty() ? "DISPLAY is not set" : "the display '" + displayName + "' cannot be opened";
    return program + ": the window needs a graphical desktop, and there is none (" + why +
           ").\nTo list, inspect or update pedals from this terminal, see: " + program + " --help\n";
}
