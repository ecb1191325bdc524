/*
 * Opens an xcb connection and turns it into a capability record: each extension is first looked
 * up, then asked for its version, and the answers become flags fixed for the life of the object.
 * Atoms and window redirection are handled later, on demand, and remembered once they succeed. The
 * requests here wait for their replies, so every first use costs a round trip to the server.
 */
#include "Platform/Capture/XConnection.hpp"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace korvessa {

Expected<std::unique_ptr<XConnection>> XConnection::open(const std::string& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        // A failed connect still yields a connection object, which has to be disconnected to free
        // it.
        if (connection) xcb_disconnect(connection);
        return Error {"capture.xConnect", "cannot connect to the X server" + (displayName.empty() ? "" : " " + displayName)};
    }
    // From here the object owns the connection, so an early return disconnects it through the
    // destructor.
    std::unique_ptr<XConnection> x(new XConnection());
    x->connection_ = connection;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < screenNumber; ++i) xcb_screen_next(&it);
    x->screen_ = it.data;
    if (!x->screen_) return Error {"capture.xConnect", "the X server has no screen"};

    // Asking an absent extension for its version would break the connection, so presence is
    // checked first.
    auto present = [&](xcb_extension_t* extension) {
        const xcb_query_extension_reply_t* reply = xcb_get_extension_data(connection, extension);
        return reply && reply->present;
    };
    if (present(&xcb_shm_id)) {
        XReply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
        x->shm_ = version != nullptr;
        // Attaching by file descriptor came with MIT-SHM 1.2: a 1.1 server sets shm_ but not
        // shmFd_.
        x->shmFd_ = version && (version->major_version > 1 || version->minor_version >= 2);
    }
    if (present(&xcb_composite_id)) {
        XReply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            connection, xcb_composite_query_version(connection, 0, 4), nullptr));
        x->composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (present(&xcb_randr_id)) {
        XReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
        x->randr_ = version && (version->major_version > 1 || version->minor_version >= 5);
    }
    if (present(&xcb_xfixes_id)) {
        XReply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
        // XFixes expects the client to announce its version before other requests, so this query
        // is needed even where the number hardly matters.
        x->xfixes_ = version && version->major_version >= 1;
    }
    if (present(&xcb_render_id)) {
        XReply<xcb_render_query_version_reply_t> version(
            xcb_render_query_version_reply(connection, xcb_render_query_version(connection, 0, 11), nullptr));
        x->render_ = version != nullptr;
    }
    return x;
}

XConnection::~XConnection() {
    if (connection_) xcb_disconnect(connection_);
}

bool XConnection::broken() const { return xcb_connection_has_error(connection_) != 0; }

xcb_atom_t XConnection::atom(const std::string& name) {
    auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    XReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // A failed lookup is not cached, so the next call asks the server again.
    if (value != XCB_ATOM_NONE) atoms_[name] = value;
    return value;
}

std::string XConnection::atomName(xcb_atom_t atom) {
    XReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr));
    if (!reply) return {};
    // The name in the reply has no terminating zero; its length must be passed.
    return std::string(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

bool XConnection::redirectTopLevels() {
    if (redirected_) return true;
    if (!composite_) return false;
    xcb_void_cookie_t cookie =
        xcb_composite_redirect_subwindows_checked(connection_, root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Waits for the server's verdict. After a refusal redirected_ stays false and a later call
    // tries again.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    redirected_ = error == nullptr;
    return redirected_;
}

} // namespace korvessa
