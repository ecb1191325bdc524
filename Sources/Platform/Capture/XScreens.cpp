#include "Platform/Capture/XScreens.hpp"

#include <xcb/randr.h>

#include <algorithm>
#include <cstring>

namespace korvessa::XScreens {
namespace {

std::vector<std::uint32_t> cardinalList(XConnection& x, xcb_window_t window, const char* property, xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    const xcb_atom_t atom = x.atom(property);
    if (atom == XCB_ATOM_NONE) return values;
    XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, window, atom, type, 0, 1 << 16), nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return values;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    values.assign(data, data + count);
    return values;
}

std::string textProperty(XConnection& x, xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) {
    if (atom == XCB_ATOM_NONE) return {};
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, atom, type, 0, 4096), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

XWindowKind kindOf(XConnection& x, xcb_window_t window, bool overrideRedirect) {
    if (overrideRedirect) return XWindowKind::popup;
    const auto types = cardinalList(x, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
    for (std::uint32_t type : types) {
        const std::string name = x.atomName(type);
        if (name == "_NET_WM_WINDOW_TYPE_NORMAL") return XWindowKind::normal;
        if (name == "_NET_WM_WINDOW_TYPE_DIALOG") return XWindowKind::dialog;
        if (name == "_NET_WM_WINDOW_TYPE_UTILITY") return XWindowKind::utility;
        if (name == "_NET_WM_WINDOW_TYPE_DESKTOP") return XWindowKind::desktop;
        if (name == "_NET_WM_WINDOW_TYPE_DOCK") return XWindowKind::dock;
        if (name == "_NET_WM_WINDOW_TYPE_SPLASH" || name == "_NET_WM_WINDOW_TYPE_TOOLBAR" ||
            name == "_NET_WM_WINDOW_TYPE_MENU" || name == "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU" ||
            name == "_NET_WM_WINDOW_TYPE_POPUP_MENU" || name == "_NET_WM_WINDOW_TYPE_TOOLTIP" ||
            name == "_NET_WM_WINDOW_TYPE_NOTIFICATION" || name == "_NET_WM_WINDOW_TYPE_COMBO" ||
            name == "_NET_WM_WINDOW_TYPE_DND")
            return XWindowKind::popup;
    }
    return XWindowKind::normal;
}

bool hidden(XConnection& x, xcb_window_t window) {
    const xcb_atom_t hiddenAtom = x.atom("_NET_WM_STATE_HIDDEN");
    for (std::uint32_t state : cardinalList(x, window, "_NET_WM_STATE", XCB_ATOM_ATOM))
        if (state == hiddenAtom) return true;
    return false;
}

std::optional<XWindowInfo> describe(XConnection& x, xcb_window_t window) {
    XReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
    if (!attributes || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return std::nullopt;
    auto bounds = windowBounds(x, window);
    if (!bounds) return std::nullopt;
    XWindowInfo info;
    info.window = window;
    info.bounds = *bounds;
    info.kind = kindOf(x, window, attributes->override_redirect);
    info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hidden(x, window);
    const auto pid = cardinalList(x, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    if (!pid.empty()) info.pid = static_cast<pid_t>(pid.front());
    const std::string wmClass = textProperty(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto split = wmClass.find('\0');
    info.instanceName = wmClass.substr(0, split);
    if (split != std::string::npos) {
        info.className = wmClass.substr(split + 1);
        if (auto end = info.className.find('\0'); end != std::string::npos) info.className.resize(end);
    }
    info.title = textProperty(x, window, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"));
    if (info.title.empty()) info.title = textProperty(x, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    return info;
}

} // namespace

std::vector<XDisplay> displays(XConnection& x) {
    std::vector<XDisplay> out;
    if (x.hasRandr()) {
        XReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* monitor = it.data;
                XDisplay display;
                display.name = x.atomName(monitor->name);
                display.bounds = {monitor->x, monitor->y, monitor->width, monitor->height};
                display.primary = monitor->primary;
                // The output's id stays while the monitor is plugged; a monitor without an
                // output (set up by hand) goes by its name atom.
                display.displayID = xcb_randr_monitor_info_outputs_length(monitor) > 0
                                        ? xcb_randr_monitor_info_outputs(monitor)[0]
                                        : monitor->name;
                if (display.bounds.width > 0 && display.bounds.height > 0) out.push_back(display);
            }
        }
    }
    if (out.empty()) {
        XDisplay whole;
        whole.displayID = 1;
        whole.name = "screen";
        whole.bounds = {0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels};
        whole.primary = true;
        out.push_back(whole);
    }
    return out;
}

std::optional<XRect> windowBounds(XConnection& x, std::uint32_t window) {
    XReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), window), nullptr));
    if (!geometry) return std::nullopt;
    XReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        x.get(), xcb_translate_coordinates(x.get(), window, x.root(), 0, 0), nullptr));
    if (!origin) return std::nullopt;
    return XRect {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

std::optional<std::uint32_t> topLevelAncestor(XConnection& x, std::uint32_t window) {
    std::uint32_t current = window;
    for (int depth = 0; depth < 64; ++depth) {
        XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), current), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == x.root() || tree->parent == XCB_WINDOW_NONE) return current;
        current = tree->parent;
    }
    return std::nullopt;
}

namespace {

// Client windows bottom to top: the window manager's stacking list, or the root's children
// (also in stacking order) when no window manager runs.
std::vector<std::uint32_t> stackingOrder(XConnection& x) {
    std::vector<std::uint32_t> order = cardinalList(x, x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (order.empty()) order = cardinalList(x, x.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    if (order.empty()) {
        XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            order.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    return order;
}

bool excludedFromCapture(XConnection& x, xcb_window_t window) {
    const auto marks = cardinalList(x, window, excludeFromCaptureProperty, XCB_ATOM_CARDINAL);
    return !marks.empty() && marks.front() != 0;
}

} // namespace

std::vector<XWindowInfo> windows(XConnection& x) {
    const std::vector<std::uint32_t> order = stackingOrder(x);
    std::vector<XWindowInfo> out;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (excludedFromCapture(x, *it)) continue;
        if (auto info = describe(x, *it)) out.push_back(std::move(*info));
    }
    return out;
}

std::vector<std::uint32_t> windowsExcludedFromCapture(XConnection& x) {
    // The managed windows, and the root's own children: overlays that bypass the window
    // manager (the record countdown) are in no client list.
    std::vector<std::uint32_t> candidates = stackingOrder(x);
    XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        candidates.insert(candidates.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::vector<std::uint32_t> out;
    for (std::uint32_t window : candidates)
        if (std::find(out.begin(), out.end(), window) == out.end() && excludedFromCapture(x, window)) out.push_back(window);
    return out;
}

} // namespace korvessa::XScreens
