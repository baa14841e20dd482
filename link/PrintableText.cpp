/*
 * Turns raw bytes from the pedal, from /proc or from the HID library into text fit to show or
 * store. pedalText reads each byte as one ISO 8859-1 character and writes it as UTF-8.
 * printableName and printableWide keep printable ASCII only. jsonEscaped decodes UTF-8 where it is
 * valid, takes any other byte as a character of its own, and escapes everything outside printable
 * ASCII. The functions share no state and may be called in any order.
 */
#include "PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace
{
constexpr char kReplacement = '?';

// C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool isControl (std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Example: 0xE9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char> (c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char> (0xC0 | (c >> 6));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char> (0xE0 | (c >> 12));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (c >> 18));
        out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
}

// The character starting at text[at] and its length in bytes; a byte that starts no valid,
// shortest-form UTF-8 sequence is one character of its own (ISO 8859-1).
std::uint32_t nextCharacter (const std::string& text, std::size_t at, std::size_t& length)
{
    const auto byte = [&] (std::size_t i) { return static_cast<std::uint8_t> (text[i]); };
    const std::uint8_t lead = byte (at);
    length = 1;
    int more = 0;
    std::uint32_t c = lead, least = 0;
    // Leads 0xC0, 0xC1 and those above 0xF4 are left out: they could only start overlong forms or
    // values beyond 0x10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF)
        more = 1, c = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        more = 2, c = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        more = 3, c = lead & 0x07, least = 0x10000;
    // A sequence that would run past the end of text counts as its lead byte alone.
    if (more == 0 || at + static_cast<std::size_t> (more) >= text.size())
        return lead;
    for (int i = 1; i <= more; ++i)
    {
        const std::uint8_t next = byte (at + static_cast<std::size_t> (i));
        if ((next & 0xC0) != 0x80)
            return lead;
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, values past 0x10FFFF and surrogates fall back to the lead byte, with length
    // left at 1.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return lead;
    length = static_cast<std::size_t> (more) + 1;
    return c;
}
} // namespace

std::string pedalText (const std::string& bytes)
{
    std::string text;
    for (const unsigned char c : bytes)
    {
        // Bytes 0x80 to 0x9F are replaced as well, since a byte is taken as the code point of the
        // same value.
        if (isControl (c))
            text += kReplacement;
        else
            appendUtf8 (text, c);
    }
    return text;
}

std::string printableName (const std::string& bytes)
{
    std::string name;
    for (const unsigned char c : bytes)
        name += (c >= 0x20 && c < 0x7F) ? static_cast<char> (c) : kReplacement;
    return name;
}

std::string jsonEscaped (const std::string& text)
{
    std::string out;
    // The loop advances by the length nextCharacter sets, which is at least 1.
    for (std::size_t at = 0, length = 1; at < text.size(); at += length)
    {
        const std::uint32_t c = nextCharacter (text, at, length);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char> (c);
        }
        else if (c >= 0x20 && c < 0x7F)
        {
            out += static_cast<char> (c);
        }
        else if (c < 0x10000)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", static_cast<unsigned> (c));
            out += escaped;
        }
        else
        {
            // Outside the basic plane JSON writes the UTF-16 surrogate pair.
            const std::uint32_t v = c - 0x10000;
            // Example: U+1F600 gives v = 0xF600, so the pair is d83d and de00.
            char escaped[16];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x\\u%04x",
                           static_cast<unsigned> (0xD800 + (v >> 10)),
                           static_cast<unsigned> (0xDC00 + (v & 0x3FF)));
            out += escaped;
        }
    }
    return out;
}

std::string printableWide (const wchar_t* text)
{
    std::string out;
    // A null pointer gives an empty string.
    for (; text != nullptr && *text != L'\0'; ++text)
        out += *text >= 0x20 && *text < 0x7F ? static_cast<char> (*text) : '?';
    return out;
}
