/*
 * Copies an area of an X drawable into an opaque BGRA picture, taking the cheapest route the
 * server allows. The server first writes straight into a pool picture; failing that, into a
 * staging segment that is copied out; failing that, it sends the pixels in a GetImage reply. All
 * three routes draw their pictures from one pool, rebuilt when the size changes, and a refused
 * attach is remembered so later grabs skip that route. Painting the cursor and scaling are
 * separate steps applied to a finished picture.
 */
#include "Platform/Capture/XImageGrabber.hpp"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "Platform/UniqueFd.hpp"

namespace korvessa {
namespace {

// A missing reply can come without an error, as when the connection breaks; the text then shows
// code 0.
std::string xErrorText(const char* request, const xcb_generic_error_t* error) {
    return std::string(request) + " failed (X error " + std::to_string(error ? error->error_code : 0) + ")";
}

// The X server leaves the fourth byte of a 24-bit pixel undefined. `source` may be out's own rows.
void copyOpaque(const std::uint8_t* source, std::size_t sourceStride, PixelBuffer& out) {
    auto dest = out.plane(0);
    const std::size_t destStride = out.bytesPerRow(0);
    const int width = out.width();
    for (int row = 0; row < out.height(); ++row) {
        // Each side advances by its own stride, so tightly packed rows can be copied into padded
        // ones.
        const auto* in = reinterpret_cast<const std::uint32_t*>(source + sourceStride * static_cast<std::size_t>(row));
        auto* line = reinterpret_cast<std::uint32_t*>(dest.data() + destStride * static_cast<std::size_t>(row));
        // Sets alpha and keeps the colour: 0x00112233 becomes 0xff112233. Every pixel is read and
        // written at the same index, which is what lets the copy run in place.
        for (int col = 0; col < width; ++col) line[col] = in[col] | 0xff000000u;
    }
}

// Grabs after which a picture's segment the grabber no longer used is detached (the pool
// frees its idle pictures on about the same count).
constexpr std::uint64_t kSegmentIdleGrabs = PixelBufferPool::kIdleGets;

} // namespace

// Holds the staging segment, the picture pool and the server attachments of pool pictures. It
// keeps only a reference to the connection, which must outlive the grabber because the destructor
// still sends detach requests.
struct XImageGrabber::Impl {
    XConnection& x;
    xcb_shm_seg_t segment = 0;
    // Null means there is no staging segment; segment, capacity and sysv count only while this is
    // set.
    std::uint8_t* memory = nullptr;
    std::size_t capacity = 0;
    // Tells release() how the memory was mapped: shmdt for System V, munmap for a memfd.
    bool sysv = false;
    // Once set it stays set, and both shared-memory routes are skipped from then on.
    bool shmFailed = false;
    std::unique_ptr<PixelBufferPool> pool;
    // Pool pictures in memfds the server writes into directly, each attached once as its own
    // segment: no staging segment and no copy of every frame. Keyed by the memfd's inode, which
    // stays taken while the server holds the descriptor.
    struct Attached {
        xcb_shm_seg_t segment = 0;
        std::uint64_t lastGrab = 0;
    };
    std::map<std::pair<dev_t, ino_t>, Attached> attached;
    std::uint64_t grabs = 0;
    // Set when the server refuses a picture's descriptor. It ends only the direct route; the
    // staging segment may still work.
    bool directFailed = false;

    explicit Impl(XConnection& connection) : x(connection) {}

    bool direct() const { return !directFailed && !shmFailed && x.hasShmFd(); }

    // Needed before the pool is replaced, since these segments belong to pictures of the old pool
    // and would keep their memory alive in the server.
    void detachAll() {
        for (const auto& [key, entry] : attached) xcb_shm_detach(x.get(), entry.segment);
        attached.clear();
    }

