// The desktop's dpi as a window scale: what xrdb and an XSETTINGS manager publish, and the scale
// the window takes beside the framework's whole factor.

#include "DesktopScale.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
struct ResourceCase
{
    const char* what;
    std::string resources;
    std::optional<double> dpi;
};

// resourceDpi takes only a line whose key is exactly Xft.dpi and whose whole value is a positive
// number, and a later such line replaces an earlier one. Anything else gives no value.
TEST (DesktopScale, ReadsXftDpiFromTheResourceDatabase)
{
    const ResourceCase cases[] = {
        { "as xrdb -query prints it", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0 },
        { "spaces around the value, no final newline", "Xft.dpi :  120  ", 120.0 },
        { "a fraction", "Xft.dpi:\t134.5\n", 134.5 },
        { "the last line counts", "Xft.dpi:\t96\nXft.dpi:\t168\n", 168.0 },
        { "nothing loaded", "", std::nullopt },
        { "another program's dpi", "Emacs.dpi:\t144\nXft.dpitype:\t2\n", std::nullopt },
        { "not a number", "Xft.dpi:\tlarge\n", std::nullopt },
        { "a number with trailing words", "Xft.dpi:\t144 dots\n", std::nullopt },
        { "zero", "Xft.dpi:\t0\n", std::nullopt },
        { "negative", "Xft.dpi:\t-144\n", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (desktopScale::resourceDpi (c.resources), c.dpi);
    }
}

// desktopDpi prefers a positive XSETTINGS value, given in 1024ths of a dpi, and otherwise falls
// back to the resource. For example, 122880 / 1024 = 120.
TEST (DesktopScale, XsettingsDpiWinsOverTheResource)
{
    struct Case
    {
        const char* what;
        // -1 and 0 both count as unset and fall through to the resource.
        std::optional<int> xsettings; // 1024ths
        std::optional<double> resource;
        std::optional<double> dpi;
    };
    const Case cases[] = {
        { "both: XSETTINGS", 168 * 1024, 120.0, 168.0 },
        { "XSETTINGS alone, in 1024ths", 122880, std::nullopt, 120.0 },
        { "the resource alone", std::nullopt, 144.0, 144.0 },
        { "XSETTINGS unset (-1): the resource", -1, 144.0, 144.0 },
        { "XSETTINGS zero: the resource", 0, 144.0, 144.0 },
        { "neither", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (desktopScale::desktopDpi (c.xsettings, c.resource), c.dpi);
    }
}

// extraScale is the dpi over 96, divided by the framework's whole factor, clamped to between 1 and
// 4. It is 1 when there is no dpi, no platform factor, or a result within a hundredth of 1.
TEST (DesktopScale, ScalesOnlyWhereTheDpiAsksForMoreThanTheWholeFactor)
{
    struct Case
    {
        const char* what;
        std::optional<double> dpi;
        double platformScale;
        double extra;
    };
    // Worked cases: 240 / 96 = 2.5 over factor 2 gives 1.25, and 9600 / 96 = 100 is clamped to 4.
    const Case cases[] = {
        { "100 %", 96.0, 1.0, 1.0 },
        { "125 % over factor 1", 120.0, 1.0, 1.25 },
        { "150 % over factor 1 (Plasma's default for X11 programs)", 144.0, 1.0, 1.5 },
        { "175 % over factor 1", 168.0, 1.0, 1.75 },
        { "200 % as factor 2 (also GNOME's fractional scales): the framework's own", 192.0, 2.0, 1.0 },
        { "250 % over factor 2", 240.0, 2.0, 1.25 },
        { "factor 2 and a dpi of 100 %: never smaller", 96.0, 2.0, 1.0 },
        { "a dpi below 96 never shrinks the window", 72.0, 1.0, 1.0 },
        { "a dpi within a hundredth of the factor", 96.5, 1.0, 1.0 },
        { "no dpi", std::nullopt, 1.0, 1.0 },
        { "an absurd dpi stops at 400 %", 9600.0, 1.0, 4.0 },
        { "no platform scale", 144.0, 0.0, 1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // EXPECT_DOUBLE_EQ, so that 1.25 and 1.75 from a division compare equal within a few units
        // in the last place.
        EXPECT_DOUBLE_EQ (desktopScale::extraScale (c.dpi, c.platformScale), c.extra);
    }
}
} // namespace
