#pragma once

// The file a pedal's export is stored in: "pedal-updater/export.bin" under the user's data
// folder ($XDG_DATA_HOME, else ~/.local/share). The protocol asks for it through its port when
// the pedal is asked for an export; the link thread alone uses it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The export file's path; empty when no home folder is known.
std::string exportFilePath();

class ExportFile
{
public:
    ExportFile() = default;
    ~ExportFile() { close(); }
    ExportFile (const ExportFile&) = delete;
    ExportFile& operator= (const ExportFile&) = delete;

    // Makes the folders (0700) and starts the file afresh and empty (created 0600), closing the
    // one before. A symbolic link planted at the path is refused rather than followed, and only a
    // regular file is used. False when it cannot: the export is then stored nowhere.
    bool open();
    // Appends the bytes; nothing while no file is open.
    void write (const std::uint8_t* data, std::size_t size);
    void close();

private:
    std::FILE* file = nullptr;
};
