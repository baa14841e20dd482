/*
 * Writes the command line's text and progress to standard output and standard error. Standard
 * output is flushed after each write, and the errno of its first failed flush is kept in the
 * integer that CommandOutput::writeError and each ProgressLine point to. outputFailed reads that
 * record at the end of a command. ProgressLine redraws one line on a terminal and prints a line
 * per tenth elsewhere, with groupedNumber putting commas between thousands.
 */
#include "CommandOutput.h"

#include "PrintableText.h"

#include <cerrno>
#include <unistd.h>

namespace
{
constexpr juce::uint32 kRedrawIntervalMs = 100;
}

void CommandOutput::findTerminals()
{
    outIsTerminal = ::isatty (STDOUT_FILENO) == 1;
    // A question is written on standard error and answered on standard input, so both must be
    // terminals.
    askable = ::isatty (STDIN_FILENO) == 1 && ::isatty (STDERR_FILENO) == 1;
}

void flushKeepingError (std::FILE* stream, int* firstError)
{
    // Only the first failure is kept; EIO is recorded when fflush failed with errno at 0.
    if (std::fflush (stream) != 0 && *firstError == 0)
        *firstError = errno != 0 ? errno : EIO;
}

void CommandOutput::print (const juce::String& text) const
{
    std::fputs (text.toRawUTF8(), out);
    flushKeepingError (out, writeError);
}

bool CommandOutput::outputFailed() const
{
    flushKeepingError (out, writeError);
    // Flushes once more so that still-buffered data is counted; EPIPE is left out, as a reader
    // that went away lost nothing it reads.
    return firstWriteError != 0 && firstWriteError != EPIPE;
}

void CommandOutput::printError (const juce::String& text) const
{
    std::fputs (text.toRawUTF8(), err);
    // Failures on standard error are not recorded.
    std::fflush (err);
}

void CommandOutput::printJson (const juce::var& document) const
{
    print (juce::JSON::toString (document) + "\n");
}

juce::String pedalString (const std::string& bytes)
{
    return juce::String::fromUTF8 (pedalText (bytes).c_str());
}

juce::String groupedNumber (juce::int64 value)
{
    juce::String digits (value < 0 ? -value : value), grouped;
    for (int i = 0; i < digits.length(); ++i)
    {
        // Example: 157360 has six digits; a comma goes before index 3, where three digits remain,
        // giving "157,360".
        if (i > 0 && (digits.length() - i) % 3 == 0)
            grouped << ",";
        grouped << digits[i];
    }
    return value < 0 ? "-" + grouped : grouped;
}

ProgressLine::ProgressLine (std::FILE* output, bool isTerminal, double total, int* firstWriteError)
    : out (output)
    , terminal (isTerminal)
    , totalBytes (total)
    , startedMs (juce::Time::getMillisecondCounter())
    , writeError (firstWriteError)
{
}

void ProgressLine::show (double fraction)
{
    const auto now = juce::Time::getMillisecondCounter();
    // Rounded to the nearest byte, while the percentage below is truncated, so 0.999 shows 99 %.
    const auto bytes = static_cast<juce::int64> (fraction * totalBytes + 0.5);
    const int percent = static_cast<int> (fraction * 100.0);
    // Example off a terminal: from lastTenth 0, one step to 0.35 prints the 10, 20 and 30 % lines
    // and leaves lastTenth at 3; each line's byte count is that of its tenth, not of fraction.
    if (!terminal)
    {
        // Every tenth that was passed, each once, also when several come in one step.
        for (; lastTenth < 10 && fraction * 10.0 >= lastTenth + 1; ++lastTenth)
            std::fprintf (
                out, "Updating: %d%% (%s of %s bytes)\n", (lastTenth + 1) * 10,
                groupedNumber (static_cast<juce::int64> ((lastTenth + 1) * totalBytes / 10.0)).toRawUTF8(),
                groupedNumber (static_cast<juce::int64> (totalBytes)).toRawUTF8());
        flushKeepingError (out, writeError);
        return;
    }
    // Redraws at most every 100 ms, but the first drawing and the one at fraction 1.0 always go
    // out.
    if (lineOpen && now - shownAtMs < kRedrawIntervalMs && fraction < 1.0)
        return;
    shownAtMs = now;
    lineOpen = true;

    const double elapsed = (now - startedMs) / 1000.0;
    juce::String left = "";
    // Time left is extrapolated from the pace so far: 4 s elapsed at 0.25 gives 4 × 0.75 / 0.25 =
    // 12 s. Up to 1 % the estimate is left out.
    if (fraction > 0.01 && fraction < 1.0)
        left =
            ", " + juce::String (static_cast<int> (elapsed * (1.0 - fraction) / fraction + 0.5)) + " s left";
    // "\r" returns to the line's start and "\033[K" erases what remains of a longer earlier
    // drawing.
    std::fprintf (out, "\rUpdating %3d%%  %s of %s bytes%s\033[K", percent, groupedNumber (bytes).toRawUTF8(),
                  groupedNumber (static_cast<juce::int64> (totalBytes)).toRawUTF8(), left.toRawUTF8());
    flushKeepingError (out, writeError);
}

void ProgressLine::end()
{
    // Off a terminal every line already ends in a newline.
    if (terminal && lineOpen)
    {
        std::fputs ("\n", out);
        flushKeepingError (out, writeError);
    }
    lineOpen = false;
}
