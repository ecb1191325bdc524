#pragma once
// What is on the X screen: the monitors RandR reports (the capturable displays) and the
// top-level windows of applications, front to back, as the window manager's EWMH lists give
// them (or the root window's children when no window manager runs).

#include "Platform/Capture/XConnection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace korvessa {

struct XRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const XRect&) const = default;
};

struct XDisplay {
    std::uint32_t displayID = 0;  // the RandR output that drives the monitor
    std::string name;
    XRect bounds;  // in root-window pixels
    bool primary = false;
    bool operator==(const XDisplay&) const = default;
};

// The kinds of top-level window EWMH names; only the first three belong to an application's
// own surfaces, the others are desktop furniture or transient pop-ups.
enum class XWindowKind { normal, dialog, utility, desktop, dock, popup };

struct XWindowInfo {
    std::uint32_t window = 0;  // the client window
    pid_t pid = 0;             // _NET_WM_PID; 0 when the client does not say
    XRect bounds;              // root coordinates, without the frame
    bool onScreen = false;     // mapped and not hidden
    XWindowKind kind = XWindowKind::normal;
    std::string instanceName, className;  // WM_CLASS
    std::string title;
    bool operator==(const XWindowInfo&) const = default;
};

namespace XScreens {

// The monitors, primary first is not implied: RandR's order. When RandR is missing, the whole
// root window as display 1.
std::vector<XDisplay> displays(XConnection& x);

// The property a window of ours sets to stay out of our own captures (the teleprompter):
// X11 cannot hide a window from other programs' capture, but ours honours this.
inline constexpr const char* excludeFromCaptureProperty = "_KORVESSA_EXCLUDE_FROM_CAPTURE";

// Top-level client windows, front-most first, without the ones marked to stay out of capture.
std::vector<XWindowInfo> windows(XConnection& x);

// The top-level client windows marked to stay out of capture.
std::vector<std::uint32_t> windowsExcludedFromCapture(XConnection& x);

// The client window's area in root coordinates; none when it is gone.
std::optional<XRect> windowBounds(XConnection& x, std::uint32_t window);

// The child of the root window that holds the client (its frame under a window manager).
std::optional<std::uint32_t> topLevelAncestor(XConnection& x, std::uint32_t window);

} // namespace XScreens
} // namespace korvessa
