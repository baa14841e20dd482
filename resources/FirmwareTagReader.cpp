// The tag reader over any image: the program reads its embedded firmware with it, and the
// asset generator checks a supplied image with it before the build embeds that image.

#include "FirmwareTag.h"

#include <cstring>

juce::String readFirmwareTag (const char* image, int imageSize, const char* tag, int valueLength)
{
    if (image == nullptr || tag == nullptr || imageSize <= 0)
        return {};

    const auto tagLength = (int) std::strlen (tag);

    if (tagLength == 0 || tagLength > imageSize)
        return {};

    // Only the last match decides the result, so remembering where it lies is enough.
    int lastMatch = -1;

    for (int p = 0; p <= imageSize - tagLength; ++p)
        if (std::memcmp (image + p, tag, (size_t) tagLength) == 0)
            lastMatch = p;

    if (lastMatch < 0)
        return {};

    // A supplied image may end right behind a tag: the missing bytes end the value, they are
    // never read. 64-bit so that a huge valueLength cannot overflow the end index.
    const auto valueStart = (juce::int64) lastMatch + tagLength + 1;
    const auto valueEnd = juce::jmin ((juce::int64) imageSize, valueStart + juce::jmax (0, valueLength));

    juce::String value;

    for (auto v = valueStart; v < valueEnd && image[v] != 0; ++v)
        value += (juce::juce_wchar) (unsigned char) image[v];

    return value;
}

juce::String firmwareIdentityProblem (const char* image, int imageSize)
{
    if (image == nullptr || imageSize <= 0)
        return "the image is empty";

    struct Tag
    {
        const char* name;
        int length;
    };
    const Tag tags[] = { { "Company", firmwareCompanyLength },
                         { "Model", firmwareModelLength },
                         { "Version", firmwareVersionLength } };
    juce::StringArray empty;

    for (const auto& tag : tags)
        if (readFirmwareTag (image, imageSize, tag.name, tag.length).isEmpty())
            empty.add (tag.name);

    if (empty.isEmpty())
        return {};

    return "its " + empty.joinIntoString (", ") +
           " value is missing or empty, so the updater could not "
           "match it to the pedal";
}
