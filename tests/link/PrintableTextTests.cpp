// The one decoding of the pedal's identity bytes, the filter for another program's name, and the
// JSON escaping of the history: a table of cases each.

#include "PrintableText.h"

#include <gtest/gtest.h>

#include <string>

TEST (PrintableText, ThePedalsBytesAreOneCharacterEachAndNeverControlTheTerminal)
{
    struct Case
    {
        std::string bytes, text;
    };
    const Case cases[] = {
        { "VMOD01", "VMOD01" },
        { "", "" },
        { "V\xe9", "V\xc3\xa9" },           // e acute: one byte in, its UTF-8 out
        { "\xc3\xa9", "\xc3\x83\xc2\xa9" }, // bytes that look like UTF-8 are still one each
        { "\x1b[2J", "?[2J" },              // an escape that would clear the screen
        { std::string ("A\0B", 3), "A?B" }, // a NUL cuts nothing short
        { "\r\n\t\x7f", "????" },           // C0 and DEL
        { "\x9b"
          "31m",
          "?31m" },                         // C1: the one-byte escape some terminals take
        { "\xa0\xff", "\xc2\xa0\xc3\xbf" }, // the first and last printable above C1
    };
    for (const auto& c : cases)
        EXPECT_EQ (pedalText (c.bytes), c.text) << c.bytes;
}

TEST (PrintableText, AnotherProgramsNameKeepsOnlyPrintableAscii)
{
    struct Case
    {
        std::string bytes, text;
    };
    const Case cases[] = {
        { "pedal-locker", "pedal-locker" },
        { "\x1b]0;x\x07", "?]0;x?" }, // a terminal title change and its bell
        { "sp\xc3\xa4t", "sp??t" },   // a name cut at 15 bytes may end inside a character
        { "a\x7f", "a?" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (printableName (c.bytes), c.text) << c.bytes;
}

TEST (PrintableText, JsonEscapingReadsUtf8AndTakesAStrayByteForItsLatin1Character)
{
    struct Case
    {
        std::string text, escaped;
    };
    const Case cases[] = {
        { "V1.0", "V1.0" },
        { "\"\\", "\\\"\\\\" },
        { "\n\x1f", "\\u000a\\u001f" },
        { "\xc3\xa9", "\\u00e9" },                   // UTF-8 e acute
        { "\xe9", "\\u00e9" },                       // the same character as a stray byte
        { "\xe2\x82\xac", "\\u20ac" },               // euro sign, three bytes
        { "\xf0\x9f\x8e\xb8", "\\ud83c\\udfb8" },    // guitar, outside the basic plane
        { "\xc0\xaf", "\\u00c0\\u00af" },            // an overlong form is no UTF-8
        { "\xe2\x82", "\\u00e2\\u0082" },            // cut short at the end
        { "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080" }, // a lone surrogate is no UTF-8 either
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonEscaped (c.text), c.escaped) << c.text;
}

// The window and the command line hand the history the same text for the same pedal bytes, so
// both write the same line.
TEST (PrintableText, ThePedalsTextEscapesAsItsBytesDid)
{
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte += static_cast<char> (b);
    const std::string text = pedalText (everyByte);
    std::string viaBytes;
    for (const unsigned char c : everyByte)
        viaBytes +=
            (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? std::string ("?") : jsonEscaped (std::string (1, c));
    EXPECT_EQ (jsonEscaped (text), viaBytes);
}
