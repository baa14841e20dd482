/*
 * Runs the verb that parseCommandLine chose and turns its result into an exit status.
 * runCommandLine prints parse errors with the usage text. Otherwise it finds the terminals,
 * installs the interrupt handlers and starts the HID library before runVerb, which loads the
 * embedded firmware image and dispatches to help, version, info, list or update; the library is
 * closed afterwards. --list surveys the pedals once and prints them as text lines or as one JSON
 * document built by the json helpers. A success becomes a software error when standard output lost
 * data.
 */
#include "Commands.h"

#include "CommandOutput.h"
#include "DeviceSurvey.h"
#include "ExitStatus.h"
#include "FirmwareImage.h"
#include "Interrupt.h"
#include "LinkStatusText.h"
#include "PrintableText.h"
#include "UpdateCommand.h"
#include "UpdateController.h"

#include <hidapi/hidapi.h>

namespace
{
juce::var identityJson (const DeviceIdentity& identity)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("model", pedalString (identity.model));
    object->setProperty ("boot_version", pedalString (identity.bootVersion));
    object->setProperty ("board_version", pedalString (identity.boardVersion));
    object->setProperty ("app_version", pedalString (identity.appVersion));
    // Wrapping the object in a var hands it to JUCE's reference count, so the new has no matching
    // delete.
    return object;
}

juce::String hex4 (unsigned short id)
{
    // Lower-case hex padded to four digits: 42 gives "0x002a".
    return "0x" + juce::String::toHexString (static_cast<int> (id)).paddedLeft ('0', 4);
}

juce::var deviceJson (const SurveyedDevice& d)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", juce::String (d.path));
    object->setProperty ("vendor_id", hex4 (d.vendorId));
    object->setProperty ("product_id", hex4 (d.productId));
    object->setProperty ("may_open", d.mayOpen);
    object->setProperty ("permission_denied", d.permissionDenied);
    // Null in the JSON, not an empty string, when there is no open error message.
    object->setProperty ("open_error",
                         d.openError.empty() ? juce::var() : juce::var (juce::String (d.openError)));
    object->setProperty ("in_use", d.inUse);
    object->setProperty ("answered", d.answered);
    // A device that did not answer has no identity, so null is written instead of empty fields.
    object->setProperty ("identity", d.answered ? identityJson (d.identity) : juce::var());
    object->setProperty ("updatable", d.updatable);
    return object;
}

juce::var lockJson (const DeviceSurvey& survey)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("path", kDeviceLockPath);
    object->setProperty ("held", survey.lockHeld);
    // The pid and program are written only when the lock is held and its holder was found with a
    // positive pid; otherwise both are null.
    const bool known = survey.lockHeld && survey.holder && survey.holder->pid > 0;
    object->setProperty ("pid", known ? juce::var (survey.holder->pid) : juce::var());
    object->setProperty ("program", known ? juce::var (juce::String (survey.holder->program)) : juce::var());
    return object;
}

juce::String deviceLine (const SurveyedDevice& d, const FirmwareImage& image)
{
    juce::String line;
    line << juce::String (d.path) << "  vendor " << hex4 (d.vendorId) << "  product " << hex4 (d.productId);
    // The checks go from the first obstacle to the last: a device that cannot be opened, then one
    // another program holds, then one that stays silent. Only an answering pedal gets its identity
    // and verdict.
    if (!d.mayOpen)
        return line << "  "
                    << juce::String::fromUTF8 (
                           describeProblem (openProblem (d), image.model.toStdString()).line.c_str());
    if (d.inUse)
        return line << "  in use by another program";
    if (!d.answered)
        return line << "  does not answer";
    line << "  model " << pedalString (d.identity.model) << "  boot-loader "
         << pedalString (d.identity.bootVersion) << "  board " << pedalString (d.identity.boardVersion)
         << "  application " << pedalString (d.identity.appVersion);
    return line << (d.updatable ? "  updatable" : "  another model");
}

juce::String lockLine (const DeviceSurvey& survey)
{
    if (!survey.lockHeld)
        return juce::String ("Pedal lock ") + kDeviceLockPath + ": free\n";
    return juce::String ("Pedal lock ") + kDeviceLockPath + ": held by " + holderName (survey) + "\n";
}

