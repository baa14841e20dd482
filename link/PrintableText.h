#pragma once

// Text that comes from outside the program, made safe to show: in the window, on a terminal, in
// JSON. The one decoding of the pedal's identity bytes, used by the window, the command line and
// the history alike. GUI-free.

#include <string>

// The pedal's identity bytes (model, versions): one byte, one character (ISO 8859-1), returned
// as UTF-8. Control characters (C0, DEL, C1) become '?': they would move a terminal's cursor,
// recolour it or end a line of the history.
std::string pedalText (const std::string& bytes);

// Another program's name as the kernel gives it (/proc/PID/comm: at most 15 bytes, possibly cut
// in the middle of a character): printable ASCII kept, every other byte '?'.
std::string printableName (const std::string& bytes);

// A wide string from the HID library (its error texts, a device's serial number): printable
// ASCII kept, every other character '?'. Null: empty.
std::string printableWide (const wchar_t* text);

// Text already decoded (UTF-8), possibly holding raw bytes that are no UTF-8, as JSON string
// content: each character once, as \uXXXX above ASCII; a byte that starts no valid UTF-8
// character counts as the ISO 8859-1 character it stands for.
std::string jsonEscaped (const std::string& text);
