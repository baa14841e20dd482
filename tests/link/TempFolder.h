#pragma once

// A private folder for one test, removed with everything in it when the test ends. A test that
// cannot have one fails at once: it never falls back to the shared temporary folder, where it
// could take the machine's own pedal lock or write into a real history.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class TempFolder
{
public:
    explicit TempFolder (const std::string& prefix = "updater-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("no private temporary folder for " + prefix);
        folder = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    std::string operator/ (const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};
