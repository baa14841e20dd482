#pragma once

// Where the command line writes: standard output and standard error, whether they are terminals,
// and whether a question can be asked. The protocol's own console lines are the window's: the
// command line's controller drops them (UpdateController::Options::printProtocolLines).

#include <juce_core/juce_core.h>

#include <cstdio>

struct CommandOutput
{
    std::FILE* out = stdout; // the real standard output
    std::FILE* err = stderr;
    bool outIsTerminal = false;
    bool askable = false; // standard input and standard error are a terminal: a question can be asked

    // Looks at which of the standard streams are terminals.
    void findTerminals();

    void print (const juce::String& text) const;
    void printError (const juce::String& text) const;
    void printJson (const juce::var& document) const;

    // Whether anything written to standard output so far was lost (a full disk, /dev/full): the
    // command must not then exit as if it had told its result. A pipe whose reader has gone
    // lost nothing anyone reads, and does not count.
    bool outputFailed() const;

    // The errno of the first failed write to standard output; 0 while none failed.
    int* const writeError = &firstWriteError;

private:
    mutable int firstWriteError = 0;
};

// Flushes the stream; on failure keeps the first errno in *firstError.
void flushKeepingError (std::FILE* stream, int* firstError);

// Writes the update's progress: one line kept up to date on a terminal, else a plain line at
// every tenth of the image.
class ProgressLine
{
public:
    ProgressLine (std::FILE* out, bool terminal, double totalBytes, int* writeError);

    void show (double fraction);
    void end(); // leaves the line on a terminal

private:
    std::FILE* out;
    bool terminal;
    double totalBytes;
    juce::uint32 startedMs;
    juce::uint32 shownAtMs = 0;
    int lastTenth = 0;
    bool lineOpen = false;
    int* writeError;
};

// The pedal's identity bytes as text, decoded as the window and the history decode them.
juce::String pedalString (const std::string& bytes);

// 157360 -> "157,360"
juce::String groupedNumber (juce::int64 value);
