#include "UpdateCommand.h"

#include "DesktopProtocol.h"
#include "ExitStatus.h"
#include "Interrupt.h"
#include "LinkStatusText.h"
#include "UpdateHistory.h"
#include "UpdateRules.h"

#include <unistd.h>

#include <cerrno>

namespace
{
// How long a linked pedal may take to answer before it counts as silent: the window's deadline.
constexpr std::chrono::milliseconds kAnswerWait = DeviceLink::kAnswerDeadline;
// After the end frame: how long to look for a pedal going away. It is noticed when a
// device-information request cannot be written, and after a frame that went unacknowledged the
// scheduler lets a full wait pass before it sends the next one: the answer deadline covers both.
constexpr std::chrono::milliseconds kRestartNotice = DeviceLink::kAnswerDeadline;
constexpr std::chrono::milliseconds kRestartWait = UpdateRules::kRestartWait;
// The run loop needs no time limit of its own during a transfer: a missing acknowledgement
// fails the update in about a second, and a pedal that goes away is noticed at the next write.
constexpr std::chrono::hours kNoLimit{ 24 };

enum class Outcome
{
    finished,
    failed,
    linkLost,
    interrupted
};

// What is known of a pedal that went away during or right after the end frame.
enum class Restarted
{
    no,           // it did not go away
    runsTheImage, // it came back reporting the image's version: finished and confirmed
    runsAnother,  // it came back reporting another version
    notBack       // it did not come back in time
};

struct UpdateResult
{
    bool started = false; // the transfer began: the pedal's image is no longer whole
    Outcome outcome = Outcome::interrupted;
    double sent = 0.0; // fraction of the image sent when it ended
    double seconds = 0.0;
    bool endAcknowledged = false; // the pedal acknowledged the end frame
    Restarted restarted = Restarted::no;
    std::string versionAfter; // what the pedal reported after coming back, decoded
};

// What stops an update before it starts: the status, the words, and the outcome's JSON name.
struct Refusal
{
    int status;
    juce::String message;
    const char* outcome;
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
                 "pedal_in_use" };
    if (survey.devices.empty())
        return { ExitStatus::noUpdatablePedal, "No pedal found: plug the pedal in.", "no_updatable_pedal" };

