#include "DesktopScale.h"

// The framework's X window system, its XSETTINGS reader and its table of Xlib functions.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace desktopScale
{
namespace
{
// No desktop offers more than 400 %; a larger dpi is a mistake that would put the window
// beyond any screen.
constexpr double largestScale = 4.0;
// Scales closer than this to the whole factor are the whole factor (a dpi of 97 is not 101 %).
constexpr double smallestStep = 0.01;

std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t\r");
    return text.substr (first, last - first + 1);
}

std::optional<double> positiveNumber (const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(value > 0.0))
        return std::nullopt;
    return value;
}

std::optional<int> xsettingsXftDpi()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* settings = windowSystem != nullptr ? windowSystem->getXSettings() : nullptr;
    if (settings == nullptr)
        return std::nullopt;
    const auto setting = settings->getSetting ("Xft/DPI");
    if (setting.type != juce::XWindowSystemUtilities::XSetting::Type::integer)
        return std::nullopt;
    return setting.integerValue;
}

// The root window's RESOURCE_MANAGER property: what xrdb loaded, as Xlib's XResourceManagerString
// would give it.
std::string rootResources()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    ::Display* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return {};
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    // Read in 32-bit units: far more than any resource database holds.
    constexpr long longestRead = 1 << 20;
    juce::XWindowSystemUtilities::GetXProperty property (
        display, x->xRootWindow (display, 0), XA_RESOURCE_MANAGER, 0, longestRead, false, XA_STRING);
    if (!property.success || property.data == nullptr || property.actualFormat != 8)
        return {};
    return std::string (reinterpret_cast<const char*> (property.data), property.numItems);
}
} // namespace

std::optional<double> resourceDpi (const std::string& resources)
{
    std::istringstream lines (resources);
    std::string line;
    std::optional<double> found;
    while (std::getline (lines, line))
    {
        const auto colon = line.find (':');
        if (colon == std::string::npos || trimmed (line.substr (0, colon)) != "Xft.dpi")
            continue;
        // The last one counts, as when Xlib merges the lines into its database.
        found = positiveNumber (trimmed (line.substr (colon + 1)));
    }
    return found;
}

std::optional<double> desktopDpi (std::optional<int> xsettingsXftDpi, std::optional<double> resourceDpiValue)
{
    if (xsettingsXftDpi && *xsettingsXftDpi > 0)
        return *xsettingsXftDpi / xsettingsDpiUnit;
    return resourceDpiValue;
}

double extraScale (std::optional<double> dpi, double platformScale)
{
    if (!dpi || !(platformScale > 0.0))
        return 1.0;
    const double asked = std::min (*dpi / normalDpi, largestScale);
    const double extra = asked / platformScale;
    return extra > 1.0 + smallestStep ? extra : 1.0;
}

void followDesktopDpi()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto* display = desktop.getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return;
    // The display's scale includes the global one; what the platform gives is the rest.
    const double platformScale = display->scale / desktop.getGlobalScaleFactor();
    const auto dpi = desktopDpi (xsettingsXftDpi(), resourceDpi (rootResources()));
    const auto scale = static_cast<float> (extraScale (dpi, platformScale));
    if (juce::approximatelyEqual (desktop.getGlobalScaleFactor(), scale))
        return;
    // The framework keeps each open window's size in pixels when the scale changes, and makes
    // its size in units smaller or larger to match: the windows get their own size in units
    // back, and with it their size in pixels at the new scale, around the same centre on the
    // screen and within the screen's work area.
    const float previous = desktop.getGlobalScaleFactor();
    std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::Rectangle<int>>> windows;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            windows.emplace_back (window, window->getBounds());
    desktop.setGlobalScaleFactor (scale);
    for (auto& [window, bounds] : windows)
    {
        if (window == nullptr)
            continue;
        auto placed = bounds.withCentre ((bounds.getCentre().toFloat() * (previous / scale)).roundToInt());
        if (const auto* screen = desktop.getDisplays().getDisplayForRect (placed))
            placed = placed.constrainedWithin (screen->userArea);
        window->setBounds (placed);
    }
}

// The framework's XSETTINGS reader tells its listeners of every setting that changed. It makes a
// new reader when the desktop's settings manager restarts, dropping the old one with its
// listeners: the dpi is then followed no more until the next start, and nothing is removed from
// a reader that is gone.
struct DpiFollower::Listener final : juce::XWindowSystemUtilities::XSettings::Listener
{
    explicit Listener (juce::XWindowSystemUtilities::XSettings* settingsToWatch)
        : settings (settingsToWatch)
    {
        settings->addListener (this);
    }

    ~Listener() override
    {
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            windowSystem != nullptr && windowSystem->getXSettings() == settings)
            settings->removeListener (this);
    }

    void settingChanged (const juce::XWindowSystemUtilities::XSetting& setting) override
    {
        if (setting.name == "Xft/DPI")
            followDesktopDpi();
    }

    juce::XWindowSystemUtilities::XSettings* settings;
};

DpiFollower::DpiFollower()
{
    followDesktopDpi();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (auto* settings = windowSystem != nullptr ? windowSystem->getXSettings() : nullptr)
        listener = std::make_unique<Listener> (settings);
}

DpiFollower::~DpiFollower() = default;
} // namespace desktopScale
