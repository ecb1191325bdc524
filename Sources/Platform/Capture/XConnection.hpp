#pragma once
// One connection to the X server through xcb, with the extensions screen capture uses
// (MIT-SHM, Composite, RandR, XFixes, Render) and a cache of interned atoms. Not thread-safe
// beyond what xcb itself allows: each capture queue keeps its own connection.

#include "Platform/Expected.hpp"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace korvessa {

class XConnection {
public:
    // Connects to `displayName` (empty: $DISPLAY); the reason when it cannot.
    static Expected<std::unique_ptr<XConnection>> open(const std::string& displayName);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_screen_t* screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    // True once the server closed the connection or a protocol error broke it.
    bool broken() const;

    xcb_atom_t atom(const std::string& name);
    std::string atomName(xcb_atom_t atom);

    bool hasShm() const { return shm_; }
    bool hasShmFd() const { return shmFd_; }
    bool hasComposite() const { return composite_; }
    bool hasRandr() const { return randr_; }
    bool hasXFixes() const { return xfixes_; }
    bool hasRender() const { return render_; }

    // Asks the server to keep an off-screen copy of every top-level window (automatic
    // redirection, so the screen still shows them); done once per connection.
    bool redirectTopLevels();

private:
    XConnection() = default;
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    bool shm_ = false, shmFd_ = false, composite_ = false, randr_ = false, xfixes_ = false, render_ = false;
    bool redirected_ = false;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
};

// Replies of xcb requests, freed with free().
template <class T> struct XReplyDeleter {
    void operator()(T* reply) const { std::free(reply); }
};
template <class T> using XReply = std::unique_ptr<T, XReplyDeleter<T>>;

} // namespace korvessa
