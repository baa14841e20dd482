#pragma once

// The user's base folders, as the XDG base directories name them. One lookup for every file the
// program keeps for the user (the update history, a pedal's export).

#include <string>

// The absolute folder in the environment variable `variable`, else `underHome` under an absolute
// $HOME ("$HOME/.local/state"); empty when neither is known.
std::string xdgUserFolder (const char* variable, const char* underHome);
