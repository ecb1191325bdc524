#include "Platform/Capture/XCaptureStream.hpp"

#include "Platform/Capture/XImageGrabber.hpp"
#include "Platform/DispatchQueue.hpp"

#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace korvessa {
namespace {

bool intersects(const XRect& a, const XRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// `from` minus `cut`: up to four rectangles.
void subtractRect(const XRect& from, const XRect& cut, std::vector<XRect>& out) {
    if (!intersects(from, cut)) {
        out.push_back(from);
        return;
    }
    const int top = std::max(from.y, cut.y), bottom = std::min(from.y + from.height, cut.y + cut.height);
    if (cut.y > from.y) out.push_back({from.x, from.y, from.width, cut.y - from.y});
    if (cut.y + cut.height < from.y + from.height)
        out.push_back({from.x, bottom, from.width, from.y + from.height - bottom});
    if (cut.x > from.x) out.push_back({from.x, top, cut.x - from.x, bottom - top});
    if (cut.x + cut.width < from.x + from.width)
        out.push_back({cut.x + cut.width, top, from.x + from.width - cut.x - cut.width, bottom - top});
}

// The grabbed picture, or none this time: a tick that cannot grab just skips its frame.
PixelBuffer orNone(Expected<PixelBuffer> grabbed) { return grabbed ? std::move(grabbed).value() : PixelBuffer {}; }

} // namespace

struct XCaptureStream::State {
    std::unique_ptr<XConnection> x;
    std::unique_ptr<XImageGrabber> grabber;
    BGRAScaler scaler;
    XCaptureFilter filter;
    XStreamConfiguration configuration;
    std::unique_ptr<DispatchTimer> timer;
    FrameHandler onFrame;
    StopHandler onStopped;
    std::mutex mutex;  // guards `stopped` between the queue and stop()
    bool stopped = false;
    bool paused = false;  // the stream's queue
    std::map<xcb_visualid_t, xcb_render_pictformat_t> formats;
    // A shown child of the root window (a client, or its frame under a window manager).
    struct Top {
        xcb_window_t window = 0;
        XRect outer;  // with its border, in root pixels
        xcb_visualid_t visual = 0;
        std::uint8_t depth = 0;
    };
    // Whether each shown top-level holds a window marked to stay out of our captures. A new
    // one is looked into the first time it shows, so a studio window is left out from its
    // first frame; the whole screen is looked at again twice a second for marks that change.
    std::map<xcb_window_t, bool> leftOut;
    std::chrono::steady_clock::time_point leftOutAt;

