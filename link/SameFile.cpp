/*
 * Compares the device and inode that lstat gives for the path with those fstat gives for fd;
 * either call failing answers false.
 */
#include "SameFile.h"

#include <sys/stat.h>

bool pathNamesFile (const std::string& path, int fd)
{
    struct stat atPath
    {
    }, opened{};
    return ::lstat (path.c_str(), &atPath) == 0 && ::fstat (fd, &opened) == 0 &&
           atPath.st_dev == opened.st_dev && atPath.st_ino == opened.st_ino;
}
