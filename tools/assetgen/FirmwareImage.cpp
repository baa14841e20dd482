#include "FirmwareImage.h"

#include "Artwork.h"

#include <cstring>

namespace assetgen
{
namespace
{
const char* const tags[] = { "Version", "Model", "Company" };

// Where an entry "tag:value" goes, zero-padded to its 16 bytes.
void writeEntry (char* image, int offset, const char* tag, const juce::String& value)
{
    const auto text = juce::String (tag) + ":" + value;
    std::memset (image + offset, 0, identityEntryLength);
    std::memcpy (image + offset, text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8());
}

// The first 41 words look like a Cortex-M vector table: the initial stack pointer, then handler
// addresses in flash with the Thumb bit set. Nothing reads them; they make the image look the
// part in a hex dump.
void writeVectorTable (char* image, Random& random)
{
    const auto stackTop = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x20005000);
    std::memcpy (image, &stackTop, 4);

    for (int i = 1; i < identityBlockOffset / 4; ++i)
    {
        const juce::uint32 handler =
            0x08000000u + 0x200u + ((juce::uint32) (random.nextBits() >> 52) & ~1u) + 1u;
        const auto little = juce::ByteOrder::swapIfBigEndian (handler);
        std::memcpy (image + 4 * i, &little, 4);
    }
}

bool insideBlock (int offset)
{
    return offset >= identityBlockOffset && offset < identityBlockOffset + 3 * identityEntryLength;
}

// Counts where the tag's bytes stand anywhere in the image.
int occurrences (const char* image, int length, const char* tag)
{
    const auto tagLength = (int) std::strlen (tag);
    int count = 0;

    for (int p = 0; p + tagLength <= length; ++p)
        if (std::memcmp (image + p, tag, (size_t) tagLength) == 0)
            ++count;

    return count;
}
} // namespace

juce::MemoryBlock buildTestFirmware (const FirmwareIdentity& identity)
{
    if (identity.version.length() != 6 || identity.model.length() != 6 || identity.company.length() != 4)
        return {};

    juce::MemoryBlock block ((size_t) testFirmwareLength, true);
    auto* image = static_cast<char*> (block.getData());
    Random random (0xf1a5b00c);

    writeVectorTable (image, random);

    for (int i = identityBlockOffset + 3 * identityEntryLength; i < testFirmwareLength; ++i)
        image[i] = (char) random.nextByte();

    writeEntry (image, identityBlockOffset, tags[0], identity.version);
    writeEntry (image, identityBlockOffset + identityEntryLength, tags[1], identity.model);
    writeEntry (image, identityBlockOffset + 2 * identityEntryLength, tags[2], identity.company);

    // The updater takes the last occurrence of a tag, so a stray copy in the random bytes would
    // change what it reads. Break any such copy (one in 2^40 bytes or so, but certain is better).
    bool clean = false;

    while (!clean)
    {
        clean = true;

        for (const auto* tag : tags)
        {
            if (occurrences (image, testFirmwareLength, tag) == 1)
                continue;

            clean = false;
            const auto tagLength = (int) std::strlen (tag);

            for (int p = 0; p + tagLength <= testFirmwareLength; ++p)
                if (!insideBlock (p) && std::memcmp (image + p, tag, (size_t) tagLength) == 0)
                    image[p] = (char) (image[p] ^ 0x20);
        }
    }

    return block;
}

} // namespace assetgen