    juce::StringArray lines;
    for (const auto& d : survey.devices)
    {
        if (!d.mayOpen)
            lines.add (juce::String (d.path) + ": " +
                       juce::String::fromUTF8 (
                           describeProblem (openProblem (d), image.model.toStdString()).help.c_str()));
        else if (!d.answered)
            lines.add ("The device at " + juce::String (d.path) +
                       " does not answer: unplug it and plug it in again.");
        else
            lines.add ("The device at " + juce::String (d.path) + " is a " + pedalString (d.identity.model) +
                       "; this updater is for " + image.model + ".");
    }
    return { ExitStatus::noUpdatablePedal, lines.joinIntoString ("\n"), "no_updatable_pedal" };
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

// The whole image went out; the pedal may be restarting into it. Says what is known, one rule
// whatever the events were: back with the image's version is finished and confirmed; back with
// another is a failure that says so; not back is finished only if the end frame was
// acknowledged, and never "did not acknowledge" for a pedal that went away.
void confirmRestart (LinkSession& session, const std::string& path, const FirmwareImage& image,
                     UpdateResult& result)
{
    const LinkSession::Restart restart = session.awaitRestart (path, kRestartNotice, kRestartWait);
    if (!restart.wentAway)
        return;
    if (!restart.cameBack)
    {
        result.restarted = Restarted::notBack;
        result.outcome = result.endAcknowledged ? Outcome::finished : Outcome::linkLost;
        return;
    }
    result.versionAfter = pedalString (restart.appVersion).toStdString();
    const bool runsTheImage = result.versionAfter == image.version.toStdString();
    result.restarted = runsTheImage ? Restarted::runsTheImage : Restarted::runsAnother;
    result.outcome = runsTheImage ? Outcome::finished : Outcome::failed;
}

UpdateResult transfer (const SurveyedDevice& pedal, const FirmwareImage& image, const CommandOutput& io,
                       bool showProgress, Refusal& refusal)
{
    UpdateResult result;
    LinkSession session (image.forLink(), kDeviceLockPath, &interruptFlag());
    const auto linked = session.linkTo (pedal.path);
    if (linked != LinkSession::LinkResult::linked)
    {
        refusal =
            linked == LinkSession::LinkResult::inUse
                ? Refusal{ ExitStatus::pedalInUse, "The pedal was taken by another program.", "pedal_in_use" }
                : Refusal{ ExitStatus::noUpdatablePedal,
                           "The pedal at " + juce::String (pedal.path) + " cannot be opened any more.",
                           "no_updatable_pedal" };
        return result;
    }
    if (!session.run ([&] { return session.isIdentified(); }, kAnswerWait))
    {
        if (!interruptRequested())
            refusal = { ExitStatus::noUpdatablePedal,
                        "The pedal at " + juce::String (pedal.path) + " stopped answering.",
                        "no_updatable_pedal" };
        return result;
    }
    if (!session.startUpdate())
    {
        refusal = { ExitStatus::pedalInUse, "The pedal lock was taken by another program.", "pedal_in_use" };
        return result;
    }
    result.started = true;

    ProgressLine progress (io.out, io.outIsTerminal, static_cast<double> (image.size), io.writeError);
    bool ended = false;
    session.onEvent = [&] (const LinkSession::Event& event)
    {
        // The first final outcome wins: a pedal that restarts right after acknowledging the
        // end frame is seen as finished, then gone, in one pass.
        if (ended)
            return;
        switch (event.kind)
        {
            case LinkSession::EventKind::progress:
                result.sent = event.progress;
                if (showProgress)
                    progress.show (event.progress);
                break;
            case LinkSession::EventKind::finished:
                result.sent = 1.0;
                if (showProgress)
                    progress.show (1.0);
                result.outcome = Outcome::finished;
                ended = true;
                break;
            case LinkSession::EventKind::failed:
                result.outcome = Outcome::failed;
                ended = true;
                break;
            case LinkSession::EventKind::linkLost:
                result.outcome = Outcome::linkLost;
                ended = true;
                break;
            default:
                break;
        }
    };
    const auto started = juce::Time::getMillisecondCounterHiRes();
    session.run ([&] { return ended; }, kNoLimit);
    // The pedal still gets the post-transfer message the window sends after Finished.
    result.endAcknowledged = result.outcome == Outcome::finished;
    if (result.outcome == Outcome::finished)
        session.finishSending (kAnswerWait);
    if (result.outcome != Outcome::interrupted && UpdateRules::wholeImageSent (result.sent, image.size) &&
        !interruptRequested())
        confirmRestart (session, pedal.path, image, result);
    // Stopped at once: the link thread ends its pass, the pedal is closed and the lock given back.
    session.close();
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    if (showProgress)
        progress.end();
    return result;
}

juce::String howFar (const UpdateResult& r, const FirmwareImage& image)
{
    const auto bytes = static_cast<juce::int64> (r.sent * static_cast<double> (image.size) + 0.5);
    return juce::String (static_cast<int> (r.sent * 100.0)) + "% (" + groupedNumber (bytes) + " of " +
           groupedNumber (image.size) + " bytes sent)";
}

juce::String outcomeText (const UpdateResult& r, const FirmwareImage& image)
{
    switch (r.restarted)
    {
        case Restarted::runsTheImage:
            return "Finished: the pedal took the whole image (" + groupedNumber (image.size) + " bytes in " +
                   juce::String (r.seconds, 1) + " s), restarted and now runs " + image.version + ".";
        case Restarted::runsAnother:
            return "The whole image was sent and the pedal restarted, but it reports " +
                   juce::String (r.versionAfter) + ", not the " + image.version +
                   " written. Start the update again.";
        case Restarted::notBack:
            if (r.outcome == Outcome::finished)
                return "Finished: the pedal acknowledged the whole image (" + groupedNumber (image.size) +
                       " bytes) and restarted; it has not come back yet to confirm its version. Plug it "
                       "in again and check with --list that it runs " +
                       image.version + ".";
            return "The whole image was sent, and the pedal went away before it confirmed the end "
                   "(as a restarting pedal does) and did not come back within " +
                   juce::String (static_cast<int> (kRestartWait.count() / 1000)) +
                   " s. Plug it in again and check with --list that it runs " + image.version +
                   "; if not, start the update again.";
        case Restarted::no:
            break;
    }
    switch (r.outcome)
    {
        case Outcome::finished:
            return "Finished: the pedal has acknowledged the whole image (" + groupedNumber (image.size) +
                   " bytes in " + juce::String (r.seconds, 1) + " s).";
        case Outcome::failed:
            return "Update failed at " + howFar (r, image) +
                   ": the pedal did not acknowledge a frame, and nothing more was sent. Start the update "
                   "again.";
        case Outcome::linkLost:
            return "The pedal went away at " + howFar (r, image) +
                   ". Plug it in again and start the update again; it starts from the beginning.";
        case Outcome::interrupted:
            break;
    }
    return "Interrupted at " + howFar (r, image) +
           ": nothing more was sent, and the pedal and its lock are released. The next update starts from "
           "the "
           "beginning.";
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
            break;
    }
    return ExitStatus::interrupted;
}

const char* outcomeName (Outcome outcome)
{
    switch (outcome)
    {
        case Outcome::finished:
            return "finished";
        case Outcome::failed:
            return "failed";
        case Outcome::linkLost:
            return "link_lost";
        case Outcome::interrupted:
            break;
    }
    return "interrupted";
}

