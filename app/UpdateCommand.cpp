#include "UpdateCommand.h"

#include "ExitStatus.h"
#include "Interrupt.h"
#include "LinkStatusText.h"
#include "PrintableText.h"
#include "UpdateAttempt.h"
#include "UpdateHistory.h"
#include "UpdateRules.h"

#include <unistd.h>

#include <cerrno>

namespace
{
// How long a linked pedal may take to answer before it counts as silent: the window's deadline.
constexpr std::chrono::milliseconds kAnswerWait = DeviceLink::kAnswerDeadline;
// After the end frame: how long a pedal that went away may take to come back.
constexpr std::chrono::milliseconds kRestartWait = UpdateRules::kRestartWait;
// The run loop needs no time limit of its own during a transfer: a missing acknowledgement
// fails the update in about a second, and a pedal that goes away is noticed at the next write.
constexpr std::chrono::hours kNoLimit{ 24 };

// The attempt decides the outcome and keeps the history entry; the result adds what the words
// need.
struct UpdateResult
{
    bool started = false;        // the transfer began: the pedal's image is no longer whole
    HistoryEntry entry;          // the attempt's, once it has ended
    bool restartedAway = false;  // the pedal went away after its whole image was sent
    bool cameBack = false;       // and came back, telling its version (entry.appVersionAfter)
    bool refusedAtStart = false; // the transfer was refused before it sent anything
};

ImageFacts factsOf (const FirmwareImage& image)
{
    return { image.version.toStdString(), image.sha256.toStdString(), image.size };
}

// What stops an update before it starts: the status, the words, and the outcome's JSON name.
struct Refusal
{
    int status;
    juce::String message;
    Outcome outcome;
};

juce::String pedalName (const SurveyedDevice& d)
{
    return juce::String (d.path) + " (" + pedalString (d.identity.model) + ", application " +
           pedalString (d.identity.appVersion) + ")";
}

// Every reason there is no pedal to update, one line per device.
Refusal noUpdatablePedal (const DeviceSurvey& survey, const FirmwareImage& image)
{
    if (survey.lockHeld)
        return { ExitStatus::pedalInUse,
                 "The pedal is in use by another program: " + holderName (survey) + " holds " +
                     kDeviceLockPath + ". Try again when it has finished.",
                 Outcome::pedalInUse };
    if (survey.devices.empty())
        return { ExitStatus::noUpdatablePedal, "No pedal found: plug the pedal in.",
                 Outcome::noUpdatablePedal };

    juce::StringArray lines;
    for (const auto& d : survey.devices)
    {
        if (!d.mayOpen)
            lines.add (juce::String (d.path) + ": " +
                       juce::String::fromUTF8 (
                           describeProblem (openProblem (d), image.model.toStdString()).help.c_str()));
        else
        {
            // The window's words for the same problem.
            const LinkProblemReport problem =
                d.answered ? LinkProblemReport{ LinkProblem::otherModel, pedalText (d.identity.model) }
                           : LinkProblemReport{ LinkProblem::noAnswer, {} };
            lines.add (
                juce::String (d.path) + ": " +
                juce::String::fromUTF8 (describeProblem (problem, image.model.toStdString()).line.c_str()) +
                ".");
        }
    }
    return { ExitStatus::noUpdatablePedal, lines.joinIntoString ("\n"), Outcome::noUpdatablePedal };
}

bool askToGoOn (const CommandOutput& io, const SurveyedDevice& pedal, const FirmwareImage& image)
{
    io.printError ("Update the pedal at " + pedalName (pedal) + " with firmware " + image.version +
                   "? Keep it plugged in until it says Finished. [y/N] ");
    char answer[16] = {};
    if (::read (STDIN_FILENO, answer, sizeof (answer) - 1) <= 0)
        return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

// Why an identified pedal's update could not start, in the words and status each cause has.
Refusal startRefusal (UpdateController::Start start, const SurveyedDevice& pedal)
{
    switch (start)
    {
        case UpdateController::Start::lockTaken:
            return { ExitStatus::pedalInUse, "The pedal lock was taken by another program.",
                     Outcome::pedalInUse };
        case UpdateController::Start::notIdentified:
            return { ExitStatus::noUpdatablePedal,
                     "The pedal at " + juce::String (pedal.path) +
                         " went away before the update could start.",
                     Outcome::noUpdatablePedal };
        case UpdateController::Start::noImage:
            return { ExitStatus::software, "This updater carries no usable firmware image.",
                     Outcome::refused };
        case UpdateController::Start::queueFull:
        case UpdateController::Start::started:
            break;
    }
    return { ExitStatus::software, "The update could not be queued; nothing was sent.", Outcome::refused };
}

void transfer (const SurveyedDevice& pedal, const FirmwareImage& image, const juce::String& startedAt,
               const CommandOutput& io, bool showProgress, Refusal& refusal, UpdateResult& result)
{
    UpdateController::Options options{ kDeviceLockPath, &interruptFlag(), {} };
    options.printProtocolLines = false; // standard output carries the command's own lines
    UpdateController controller (image.forLink(), std::move (options));
    controller.historyPath = defaultHistoryPath();
    const auto linked = controller.linkTo (pedal.path);
    if (linked != UpdateController::LinkResult::linked)
    {
        refusal = linked == UpdateController::LinkResult::inUse
                      ? Refusal{ ExitStatus::pedalInUse, "The pedal was taken by another program.",
                                 Outcome::pedalInUse }
                      : Refusal{ ExitStatus::noUpdatablePedal,
                                 "The pedal at " + juce::String (pedal.path) + " cannot be opened any more.",
                                 Outcome::noUpdatablePedal };
        return;
    }
    if (!controller.run ([&] { return controller.isIdentified(); }, kAnswerWait))
    {
        if (!interruptRequested())
            refusal = { ExitStatus::noUpdatablePedal,
                        "The pedal at " + juce::String (pedal.path) + " stopped answering.",
                        Outcome::noUpdatablePedal };
        return;
    }
    if (const auto start = controller.startUpdate (startedAt.toStdString());
        start != UpdateController::Start::started)
    {
        refusal = startRefusal (start, pedal);
        return;
    }
    result.started = true;
    const UpdateAttempt& attempt = *controller.attempt();

    ProgressLine progress (io.out, io.outIsTerminal, static_cast<double> (image.size), io.writeError);
    controller.onEvent = [&] (const UpdateController::Event& event)
    {
        if (!showProgress || attempt.hasEnded())
            return;
        if (event.kind == UpdateController::EventKind::progress &&
            attempt.phase() == UpdateAttempt::Phase::running)
            progress.show (event.progress);
        else if (event.kind == UpdateController::EventKind::finished)
            progress.show (1.0);
    };
    // The controller decides the outcome: after the whole image it follows the pedal through its
    // restart, wherever it comes back, and reads the version it then runs.
    controller.run ([&] { return attempt.hasEnded(); }, kNoLimit);
    controller.stopAttempt (Outcome::interrupted, "interrupted: nothing more was sent");
    result.entry = attempt.entry();
    result.restartedAway = attempt.pedalWentAway() && attempt.wholeImageSent();
    result.cameBack = attempt.pedalCameBack();
    result.refusedAtStart = attempt.wasRefusedAtStart();
    // Stopped at once: the link thread ends its pass, the pedal is closed and the lock given back.
    controller.close();
    controller.flushHistory();
    if (showProgress)
        progress.end();
}

juce::String howFar (const HistoryEntry& e)
{
    const auto percent = e.imageSize > 0 ? e.bytesSent * 100 / e.imageSize : 0;
    return juce::String (percent) + "% (" + groupedNumber (e.bytesSent) + " of " +
           groupedNumber (e.imageSize) + " bytes sent)";
}

juce::String outcomeText (const UpdateResult& result, const FirmwareImage& image)
{
    const HistoryEntry& e = result.entry;
    const juce::String seconds (e.durationSeconds, 1);
    const juce::String reason = juce::String::fromUTF8 (e.reason.c_str());
    switch (e.outcome)
    {
        case Outcome::finished:
            if (e.versionConfirmed)
                return "Finished: confirmed, the pedal now runs " + image.version + " (" +
                       groupedNumber (image.size) + " bytes in " + seconds + " s).";
            return "Finished: the pedal acknowledged the whole image (" + groupedNumber (image.size) +
                   " bytes in " + seconds + " s); " + reason + ". Check with --list that it runs " +
                   image.version + ".";
        case Outcome::failed:
            if (result.cameBack || result.refusedAtStart)
                return "Update failed: " + reason + ". Start the update again.";
            return "Update failed at " + howFar (e) +
                   ": the pedal did not acknowledge a frame, and nothing more was sent. Start the update "
                   "again.";
        case Outcome::linkLost:
            if (result.restartedAway)
                return "The whole image was sent, and the pedal went away before it confirmed the end "
                       "(as a restarting pedal does) and did not come back to tell its version within " +
                       juce::String (static_cast<int> (kRestartWait.count() / 1000)) +
                       " s. Plug it in again and check with --list that it runs " + image.version +
                       "; if not, start the update again.";
            return "The pedal went away at " + howFar (e) +
                   ". Plug it in again and start the update again; it starts from the beginning.";
        case Outcome::interrupted:
        case Outcome::windowClosed:
        case Outcome::noUpdatablePedal:
        case Outcome::pedalInUse:
        case Outcome::severalPedals:
        case Outcome::declined:
        case Outcome::refused:
            break;
    }
    return "Interrupted at " + howFar (e) +
           ": nothing more was sent, and the pedal and its lock are released. The next update starts from "
           "the beginning.";
}

int statusOf (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::finished:
            return ExitStatus::success;
        case Outcome::failed:
            return ExitStatus::failed;
        case Outcome::linkLost:
            return ExitStatus::linkLost;
        case Outcome::interrupted:
        case Outcome::windowClosed:
        case Outcome::noUpdatablePedal:
        case Outcome::pedalInUse:
        case Outcome::severalPedals:
        case Outcome::declined:
        case Outcome::refused:
            break;
    }
    return ExitStatus::interrupted;
}

// --json prints the history's entry, read back from its line, so the keys are written in one place.
void printEntry (const CommandLineOptions& options, const CommandOutput& io, const HistoryEntry& entry)
{
    if (options.json)
        io.printJson (juce::JSON::parse (juce::String::fromUTF8 (historyLine (entry).c_str())));
}

// A refusal is recorded as an attempt is, with the words the user was given as its reason.
int refuse (const CommandLineOptions& options, const CommandOutput& io, const Refusal& refusal,
            const juce::String& startedAt, const SurveyedDevice* pedal, const FirmwareImage& image)
{
    io.printError (refusal.message + "\n");
    const HistoryEntry entry =
        UpdateAttempt::refused (startedAt.toStdString(), pedal != nullptr ? pedal->path : std::string(),
                                pedal != nullptr ? &pedal->identity : nullptr, factsOf (image),
                                refusal.outcome, refusal.message.toStdString());
    // A history that cannot be written changes nothing about the outcome or the exit status.
    appendHistory (defaultHistoryPath(), entry);
    printEntry (options, io, entry);
    return refusal.status;
}
} // namespace

