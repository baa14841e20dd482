#pragma once

// The user's base folders, as the XDG base directories name them. One lookup for every file the
// program keeps for the user (the update history, a pedal's export).

#include <string>

// Where the home folder may come from when $HOME is unset or relative.
enum class HomeFallback
{
    none,        // no home: the caller keeps nothing
    userDatabase // the account's home folder in the user database
};

// The absolute folder in the environment variable `variable`, else `underHome` under an absolute
// $HOME ("$HOME/.local/state"), or under the home the fallback gives; empty when none is known.
std::string xdgUserFolder (const char* variable, const char* underHome,
                           HomeFallback fallback = HomeFallback::none);