    // Returns the server segment for a picture, attaching it on first sight. Zero means the
    // picture has no usable descriptor or the attach failed, and the caller falls back to staging.
    xcb_shm_seg_t segmentFor(const PixelBuffer& picture) {
        struct stat st {};
        if (picture.sharedFd() < 0 || ::fstat(picture.sharedFd(), &st) != 0) return 0;
        grabs += 1;
        for (auto it = attached.begin(); it != attached.end();) {
            // The sweep runs before the lookup, so a picture that returns after a long idle spell
            // loses its old segment here and is attached afresh below. Ages are counted in grabs,
            // not time: an entry last used at grab 10 is 5 old at grab 15.
            if (grabs - it->second.lastGrab > kSegmentIdleGrabs) {
                xcb_shm_detach(x.get(), it->second.segment);
                it = attached.erase(it);
            } else {
                ++it;
            }
        }
        const std::pair key {st.st_dev, st.st_ino};
        if (auto found = attached.find(key); found != attached.end()) {
            found->second.lastGrab = grabs;
            return found->second.segment;
        }
        // The duplicate is given away to xcb; the picture keeps its own descriptor.
        const int fd = ::fcntl(picture.sharedFd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return 0;
        const xcb_shm_seg_t segment = xcb_generate_id(x.get());
        // The connection sends and closes the descriptor; the server keeps its own reference.
        if (xcb_generic_error_t* error = xcb_request_check(x.get(), xcb_shm_attach_fd_checked(x.get(), segment, fd, 0))) {
            std::free(error);
            directFailed = true;
            return 0;
        }
        attached[key] = {segment, grabs};
        return segment;
    }

    // Does nothing when no segment is held, so it can be called at any time. The capacity must
    // stay untouched until munmap has used it as the mapped length.
    void release() {
        if (!memory) return;
        xcb_shm_detach(x.get(), segment);
        if (sysv) ::shmdt(memory);
        else ::munmap(memory, capacity);
        memory = nullptr;
        capacity = 0;
    }

    // Makes the staging segment at least this large and never shrinks it. After a 1920x1080 grab
    // (8294400 bytes), 1280x720 (3686400) reuses it, while 2560x1440 (14745600) releases it and
    // allocates anew.
    bool reserve(std::size_t bytes) {
        if (memory && capacity >= bytes) return true;
        release();
        if (shmFailed || !x.hasShm()) return false;
        segment = xcb_generate_id(x.get());
        if (x.hasShmFd()) {
            // If sizing or mapping fails, the descriptor closes at the end of this block and
            // System V memory is tried next.
            UniqueFd fd(::memfd_create("korvessa-x-grab", MFD_CLOEXEC));
            if (fd && ::ftruncate(fd.get(), static_cast<off_t>(bytes)) == 0) {
                void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
                if (mapped != MAP_FAILED) {
                    // The server takes its own reference to the descriptor.
                    xcb_generic_error_t* error =
                        xcb_request_check(x.get(), xcb_shm_attach_fd_checked(x.get(), segment, fd.release(), 0));
                    if (!error) {
                        // The mapping outlives the descriptor handed to xcb, so only the address
                        // and length are kept.
                        memory = static_cast<std::uint8_t*>(mapped);
                        capacity = bytes;
                        sysv = false;
                        return true;
                    }
                    std::free(error);
                    ::munmap(mapped, bytes);
                }
            }
        }
        // Reached when descriptors are unsupported or any memfd step failed. The segment id is
        // still free, because no attach with it has succeeded.
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) {
            shmFailed = true;
            return false;
        }
        void* attached = ::shmat(id, nullptr, 0);
        // shmat signals failure with -1, not null. The server is asked only if the local mapping
        // worked.
        xcb_generic_error_t* error = attached == reinterpret_cast<void*>(-1)
                                         ? nullptr
                                         : xcb_request_check(x.get(), xcb_shm_attach_checked(x.get(), segment, id, 0));
        ::shmctl(id, IPC_RMID, nullptr);  // gone once both sides detach
        // With -1 the error is null, and freeing null is harmless; a server refusal leaves a local
        // mapping to undo.
        if (attached == reinterpret_cast<void*>(-1) || error) {
            std::free(error);
            if (attached != reinterpret_cast<void*>(-1)) ::shmdt(attached);
            shmFailed = true;  // a remote server: plain GetImage from now on
            return false;
        }
        memory = static_cast<std::uint8_t*>(attached);
        capacity = bytes;
        sysv = true;
        return true;
    }

