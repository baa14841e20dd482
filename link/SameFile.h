#pragma once

// Whether a path still names the file open at fd (the same device and inode, the path itself
// not followed if it is a link). Between an open and a lock the file may have been removed or
// replaced (a user told to remove it, a cleaner of /tmp, another writer renaming a new file into
// place): a lock on a file the path no longer names keeps nobody out. GUI-free.

#include <string>

bool pathNamesFile (const std::string& path, int fd);
