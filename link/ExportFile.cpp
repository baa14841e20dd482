/*
 * Stores a pedal's export in a file under the user's data folder. open() creates any missing
 * folders one level at a time, then opens the file afresh without following a symbolic link. It
 * keeps the file only if it is a regular file, and wraps the descriptor in a stdio stream that
 * write() appends to. Every open first closes the previous file.
 */
#include "ExportFile.h"

#include "UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr mode_t exportFolderMode = 0700; // the user's own files
constexpr mode_t exportFileMode = 0600;

void makeFolders (const std::string& folder)
{
    // The search starts at index 1 so a leading slash gives no empty name. "/a/b/c" makes "/a",
    // "/a/b", then "/a/b/c" once find returns npos. A mkdir that fails is ignored, and open then
    // fails if the folder is really missing.
    for (size_t slash = folder.find ('/', 1);; slash = folder.find ('/', slash + 1))
    {
        ::mkdir (folder.substr (0, slash).c_str(), exportFolderMode); // an existing folder is fine
        if (slash == std::string::npos)
            return;
    }
}

std::FILE* openRegularFile (const std::string& path)
{
    // O_TRUNC empties an existing file, and the 0600 mode applies only when the file is created.
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, exportFileMode);
    if (fd < 0)
        return nullptr;

    struct stat st
    {
    };
    if (::fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    {
        ::close (fd);
        return nullptr;
    }

    // On success the stream owns the descriptor and fclose closes it; otherwise it is closed here.
    std::FILE* fp = ::fdopen (fd, "w+b");
    if (fp == nullptr)
        ::close (fd);
    return fp;
}
} // namespace

std::string exportFilePath()
{
    const std::string folder = xdgUserFolder ("XDG_DATA_HOME", ".local/share", HomeFallback::userDatabase);
    return folder.empty() ? std::string() : folder + "/pedal-updater/export.bin";
}

bool ExportFile::open()
{
    close();
    const std::string path = exportFilePath();
    if (path.empty())
        return false;
    // A non-empty path always ends in "/pedal-updater/export.bin", so this is "<data
    // folder>/pedal-updater".
    makeFolders (path.substr (0, path.rfind ('/')));
    file = openRegularFile (path);
    return file != nullptr;
}

void ExportFile::write (const std::uint8_t* data, std::size_t size)
{
    if (file != nullptr)
        std::fwrite (data, 1, size, file);
}

void ExportFile::close()
{
    if (file != nullptr)
        std::fclose (file);
    file = nullptr;
}