    void tick();
    void finish(const std::string& reason);
    PixelBuffer grabDisplay();
    PixelBuffer grabWindow(bool& gone);
    std::vector<Top> shownTops();
    bool holdsMark(xcb_window_t top);
    void updateLeftOut(const std::vector<Top>& tops);
    // The shown top-levels to leave out of the display: marked ones and the owner's list.
    std::set<std::uint32_t> leftOutTops(const std::vector<Top>& tops);
    PixelBuffer composeDisplay(const std::vector<Top>& tops, const std::set<std::uint32_t>& excludedTops);
    static void maskOut(PixelBuffer& picture, const XRect& area, const std::vector<Top>& tops,
                        const std::set<std::uint32_t>& excludedTops);
    xcb_render_pictformat_t formatFor(xcb_visualid_t visual);
    // An input-transparent window at the bottom of the stack over the display whose background
    // is the root's (ParentRelative). Redirected like every top-level, its pixmap holds the
    // desktop's background in full; on the screen it looks like the root itself. It goes with
    // the connection.
    xcb_window_t backdrop = 0;
    bool backdropFailed = false;
    bool ensureBackdrop();
};

bool XCaptureStream::State::ensureBackdrop() {
    if (backdrop || backdropFailed) return backdrop != 0;
    backdropFailed = true;
    if (!x->hasXFixes()) return false;  // it would take the desktop's clicks
    xcb_connection_t* c = x->get();
    const XRect area = filter.display.bounds;
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
    if (xcb_generic_error_t* failure = xcb_request_check(
            c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, x->root(), static_cast<std::int16_t>(area.x),
                                         static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                                         static_cast<std::uint16_t>(area.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                         XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values))) {
        std::free(failure);
        return false;
    }
    // No input: clicks on the desktop still reach the root (and the window manager's menus).
    const xcb_xfixes_region_t empty = xcb_generate_id(c);
    xcb_xfixes_create_region(c, empty, 0, nullptr);
    xcb_xfixes_set_window_shape_region(c, window, 2 /* ShapeInput */, 0, 0, empty);
    xcb_xfixes_destroy_region(c, empty);
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    xcb_map_window(c, window);
    XReply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    backdrop = window;
    backdropFailed = false;
    return true;
}

Expected<std::unique_ptr<XCaptureStream>> XCaptureStream::create(const std::string& displayName, XCaptureFilter filter,
                                                                 XStreamConfiguration configuration) {
    auto opened = XConnection::open(displayName);
    if (!opened) return opened.error();
    std::unique_ptr<XConnection> x = std::move(opened).value();
    if (filter.window) {
        if (!XScreens::windowBounds(*x, filter.window)) return Error {"capture.windowGone", "the window does not exist"};
        x->redirectTopLevels();
    }
    if (configuration.width < 2 || configuration.height < 2) return Error {"capture.invalidSize", "invalid capture size"};
    std::unique_ptr<XCaptureStream> stream(new XCaptureStream());
    stream->state_ = std::make_shared<State>();
    stream->state_->grabber = std::make_unique<XImageGrabber>(*x);
    stream->state_->x = std::move(x);
    stream->state_->filter = std::move(filter);
    stream->state_->configuration = configuration;
    return stream;
}

XCaptureStream::~XCaptureStream() { stop(); }

Expected<void> XCaptureStream::start(DispatchQueue& queue, FrameHandler onFrame, StopHandler onStopped) {
    if (!state_ || state_->timer) return Error {"capture.startFailed", "the stream cannot start"};
    state_->onFrame = std::move(onFrame);
    state_->onStopped = std::move(onStopped);
    state_->timer = std::make_unique<DispatchTimer>(queue);
    std::weak_ptr<State> weak = state_;
    state_->timer->setHandler([weak] {
        if (auto state = weak.lock()) state->tick();
    });
    const double interval = std::max(state_->configuration.minimumFrameInterval, 0.001);
    if (!state_->paused)
        state_->timer->schedule(std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::milliseconds(0)),
                                std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(interval)));
    return {};
}

void XCaptureStream::setPaused(bool paused) {
    if (!state_ || state_->paused == paused) return;
    state_->paused = paused;
    std::lock_guard lock(state_->mutex);
    if (state_->stopped || !state_->timer) return;
    if (paused) {
        state_->timer->cancel();
        return;
    }
    const double interval = std::max(state_->configuration.minimumFrameInterval, 0.001);
    state_->timer->schedule(DispatchQueue::Clock::duration::zero(),
                            std::chrono::duration_cast<DispatchQueue::Clock::duration>(std::chrono::duration<double>(interval)));
}

bool XCaptureStream::isPaused() const { return state_ && state_->paused; }

void XCaptureStream::stop() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    if (state_->timer) state_->timer->cancel();
}

void XCaptureStream::State::finish(const std::string& reason) {
    StopHandler handler;
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        if (timer) timer->cancel();
        handler = onStopped;
    }
    if (handler) handler(reason);
}

void XCaptureStream::State::tick() {
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
    }
    if (x->broken()) {
        finish("the connection to the X server was lost");
        return;
    }
    PixelBuffer picture;
    if (filter.window) {
        bool gone = false;
        picture = grabWindow(gone);
        if (gone) {
            finish("the window was closed");
            return;
        }
    } else {
        picture = grabDisplay();
    }
    if (!picture) {
        if (x->broken()) finish("the connection to the X server was lost");
        return;  // a frame that could not be taken this time (window unmapped, display resizing)
    }
    picture = scaler.scale(picture, configuration.width, configuration.height);
    if (!picture) return;
    picture.setPresentationTime(MediaTime::hostNow());
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
    }
    if (onFrame) onFrame(std::move(picture));
}

