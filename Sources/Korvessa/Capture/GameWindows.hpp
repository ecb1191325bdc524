#pragma once
// The running applications that own capturable windows, and the best window of each: what a
// screen slot in window mode follows. An application is named by its key, the file name of its
// executable. Windows come from the X window list (EWMH), processes from /proc.

#include "KorvessaCore/Scene/Geometry.hpp"
#include "Platform/Capture/XScreens.hpp"

#include <QIcon>

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvessa {

namespace GameWindows {

struct App {
    std::string key;
    std::string name;
    QIcon icon;
};

struct Window {
    std::uint32_t windowID = 0;
    Rect bounds;  // root coordinates in pixels, origin at the top left
    bool operator==(const Window&) const = default;
};

// One capturable window of the window list, front-most first.
struct Entry {
    pid_t pid = 0;
    Window window;
    bool onScreen = false;
    std::string className;  // WM_CLASS class, the application's shown name
};

struct Process {
    pid_t pid = 0;
    std::string key;  // empty when it has none
};

// What the queries look at: the window list and the running processes, in pid order.
struct Snapshot {
    std::vector<Entry> windows;
    std::vector<Process> processes;
    pid_t self = 0;
};

// The live state of the X display (empty: $DISPLAY) and /proc.
Snapshot snapshot(const std::string& displayName = {});
// Capturable windows: normal, dialog or utility windows of a known process, at least 320x200.
std::vector<Entry> capturable(const std::vector<XWindowInfo>& windows);
// The key of a process: the file name of its executable; none when it cannot be read.
std::optional<std::string> key(pid_t pid);

std::vector<App> apps(const Snapshot& snapshot);
std::vector<pid_t> pids(const Snapshot& snapshot, const std::set<std::string>& keys);
std::optional<Window> best(const Snapshot& snapshot, const std::string& key);
// The shown name of a key: the running application's, an installed application's, else the key.
std::string name(const Snapshot& snapshot, const std::string& key);
QIcon icon(const std::string& key, const std::string& displayName = {});

// Live shorthands.
inline std::vector<App> apps() { return apps(snapshot()); }
inline std::optional<Window> best(const std::string& key) { return best(snapshot(), key); }
inline std::string name(const std::string& key) { return name(snapshot(), key); }
inline std::vector<pid_t> pids(const std::set<std::string>& keys) { return pids(snapshot(), keys); }

struct ScreenScale {
    Rect frame;  // y up, the first screen's bottom-left corner at the origin
    double scale = 1;
};
// The even pixel size to capture a window at: its size at the scale of the screen under its
// centre (the main screen's, else 2), shrunk to `limit` on its longer side, at least 2x2.
Size capturePixels(const Rect& bounds, double limit, const std::vector<ScreenScale>& screens,
                   std::optional<std::size_t> mainScreen);
// The monitors of the X display (empty: $DISPLAY); none when it cannot be reached.
std::vector<XDisplay> displays(const std::string& displayName = {});
// X screens are all at scale 1.
std::vector<ScreenScale> screenScales(const std::vector<XDisplay>& displays);

} // namespace GameWindows
} // namespace korvessa
