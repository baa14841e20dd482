/*
 * Tests readFirmwareTag, which finds the last place a tag's bytes occur in an image, skips the one
 * byte after it without comparing it, and returns up to valueLength bytes as a string, stopping
 * early at a zero byte or at the image's end. It also tests firmwareIdentityProblem, which gives
 * an empty string when the Company, Model and Version values all read as something, and otherwise
 * a text naming each one that is empty or missing. The table cases pass through scan so that every
 * image sits in an allocation of exactly its own length. The last tests check the embedded image,
 * and, when it is generated, that its three entries fill 16-byte slots from offset 164 and that
 * each tag occurs there once.
 */
#include "FirmwareTag.h"
#include "CaseName.h"
#include "ResourceFacts.h"
#include "Resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
// One table row. The operator in CaseName.h prints it by its name in failure messages.
struct TagCase
{
    const char* name;
    // Built with the "s" literal, so the zero bytes inside the quotes stay part of the string
    // instead of ending it.
    std::string image; // may hold zero bytes
    const char* tag;
    // The most bytes read after the separator byte.
    int valueLength;
    // Compared through fromUTF8, so a byte above 0x7F in the image is expected back as the
    // character with that code.
    const char* expected; // UTF-8
};

// Each case gets a heap copy of exactly its own length, so a read past the end is a read outside
// the allocation (and visible to a memory checker).
juce::String scan (const TagCase& c)
{
    // A std::string's data would be followed by its terminating zero, which would hide a scan that
    // runs one byte too far. The vector ends exactly at the image.
    std::vector<char> exact (c.image.begin(), c.image.end());
    return readFirmwareTag (exact.data(), (int) exact.size(), c.tag, c.valueLength);
}

// An empty fixture: GoogleTest needs a named class to hang the parameterised cases on.
class ReadFirmwareTagCase : public ::testing::TestWithParam<TagCase>
{
};

TEST_P (ReadFirmwareTagCase, ReadsTheValueBehindTheLastMatch)
{
    const auto& c = GetParam();
    EXPECT_EQ (scan (c), juce::String::fromUTF8 (c.expected));
}

// Worked case: in "ModelModel:XYZ123" the tag matches at offsets 0 and 5. The later match wins,
// the ':' at offset 10 is skipped uncompared, and six bytes give XYZ123. In "Model:VMOD01\0Model"
// the last match has no byte after it, so the result is empty rather than the earlier VMOD01.
const TagCase tagCases[] = {
    { "entry_among_other_bytes", "\x13\x37Model:VMOD01\0\0\0\0\x99"s, "Model", 6, "VMOD01" },
    { "tag_absent", "Version:V1.1.0\0\0Company:VRDL"s, "Model", 6, "" },
    { "tag_is_case_sensitive", "MODEL:VMOD01"s, "Model", 6, "" },
    { "second_occurrence_wins", "Model:AAAAAA\0\0Model:BBBBBB\0\0"s, "Model", 6, "BBBBBB" },
    { "second_occurrence_wins_when_empty", "Model:AAAAAA\0\0Model:\0\0\0\0\0\0"s, "Model", 6, "" },
    { "zero_first_byte_gives_empty", "Model:\0BCDEF"s, "Model", 6, "" },
    { "zero_inside_value_shortens_it", "Model:AB\0DEF"s, "Model", 6, "AB" },
    { "byte_after_tag_is_not_compared", "Model#XYZ123"s, "Model", 6, "XYZ123" },
    { "tag_inside_a_longer_word_matches", "ModelsXYZ123"s, "Model", 6, "XYZ123" },
    { "value_cut_at_its_length", "Version:V1.1.0-beta"s, "Version", 6, "V1.1.0" },
    { "overlapping_matches_take_the_later", "ModelModel:XYZ123"s, "Model", 6, "XYZ123" },
    { "value_running_past_the_end_stops_there", "Company:VRDL\0Model:AB"s, "Model", 6, "AB" },
    { "tag_and_separator_at_the_very_end", "Model:VMOD01\0Model:"s, "Model", 6, "" },
    { "tag_at_the_very_end", "Model:VMOD01\0Model"s, "Model", 6, "" },
    { "image_shorter_than_the_tag", "Mode"s, "Model", 6, "" },
    { "bytes_taken_as_they_are", "Model:\xC9t\xE9\0"s, "Model", 6, "\xC3\x89t\xC3\xA9" },
    { "zero_value_length", "Model:VMOD01"s, "Model", 0, "" },
};

// Each case's name becomes its test name, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P (Fixtures, ReadFirmwareTagCase, ::testing::ValuesIn (tagCases),
                          [] (const ::testing::TestParamInfo<TagCase>& p)
                          { return std::string (p.param.name); });

