// An X client for the capture tests: one window in four known colours (red top left, green
// top right, blue bottom left, white bottom right), moved, resized or marked to stay out of
// the studio's captures on command from stdin.
// Prints "ready <window id>" once the window is shown. A fifth argument "marked" marks the
// window to stay out of the studio's captures before it is shown, as the studio marks its own.

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <string>

namespace {

xcb_connection_t* c;
xcb_window_t window;
xcb_gcontext_t gc;
int width, height;

void setText(xcb_atom_t property, xcb_atom_t type, const std::string& text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8, static_cast<std::uint32_t>(text.size()),
                        text.data());
}

xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

void paint() {
    const std::uint32_t colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    const int w = width / 2, h = height / 2;
    const xcb_rectangle_t quads[4] = {{0, 0, std::uint16_t(w), std::uint16_t(h)},
                                      {std::int16_t(w), 0, std::uint16_t(width - w), std::uint16_t(h)},
                                      {0, std::int16_t(h), std::uint16_t(w), std::uint16_t(height - h)},
                                      {std::int16_t(w), std::int16_t(h), std::uint16_t(width - w), std::uint16_t(height - h)}};
    for (int i = 0; i < 4; ++i) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colours[i]);
        xcb_poly_fill_rectangle(c, window, gc, 1, &quads[i]);
    }
    xcb_flush(c);
}

} // namespace

int main(int argc, char** argv) {
    int x = argc > 1 ? std::atoi(argv[1]) : 100, y = argc > 2 ? std::atoi(argv[2]) : 100;
    width = argc > 3 ? std::atoi(argv[3]) : 400;
    height = argc > 4 ? std::atoi(argv[4]) : 300;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    setText(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, std::string("korvessa-paint\0KorvessaPaint\0", 29));
    setText(atom("_NET_WM_NAME"), atom("UTF8_STRING"), "Paint");
    // The place asked for is kept by a window manager too (user-specified position and size).
    const std::uint32_t hints[18] = {1 | 2, std::uint32_t(x), std::uint32_t(y), std::uint32_t(width), std::uint32_t(height)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (argc > 5 && std::string(argv[5]) == "marked") {
        const std::uint32_t on = 1;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_KORVESSA_EXCLUDE_FROM_CAPTURE"), XCB_ATOM_CARDINAL,
                            32, 1, &on);
    }
    xcb_map_window(c, window);
    xcb_flush(c);

    bool announced = false;
    std::string pending;
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const int type = event->response_type & ~0x80;
            if (type == XCB_EXPOSE) {
                paint();
                if (!announced) {
                    std::printf("ready %u\n", window);
                    std::fflush(stdout);
                    announced = true;
                }
            } else if (type == XCB_CONFIGURE_NOTIFY) {
                auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                width = configure->width;
                height = configure->height;
                paint();
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) return 1;
        pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        if (::poll(fds, 2, 100) == 0) paint();  // keeps the picture fresh whatever happened to it
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) return 0;
        pending.append(buffer, std::size_t(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::istringstream command(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            std::string verb;
            int a = 0, b = 0;
            command >> verb >> a >> b;
            if (verb == "quit") return 0;
            if (verb == "move") {
                const std::uint32_t position[] = {std::uint32_t(a), std::uint32_t(b)};
                xcb_configure_window(c, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
            } else if (verb == "hide-from-capture") {
                const std::uint32_t on = 1;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_KORVESSA_EXCLUDE_FROM_CAPTURE"),
                                    XCB_ATOM_CARDINAL, 32, 1, &on);
            } else if (verb == "resize") {
                const std::uint32_t size[] = {std::uint32_t(a), std::uint32_t(b)};
                xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
            }
            xcb_flush(c);
            std::printf("done %s\n", verb.c_str());
            std::fflush(stdout);
        }
    }
}
