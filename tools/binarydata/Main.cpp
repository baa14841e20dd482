// updater_binarydata NAMESPACE HEADER OUTDIR LISTFILE
//
// Writes OUTDIR/HEADER and OUTDIR/<prefix>N.cpp (N from 1, in the list's order) for the files
// named one per line in LISTFILE, where <prefix> is HEADER without its extension. A file is
// rewritten only when its text changes, so an unchanged resource is not compiled again.

#include "BinaryDataWriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Reads the whole file as bytes. It fails only when the file cannot be opened or a read error sets
// badbit; an empty file gives an empty vector and succeeds.
bool readFile (const std::string& path, std::vector<unsigned char>& bytes)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Reads the existing file whole and returns early when it already holds exactly this text, so its
// timestamp stays and the build does not compile it again. It returns false only when the new
// write or its flush fails.
bool writeIfChanged (const std::string& path, const std::string& text)
{
    std::ifstream existing (path, std::ios::binary);
    if (existing)
    {
        std::ostringstream old;
        old << existing.rdbuf();
        if (old.str() == text)
            return true;
    }
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool> (out.flush());
}

std::string baseName (const std::string& path)
{
    // Only '/' counts as a separator, so "res/img/logo.png" gives "logo.png", and a path with no
    // '/' is returned as it is.
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

int fail (const std::string& message)
{
    std::fprintf (stderr, "binarydata: %s\n", message.c_str());
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    constexpr int expectedArguments = 5;
    if (argc != expectedArguments)
        return fail ("usage: updater_binarydata NAMESPACE HEADER OUTDIR LISTFILE");
    const std::string nameSpace = argv[1], header = argv[2], outDir = argv[3], listFile = argv[4];
    // With no '.' in HEADER, find_last_of gives npos and substr keeps the whole name;
    // "BinaryData.h" gives the prefix "BinaryData".
    const std::string prefix = header.substr (0, header.find_last_of ('.'));

    std::ifstream list (listFile);
    if (!list)
        return fail ("cannot read " + listFile);
    std::vector<std::string> symbols;
    std::vector<size_t> sizes;
    std::string path;
    while (std::getline (list, path))
    {
        // Blank lines are skipped before counting, so they take no number N.
        if (path.empty())
            continue;
        std::vector<unsigned char> bytes;
        if (!readFile (path, bytes))
            return fail ("cannot read " + path);
        const auto symbol = binarydata::symbolFor (baseName (path));
        // Files in different folders with the same base name, or names that differ only in
        // characters that become '_', would give the same symbol. Such a list is refused rather
        // than emitting clashing definitions.
        if (std::find (symbols.begin(), symbols.end(), symbol) != symbols.end())
            return fail ("two files would both be named " + symbol + ": rename one");
        symbols.push_back (symbol);
        sizes.push_back (bytes.size());
        // N is the number of symbols so far, so the first listed file goes to <prefix>1.cpp.
        const auto source = outDir + "/" + prefix + std::to_string (symbols.size()) + ".cpp";
        if (!writeIfChanged (source, binarydata::sourceText (nameSpace, header, symbols.back(), bytes)))
            return fail ("cannot write " + source);
    }
    // The header is written after every source, with symbols and sizes in list order. An empty
    // list still produces a header.
    if (!writeIfChanged (outDir + "/" + header, binarydata::headerText (nameSpace, symbols, sizes)))
        return fail ("cannot write " + outDir + "/" + header);
    return 0;
}
