#pragma once

// Why a device that is plugged in cannot be opened, decided in one place for the window, --list,
// --update and the history: this user may not (the udev rule is missing), another program keeps
// it busy, or something else, with the system's words for it. GUI-free.

#include <string>

enum class OpenFailureKind
{
    permission, // this user may not open it
    busy,       // another program has it
    other
};

struct OpenFailure
{
    OpenFailureKind kind = OpenFailureKind::other;
    std::string reason; // the system's words: "permission denied", "busy", "Input/output error", ...
};

// error: errno of the failed open; libraryText: the HID library's error text (may be empty);
// path: the device path, checked with access() where the library keeps no errno.
OpenFailure classifyOpenFailure (int error, const std::string& libraryText, const std::string& path);

// The HID library's text for its last failure outside a device (hid_error (NULL)), in ASCII.
std::string hidLibraryErrorText();
