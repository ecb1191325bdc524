// The camera service's sink socket, spoken to by a client that sends what the input says:
// packets of any size, some with a memory file (sealed or not, of any length) attached. The
// service's receiver runs for real on its own thread; every picture it accepts is read whole
// (a picture that points past its memory file faults here), and every message it sends back
// must decode. The studio's side decodes the service's messages the same way.
//   byte 0: mode (0: a connection to the service, 1: one packet to decode)

#include "KorvessaCamera/SinkInbox.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "KorvessaCamera/SinkReceiver.hpp"

#include "FuzzFolder.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace korvessa;

namespace {

SinkInbox mainInbox, verticalInbox;
std::unique_ptr<SinkReceiver> receiver;
std::filesystem::path socketPath;
std::uint64_t seenMain = 0, seenVertical = 0;

void decodeOne(std::span<const std::uint8_t> packet)
{
    const auto message = SinkProtocol::decode(packet);
    if (!message)
        return;
    // A message written out again reads back to the same bytes.
    const auto bytes = SinkProtocol::encode(*message);
    const auto again = SinkProtocol::decode(bytes);
    FUZZ_CHECK(again && SinkProtocol::encode(*again) == bytes);
}

int memoryFile(FuzzedDataProvider& in)
{
    const int fd = memfd_create("kv-sink-fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 256 * 1024);
    if (::ftruncate(fd, off_t(length)) != 0) {
        ::close(fd);
        return -1;
    }
    const auto head = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    if (!head.empty())
        (void)::pwrite(fd, head.data(), std::min(head.size(), length), 0);
    if (in.ConsumeBool())
        (void)::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
    return fd;
}

void sendPacket(int socket, const std::vector<std::uint8_t>& bytes, int fd)
{
    iovec io {const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    msghdr message {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    (void)::sendmsg(socket, &message, MSG_NOSIGNAL);
}

// Every byte of an accepted picture must be readable.
void readWhole(SinkInbox& inbox, std::uint64_t& seen)
{
    const auto entry = inbox.latest();
    if (!entry.buffer || entry.sequence == seen)
        return;
    seen = entry.sequence;
    const PixelBuffer& picture = entry.buffer;
    FUZZ_CHECK(picture.width() >= 1 && picture.height() >= 1);
    // A BGRA row holds four bytes a pixel; an NV12 row one, its chroma rows as many for half the rows.
    const bool nv12 = picture.format() == PixelFormat::nv12Video;
    FUZZ_CHECK(picture.planeCount() == (nv12 ? 2 : 1));
    const std::size_t rowBytes = nv12 ? (std::size_t(picture.width()) + 1) / 2 * 2 : std::size_t(picture.width()) * 4;
    unsigned sum = 0;
    for (int p = 0; p < picture.planeCount(); ++p) {
        const auto bytes = picture.plane(p);
        const std::size_t rows = std::size_t(picture.planeHeight(p));
        FUZZ_CHECK(rows >= 1 && bytes.size() >= picture.bytesPerRow(p) * (rows - 1) + rowBytes);
        for (const std::uint8_t b : bytes)
            sum += b;
    }
    (void)sum;
}

void connection(FuzzedDataProvider& in)
{
    const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(socket >= 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    FUZZ_CHECK(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    const int packets = in.ConsumeIntegralInRange<int>(1, 6);
    for (int i = 0; i < packets && in.remaining_bytes() > 0; ++i) {
        const bool whole = in.ConsumeIntegralInRange<int>(0, 7) != 0;
        const std::size_t length = whole ? SinkProtocol::messageSize : in.ConsumeIntegralInRange<std::size_t>(0, 130);
        auto bytes = in.ConsumeBytes<std::uint8_t>(length);
        bytes.resize(length);
        const int fd = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? -1 : memoryFile(in);
        sendPacket(socket, bytes, fd);
        if (fd >= 0)
            ::close(fd);
    }
    // The service closes its end once ours is closed for writing: by then it has handled all.
    ::shutdown(socket, SHUT_WR);
    // No bound of our own here: on a loaded machine the service's thread may wait its turn; a
    // service that never answers shows as a libFuzzer timeout.
    for (;;) {
        std::uint8_t reply[2 * SinkProtocol::messageSize];
        const ssize_t n = ::recv(socket, reply, sizeof reply, 0);
        if (n <= 0)
            break;
        FUZZ_CHECK(SinkProtocol::decode({reply, std::size_t(n)}).has_value());
    }
    ::close(socket);
    readWhole(mainInbox, seenMain);
    readWhole(verticalInbox, seenVertical);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("XDG_RUNTIME_DIR", fuzz::privateFolder("sink").c_str(), 1);
    if (fuzz::seedFolder()) {
        // The messages of a sink's and a watch's connection, as our sender and service write them.
        SinkMessage hello;
        hello.type = SinkMessageType::hello;
        SinkMessage frame;
        frame.type = SinkMessageType::frame;
        frame.width = 4;
        frame.height = 2;
        frame.bytesPerRow = 16;
        frame.ptsNanos = 123456789;
        SinkMessage welcome;
        welcome.type = SinkMessageType::welcome;
        welcome.capacity = SinkProtocol::queueCapacity;
        welcome.status = {true, 1280, 720, PixelFormat::bgra};
        SinkMessage watch = hello;
        watch.role = SinkRole::watch;
        watch.channel = FrameBus::Channel::vertical;
        auto text = [](const SinkMessage& m) {
            const auto bytes = SinkProtocol::encode(m);
            return std::string(bytes.begin(), bytes.end());
        };
        fuzz::writeSeed("decode-hello", "\x01", text(hello));
        fuzz::writeSeed("decode-frame", "\x01", text(frame));
        fuzz::writeSeed("decode-welcome", "\x01", text(welcome));
        // A connection: hello, then one frame with a sealed 32-byte memory file; the choices
        // the harness reads from the end of the input come last.
        std::string connection = text(hello) + text(frame) + std::string(8, '\x11');
        const std::uint8_t choices[] = {1, 0x20, 0, 1, 0, 1, 0, 1, 1};
        connection.append(reinterpret_cast<const char*>(choices), sizeof choices);
        fuzz::writeSeed("connection-sink", std::string_view("\0", 1), connection);
        fuzz::writeSeed("connection-watch", std::string_view("\0", 1), text(watch) + std::string(4, '\x01'));
        std::exit(0);
    }
    receiver = std::make_unique<SinkReceiver>(SinkProtocol::socketPath(), mainInbox, verticalInbox);
    if (auto started = receiver->start(); !started) {
        std::fprintf(stderr, "sink receiver: %s\n", started.error().detail.c_str());
        std::abort();
    }
    socketPath = SinkProtocol::socketPath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 1) {
        decodeOne({data + 1, size - 1});
        return 0;
    }
    FuzzedDataProvider in(data + 1, size - 1);
    connection(in);
    return 0;
}
