/*
 * One thread owns the listening socket and its connections and sleeps in poll(); other threads
 * reach it through the eventfd, after leaving a status under statusMutex or a picture number in a
 * connection's Releases. A frame goes from readFrom() to handle() to takeFrame(), which checks it,
 * maps its memfd or reuses a cached mapping, and stores a PixelBuffer over that memory in the
 * camera's inbox. When the last copy of that picture goes, libavutil calls releasePicture() and
 * the number travels back to the sink. A connection is marked as closing and removed at the end of
 * a pass.
 */
#include "KorvessaCamera/SinkReceiver.hpp"

#include "KorvessaCamera/SinkSocket.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"
#include "Platform/UniqueFd.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <vector>

namespace korvessa {

namespace {

constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxMappingsPerConnection = 16;
// A mapping no frame has used for this many frames is let go: the sender's pool has freed that
// picture by then, and our mapping alone would keep its memory alive.
constexpr std::uint64_t kIdleFrames = PixelBufferPool::kIdleGets;
constexpr auto kHelloTimeout = std::chrono::seconds(5);
constexpr std::uint32_t kMaxSide = 16384;
// The widest BGRA row is 16384 * 4 = 65536 bytes; with 4096 spare for row padding the limit is
// 69632. This keeps the plane products in takeFrame() small and the strides within the int that
// AVFrame uses.
constexpr std::uint32_t kMaxRowBytes = kMaxSide * 4 + 4096;

using Clock = std::chrono::steady_clock;

int channelIndex(FrameBus::Channel c) { return c == FrameBus::Channel::main ? 0 : 1; }

// A read-only view of one memfd, shared by every picture that lives in it.
struct Mapping {
    void* base = nullptr;
    std::size_t length = 0;
    ~Mapping() {
        if (base) ::munmap(base, length);
    }
};

// The numbers of one sink's pictures the service no longer holds, to be told to the sink by the
// receiver's thread: the last copy of a picture may go on any thread (a camera's stream).
struct Releases {
    std::mutex mutex;
    std::vector<std::uint32_t> numbers;
    UniqueFd wake;  // the receiver's eventfd (a copy of it: it may outlive the receiver)

