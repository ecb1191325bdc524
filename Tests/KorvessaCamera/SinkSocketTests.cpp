#include "KorvessaCamera/SinkReceiver.hpp"
#include "KorvessaCamera/SinkSender.hpp"
#include "KorvessaCamera/SinkSocket.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

using namespace korvessa;
using FrameBus::Channel;

namespace {

::testing::AssertionResult eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    return test::eventually(condition, timeout);
}

PixelBuffer sharedPicture(int width, int height, std::uint32_t pixel) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::bgra, kPixelRowAlignment, true);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        std::fill(row, row + width, pixel);
    }
    return p;
}

std::uint32_t firstPixel(const PixelBuffer& p) {
    std::uint32_t v;
    std::memcpy(&v, p.plane(0).data(), 4);
    return v;
}

UniqueFd rawConnect(const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    return fd;
}

// True when the service closed the connection (without answering anything first).
bool closedByPeer(int fd) {
    if (!SinkSocket::waitReadable(fd, 3000)) return false;
    return SinkSocket::receive(fd).result == SinkSocket::Packet::Result::closed;
}

class SinkSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket = test::makeTempDir("sink") / "korvessa-camera.sock";
        receiver = std::make_unique<SinkReceiver>(socket, mainInbox, verticalInbox);
        const auto started = receiver->start();
        ASSERT_TRUE(started) << started.error().detail;
    }
    std::filesystem::path socket;
    SinkInbox mainInbox, verticalInbox;
    std::unique_ptr<SinkReceiver> receiver;
};

} // namespace

TEST(SinkProtocol, MessagesRoundTripAndMalformedOnesAreRejected) {
    SinkMessage frame;
    frame.type = SinkMessageType::frame;
    frame.channel = Channel::vertical;
    frame.width = 1080;
    frame.height = 1920;
    frame.bytesPerRow = 4352;
    frame.offset = 1ull << 40;
    frame.ptsNanos = -5;
    const auto bytes = SinkProtocol::encode(frame);
    const auto back = SinkProtocol::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channel, Channel::vertical);
    EXPECT_EQ(back->bytesPerRow, 4352u);
    EXPECT_EQ(back->offset, 1ull << 40);
    EXPECT_EQ(back->ptsNanos, -5);
    EXPECT_EQ(back->chromaOffset, 0u);

    SinkMessage twoPlanes = frame;
    twoPlanes.format = PixelFormat::nv12Video;
    twoPlanes.chromaOffset = (1ull << 40) + 5;
    twoPlanes.chromaBytesPerRow = 1088;
    const auto nv12 = SinkProtocol::decode(SinkProtocol::encode(twoPlanes));
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12->format, PixelFormat::nv12Video);
    EXPECT_EQ(nv12->chromaOffset, (1ull << 40) + 5);
    EXPECT_EQ(nv12->chromaBytesPerRow, 1088u);

    SinkMessage status;
    status.type = SinkMessageType::welcome;
    status.capacity = 3;
    status.status = {true, 1280, 720, PixelFormat::nv12Video};
    const auto welcome = SinkProtocol::decode(SinkProtocol::encode(status));
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->status, status.status);
    EXPECT_EQ(welcome->capacity, 3u);
    EXPECT_STREQ(welcome->status.presence(), "1");

    struct Bad {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    const Bad cases[] = {{"magic", 0, 'X'}, {"version", 4, 2}, {"type", 6, 9},       {"type zero", 6, 0},
                         {"channel", 8, 2}, {"format", 12, 0x55},
                         {"a chroma plane in a BGRA frame", 48, 1}};
    for (const auto& c : cases) {
        auto broken = bytes;
        broken[c.offset] = c.value;
        EXPECT_FALSE(SinkProtocol::decode(broken)) << c.what;
    }
    // Only a frame carries a picture number where the others are padded.
    frame.picture = 77;
    EXPECT_EQ(SinkProtocol::decode(SinkProtocol::encode(frame))->picture, 77u);
    auto paddedWelcome = SinkProtocol::encode(status);
    paddedWelcome[60] = 1;
    EXPECT_FALSE(SinkProtocol::decode(paddedWelcome)) << "padding";
    SinkMessage released;
    released.type = SinkMessageType::released;
    released.picture = 9;
    EXPECT_EQ(SinkProtocol::decode(SinkProtocol::encode(released))->picture, 9u);
    released.picture = 0;
    EXPECT_FALSE(SinkProtocol::decode(SinkProtocol::encode(released))) << "a release of no picture";
    status.releases = true;
    EXPECT_TRUE(SinkProtocol::decode(SinkProtocol::encode(status))->releases);
    EXPECT_FALSE(SinkProtocol::decode(std::span(bytes).first(63)));
    SinkMessage hello;
    auto helloBytes = SinkProtocol::encode(hello);
    helloBytes[12] = 3;  // no such role
    EXPECT_FALSE(SinkProtocol::decode(helloBytes));
}

