#include "PedalTrace.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace
{
bool isRegularFile (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

std::string resolved (const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath (path.c_str(), buffer) != nullptr ? std::string (buffer) : std::string();
}

std::string baseName (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// Both known and equal: +1; both known and different: -1; otherwise 0.
int agreement (const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return 0;
    return a == b ? 1 : -1;
}
} // namespace

std::string usbPortOf (const std::string& path, const std::string& sysfsRoot)
{
    const std::string node = baseName (path);
    if (node.empty() || node == "." || node == "..")
        return {};
    const std::string root = resolved (sysfsRoot);
    std::string folder = resolved (sysfsRoot + "/class/hidraw/" + node + "/device");
    if (root.empty() || folder.empty())
        return {};
    // The walk stays inside the device tree: a link that leads out of it names no port.
    while (folder.size() > root.size() && folder.compare (0, root.size() + 1, root + "/") == 0)
    {
        if (isRegularFile (folder + "/busnum") && isRegularFile (folder + "/devpath"))
            return baseName (folder);
        folder.erase (folder.find_last_of ('/'));
    }
    return {};
}

TraceMatch findTracedPedal (const PedalTrace& trace, const std::vector<PedalTrace>& candidates)
{
    std::vector<std::size_t> agreeing;
    std::vector<std::size_t> undecided;
    for (std::size_t i = 0; i < candidates.size(); ++i)
    {
        const int serial = agreement (trace.serial, candidates[i].serial);
        const int port = agreement (trace.port, candidates[i].port);
        if (serial < 0 || port < 0)
            continue; // another device
        (serial > 0 || port > 0 ? agreeing : undecided).push_back (i);
    }

    TraceMatch match;
    const auto ambiguous = [&] (const std::vector<std::size_t>& which)
    {
        match.kind = TraceMatch::Kind::ambiguous;
        for (const std::size_t i : which)
            match.lookAlike.push_back (candidates[i].path);
        return match;
    };
    if (agreeing.size() == 1)
    {
        match.kind = TraceMatch::Kind::found;
        match.index = agreeing.front();
        return match;
    }
    if (agreeing.size() > 1)
        return ambiguous (agreeing); // the same serial twice, on one port: nothing tells them apart
    for (const std::size_t i : undecided)
        if (candidates[i].path == trace.path)
        {
            match.kind = TraceMatch::Kind::found;
            match.index = i;
            return match;
        }
    // A pedal known by its serial or port keeps them through a restart: devices without either
    // are others. One known by its node alone cannot be told from them.
    const bool traceBare = trace.serial.empty() && trace.port.empty();
    if (traceBare && undecided.size() > 1)
        return ambiguous (undecided);
    return match;
}

std::string describeTrace (const PedalTrace& trace)
{
    std::string text = trace.path;
    if (!trace.serial.empty() || !trace.port.empty())
    {
        text += " (";
        if (!trace.serial.empty())
            text += "serial " + trace.serial + (trace.port.empty() ? "" : ", ");
        if (!trace.port.empty())
            text += "USB port " + trace.port;
        text += ")";
    }
    return text;
}