    // The number goes in before the wake-up: the other way round the receiver could wake, find the
    // list empty and sleep on for up to a second. If the write fails because the counter is full,
    // that counter is already non-zero and poll() returns anyway.
    void add(std::uint32_t number) {
        {
            std::lock_guard lock(mutex);
            numbers.push_back(number);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
    std::vector<std::uint32_t> take() {
        std::lock_guard lock(mutex);
        return std::exchange(numbers, {});
    }
};

struct Holder {
    std::shared_ptr<Mapping> mapping;
    std::shared_ptr<Releases> releases;
    std::uint32_t number = 0;
};

// libavutil calls this on whichever thread drops the last reference. The data pointer is ignored,
// since deleting the holder gives up its share of the Mapping, which does the unmapping.
void releasePicture(void* opaque, std::uint8_t*) {
    auto* holder = static_cast<Holder*>(opaque);
    if (holder->number && holder->releases) holder->releases->add(holder->number);
    delete holder;
}

// A PixelBuffer over the mapped picture, without copying; it keeps the mapping alive, and once
// its last copy goes the sink hears that the picture is free.
PixelBuffer wrap(const std::shared_ptr<Mapping>& mapping, const SinkMessage& m, const std::shared_ptr<Releases>& releases) {
    auto* base = static_cast<std::uint8_t*>(mapping->base);
    auto* holder = new Holder {mapping, m.picture ? releases : nullptr, m.picture};
    // The buffer spans the whole mapping, not one plane, so this single reference covers both NV12
    // planes. The read-only flag makes libavutil's make-writable calls copy the picture instead of
    // handing out the PROT_READ memory, where a write would fault.
    AVBufferRef* buffer = av_buffer_create(base, mapping->length, releasePicture, holder, AV_BUFFER_FLAG_READONLY);
    // Without a buffer the callback does not run, so the holder is deleted here. The number still
    // gets back to the sink: the empty picture makes takeFrame() return false and handle() reports
    // it.
    if (!buffer) {
        holder->number = 0;
        delete holder;
        return {};
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        av_buffer_unref(&buffer);  // tells the release: the picture is free again
        return {};
    }
    frame->buf[0] = buffer;
    frame->data[0] = base + m.offset;
    frame->linesize[0] = static_cast<int>(m.bytesPerRow);
    frame->width = static_cast<int>(m.width);
    frame->height = static_cast<int>(m.height);
    if (m.format == PixelFormat::nv12Video) {
        frame->data[1] = base + m.chromaOffset;
        frame->linesize[1] = static_cast<int>(m.chromaBytesPerRow);
        frame->format = AV_PIX_FMT_NV12;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = AVCOL_RANGE_MPEG;
    } else {
        frame->format = AV_PIX_FMT_BGRA;
        frame->colorspace = AVCOL_SPC_RGB;
        frame->color_range = AVCOL_RANGE_JPEG;
    }
    PixelBuffer picture = PixelBuffer::fromAVFrame(frame);
    av_frame_free(&frame);
    picture.setPresentationTime(MediaTime::fromNanos(m.ptsNanos));
    return picture;
}

// Whether `bytes` from `offset` lie inside a file of `size` bytes.
bool inside(std::uint64_t offset, std::uint64_t bytes, std::uint64_t size) { return offset <= size && bytes <= size - offset; }

// State of one accepted socket, used only by the receiver's thread apart from releases, which has
// its own lock. Until hello is true, role and channel are mere defaults. Once closing is true
// nothing more is read from it.
struct Connection {
    UniqueFd fd;
    pid_t pid = 0;
    bool hello = false;
    SinkRole role = SinkRole::watch;
    FrameBus::Channel channel = FrameBus::Channel::main;
    Clock::time_point acceptedAt;
    bool closing = false;
    bool reportedBadMessage = false;
    struct Cached {
        dev_t device;
        ino_t inode;
        std::shared_ptr<Mapping> mapping;
        std::uint64_t lastFrame = 0;
    };
    std::vector<Cached> mappings;
    std::uint64_t frames = 0;
    std::shared_ptr<Releases> releases;
};

} // namespace

// statusMutex guards status and dirty, which publish() writes from other threads. The list of
// connections needs no lock, because only run() and the methods it calls touch it.
struct SinkReceiver::Impl {
    SinkReceiver& owner;
    std::filesystem::path socketPath;
    SinkInbox* inboxes[2];
    UniqueFd listener;
    UniqueFd wake;
    std::thread thread;
    std::atomic<bool> stopping {false};
    std::mutex statusMutex;
    CameraStatus status[2];
    bool dirty[2] {false, false};
    std::vector<std::unique_ptr<Connection>> connections;

    Impl(SinkReceiver& o, std::filesystem::path path, SinkInbox& main, SinkInbox& vertical)
        : owner(o), socketPath(std::move(path)), inboxes {&main, &vertical} {}

    void run();
    void accept();
    void readFrom(Connection& c);
    void handle(Connection& c, const SinkMessage& m, std::vector<UniqueFd>& fds);
    bool takeFrame(Connection& c, const SinkMessage& m, UniqueFd memfd);
    void pushStatus();
    void pushReleases(Connection& c);
    void close(Connection& c);
    void drop(Connection& c, const char* why);
    CameraStatus currentStatus(FrameBus::Channel ch) {
        std::lock_guard lock(statusMutex);
        return status[channelIndex(ch)];
    }
};

SinkReceiver::SinkReceiver(std::filesystem::path socket, SinkInbox& mainInbox, SinkInbox& verticalInbox)
    : impl_(std::make_unique<Impl>(*this, std::move(socket), mainInbox, verticalInbox)) {}

SinkReceiver::~SinkReceiver() { stop(); }

Expected<void> SinkReceiver::start() {
    auto fail = [&](std::string reason) {
        impl_->listener.reset();
        impl_->wake.reset();
        return Error {"cameraService.socket", std::move(reason)};
    };
    if (impl_->thread.joinable()) return {};
    const std::string path = impl_->socketPath.string();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path has 108 bytes on Linux and must also take the terminating zero, so a path of 107
    // characters fits and one of 108 is refused rather than cut short.
    if (path.empty() || path.size() >= sizeof address.sun_path) return fail("no usable socket path");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return fail(path + " exists and is not a socket");
        ::unlink(path.c_str());  // left by a service that ended without cleaning up
    }
    impl_->listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl_->listener) return fail(std::string("socket: ") + std::strerror(errno));
    if (::bind(impl_->listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("bind " + path + ": " + std::strerror(errno));
    ::chmod(path.c_str(), 0600);
    // Clients get in only from here on, after the mode has been set: connect() to a socket that is
    // bound but not yet listening is refused.
    if (::listen(impl_->listener.get(), 16) != 0) return fail(std::string("listen: ") + std::strerror(errno));
    // The eventfd must exist before the thread, which polls it in its first pass. The stopping
    // flag is cleared below because an earlier stop() leaves it true.
    impl_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl_->wake) return fail(std::string("eventfd: ") + std::strerror(errno));
    impl_->stopping = false;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    return {};
}

// The eventfd write ends poll() at once instead of after its timeout. Listener and eventfd are
// closed only after the join, because the thread uses both until it ends. Without a thread to join
// nothing happens, and the socket path is left alone.
void SinkReceiver::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wake.get(), &one, sizeof one);
    impl_->thread.join();
    impl_->listener.reset();
    impl_->wake.reset();
    ::unlink(impl_->socketPath.c_str());
}