std::vector<XCaptureStream::State::Top> XCaptureStream::State::shownTops() {
    xcb_connection_t* c = x->get();
    std::vector<Top> tops;
    XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x->root()), nullptr));
    if (!tree) return tops;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    // Requests go out together and their replies are read after: one round trip, not one a window.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (int i = 0; i < count; ++i) {
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    for (int i = 0; i < count; ++i) {  // bottom to top
        XReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        XReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || children[i] == backdrop)
            continue;
        tops.push_back({children[i],
                        {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                         geometry->height + 2 * geometry->border_width},
                        attributes->visual,
                        geometry->depth});
    }
    return tops;
}

bool XCaptureStream::State::holdsMark(xcb_window_t top) {
    // The top-level itself (an override-redirect pop-up, or a client without a window manager),
    // then two levels inside it: a window manager's frame holds the client, some through a
    // further window of their own.
    xcb_connection_t* c = x->get();
    const xcb_atom_t mark = x->atom(XScreens::excludeFromCaptureProperty);
    if (mark == XCB_ATOM_NONE) return false;
    std::vector<xcb_window_t> level {top};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> marks;
        for (xcb_window_t window : level) marks.push_back(xcb_get_property(c, 0, window, mark, XCB_ATOM_CARDINAL, 0, 1));
        bool found = false;
        for (auto cookie : marks) {
            XReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
            if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4 &&
                *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) != 0)
                found = true;
        }
        if (found) return true;
        if (depth == 2) break;
        std::vector<xcb_query_tree_cookie_t> trees;
        for (xcb_window_t window : level) trees.push_back(xcb_query_tree(c, window));
        std::vector<xcb_window_t> next;
        for (auto cookie : trees) {
            XReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, cookie, nullptr));
            if (!reply) continue;
            const xcb_window_t* children = xcb_query_tree_children(reply.get());
            next.insert(next.end(), children, children + xcb_query_tree_children_length(reply.get()));
        }
        level = std::move(next);
    }
    return false;
}

void XCaptureStream::State::updateLeftOut(const std::vector<Top>& tops) {
    const auto now = std::chrono::steady_clock::now();
    std::map<xcb_window_t, bool> next;
    if (now - leftOutAt > std::chrono::milliseconds(500)) {
        leftOutAt = now;
        std::set<xcb_window_t> marked;
        for (std::uint32_t window : XScreens::windowsExcludedFromCapture(*x))
            if (auto top = XScreens::topLevelAncestor(*x, window)) marked.insert(*top);
        // Each top-level is looked into as well: a client the window manager has not listed
        // yet, or one of a window manager that lists none, is in no scan.
        for (const Top& top : tops) next[top.window] = marked.count(top.window) || holdsMark(top.window);
    } else {
        for (const Top& top : tops) {
            auto known = leftOut.find(top.window);
            next[top.window] = known != leftOut.end() ? known->second : holdsMark(top.window);
        }
    }
    leftOut = std::move(next);
}

std::set<std::uint32_t> XCaptureStream::State::leftOutTops(const std::vector<Top>& tops) {
    const XRect area = filter.display.bounds;
    updateLeftOut(tops);
    std::set<std::uint32_t> excludedTops;
    for (const Top& top : tops)
        if (leftOut[top.window] && intersects(top.outer, area)) excludedTops.insert(top.window);
    for (std::uint32_t window : filter.excludedWindows) {
        auto bounds = XScreens::windowBounds(*x, window);
        if (!bounds || !intersects(*bounds, area)) continue;
        if (auto top = XScreens::topLevelAncestor(*x, window)) excludedTops.insert(*top);
    }
    return excludedTops;
}

PixelBuffer XCaptureStream::State::grabDisplay() {
    const XRect area = filter.display.bounds;
    std::vector<Top> tops = shownTops();
    std::set<std::uint32_t> excludedTops = leftOutTops(tops);
    const auto canCompose = [&] { return x->hasComposite() && x->hasRender() && x->redirectTopLevels(); };
    PixelBuffer picture;
    if (!excludedTops.empty() && canCompose()) picture = composeDisplay(tops, excludedTops);
    if (!picture) {
        picture = orNone(grabber->grab(x->root(), area));
        if (picture) {
            // A window that showed while the screen was read is in the picture: look again.
            const auto before = excludedTops;
            tops = shownTops();
            excludedTops = leftOutTops(tops);
            PixelBuffer composed;
            if (!excludedTops.empty() && excludedTops != before && canCompose())
                composed = composeDisplay(tops, excludedTops);
            // Without an off-screen copy of each window, what the left-out windows cover on the
            // screen is blacked out instead; windows stacked above them keep their part.
            if (composed)
                picture = std::move(composed);
            else if (!excludedTops.empty())
                maskOut(picture, area, tops, excludedTops);
        }
    }
    if (picture && configuration.showsCursor) grabber->drawCursor(picture, area.x, area.y);
    return picture;
}