DeviceSurvey surveyPedals (const FirmwareImage& image, const std::string& onlyPath)
{
    SurveyOptions survey;
    survey.firmware = image.forLink();
    survey.onlyPath = onlyPath;
    survey.answerWait = kAnswerWait;
    survey.stopFlag = &interruptFlag();
    return surveyDevices (survey);
}

juce::String holderName (const DeviceSurvey& survey)
{
    if (!survey.holder || survey.holder->pid <= 0)
        return "another program";
    return juce::String (survey.holder->program.empty() ? "a program" : survey.holder->program) + " (pid " +
           juce::String (survey.holder->pid) + ")";
}

int runUpdate (const CommandLineOptions& options, const CommandOutput& io, const FirmwareImage& image)
{
    const auto startedAt = juce::Time::getCurrentTime().toISO8601 (true);
    if (!options.yes && !io.askable)
        return refuse (options, io,
                       { ExitStatus::usage,
                         "Not updating: there is no terminal to ask on. Add --yes to update without asking.",
                         Outcome::refused },
                       startedAt, nullptr, image);

    const DeviceSurvey survey = surveyPedals (image, options.device);
    if (interruptRequested())
        return refuse (options, io,
                       { ExitStatus::interrupted, "Interrupted: nothing was sent.", Outcome::interrupted },
                       startedAt, nullptr, image);
    if (!options.device.empty() && survey.devices.empty())
        return refuse (
            options, io,
            { ExitStatus::noUpdatablePedal,
              "No device with the pedal's product ID at " + juce::String (options.device) + " (see --list).",
              Outcome::noUpdatablePedal },
            startedAt, nullptr, image);

    std::vector<const SurveyedDevice*> updatable;
    for (const auto& d : survey.devices)
        if (d.updatable)
            updatable.push_back (&d);
    if (updatable.empty())
        return refuse (options, io, noUpdatablePedal (survey, image), startedAt, nullptr, image);
    if (updatable.size() > 1)
    {
        juce::String names = "Several pedals can be updated; choose one with --device PATH:";
        for (const auto* d : updatable)
            names << "\n  " << pedalName (*d);
        return refuse (options, io, { ExitStatus::usage, names, Outcome::severalPedals }, startedAt, nullptr,
                       image);
    }

    const SurveyedDevice& pedal = *updatable.front();
    if (!options.yes && !askToGoOn (io, pedal, image))
        return refuse (options, io, { ExitStatus::interrupted, "Not updated.", Outcome::declined }, startedAt,
                       &pedal, image);

    Refusal refusal{ ExitStatus::interrupted, "Interrupted: nothing was sent.", Outcome::interrupted };
    UpdateResult result;
    transfer (pedal, image, startedAt, io, !options.json, refusal, result);
    if (!result.started)
        return refuse (options, io, refusal, startedAt, &pedal, image);

    // The controller has recorded the attempt in the history.
    const juce::String text = outcomeText (result, image);
    const Outcome outcome = result.entry.outcome;
    if (outcome == Outcome::finished)
        io.print (options.json ? juce::String() : text + "\n");
    else
        io.printError (text + "\n");
    printEntry (options, io, result.entry);
    return statusOf (outcome);
}