void SinkReceiver::publish(FrameBus::Channel channel, const CameraStatus& status) {
    {
        std::lock_guard lock(impl_->statusMutex);
        const int i = channelIndex(channel);
        if (impl_->status[i] == status) return;
        impl_->status[i] = status;
        impl_->dirty[i] = true;
    }
    // Before start() there is no eventfd to write to; the dirty mark then waits for the first pass
    // of run().
    if (impl_->wake) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(impl_->wake.get(), &one, sizeof one);
    }
}

// Each pass rebuilds the poll list, empties the eventfd, pushes statuses and releases, accepts,
// reads, times out and removes. Nothing is erased from connections before that last step and
// accept() only appends, which keeps fds[i + 2] matched to connections[i].
void SinkReceiver::Impl::run() {
    pthread_setname_np(pthread_self(), "korvessa.camera");
    // A picture waits here for nothing else: a busy machine must not hold it up on its way.
    raiseThreadPriority();
    std::vector<pollfd> fds;
    while (!stopping) {
        fds.clear();
        fds.push_back({wake.get(), POLLIN, 0});
        fds.push_back({listener.get(), POLLIN, 0});
        for (auto& c : connections) fds.push_back({c->fd.get(), POLLIN, 0});
        // The one-second timeout lets the hello check below run even when no descriptor is ready,
        // so a silent client is dropped roughly 5 to 6 seconds after it was accepted.
        const int r = ::poll(fds.data(), fds.size(), 1000);
        if (r < 0 && errno != EINTR) break;
        if (stopping) break;
        // The counter is emptied before statuses and numbers are collected: a write that comes
        // later makes it non-zero again and brings another pass, so no change is missed. One read
        // resets it however many writes it has summed.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wake.get(), &count, sizeof count);
        }
        pushStatus();
        for (auto& c : connections) pushReleases(*c);
        if (fds[1].revents & POLLIN) accept();
        // Connections accepted just now are not in `fds` yet; they are polled next time round.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = 0; i < polled && i < connections.size(); ++i)
            if (fds[i + 2].revents) readFrom(*connections[i]);
        const auto now = Clock::now();
        for (auto& c : connections)
            if (!c->hello && now - c->acceptedAt > kHelloTimeout) drop(*c, "no hello");
        std::erase_if(connections, [this](const std::unique_ptr<Connection>& c) {
            if (c->closing) close(*c);
            return c->closing;
        });
    }
    for (auto& c : connections) close(*c);
    connections.clear();
}

void SinkReceiver::Impl::accept() {
    for (;;) {
        UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) return;
        ucred cred {};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::geteuid()) {
            ++owner.refused_;
            SystemLog::error("extension: sink refused pid " + std::to_string(cred.pid) + " uid " +
                             std::to_string(cred.uid));
            continue;  // closing the descriptor tells the peer
        }
        if (connections.size() >= kMaxConnections) {
            ++owner.refused_;
            SystemLog::warning("extension: sink refused pid " + std::to_string(cred.pid) + ": too many connections");
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = std::move(fd);
        c->pid = cred.pid;
        c->acceptedAt = Clock::now();
        c->releases = std::make_shared<Releases>();
        // If the duplicate fails, wake stays empty; the welcome then says that no releases will
        // come, and the sink leaves its frames unnumbered.
        c->releases->wake.reset(::fcntl(wake.get(), F_DUPFD_CLOEXEC, 0));
        connections.push_back(std::move(c));
    }
}

