// The studio's portrait helper: listens on the socket the studio names in KORVESSA_LP_SOCKET,
// takes a source portrait and answers each driving camera frame with the portrait moved as the
// driving face moves. One connection at a time, only from our own user.

#include "KorvessaCore/Looks/StudioVision.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "KorvessaCore/Portrait/PortraitProtocol.hpp"
#include "KorvessaPortrait/PortraitMotion.hpp"

#include <QImage>
#include <QImageReader>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace korvessa;
namespace P = PortraitProtocol;

namespace {

// As long as sun_path, so a path that passes main's length check fits both here and in the
// address. Global because a signal handler gets no other argument than the signal number.
char socketPath[sizeof(sockaddr_un::sun_path)];

// Runs as a signal handler, so it keeps to unlink and _exit, which are async-signal-safe. No
// destructors run and buffered output is not flushed.
void onTerminate(int) {
    ::unlink(socketPath);
    ::_exit(0);
}

// Longest side, in pixels, of the stored portrait and so of each answered frame. Any other name,
// including main's default "turbo", gives 384.
int outputSide(const std::string& profile) {
    if (profile == "speed") return 256;
    if (profile == "ultra") return 512;
    return 384;
}

// The environment and folder are looked at on each call, and an unset or empty variable counts as
// missing.
bool modelFilesPresent() {
    const char* folder = std::getenv("KORVESSA_LP_CHECKPOINTS");
    return folder && *folder && LivePortraitWeights::humanFilesPresent(folder);
}

// State and command handling for the helper. main makes one Session for the whole process, so the
// source and the reference pose outlive a connection: a client that reconnects can send frames
// without setting the source again. setSource fills the state, frame reads it, and serve
// dispatches to both.
struct Session {
    std::shared_ptr<LookVision> vision = StudioVision::make();
    int side = 384;
    QImage source;
    PortraitMotion::Pose sourceFace;
    // The driving pose that counts as rest. Empty from a new source until the first frame with a
    // usable face.
    std::optional<PortraitMotion::Pose> reference;

