#include "BinaryDataWriter.h"
#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
struct SymbolCase
{
    const char* fileName;
    const char* symbol;
};

TEST (BinaryDataWriter, NamesFollowTheFileName)
{
    const SymbolCase cases[] = {
        { "bg_image.png", "bg_image_png" }, // the form every embedded resource has
        { "font.ttf", "font_ttf" },
        { "a-b c.wav", "a_b_c_wav" },    // each character C++ refuses becomes '_'
        { "9lives.bin", "_9lives_bin" }, // an identifier may not start with a digit
        { "UPPER.Case", "UPPER_Case" },  // case is kept
        { "", "_" },                     // never an empty identifier
    };
    for (const auto& c : cases)
        EXPECT_EQ (binarydata::symbolFor (c.fileName), c.symbol) << c.fileName;
}

TEST (BinaryDataWriter, HeaderDeclaresEachResourceWithItsSize)
{
    const auto header = binarydata::headerText ("BinaryData", { "one_png", "two_wav" }, { 3, 0 });
    EXPECT_NE (header.find ("namespace BinaryData"), std::string::npos);
    EXPECT_NE (header.find ("extern const char* one_png;\nconst int one_pngSize = 3;"), std::string::npos);
    EXPECT_NE (header.find ("extern const char* two_wav;\nconst int two_wavSize = 0;"), std::string::npos);
}

TEST (BinaryDataWriter, SourceHoldsTheBytesInOrder)
{
    // 0 and 255 are the edges of a byte; 128 would turn negative through a plain char.
    const auto source = binarydata::sourceText ("BinaryData", "BinaryData.h", "one_png", { 0, 128, 255 });
    EXPECT_NE (source.find ("#include \"BinaryData.h\""), std::string::npos);
    EXPECT_NE (source.find ("{\n    0,128,255};"), std::string::npos) << source;
    EXPECT_NE (source.find ("const char* one_png = "), std::string::npos);
}

TEST (BinaryDataWriter, EmptyFileStillGetsStorage)
{
    const auto source = binarydata::sourceText ("BinaryData", "BinaryData.h", "empty_bin", {});
    EXPECT_NE (source.find ("bytes[] = {0};"), std::string::npos) << source;
}

TEST (BinaryDataWriter, LongFileBreaksIntoLines)
{
    const std::vector<unsigned char> bytes (70, 7); // more than two lines of 32
    const auto source = binarydata::sourceText ("BinaryData", "BinaryData.h", "long_bin", bytes);
    size_t lines = 0;
    for (auto at = source.find ("\n    7"); at != std::string::npos; at = source.find ("\n    7", at + 1))
        ++lines;
    EXPECT_EQ (lines, 3u);
}

// The program as built carries exactly the generated file's bytes.
TEST (BinaryDataWriter, EmbeddedFirmwareEqualsTheGeneratedFile)
{
    std::ifstream in (UPDATER_ASSETS_DIR "/firmware.bin", std::ios::binary);
    ASSERT_TRUE (in) << UPDATER_ASSETS_DIR "/firmware.bin";
    const std::vector<char> file ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    ASSERT_EQ (file.size(), static_cast<size_t> (BinaryData::firmware_binSize));
    EXPECT_EQ (std::memcmp (file.data(), BinaryData::firmware_bin, file.size()), 0);
}
} // namespace