void SinkReceiver::Impl::readFrom(Connection& c) {
    // Take everything queued: the inbox keeps only the newest picture anyway.
    while (!c.closing) {
        SinkSocket::Packet packet = SinkSocket::receive(c.fd.get());
        if (packet.result == SinkSocket::Packet::Result::wouldBlock) return;
        if (packet.result != SinkSocket::Packet::Result::packet) {
            c.closing = true;
            return;
        }
        auto message = packet.truncated ? std::nullopt : SinkProtocol::decode(std::span(packet.bytes.data(), packet.size));
        if (!message) {
            drop(c, "malformed message");
            continue;
        }
        handle(c, *message, packet.fds);
    }
}

// After the hello a bad message costs only itself: it is counted and the connection stays. The log
// gets one line per connection, so a sink whose frames all fail does not flood it.
void SinkReceiver::Impl::drop(Connection& c, const char* why) {
    ++owner.dropped_;
    if (!c.hello) {
        // Nothing useful can follow a bad first message.
        c.closing = true;
    }
    if (!c.reportedBadMessage) {
        c.reportedBadMessage = true;
        SystemLog::warning(std::string("extension: sink dropped a message from pid ") + std::to_string(c.pid) + ": " +
                           why);
    }
}

void SinkReceiver::Impl::handle(Connection& c, const SinkMessage& m, std::vector<UniqueFd>& fds) {
    if (m.type == SinkMessageType::hello) {
        if (c.hello || !fds.empty()) return drop(c, "unexpected hello");
        c.hello = true;
        c.role = m.role;
        c.channel = m.channel;
        if (c.role == SinkRole::sink) {
            // A newer sink of the same camera replaces the older one.
            for (auto& other : connections)
                if (other.get() != &c && other->hello && other->role == SinkRole::sink && other->channel == c.channel &&
                    !other->closing) {
                    // The older connection is marked, not erased, because run() is still walking
                    // the list by index.
                    other->closing = true;
                    other->role = SinkRole::watch;  // replaced: its closing is not the sink stopping
                    close(*other);
                }
            SystemLog::info(std::string("extension: sink started ") + std::string(FrameBus::rawValue(c.channel)));
        }
        SinkMessage welcome;
        welcome.type = SinkMessageType::welcome;
        welcome.channel = c.channel;
        welcome.capacity = SinkProtocol::queueCapacity;
        welcome.releases = static_cast<bool>(c.releases->wake);
        welcome.status = currentStatus(c.channel);
        if (SinkSocket::send(c.fd.get(), welcome) != 0) c.closing = true;
        return;
    }
    if (m.type != SinkMessageType::frame || !c.hello || c.role != SinkRole::sink || m.channel != c.channel)
        return drop(c, "unexpected message");
    // A frame not taken is free again at once.
    if (fds.size() != 1) {
        if (m.picture) c.releases->add(m.picture);
        return drop(c, "a frame needs exactly one descriptor");
    }
    if (!takeFrame(c, m, std::move(fds[0]))) {
        if (m.picture) c.releases->add(m.picture);
        return drop(c, "bad frame");
    }
}

// take() empties the list first, so a number that meets a full socket is not sent again. Errors
// other than a full queue mark the connection as closing, and its remaining numbers are dropped
// with it.
void SinkReceiver::Impl::pushReleases(Connection& c) {
    if (!c.fd || c.closing || !c.releases) return;
    for (const std::uint32_t number : c.releases->take()) {
        SinkMessage message;
        message.type = SinkMessageType::released;
        message.channel = c.channel;
        message.picture = number;
        // A sink that lets these pile up is not reading: it then keeps its own bound.
        if (const int e = SinkSocket::send(c.fd.get(), message); e != 0 && e != EAGAIN && e != ENOBUFS) {
            c.closing = true;
            return;
        }
    }
}

