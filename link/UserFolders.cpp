/*
 * Finds a per-user base folder: an absolute value of the given variable first, then the relative
 * part under an absolute $HOME, then, when asked, under the account's home from the user database;
 * otherwise empty.
 */
#include "UserFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace
{
std::string homeInUserDatabase()
{
    passwd entry{};
    passwd* found = nullptr;
    // A fixed buffer: an entry too large for it makes getpwuid_r fail, and no home is returned.
    std::vector<char> buffer (16384);
    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}
} // namespace

std::string xdgUserFolder (const char* variable, const char* underHome, HomeFallback fallback)
{
    // A relative value is ignored, as the base-directory rules say.
    if (const char* folder = std::getenv (variable); folder != nullptr && folder[0] == '/')
        return folder;
    // A relative $HOME is skipped just as a relative variable is.
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return std::string (home) + "/" + underHome;
    if (fallback == HomeFallback::userDatabase)
        if (const std::string home = homeInUserDatabase(); !home.empty())
            return home + "/" + underHome;
    return {};
}
