#include "UserFolders.h"

#include <cstdlib>

std::string xdgUserFolder (const char* variable, const char* underHome)
{
    // A relative value is ignored, as the base-directory rules say.
    if (const char* folder = std::getenv (variable); folder != nullptr && folder[0] == '/')
        return folder;
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return std::string (home) + "/" + underHome;
    return {};
}