// The message holds only the sender's claims, so they are checked against the limits and then
// against the real file size before a pointer is made from them. The memfd is closed on return,
// which a mapping outlives.
bool SinkReceiver::Impl::takeFrame(Connection& c, const SinkMessage& m, UniqueFd memfd) {
    const bool nv12 = m.format == PixelFormat::nv12Video;
    if (!nv12 && m.format != PixelFormat::bgra) return false;
    if (m.width < 1 || m.width > kMaxSide || m.height < 1 || m.height > kMaxSide) return false;
    // An NV12 row holds one byte per pixel; its chroma rows as many bytes, for half the rows.
    const std::uint32_t rowBytes = nv12 ? (m.width + 1) & ~1u : m.width * 4;
    // An NV12 row is rounded up to an even count because chroma comes in pairs of bytes: a width
    // of 1919 needs 1920 bytes a row in NV12 and 7676 in BGRA.
    if (m.bytesPerRow < rowBytes || m.bytesPerRow > kMaxRowBytes) return false;
    if (nv12 && (m.chromaBytesPerRow < rowBytes || m.chromaBytesPerRow > kMaxRowBytes)) return false;
    struct stat st {};
    if (::fstat(memfd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
    // Without a shrink seal the sender could cut the file under our mapping.
    const int seals = ::fcntl(memfd.get(), F_GET_SEALS);
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // Each plane's rows within the file (every product < 2^49, no overflow).
    if (!inside(m.offset, std::uint64_t{m.bytesPerRow} * m.height, size)) return false;
    // Chroma has one row for two picture rows, rounded up: a height of 1081 gives 541. For
    // 1920x1080 with 2048 bytes per row, luma takes 2211840 bytes and chroma right after it
    // 1105920, so the file needs at least 3317760.
    if (nv12 && !inside(m.chromaOffset, std::uint64_t{m.chromaBytesPerRow} * ((m.height + 1) / 2), size)) return false;

    const std::uint64_t frame = ++c.frames;
    std::erase_if(c.mappings, [&](const Connection::Cached& e) { return frame - e.lastFrame > kIdleFrames; });
    std::shared_ptr<Mapping> mapping;
    // Files are matched by device and inode, as each message brings its own descriptor even for a
    // known memfd. The shrink seal does not stop a file from growing; a grown one is mapped anew
    // and its older entry removed below.
    for (auto& cached : c.mappings)
        if (cached.device == st.st_dev && cached.inode == st.st_ino && cached.mapping->length >= size) {
            mapping = cached.mapping;
            cached.lastFrame = frame;
        }
    if (!mapping) {
        // MAP_SHARED shows the sender's own pages, not a snapshot: what it draws into the memfd
        // while a picture is held here appears in that picture. Hence the released numbers.
        void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, memfd.get(), 0);
        if (base == MAP_FAILED) return false;
        mapping = std::make_shared<Mapping>();
        mapping->base = base;
        mapping->length = static_cast<std::size_t>(size);
        std::erase_if(c.mappings, [&](const Connection::Cached& e) { return e.device == st.st_dev && e.inode == st.st_ino; });
        // At 16 entries the whole cache goes rather than one entry. Pictures in use keep their
        // mapping through Holder, and later frames simply map their files again.
        if (c.mappings.size() >= kMaxMappingsPerConnection) c.mappings.clear();
        c.mappings.push_back({st.st_dev, st.st_ino, mapping, frame});
    }
    PixelBuffer picture = wrap(mapping, m, c.releases);
    if (!picture) return false;
    inboxes[channelIndex(c.channel)]->store(std::move(picture));
    return true;
}

// Statuses are copied under the lock and sent without it, so publish() does not wait for a socket.
// The dirty marks are cleared in the same step; a publish() after that sets them again for the
// next pass.
void SinkReceiver::Impl::pushStatus() {
    CameraStatus snapshot[2];
    bool changed[2];
    {
        std::lock_guard lock(statusMutex);
        for (int i = 0; i < 2; ++i) {
            snapshot[i] = status[i];
            changed[i] = dirty[i];
            dirty[i] = false;
        }
    }
    for (auto& c : connections) {
        const int i = channelIndex(c->channel);
        if (!c->hello || c->closing || !changed[i]) continue;
        SinkMessage message;
        message.type = SinkMessageType::status;
        message.channel = c->channel;
        message.status = snapshot[i];
        // A peer that lets its status pile up is not listening: let it go rather than block.
        if (SinkSocket::send(c->fd.get(), message) != 0) c->closing = true;
    }
}

// A second call finds no descriptor and returns. Clearing the cache only gives up its share of the
// mappings, so a picture left in the inbox stays readable.
void SinkReceiver::Impl::close(Connection& c) {
    if (!c.fd) return;
    c.fd.reset();
    c.mappings.clear();
    if (c.hello && c.role == SinkRole::sink) {
        SystemLog::info(std::string("extension: sink stopped ") + std::string(FrameBus::rawValue(c.channel)));
    }
}

} // namespace korvessa
