#pragma once

// Turns files into C++ sources that carry their bytes: a header declaring, in one namespace,
// `const char* <name>` and `const int <name>Size` for each file, and one source file per file
// holding its bytes. The names follow the file names ("bg_image.png" -> bg_image_png), so the
// program refers to each resource by a name that the build fixes, not by an index.

#include <string>
#include <vector>

namespace binarydata
{

// The C++ identifier for a file name: every character that may not appear in one becomes '_',
// and a leading digit gets a '_' in front.
std::string symbolFor (const std::string& fileName);

// The header for these resources, in this order.
std::string headerText (const std::string& nameSpace, const std::vector<std::string>& symbols,
                        const std::vector<size_t>& sizes);

// The source file holding one resource's bytes. An empty file still gets one (zero) byte of
// storage, since C++ has no empty arrays; its Size says 0.
std::string sourceText (const std::string& nameSpace, const std::string& headerName,
                        const std::string& symbol, const std::vector<unsigned char>& bytes);

} // namespace binarydata