    // The send result is dropped; serve notices a lost connection when its next receive fails.
    void reply(int fd, std::uint8_t type, std::span<const std::uint8_t> payload = {}) { (void)P::send(fd, type, payload); }
    void fail(int fd, const std::string& text) {
        reply(fd, P::rspErr, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    std::optional<FaceLandmarks> largestFace(const PixelBuffer& picture) {
        auto faces = vision ? vision->faces(picture, true) : std::vector<FaceLandmarks> {};
        // pose() indexes landmarks by the 68-point layout, so other faces are dropped before the
        // largest box is chosen. A bigger face without 68 points therefore loses to a smaller one
        // with them.
        std::erase_if(faces, [](const FaceLandmarks& f) { return f.points.size() != 68; });
        if (faces.empty()) return std::nullopt;
        return *std::max_element(faces.begin(), faces.end(),
                                 [](const auto& a, const auto& b) { return a.width * a.height < b.width * b.height; });
    }

    // Expects 4 bytes per pixel. Copies row by row because the two row strides may differ. An
    // empty buffer comes back if creation fails, and both callers test for it.
    static PixelBuffer toBuffer(const QImage& image) {
        PixelBuffer buffer = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
        if (!buffer) return {};
        auto plane = buffer.plane(0);
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(plane.data() + y * buffer.bytesPerRow(0), image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
        return buffer;
    }

    // The payload is the file path as raw bytes. Each failure returns before any member changes,
    // so the previous source stays in use after an error.
    void setSource(int fd, const std::vector<std::uint8_t>& payload) {
        if (!modelFilesPresent()) return fail(fd, "model files missing");
        const std::string path(payload.begin(), payload.end());
        QImageReader reader(QString::fromStdString(path));
        reader.setAutoTransform(true);
        QImage picture = reader.read();
        if (picture.isNull()) return fail(fd, "cannot read portrait");
        // toBuffer and PortraitMotion read the rows as 32-bit pixels, whatever the file's own
        // format.
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        // Shrinks, never enlarges: with side 512, 1024x768 becomes 512x384 and 300x200 stays. Done
        // before face detection so the landmarks are in the stored picture's coordinates.
        if (std::max(picture.width(), picture.height()) > side)
            picture = picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        std::optional<FaceLandmarks> face;
        if (PixelBuffer buffer = toBuffer(picture)) face = largestFace(buffer);
        source = picture;
        sourceFace = PortraitMotion::sourcePose(source, face);
        // The next driving face becomes the new rest pose; keeping the old one would carry the
        // earlier offset over to this portrait.
        reference.reset();
        std::printf("source %s %dx%d face=%s\n", path.c_str(), source.width(), source.height(), face ? "yes" : "guessed");
        std::fflush(stdout);
        reply(fd, P::rspOK);
    }

    void frame(int fd, const std::vector<std::uint8_t>& payload) {
        if (source.isNull()) return fail(fd, "no source portrait");
        auto picture = P::parsePicture(payload);
        if (!picture) return fail(fd, picture.error().detail);
        // This QImage wraps the bytes in `picture` without copying them, so `picture` must outlive
        // it.
        const QImage driving(picture->bgra.data(), static_cast<int>(picture->width), static_cast<int>(picture->height),
                             static_cast<int>(picture->width) * 4, QImage::Format_ARGB32);
        const PixelBuffer buffer = toBuffer(driving);
        const auto face = buffer ? largestFace(buffer) : std::nullopt;
        const auto now = face ? PortraitMotion::pose(*face) : std::nullopt;
        // A frame without a usable face is an ordinary answer, not an error, and leaves the
        // reference alone.
        if (!now) return reply(fd, P::rspNoFace);
        // The first pose is compared with itself, so that frame shows no shift, turn or change of
        // size.
        if (!reference) reference = now;
        const QImage animated = PortraitMotion::animate(source, sourceFace, *reference, *now);
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(animated.width()) * animated.height() * 4);
        // Rows are packed without stride padding, width * 4 bytes each.
        for (int y = 0; y < animated.height(); ++y) {
            const auto* row = animated.constScanLine(y);
            bytes.insert(bytes.end(), row, row + animated.width() * 4);
        }
        reply(fd, P::rspFrame, P::framePayload(animated.width(), animated.height(), bytes));
    }

    // False when the studio asked us to stop.
    bool serve(int fd) {
        P::setTimeouts(fd, 30000);
        for (;;) {
            auto message = P::receive(fd);
            // A failed receive ends this connection but not the helper; main goes on to accept the
            // next one.
            if (!message) return true;
            switch (message->type) {
            case P::cmdPing: reply(fd, P::rspOK); break;
            case P::cmdSetSource: setSource(fd, message->payload); break;
            case P::cmdFrame: frame(fd, message->payload); break;
            case P::cmdShutdown: return false;
            default: fail(fd, "unknown command"); break;
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    const char* path = std::getenv("KORVESSA_LP_SOCKET");
    // The + 1 counts the terminating zero, which the strcpy calls below also write.
    if (!path || !*path || std::strlen(path) + 1 > sizeof socketPath) {
        std::fprintf(stderr, "portrait helper: KORVESSA_LP_SOCKET is not a usable socket path\n");
        return 2;
    }
    // Filled before the handlers are installed, since they unlink this path.
    std::strcpy(socketPath, path);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, onTerminate);
    ::signal(SIGINT, onTerminate);

    Session session;
    session.side = outputSide(argc > 1 ? argv[1] : "turbo");

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath);
    ::unlink(socketPath);
    // bind creates the socket file under this mask, so group and others get no permissions on it.
    // The old mask is restored straight after.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    // A failed socket() is caught here too, as bind on a negative descriptor also fails.
    if (listener < 0 || !bound || ::listen(listener, 2) != 0) {
        std::fprintf(stderr, "portrait helper: cannot listen on %s: %s\n", socketPath, std::strerror(errno));
        return 1;
    }
    std::printf("portrait helper listening, profile %s, side %d, max drive %s\n", argc > 1 ? argv[1] : "turbo",
                session.side, std::getenv("MAX_DRIVE") ? std::getenv("MAX_DRIVE") : "?");
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted accept is retried; any other error leaves the loop and ends in the
            // normal cleanup.
            if (errno == EINTR) continue;
            break;
        }
        // The kernel reports the peer's user id. A connection from another user, or one whose id
        // can't be read, is closed before any message is read.
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        // Blocks until this client is done; others wait in the listen queue meanwhile.
        const bool goOn = session.serve(fd);
        ::close(fd);
        if (!goOn) break;
    }
    ::unlink(socketPath);
    return 0;
}