void XCaptureStream::State::maskOut(PixelBuffer& picture, const XRect& area, const std::vector<Top>& tops,
                                    const std::set<std::uint32_t>& excludedTops) {
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (!excludedTops.count(tops[i].window)) continue;
        std::vector<XRect> hidden {tops[i].outer};
        for (std::size_t j = i + 1; j < tops.size() && !hidden.empty(); ++j) {
            if (excludedTops.count(tops[j].window)) continue;  // masked in its own turn
            std::vector<XRect> left;
            for (const XRect& piece : hidden) subtractRect(piece, tops[j].outer, left);
            hidden = std::move(left);
        }
        for (const XRect& piece : hidden) {
            if (!intersects(piece, area)) continue;
            const int x0 = std::max(piece.x, area.x) - area.x, y0 = std::max(piece.y, area.y) - area.y;
            const int x1 = std::min(piece.x + piece.width, area.x + area.width) - area.x;
            const int y1 = std::min(piece.y + piece.height, area.y + area.height) - area.y;
            const int width = std::min(x1, picture.width()), height = std::min(y1, picture.height());
            if (x0 >= width) continue;
            for (int y = y0; y < height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(picture.plane(0).data() + picture.bytesPerRow(0) * std::size_t(y));
                std::fill(row + x0, row + width, 0xff000000u);
            }
        }
    }
}

PixelBuffer XCaptureStream::State::grabWindow(bool& gone) {
    auto bounds = XScreens::windowBounds(*x, filter.window);
    if (!bounds) {
        gone = true;
        return {};
    }
    auto top = XScreens::topLevelAncestor(*x, filter.window);
    if (!top) {
        gone = true;
        return {};
    }
    if (!x->redirectTopLevels()) {
        // Without Composite the window can only be read where it shows on the screen.
        XRect area = *bounds;
        const XRect screen {0, 0, x->screen()->width_in_pixels, x->screen()->height_in_pixels};
        const int right = std::min(area.x + area.width, screen.width), bottom = std::min(area.y + area.height, screen.height);
        area.x = std::max(area.x, 0);
        area.y = std::max(area.y, 0);
        area.width = right - area.x;
        area.height = bottom - area.y;
        return orNone(grabber->grab(x->root(), area));
    }
    xcb_connection_t* c = x->get();
    XReply<xcb_get_geometry_reply_t> topGeometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, *top), nullptr));
    XReply<xcb_translate_coordinates_reply_t> inside(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, filter.window, *top, 0, 0), nullptr));
    if (!topGeometry || !inside) {
        gone = true;
        return {};
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    if (xcb_generic_error_t* failure =
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, *top, pixmap))) {
        std::free(failure);  // not mapped right now (minimised): no frame this time
        return {};
    }
    // The pixmap holds the frame with its border; the client sits inside it.
    const XRect area {inside->dst_x + topGeometry->border_width, inside->dst_y + topGeometry->border_width,
                      bounds->width, bounds->height};
    PixelBuffer picture = orNone(grabber->grab(pixmap, area));
    xcb_free_pixmap(c, pixmap);
    return picture;
}

xcb_render_pictformat_t XCaptureStream::State::formatFor(xcb_visualid_t visual) {
    if (formats.empty()) {
        xcb_connection_t* c = x->get();
        XReply<xcb_render_query_pict_formats_reply_t> reply(
            xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
        if (!reply) return 0;
        for (auto screen = xcb_render_query_pict_formats_screens_iterator(reply.get()); screen.rem;
             xcb_render_pictscreen_next(&screen))
            for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
                 xcb_render_pictdepth_next(&depth))
                for (auto v = xcb_render_pictdepth_visuals_iterator(depth.data); v.rem; xcb_render_pictvisual_next(&v))
                    formats[v.data->visual] = v.data->format;
    }
    auto found = formats.find(visual);
    return found == formats.end() ? 0 : found->second;
}