// A zero size, a null image with a nonzero size, and an empty tag each give an empty string rather
// than a scan.
TEST (ReadFirmwareTag, EmptyImageAndEmptyTagGiveEmptyStrings)
{
    // Holds a full entry, so only the zero size or the empty tag can explain an empty result.
    const char image[] = { 'M', 'o', 'd', 'e', 'l', ':', 'A' };
    EXPECT_EQ (readFirmwareTag (image, 0, "Model", 6), juce::String());
    EXPECT_EQ (readFirmwareTag (nullptr, 7, "Model", 6), juce::String());
    EXPECT_EQ (readFirmwareTag (image, (int) sizeof (image), "", 6), juce::String());
}

// The problem text is only checked to contain each missing tag's name, or "empty" for an empty
// image, not its exact wording.
TEST (FirmwareIdentityProblem, NamesEveryEmptyOrMissingValue)
{
    const auto good = "Version:V1.1.0\0\0Model:VMOD01\0\0\0\0Company:VRDL\0"s;
    struct Case
    {
        const char* name;
        std::string image;
        const char* named; // in the problem, "" when there is none
    };
    const Case cases[] = {
        { "all three values", good, "" },
        { "empty model", "Version:V1.1.0\0\0Model:\0\0\0\0\0\0\0\0Company:VRDL\0"s, "Model" },
        { "model word missing", "Version:V1.1.0\0\0Company:VRDL\0"s, "Model" },
        { "empty version at the very end", "Model:VMOD01\0Company:VRDL\0Version:"s, "Version" },
        { "empty company behind a full one", good + "Company:\0\0\0\0"s, "Company" },
        { "no tags at all", std::string (64, '\x5A'), "Company, Model, Version" },
        { "empty image", "", "empty" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<char> exact (c.image.begin(), c.image.end());
        const auto problem = firmwareIdentityProblem (exact.data(), (int) exact.size());
        // A case that names nothing expects no problem at all. The problem text is streamed into
        // the failure message.
        if (*c.named == '\0')
            EXPECT_TRUE (problem.isEmpty()) << problem;
        else
            EXPECT_TRUE (problem.contains (c.named)) << problem;
    }
}

TEST (ReadFirmwareTag, EmbeddedImageYieldsItsIdentity)
{
    // The two-argument form scans the embedded image, as the last check of this test confirms for
    // the model.
    const auto company = readFirmwareTag ("Company", 4);
    const auto model = readFirmwareTag ("Model", 6);
    const auto version = readFirmwareTag ("Version", 6);

#if UPDATER_FIRMWARE_GENERATED
    // With a generated image, the values it was built from are known here exactly.
    EXPECT_EQ (company, UPDATER_TEST_FIRMWARE_COMPANY);
    EXPECT_EQ (model, UPDATER_TEST_FIRMWARE_MODEL);
    EXPECT_EQ (version, UPDATER_TEST_FIRMWARE_VERSION);
#else
    // A supplied image: the generator refused it unless every value reads as something.
    EXPECT_FALSE (company.isEmpty());
    EXPECT_FALSE (model.isEmpty());
    EXPECT_TRUE (version.startsWith ("V")) << version;
#endif

    // The short form scans the embedded image over its own length.
    EXPECT_EQ (model, readFirmwareTag (FIRMWARE_DATA, FIRMWARE_SIZE, "Model", 6));
}

#if UPDATER_FIRMWARE_GENERATED
// Counts every position, overlapping ones included. When the tag is longer than the image, the
// loop condition fails at once and the count is 0.
int countOccurrences (const char* tag)
{
    const auto length = std::strlen (tag);
    int count = 0;

    for (size_t p = 0; p + length <= (size_t) FIRMWARE_SIZE; ++p)
        if (std::memcmp (FIRMWARE_DATA + p, tag, length) == 0)
            ++count;

    return count;
}

TEST (GeneratedFirmware, HoldsItsIdentityBlockAtOffset164AndNowhereElse)
{
    // An ASSERT, so that a wrongly sized image stops the test before the fixed offsets below are
    // read.
    ASSERT_EQ (FIRMWARE_SIZE, facts::testFirmwareBytes);

    const std::string entries[] = { "Version:"s + UPDATER_TEST_FIRMWARE_VERSION,
                                    "Model:"s + UPDATER_TEST_FIRMWARE_MODEL,
                                    "Company:"s + UPDATER_TEST_FIRMWARE_COMPANY };
    const int entryLength = 16;

    for (int i = 0; i < 3; ++i)
    {
        // Slot i starts at 164 + 16 * i: the Version entry at 164, Model at 180, Company at 196.
        const auto* entry = FIRMWARE_DATA + 164 + i * entryLength;
        std::string padded = entries[i];
        // Pads "Tag:value" with zero bytes to the slot's 16, as the image stores it.
        padded.resize (entryLength, '\0');
        EXPECT_EQ (std::string (entry, (size_t) entryLength), padded) << "entry " << i;
    }

    // A second copy of any tag anywhere in the image would move readFirmwareTag's last match away
    // from these slots.
    for (const char* tag : { "Version", "Model", "Company" })
        EXPECT_EQ (countOccurrences (tag), 1) << tag;
}
#endif
} // namespace
