#include "CommandLine.h"
#include "Commands.h"
#include "DesktopScale.h"
#include "ExitStatus.h"
#include "Interrupt.h"
#include "MainWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
void reportNoDesktop (const char* displayName)
{
    std::fputs (noDesktopText (UPDATER_PROGRAM_NAME, displayName).toRawUTF8(), stderr);
}
} // namespace

// MinimalUSBApplication: the program's window side. initialise opens the one window (a command
// line's command runs before, without one); anotherInstanceStarted does nothing, as the second
// copy ends on its own; shutdown closes the window.
class MinimalUSBApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }
    // A second copy hands its command line to the first and ends before opening a window.
    bool moreThanOneInstanceAllowed() override { return false; }

    void initialise (const juce::String&) override
    {
        // A display that is named but cannot be opened leaves the framework without a screen:
        // the window could not even be centred.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            const char* display = std::getenv ("DISPLAY");
            reportNoDesktop (display != nullptr ? display : "");
            setApplicationReturnValue (ExitStatus::noDesktop);
            quit();
            return;
        }
        // Before the window exists, so that it opens at its final size.
        dpiFollower = std::make_unique<desktopScale::DpiFollower>();
        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }
    void shutdown() override
    {
        mainWindow.reset();
        dpiFollower.reset();
    }
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<desktopScale::DpiFollower> dpiFollower;
    std::unique_ptr<MainWindow> mainWindow;
};

JUCE_CREATE_APPLICATION_DEFINE (MinimalUSBApplication)

// The command line runs before anything of the framework's GUI, message loop or audio starts,
// so it works over SSH on a machine without a desktop. Without a verb the window opens as it
// always did, when there is a desktop to open it on.
int main (int argc, char* argv[])
{
    installBrokenPipeHandler();

    if (commandLineGiven (argc))
        return runCommandLine (argc, argv);

    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || display[0] == '\0')
    {
        reportNoDesktop ("");
        return ExitStatus::noDesktop;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