TEST_F(SinkSocketTest, FramesReachTheInboxAndTheNewestWins) {
    SinkSender sender(Channel::main, socket);
    const auto opened = sender.open();
    ASSERT_TRUE(opened) << opened.error().detail;
    EXPECT_EQ(sender.capacity(), SinkProtocol::queueCapacity);

    PixelBuffer pictures[3] = {sharedPicture(64, 32, 0xFF0000FF), sharedPicture(64, 32, 0xFF00FF00),
                               sharedPicture(64, 32, 0xFFFF0000)};
    pictures[2].setPresentationTime(MediaTime::fromNanos(123456789));
    for (auto& p : pictures) EXPECT_EQ(sender.send(p), SinkSender::SendResult::sent);
    ASSERT_TRUE(eventually([&] { return mainInbox.sequence() == 3; }));
    const auto entry = mainInbox.latest();
    ASSERT_TRUE(entry.buffer);
    EXPECT_EQ(entry.buffer.width(), 64);
    EXPECT_EQ(firstPixel(entry.buffer), 0xFFFF0000u);
    EXPECT_EQ(entry.buffer.presentationTime(), MediaTime::fromNanos(123456789));
    EXPECT_EQ(verticalInbox.sequence(), 0u);

    // The service maps the studio's memory: a later drawing shows without another copy.
    std::fill_n(reinterpret_cast<std::uint32_t*>(pictures[2].plane(0).data()), 1, 0xFF123456u);
    EXPECT_EQ(firstPixel(entry.buffer), 0xFF123456u);

    // Closing the sink keeps the last picture.
    sender.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mainInbox.sequence(), 3u);
    EXPECT_TRUE(mainInbox.latest().buffer);
}

// The studio's pool frees the pictures a peak added once the stream needs them no longer; the
// service must not keep them alive by keeping them mapped.
TEST_F(SinkSocketTest, PicturesTheSendersPoolFreedAreNotKeptMapped) {
    SinkSender sender(Channel::main, socket);
    ASSERT_TRUE(sender.open());
    PixelBufferPool pool(64, 32, PixelFormat::bgra, kPixelRowAlignment, true, 10);
    std::uint64_t sent = 0;
    auto send = [&](const PixelBuffer& p) {
        ASSERT_EQ(sender.send(p), SinkSender::SendResult::sent);
        ++sent;
        ASSERT_TRUE(eventually([&] { return mainInbox.sequence() == sent; }));
        // The studio's watch reads the service's word on each picture it let go as it comes.
        ASSERT_TRUE(eventually([&] {
            sender.readStatus();
            return sender.heldPictures() <= 1;
        }));
    };
    // A peak: six pictures out at once, each sent.
    std::set<ino_t> peak;
    {
        std::vector<PixelBuffer> held;
        for (int i = 0; i < 6; ++i) {
            held.push_back(pool.get());
            struct stat st {};
            ASSERT_EQ(::fstat(held.back().sharedFd(), &st), 0);
            peak.insert(st.st_ino);
            send(held.back());
        }
    }
    ASSERT_EQ(peak.size(), 6u);
    // Then a steady stream, one picture at a time, for a few seconds' worth of frames.
    for (int i = 0; i < 200; ++i) send(pool.get());
    auto mapped = [&] {
        std::set<ino_t> inodes;
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            std::istringstream fields(line);
            std::string range, perms, offset, device;
            unsigned long inode = 0;
            fields >> range >> perms >> offset >> device >> inode;
            if (peak.count(static_cast<ino_t>(inode))) inodes.insert(static_cast<ino_t>(inode));
        }
        return inodes.size();
    };
    // The one the stream still uses (and the pool may keep a spare).
    EXPECT_LE(mapped(), 2u) << "of the peak's six pictures still mapped";
}