    // Hands out a picture from the pool, which fits a single size. An empty picture means no
    // memory, and callers must test for it.
    PixelBuffer output(int width, int height) {
        if (!pool || pool->width() != width || pool->height() != height) {
            detachAll();
            // Whether pictures should be shareable is decided when the pool is built. If the
            // direct route fails later, the pool stays and its pictures serve the copying routes.
            pool = std::make_unique<PixelBufferPool>(width, height, PixelFormat::bgra, kPixelRowAlignment, direct());
        }
        return pool->valid() ? pool->get() : PixelBuffer {};
    }

    // The area straight into a pool picture; null when that cannot be done here (rows not
    // tightly packed, the server refusing the descriptor), and then the staging segment serves.
    Expected<PixelBuffer> grabDirect(std::uint32_t drawable, const XRect& area, bool& failed) {
        // An empty picture with `failed` still false tells grab() to try the next route.
        if (!direct()) return PixelBuffer {};
        PixelBuffer out = output(area.width, area.height);
        // The server writes rows back to back: a picture 101 pixels wide needs a stride of exactly
        // 404 bytes, or every later row would land in the wrong place.
        if (!out || out.bytesPerRow(0) != static_cast<std::size_t>(area.width) * 4) return PixelBuffer {};
        const xcb_shm_seg_t segment = segmentFor(out);
        if (!segment) return PixelBuffer {};
        xcb_connection_t* c = x.get();
        xcb_generic_error_t* xerror = nullptr;
        XReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                              static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, static_cast<std::uint32_t>(out.planeOffset(0))),
            &xerror));
        // Past this point the request has been sent, so an error is final: grab() returns it
        // instead of trying staging. The flag is cleared only once the reply proves usable.
        failed = true;
        if (!reply) {
            Error failure {"capture.grabFailed", xErrorText("ShmGetImage", xerror)};
            std::free(xerror);
            return failure;
        }
        // Both depths are handled as four-byte pixels, which copyOpaque relies on.
        if (reply->depth != 24 && reply->depth != 32)
            return Error {"capture.grabFailed", "unsupported depth " + std::to_string(reply->depth)};
        failed = false;
        // The reply has arrived, so the server has finished writing and the alpha bytes can be set
        // in place.
        copyOpaque(out.plane(0).data(), out.bytesPerRow(0), out);
        return out;
    }
};

XImageGrabber::XImageGrabber(XConnection& x) : impl_(std::make_unique<Impl>(x)) {}

XImageGrabber::~XImageGrabber() {
    impl_->detachAll();
    impl_->release();
}

Expected<PixelBuffer> XImageGrabber::grab(std::uint32_t drawable, const XRect& area) {
    auto fail = [](std::string text) { return Error {"capture.grabFailed", std::move(text)}; };
    // Also keeps negative sizes from turning into huge ones in the unsigned casts below.
    if (area.width < 1 || area.height < 1) return fail("empty area");
    xcb_connection_t* c = impl_->x.get();
    bool failed = false;
    // Returns on a picture or a final error; an empty picture falls through to staging.
    if (auto out = impl_->grabDirect(drawable, area, failed); failed || (out && *out)) return out;
    const std::size_t bytes = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) * 4;
    if (impl_->reserve(bytes)) {
        xcb_generic_error_t* xerror = nullptr;
        XReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
                              static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, impl_->segment, 0),
            &xerror));
        // A failed request on a working segment is reported, not retried with GetImage.
        if (!reply) {
            std::string text = xErrorText("ShmGetImage", xerror);
            std::free(xerror);
            return fail(text);
        }
        if (reply->depth != 24 && reply->depth != 32) return fail("unsupported depth " + std::to_string(reply->depth));
        PixelBuffer out = impl_->output(area.width, area.height);
        if (!out) return fail("no picture memory");
        copyOpaque(impl_->memory, static_cast<std::size_t>(area.width) * 4, out);
        return out;
    }
    // Without shared memory the pixels travel inside the reply itself.
    xcb_generic_error_t* xerror = nullptr;
    XReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(area.x),
                      static_cast<std::int16_t>(area.y), static_cast<std::uint16_t>(area.width),
                      static_cast<std::uint16_t>(area.height), ~0u),
        &xerror));
    if (!reply) {
        std::string text = xErrorText("GetImage", xerror);
        std::free(xerror);
        return fail(text);
    }
    if (reply->depth != 24 && reply->depth != 32) return fail("unsupported depth " + std::to_string(reply->depth));
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    // Guards the copy, which reads width * height * 4 bytes whatever the reply holds.
    if (length < bytes) return fail("short image");
    PixelBuffer out = impl_->output(area.width, area.height);
    if (!out) return fail("no picture memory");
    copyOpaque(xcb_get_image_data(reply.get()), static_cast<std::size_t>(area.width) * 4, out);
    return out;
}

