#pragma once

// The desktop's text scale, for desktops that ask X11 programs for more than a whole scale.
//
// The framework scales its windows by the whole factor a desktop publishes through XSETTINGS
// (Gdk/WindowScalingFactor). A desktop at 125, 150 or 175 % publishes factor 1 there and the
// real scale only as its dpi: XSETTINGS Xft/DPI (in 1024ths of a dot per inch) where it runs an
// XSETTINGS manager that sets it, and the Xft.dpi X resource (plain dots per inch) in any case.
// The window follows the dpi where it asks for more than the whole factor, by the framework's
// global scale; the pictures then come from the 2x set (pictureScale::of).

#include <memory>
#include <optional>
#include <string>

namespace desktopScale
{
// Dots per inch at 100 %.
constexpr double normalDpi = 96.0;
// XSETTINGS carries Xft/DPI in 1024ths.
constexpr double xsettingsDpiUnit = 1024.0;

// The Xft.dpi value of an X resource database's text (the root window's RESOURCE_MANAGER, as
// xrdb sets it), or nothing when it is missing or not a positive number.
std::optional<double> resourceDpi (const std::string& resources);

// The desktop's dpi: XSETTINGS Xft/DPI (1024ths) when it is set and positive, else the resource.
std::optional<double> desktopDpi (std::optional<int> xsettingsXftDpi, std::optional<double> resourceDpi);

// The global scale that makes a window scaled by the whole platform factor as large as the dpi
// asks: 1 where the dpi asks for no more than that factor (or there is no dpi), so a desktop
// that gives X11 programs a larger whole factor and less dpi (GNOME's fractional scaling) keeps
// the framework's own scaling.
double extraScale (std::optional<double> dpi, double platformScale);

// Reads the dpi from the framework's X connection and sets the framework's global scale to
// extraScale. Message thread, after the framework has found its displays; nothing without X.
void followDesktopDpi();

// Follows the dpi from now on: at once, and again whenever the XSETTINGS manager publishes
// another Xft/DPI (a user changing the scale in the desktop's settings). A changed Xft.dpi
// resource alone is read at the next start. Message thread; nothing without X.
class DpiFollower
{
public:
    DpiFollower();
    ~DpiFollower();

    DpiFollower (const DpiFollower&) = delete;
    DpiFollower& operator= (const DpiFollower&) = delete;

private:
    struct Listener;
    std::unique_ptr<Listener> listener;
};
} // namespace desktopScale