// The sender holds a picture (its pool cannot hand it out to be drawn into) exactly as long as
// the service holds it: its inbox, or a camera's stream reading it; then the pool has it back.
TEST_F(SinkSocketTest, APictureIsFreeAgainAsSoonAsTheServiceLetsItGo) {
    SinkSender sender(Channel::main, socket);
    ASSERT_TRUE(sender.open());
    PixelBufferPool pool(64, 32, PixelFormat::bgra, kPixelRowAlignment, true);
    std::uint64_t sent = 0;
    auto send = [&](const PixelBuffer& p) {
        ASSERT_EQ(sender.send(p), SinkSender::SendResult::sent);
        ++sent;
        ASSERT_TRUE(eventually([&] { return mainInbox.sequence() == sent; }));
    };
    auto freed = [&](const PixelBuffer& p) {
        return eventually([&] {
            sender.readStatus();
            return p.isUnique();
        });
    };
    PixelBuffer first = pool.get();
    send(first);
    EXPECT_FALSE(first.isUnique()) << "the newest picture is the service's";
    PixelBuffer second = pool.get();
    send(second);
    // The inbox let the first go.
    EXPECT_TRUE(freed(first));
    // The stream takes the newest and reads it while newer ones come.
    SinkInbox::Entry reading = mainInbox.latest();
    for (int i = 0; i < 3; ++i) send(pool.get());
    for (int i = 0; i < 20; ++i) {
        sender.readStatus();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(second.isUnique()) << "released while the service still read it";
    reading = {};
    EXPECT_TRUE(freed(second));
    // A steady stream needs the one the service shows and the one being drawn.
    first = {};
    second = {};
    std::set<const std::uint8_t*> used;
    for (int i = 0; i < 30; ++i) {
        PixelBuffer next = pool.get();
        used.insert(next.plane(0).data());
        send(next);
        next = {};
        ASSERT_TRUE(eventually([&] {
            sender.readStatus();
            return sender.heldPictures() <= 1;
        }));
    }
    EXPECT_LE(used.size(), 2u);

    // The service keeps showing the newest picture once the sink has gone, until a later
    // connection's pictures replace it.
    PixelBuffer last = pool.get();
    send(last);
    sender.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(last.isUnique()) << "the service still shows it";
    ASSERT_TRUE(sender.open());
    send(pool.get());
    send(pool.get());
    EXPECT_TRUE(freed(last));
}

TEST_F(SinkSocketTest, StatusReachesTheWatchAndTheSink) {
    receiver->publish(Channel::vertical, {false, 1080, 1920, PixelFormat::bgra});
    CameraStatusReader watch(Channel::vertical, socket);
    ASSERT_TRUE(watch.open());
    EXPECT_EQ(watch.status(), (CameraStatus {false, 1080, 1920, PixelFormat::bgra}));
    SinkSender sink(Channel::vertical, socket);
    ASSERT_TRUE(sink.open());
    CameraStatusReader other(Channel::main, socket);
    ASSERT_TRUE(other.open());

    const CameraStatus watched {true, 720, 1280, PixelFormat::nv12Video};
    receiver->publish(Channel::vertical, watched);
    ASSERT_TRUE(SinkSocket::waitReadable(watch.pollFd(), 3000));
    EXPECT_EQ(watch.readStatus(), watched);
    ASSERT_TRUE(SinkSocket::waitReadable(sink.pollFd(), 3000));
    EXPECT_EQ(sink.readStatus(), watched);
    EXPECT_FALSE(other.readStatus());  // the main camera did not change

    // A status that comes while pictures go is taken off the socket with their releases, and
    // still told.
    const CameraStatus larger {true, 1080, 1920, PixelFormat::bgra};
    receiver->publish(Channel::vertical, larger);
    ASSERT_TRUE(SinkSocket::waitReadable(sink.pollFd(), 3000));
    EXPECT_EQ(sink.send(sharedPicture(8, 8, 0)), SinkSender::SendResult::sent);
    EXPECT_TRUE(sink.hasPendingStatus());
    EXPECT_EQ(sink.readStatus(), larger);
    EXPECT_FALSE(sink.hasPendingStatus());

    // The service goes away: the camera is no longer watched.
    receiver->stop();
    ASSERT_TRUE(SinkSocket::waitReadable(watch.pollFd(), 3000));
    const auto gone = watch.readStatus();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->clientsRunning);
    EXPECT_FALSE(watch.isOpen());
    EXPECT_EQ(sink.send(sharedPicture(8, 8, 0)), SinkSender::SendResult::closed);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST_F(SinkSocketTest, ANewerSinkOfTheSameCameraReplacesTheOlder) {
    SinkSender first(Channel::main, socket), second(Channel::main, socket), vertical(Channel::vertical, socket);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(vertical.open());
    ASSERT_TRUE(second.open());
    ASSERT_TRUE(eventually([&] {
        return first.send(sharedPicture(8, 8, 1)) == SinkSender::SendResult::closed;
    }));
    EXPECT_EQ(second.send(sharedPicture(8, 8, 2)), SinkSender::SendResult::sent);
    EXPECT_EQ(vertical.send(sharedPicture(8, 8, 3)), SinkSender::SendResult::sent);
    ASSERT_TRUE(eventually([&] { return mainInbox.sequence() == 1 && verticalInbox.sequence() == 1; }));
    EXPECT_EQ(firstPixel(mainInbox.latest().buffer), 2u);
}

// The compositor's NV12 picture crosses as it is, both planes mapped from the studio's memory;
// planes that do not fit their memfd are refused.
TEST_F(SinkSocketTest, NV12PicturesCrossWithBothPlanesAndBadPlanesAreRefused) {
    SinkSender sender(Channel::main, socket);
    ASSERT_TRUE(sender.open());
    PixelBuffer picture = PixelBuffer::create(64, 31, PixelFormat::nv12Video, kPixelRowAlignment, true);
    ASSERT_TRUE(picture);
    std::memset(picture.plane(0).data(), 81, picture.plane(0).size());
    std::memset(picture.plane(1).data(), 90, picture.plane(1).size());
    picture.plane(1)[picture.bytesPerRow(1) * 15 + 63] = 240;  // the last chroma sample
    ASSERT_EQ(sender.send(picture), SinkSender::SendResult::sent);
    ASSERT_TRUE(eventually([&] { return mainInbox.sequence() == 1; }));
    const PixelBuffer got = mainInbox.latest().buffer;
    ASSERT_TRUE(got);
    EXPECT_EQ(got.format(), PixelFormat::nv12Video);
    EXPECT_EQ(got.height(), 31);
    EXPECT_EQ(got.plane(0)[got.bytesPerRow(0) * 30 + 63], 81);
    EXPECT_EQ(got.plane(1)[0], 90);
    EXPECT_EQ(got.plane(1)[got.bytesPerRow(1) * 15 + 63], 240);

    UniqueFd fd = rawConnect(socket);  // a hand-made sink of the vertical camera
    SinkMessage hello;
    hello.channel = Channel::vertical;
    ASSERT_EQ(SinkSocket::send(fd.get(), hello), 0);
    ASSERT_TRUE(SinkSocket::waitReadable(fd.get(), 3000));
    ASSERT_EQ(SinkSocket::receive(fd.get()).result, SinkSocket::Packet::Result::packet);
    SinkMessage base;
    base.type = SinkMessageType::frame;
    base.channel = Channel::vertical;
    base.format = PixelFormat::nv12Video;
    base.width = 64;
    base.height = 31;
    base.bytesPerRow = static_cast<std::uint32_t>(picture.bytesPerRow(0));
    base.offset = picture.planeOffset(0);
    base.chromaOffset = picture.planeOffset(1);
    base.chromaBytesPerRow = static_cast<std::uint32_t>(picture.bytesPerRow(1));
    const std::size_t dropped = receiver->droppedMessages();
    struct Bad {
        const char* what;
        std::function<void(SinkMessage&)> change;
    };
    const Bad cases[] = {
        {"chroma past the end", [&](SinkMessage& m) { m.chromaOffset = picture.sharedSize() - 64; }},
        {"chroma offset wraps", [](SinkMessage& m) { m.chromaOffset = ~0ull - 10; }},
        {"chroma rows too short", [](SinkMessage& m) { m.chromaBytesPerRow = 63; }},
        {"luma rows too short", [](SinkMessage& m) { m.bytesPerRow = 32; }},
        {"full range", [](SinkMessage& m) { m.format = PixelFormat::nv12Full; }},
    };
    for (const auto& c : cases) {
        SinkMessage m = base;
        c.change(m);
        EXPECT_EQ(SinkSocket::send(fd.get(), m, picture.sharedFd()), 0) << c.what;
    }
    ASSERT_TRUE(eventually([&] { return receiver->droppedMessages() >= dropped + std::size(cases); }));
    EXPECT_EQ(verticalInbox.sequence(), 0u);
    EXPECT_EQ(SinkSocket::send(fd.get(), base, picture.sharedFd()), 0);
    ASSERT_TRUE(eventually([&] { return verticalInbox.sequence() == 1; }));
}

TEST_F(SinkSocketTest, BadMessagesAreDroppedAndTheSinkKeepsWorking) {
    // A first message that is no hello ends the connection.
    {
        UniqueFd fd = rawConnect(socket);
        ASSERT_TRUE(fd);
        const char junk[] = "GET / HTTP/1.1\r\n\r\n";
        ASSERT_GT(::send(fd.get(), junk, sizeof junk, 0), 0);
        EXPECT_TRUE(closedByPeer(fd.get()));
    }
    SinkSender sender(Channel::main, socket);
    ASSERT_TRUE(sender.open());
    UniqueFd fd = rawConnect(socket);  // a second, hand-made sink of the vertical camera
    SinkMessage hello;
    hello.channel = Channel::vertical;
    ASSERT_EQ(SinkSocket::send(fd.get(), hello), 0);
    ASSERT_TRUE(SinkSocket::waitReadable(fd.get(), 3000));
    ASSERT_EQ(SinkSocket::receive(fd.get()).result, SinkSocket::Packet::Result::packet);

    PixelBuffer good = sharedPicture(32, 16, 0xFF00FF00);
    ASSERT_EQ(sender.send(good), SinkSender::SendResult::sent);
    SinkMessage base;
    base.type = SinkMessageType::frame;
    base.channel = Channel::vertical;
    base.width = 32;
    base.height = 16;
    base.bytesPerRow = static_cast<std::uint32_t>(good.bytesPerRow(0));

    // An unsealed memfd, one too small for its picture, a picture past the end, a stride too
    // short, a frame without a descriptor, a frame for another camera.
    UniqueFd unsealed(::memfd_create("x", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(unsealed.get(), 1 << 20), 0);
    UniqueFd small(::memfd_create("x", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    ASSERT_EQ(::ftruncate(small.get(), 1000), 0);
    ASSERT_EQ(::fcntl(small.get(), F_ADD_SEALS, F_SEAL_SHRINK), 0);
    const int sealed = good.sharedFd();
    const auto huge = [&] {
        SinkMessage m = base;
        m.offset = ~0ull - 10;
        return m;
    }();
    const auto shortRows = [&] {
        SinkMessage m = base;
        m.bytesPerRow = 64;
        return m;
    }();
    const auto wrongCamera = [&] {
        SinkMessage m = base;
        m.channel = Channel::main;
        return m;
    }();
    EXPECT_EQ(SinkSocket::send(fd.get(), base, unsealed.get()), 0);
    EXPECT_EQ(SinkSocket::send(fd.get(), base, small.get()), 0);
    EXPECT_EQ(SinkSocket::send(fd.get(), huge, sealed), 0);
    EXPECT_EQ(SinkSocket::send(fd.get(), shortRows, sealed), 0);
    EXPECT_EQ(SinkSocket::send(fd.get(), base), 0);
    EXPECT_EQ(SinkSocket::send(fd.get(), wrongCamera, sealed), 0);
    EXPECT_EQ(SinkSocket::send(fd.get(), hello), 0);  // a second hello
    ASSERT_TRUE(eventually([&] { return receiver->droppedMessages() >= 8; }));
    EXPECT_EQ(verticalInbox.sequence(), 0u);

    // The hand-made sink is still served, and so is the studio's.
    EXPECT_EQ(SinkSocket::send(fd.get(), base, sealed), 0);
    ASSERT_TRUE(eventually([&] { return verticalInbox.sequence() == 1; }));
    EXPECT_EQ(sender.send(sharedPicture(32, 16, 0xFF0000FF)), SinkSender::SendResult::sent);
    ASSERT_TRUE(eventually([&] { return mainInbox.sequence() == 2; }));
    EXPECT_EQ(firstPixel(mainInbox.latest().buffer), 0xFF0000FFu);
}

// A flood of connections cannot grow without bound, and a connection that never says hello is
// let go, which makes room again.
TEST_F(SinkSocketTest, ConnectionsAreBoundedAndSilentOnesAreLetGo) {
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 32; ++i) {
        silent.push_back(rawConnect(socket));
        ASSERT_TRUE(silent.back()) << i;
    }
    UniqueFd extra = rawConnect(socket);
    ASSERT_TRUE(extra);  // the kernel accepts it; the service closes it at once
    EXPECT_TRUE(closedByPeer(extra.get())) << "a 33rd connection was kept";
    for (const UniqueFd& fd : silent) {
        ASSERT_TRUE(SinkSocket::waitReadable(fd.get(), 9000)) << "a connection without hello was kept";
        EXPECT_EQ(SinkSocket::receive(fd.get()).result, SinkSocket::Packet::Result::closed);
    }
    UniqueFd later = rawConnect(socket);
    ASSERT_TRUE(later);
    EXPECT_FALSE(SinkSocket::waitReadable(later.get(), 300)) << "no room after the silent ones went";
}

TEST_F(SinkSocketTest, SenderRefusesPicturesItCannotShare) {
    SinkSender sender(Channel::main, socket);
    EXPECT_EQ(sender.send(sharedPicture(8, 8, 0)), SinkSender::SendResult::closed);
    ASSERT_TRUE(sender.open());
    EXPECT_EQ(sender.send(PixelBuffer::create(8, 8, PixelFormat::bgra)), SinkSender::SendResult::invalid);
    EXPECT_EQ(sender.send(PixelBuffer::create(8, 8, PixelFormat::nv12Video)), SinkSender::SendResult::invalid);
    EXPECT_EQ(sender.send(PixelBuffer::create(8, 8, PixelFormat::nv12Full, kPixelRowAlignment, true)),
              SinkSender::SendResult::invalid);
    EXPECT_EQ(sender.send(PixelBuffer()), SinkSender::SendResult::invalid);
    SinkSender nowhere(Channel::main, socket.parent_path() / "missing.sock");
    const auto opened = nowhere.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, "camera.noService");
}