PixelBuffer XCaptureStream::State::composeDisplay(const std::vector<Top>& tops, const std::set<std::uint32_t>& excludedTops) {
    xcb_connection_t* c = x->get();
    const XRect area = filter.display.bounds;
    const xcb_render_pictformat_t rootFormat = formatFor(x->screen()->root_visual);
    if (!rootFormat) return {};
    const xcb_pixmap_t canvas = xcb_generate_id(c);
    xcb_create_pixmap(c, x->screen()->root_depth, canvas, x->root(), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height));
    const xcb_render_picture_t target = xcb_generate_id(c);
    xcb_render_create_picture(c, target, canvas, rootFormat, 0, nullptr);
    const xcb_rectangle_t whole {0, 0, static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height)};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, target, {0, 0, 0, 0xffff}, 1, &whole);

    // The desktop's wallpaper, when the desktop publishes it (either of the two usual names).
    bool wallpaperDrawn = false;
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const xcb_atom_t wallpaperAtom = x->atom(name);
        if (wallpaperDrawn || wallpaperAtom == XCB_ATOM_NONE) continue;
        XReply<xcb_get_property_reply_t> wallpaper(xcb_get_property_reply(
            c, xcb_get_property(c, 0, x->root(), wallpaperAtom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (wallpaper && wallpaper->format == 32 && xcb_get_property_value_length(wallpaper.get()) == 4) {
            const xcb_pixmap_t pixmap = *static_cast<const xcb_pixmap_t*>(xcb_get_property_value(wallpaper.get()));
            const xcb_render_picture_t source = xcb_generate_id(c);
            xcb_generic_error_t* failure =
                xcb_request_check(c, xcb_render_create_picture_checked(c, source, pixmap, rootFormat, 0, nullptr));
            std::free(failure);
            if (!failure) {
                xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source, 0, target, static_cast<std::int16_t>(area.x),
                                     static_cast<std::int16_t>(area.y), 0, 0, 0, 0, whole.width, whole.height);
                xcb_render_free_picture(c, source);
                wallpaperDrawn = true;
            }
        }
    }
    // Otherwise the root window's own background (a colour or pattern no property names): the
    // backdrop shows it in a pixmap of its own, also where windows cover it on the screen.
    if (!wallpaperDrawn && ensureBackdrop()) {
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        if (xcb_generic_error_t* failure =
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, backdrop, pixmap))) {
            std::free(failure);
        } else {
            const xcb_render_picture_t source = xcb_generate_id(c);
            xcb_render_create_picture(c, source, pixmap, rootFormat, 0, nullptr);
            xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source, 0, target, 0, 0, 0, 0, 0, 0, whole.width,
                                 whole.height);
            xcb_render_free_picture(c, source);
            xcb_free_pixmap(c, pixmap);
        }
    }

    for (const Top& top : tops) {  // bottom to top
        if (excludedTops.count(top.window) || !intersects(top.outer, area)) continue;
        const xcb_render_pictformat_t format = formatFor(top.visual);
        if (!format) continue;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        if (xcb_generic_error_t* failure = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top.window, pixmap))) {
            std::free(failure);
            continue;
        }
        const xcb_render_picture_t source = xcb_generate_id(c);
        xcb_render_create_picture(c, source, pixmap, format, 0, nullptr);
        const auto op = top.depth == 32 ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
        xcb_render_composite(c, op, source, 0, target, 0, 0, 0, 0, static_cast<std::int16_t>(top.outer.x - area.x),
                             static_cast<std::int16_t>(top.outer.y - area.y), static_cast<std::uint16_t>(top.outer.width),
                             static_cast<std::uint16_t>(top.outer.height));
        xcb_render_free_picture(c, source);
        xcb_free_pixmap(c, pixmap);
    }
    PixelBuffer picture = orNone(grabber->grab(canvas, {0, 0, area.width, area.height}));
    xcb_render_free_picture(c, target);
    xcb_free_pixmap(c, canvas);
    return picture;
}

} // namespace korvessa