// Blends the current cursor into the picture. The origin is the root position of the picture's top
// left corner; without XFixes or a reply the picture stays as it was.
void XImageGrabber::drawCursor(PixelBuffer& picture, int originX, int originY) {
    if (!picture || picture.format() != PixelFormat::bgra || !impl_->x.hasXFixes()) return;
    xcb_connection_t* c = impl_->x.get();
    XReply<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!cursor) return;
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // The hotspot, not the image corner, sits at the pointer: x 500, xhot 4 and originX 100 put
    // the left edge at 396.
    const int left = cursor->x - cursor->xhot - originX;
    const int top = cursor->y - cursor->yhot - originY;
    auto dest = picture.plane(0);
    const std::size_t stride = picture.bytesPerRow(0);
    for (int row = 0; row < cursor->height; ++row) {
        const int y = top + row;
        // A cursor partly outside the picture is clipped pixel by pixel.
        if (y < 0 || y >= picture.height()) continue;
        auto* line = reinterpret_cast<std::uint32_t*>(dest.data() + stride * static_cast<std::size_t>(y));
        for (int col = 0; col < cursor->width; ++col) {
            const int x = left + col;
            if (x < 0 || x >= picture.width()) continue;
            const std::uint32_t src = pixels[row * cursor->width + col];  // premultiplied ARGB
            const std::uint32_t alpha = src >> 24;
            if (!alpha) continue;
            const std::uint32_t dst = line[x];
            auto channel = [&](int shift) {
                const std::uint32_t s = (src >> shift) & 0xff, d = (dst >> shift) & 0xff;
                // The source is already multiplied by alpha, so only the destination is weighted:
                // s 64, alpha 128 and d 200 give 64 + 200 * 127 / 255 = 163. The cap keeps an
                // overflow out of the neighbouring channel.
                return std::min<std::uint32_t>(255, s + d * (255 - alpha) / 255) << shift;
            };
            line[x] = 0xff000000u | channel(16) | channel(8) | channel(0);
        }
    }
}

BGRAScaler::~BGRAScaler() {
    if (sws_) sws_freeContext(sws_);
}

// Returns the input itself when the size already matches, and an empty picture on any failure.
PixelBuffer BGRAScaler::scale(const PixelBuffer& picture, int width, int height) {
    if (!picture || (picture.width() == width && picture.height() == height)) return picture;
    if (!pool_ || pool_->width() != width || pool_->height() != height)
        pool_ = std::make_unique<PixelBufferPool>(width, height, PixelFormat::bgra);
    PixelBuffer out = pool_->valid() ? pool_->get() : PixelBuffer {};
    if (!out) return {};
    // Reuses the context while sizes stay the same, otherwise frees it and makes a new one, so the
    // result must replace sws_ even when null.
    sws_ = sws_getCachedContext(sws_, picture.width(), picture.height(), AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return {};
    // BGRA is packed in one plane; the other entries stay empty.
    const std::uint8_t* src[4] = {picture.plane(0).data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(picture.bytesPerRow(0)), 0, 0, 0};
    std::uint8_t* dst[4] = {out.plane(0).data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(out.bytesPerRow(0)), 0, 0, 0};
    // sws_scale returns the number of rows written, so zero or less counts as failure.
    return sws_scale(sws_, src, srcStride, 0, picture.height(), dst, dstStride) > 0 ? out : PixelBuffer {};
}

} // namespace korvessa
