#include "OpenFailure.h"

#include "PrintableText.h"

#include <hidapi/hidapi.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string hidLibraryErrorText()
{
    return printableWide (hid_error (nullptr));
}

OpenFailure classifyOpenFailure (int error, const std::string& libraryText, const std::string& path)
{
    // hidraw refuses an open with EACCES when the device node's mode shuts this user out; hidapi
    // keeps errno, and says so in its error text too.
    const bool permission =
        error == EACCES || error == EPERM || libraryText.find ("Permission denied") != std::string::npos ||
        (::access (path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM));
    if (permission)
        return { OpenFailureKind::permission, "permission denied" };
    if (error == EBUSY)
        return { OpenFailureKind::busy, "busy: another program has it open" };
    if (error != 0)
        return { OpenFailureKind::other, std::strerror (error) };
    return { OpenFailureKind::other, libraryText.empty() ? "unknown error" : libraryText };
}