juce::int64 bytesAcknowledged (const UpdateResult& r, const FirmwareImage& image)
{
    const auto sent = static_cast<juce::int64> (r.sent * static_cast<double> (image.size) + 0.5);
    return UpdateRules::bytesAcknowledged (r.outcome == Outcome::finished, sent, image.size);
}

// The update's result, with the fields of an entry of the update history.
juce::var resultJson (const juce::String& startedAt, const SurveyedDevice* pedal, const FirmwareImage& image,
                      const char* outcome, const juce::String& reason, const UpdateResult* r)
{
    auto* document = new juce::DynamicObject();
    document->setProperty ("time", startedAt);
    document->setProperty ("device", pedal != nullptr ? juce::var (juce::String (pedal->path)) : juce::var());
    if (pedal != nullptr)
    {
        document->setProperty ("model", pedalString (pedal->identity.model));
        document->setProperty ("boot_version_before", pedalString (pedal->identity.bootVersion));
        document->setProperty ("board_version_before", pedalString (pedal->identity.boardVersion));
        document->setProperty ("app_version_before", pedalString (pedal->identity.appVersion));
    }
    document->setProperty ("image_version", image.version);
    document->setProperty ("image_sha256", image.sha256);
    document->setProperty ("image_size", image.size);
    document->setProperty ("outcome", outcome);
    const auto sent =
        r != nullptr ? static_cast<juce::int64> (r->sent * static_cast<double> (image.size) + 0.5) : 0;
    document->setProperty ("bytes_sent", sent);
    document->setProperty ("bytes_acknowledged",
                           r != nullptr ? juce::var (bytesAcknowledged (*r, image)) : juce::var());
    document->setProperty ("duration_s", r != nullptr ? juce::var (r->seconds) : juce::var (0.0));
    document->setProperty ("reason", reason.isEmpty() ? juce::var() : juce::var (reason));
    return document;
}

// The same entry the window appends to the update history. A history that cannot be written
// changes nothing about the update or its exit status.
void recordInHistory (const juce::var& result, const UpdateResult& r, const FirmwareImage& image)
{
    const auto text = [&result] (const char* name)
    { return result[name].isVoid() ? std::string() : result[name].toString().toStdString(); };
    HistoryEntry entry;
    entry.time = text ("time");
    entry.device = text ("device");
    entry.model = text ("model");
    entry.bootVersionBefore = text ("boot_version_before");
    entry.boardVersionBefore = text ("board_version_before");
    entry.appVersionBefore = text ("app_version_before");
    entry.imageVersion = text ("image_version");
    entry.imageSha256 = text ("image_sha256");
    entry.imageSize = image.size;
    entry.outcome = text ("outcome");
    entry.bytesSent = static_cast<juce::int64> (result["bytes_sent"]);
    entry.bytesAcknowledged = bytesAcknowledged (r, image);
    entry.durationSeconds = r.seconds;
    entry.reason = text ("reason");
    appendHistory (defaultHistoryPath(), entry);
}

int refuse (const CommandLineOptions& options, const CommandOutput& io, const Refusal& refusal,
            const juce::String& startedAt, const SurveyedDevice* pedal, const FirmwareImage& image)
{
    io.printError (refusal.message + "\n");
    if (options.json)
        io.printJson (resultJson (startedAt, pedal, image, refusal.outcome, refusal.message, nullptr));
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
                         "refused" },
                       startedAt, nullptr, image);

    const DeviceSurvey survey = surveyPedals (image, options.device);
    if (interruptRequested())
        return refuse (options, io,
                       { ExitStatus::interrupted, "Interrupted: nothing was sent.", "interrupted" },
                       startedAt, nullptr, image);
    if (!options.device.empty() && survey.devices.empty())
        return refuse (
            options, io,
            { ExitStatus::noUpdatablePedal,
              "No device with the pedal's product ID at " + juce::String (options.device) + " (see --list).",
              "no_updatable_pedal" },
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
        return refuse (options, io, { ExitStatus::usage, names, "several_pedals" }, startedAt, nullptr,
                       image);
    }

    const SurveyedDevice& pedal = *updatable.front();
    if (!options.yes && !askToGoOn (io, pedal, image))
        return refuse (options, io, { ExitStatus::interrupted, "Not updated.", "declined" }, startedAt,
                       &pedal, image);

    Refusal refusal{ ExitStatus::interrupted, "Interrupted: nothing was sent.", "interrupted" };
    const UpdateResult result = transfer (pedal, image, io, !options.json, refusal);
    if (!result.started)
        return refuse (options, io, refusal, startedAt, &pedal, image);

    const juce::String text = outcomeText (result, image);
    if (result.outcome == Outcome::finished)
        io.print (options.json ? juce::String() : text + "\n");
    else
        io.printError (text + "\n");
    const auto json = resultJson (startedAt, &pedal, image, outcomeName (result.outcome),
                                  result.outcome == Outcome::finished ? juce::String() : text, &result);
    recordInHistory (json, result, image);
    if (options.json)
        io.printJson (json);
    return statusOf (result.outcome);
}