int runList (const CommandLineOptions& options, const CommandOutput& io, const FirmwareImage& image)
{
    const DeviceSurvey survey = surveyPedals (image, {});
    // Checked after the survey, so a Ctrl-C during it ends the command with the interrupted status
    // and prints nothing.
    if (interruptRequested())
        return ExitStatus::interrupted;

    // Any updatable pedal wins; without one, a held lock is reported before plain absence, so a
    // script can tell that another program has the pedal.
    const int status = survey.updatableCount() > 0 ? ExitStatus::success
                       : survey.lockHeld           ? ExitStatus::pedalInUse
                                                   : ExitStatus::noUpdatablePedal;
    if (options.json)
    {
        auto* document = new juce::DynamicObject();
        document->setProperty ("lock", lockJson (survey));
        juce::Array<juce::var> devices;
        for (const auto& d : survey.devices)
            devices.add (deviceJson (d));
        document->setProperty ("devices", devices);
        document->setProperty ("updatable", survey.updatableCount());
        io.printJson (juce::var (document));
        return status;
    }

    juce::String text = lockLine (survey);
    // The lock line is printed even when no device is found.
    if (survey.devices.empty())
        text << "No device with the pedal's product ID (" << hex4 (DeviceLink::kProductId)
             << ") is plugged in.\n";
    for (const auto& d : survey.devices)
        text << deviceLine (d, image) << "\n";
    io.print (text);
    return status;
}

int runInfo (const CommandLineOptions& options, const CommandOutput& io, const FirmwareImage& image)
{
    if (options.json)
    {
        io.printJson (image.toJson());
        return ExitStatus::success;
    }
    juce::String text;
    text << "Firmware image: " << groupedNumber (image.size) << " bytes\n"
         << "SHA-256: " << image.sha256 << "\n"
         << "Company: " << image.company << "\n"
         << "Model: " << image.model << "\n"
         << "Version: " << image.version << "\n";
    io.print (text);
    return ExitStatus::success;
}

juce::String programVersionText (const FirmwareImage& image)
{
    return juce::String (UPDATER_PROGRAM_NAME) + " " + UPDATER_VERSION + "\nFirmware image: " + image.model +
           " " + image.version + " (" + image.company + ")\n";
}

int runVerb (const CommandLineOptions& options, const CommandOutput& io)
{
    // Loaded for every verb, help included.
    const FirmwareImage image = FirmwareImage::embedded();
    switch (options.verb)
    {
        case Verb::help:
            io.print (usageText (UPDATER_PROGRAM_NAME));
            return ExitStatus::success;
        case Verb::version:
            io.print (programVersionText (image));
            return ExitStatus::success;
        case Verb::info:
            return runInfo (options, io, image);
        case Verb::list:
            return runList (options, io, image);
        case Verb::update:
            return runUpdate (options, io, image);
        case Verb::none:
            break;
    }
    // Verb::none has nothing to run and gives the usage status.
    return ExitStatus::usage;
}
} // namespace

int runCommandLine (int argc, char* argv[])
{
    const CommandLineOptions options = parseCommandLine (juce::ArgumentList (argc, argv));
    CommandOutput io;
    // Argument errors are reported before anything else starts: no terminal check, signal handlers
    // or HID library.
    if (!options.error.empty())
    {
        io.printError (juce::String (UPDATER_PROGRAM_NAME) + ": " + options.error + "\n\n" +
                       usageText (UPDATER_PROGRAM_NAME));
        return ExitStatus::usage;
    }
    io.findTerminals();

    installInterruptHandlers();
    if (hid_init() != 0)
    {
        io.printError (juce::String (UPDATER_PROGRAM_NAME) + ": the USB HID library would not start\n");
        return ExitStatus::software;
    }
    // Every verb runs between hid_init and hid_exit, help and version included.
    const int status = runVerb (options, io);
    hid_exit();
    // Only a success is overridden; a command that already failed keeps its own status.
    if (status == ExitStatus::success && io.outputFailed())
    {
        // A script that reads the result must not take a lost one for success.
        io.printError (juce::String (UPDATER_PROGRAM_NAME) + ": standard output could not be written\n");
        return ExitStatus::software;
    }
    return status;
}
