// The camera feed against the real camera service (korvessa-camera): the sink's notes, opening,
// sending, losing and finding the service again; with a private PipeWire and a GStreamer client,
// the picture the client receives, the client's size and the client watch.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Korvessa/CameraFeed/CameraClientWatch.hpp"
#include "Korvessa/CameraFeed/CameraSink.hpp"
#include "KorvessaCamera/FrameBus.hpp"
#include "KorvessaCamera/SinkProtocol.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/Paths.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

using namespace korvessa;
namespace fs = std::filesystem;

namespace {

::testing::AssertionResult eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    // Runs the main queue between two checks. The tests wait on the thread that SetUp binds as the
    // main one, so handlers queued for it could not run during a plain sleep and such a condition
    // would never come true.
    return test::eventually(condition, timeout, test::mainQueueBetween);
}

// Fills a picture with one colour. The value is written as a whole 32-bit word, so on a
// little-endian machine 0xFF112233 lands in memory as 33 22 11 FF: blue, green, red, alpha. The
// last argument of create is what sets these pictures apart from the one that the sink refuses in
// SinkOpensSendsAndFindsTheServiceAgain.
PixelBuffer sharedColour(int width, int height, std::uint32_t bgra) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::bgra, kPixelRowAlignment, true);
    for (int y = 0; y < height; ++y) {
        // Steps by bytesPerRow because an aligned row can be longer than width * 4 bytes. The
        // offset is in bytes, so it is added before the cast to 32-bit pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        for (int x = 0; x < width; ++x) row[x] = bgra;
    }
    return p;
}

// Collects the sink's notes under a lock, so they can be added on one thread while the test reads
// them on another.
struct Notes {
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(const std::string& note) {
        std::lock_guard lock(mutex);
        seen.push_back(note);
    }
    // Returns a copy, so the caller can search or compare the notes without holding the lock.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
    bool has(const std::string& note) {
        // Goes through all() and takes no lock of its own: the mutex is not recursive, and locking
        // it here as well would deadlock.
        auto list = all();
        return std::find(list.begin(), list.end(), note) != list.end();
    }
};

class CameraFeedServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::bindMainThread();
        socket = SinkProtocol::socketPath();
        ASSERT_FALSE(socket.empty());
    }
    void TearDown() override {
        // Covers tests that end early on a failed assertion. A test that stops the service itself
        // also resets the pointer, so it is not stopped twice.
        if (service) service->stop();
    }
    // A private session whose folders become this process's too, so that the sink, the watch and
    // the service meet in one runtime folder; none (the failure recorded) when it does not start.
    std::unique_ptr<test::PrivatePipeWire> exportedSession() {
        test::PrivatePipeWire::Options options;
        options.exportFolders = true;
        auto pipewire = std::make_unique<test::PrivatePipeWire>(options);
        const std::string error = pipewire->start();
        if (!pipewire->running()) {
            // The ASSERT macros return without a value and cannot be used in a function that
            // returns one. The failure is recorded here, and the caller asserts on the null
            // pointer.
            ADD_FAILURE() << error;
            return nullptr;
        }
        // The path read in SetUp belongs to the folders in force before the export. Left
        // unchanged, spawnService would wait for a socket in the wrong folder.
        socket = SinkProtocol::socketPath();
        return pipewire;
    }
    // Starts the service inside the private session when one is given, otherwise as a plain child
    // process, and returns once its socket file exists. Binding creates that file, possibly before
    // the service answers, which is why the tests keep calling kick() until the sink is open.
    std::unique_ptr<ChildProcess> spawnService(const test::PrivatePipeWire* pipewire = nullptr) {
        const std::string program = (test::binaryDir() / "bin/korvessa-camera").string();
        std::unique_ptr<ChildProcess> child;
        if (pipewire) {
            child = pipewire->spawn({program});
        } else {
            ChildProcess::Options options;
            options.arguments = {program};
            options.pipeStdout = options.pipeStderr = false;
            if (auto started = ChildProcess::spawn(options)) child = std::move(*started);
        }
        EXPECT_TRUE(child);
        EXPECT_TRUE(eventually([&] { return fs::exists(socket); }, std::chrono::seconds(10)));
        return child;
    }
    fs::path socket;
    std::unique_ptr<ChildProcess> service;
};

TEST_F(CameraFeedServiceTest, WithoutTheServiceSendFailsAndOneNoteRepeatsNothing) {
    Notes notes;
    CameraSink sink(FrameBus::Channel::main, test::makeTempDir("none") / "missing.sock");
    const Connection noting = sink.onNote.connect([&](const std::string& note) { notes.add(note); });
    sink.open();
    const PixelBuffer frame = sharedColour(64, 36, 0xFF112233);
    // Longer than the 2 s retry interval, so a second attempt falls within the loop; the single
    // note expected below shows that its failure is not reported again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_FALSE(sink.send(frame));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    sink.settle();
    EXPECT_EQ(notes.all(), std::vector<std::string> {"no device, retry every 2s"});
    EXPECT_FALSE(sink.isOpen());
}

// A service killed or restarting keeps its socket for a moment: it takes the connection and
// closes it, or takes it and says nothing. The note says that, not that the install is old.
TEST_F(CameraFeedServiceTest, AServiceGoingDownIsNotTakenForAnOlderInstall) {
    const struct { bool answerByClosing; const char* note; } cases[] = {
        {true, "the camera service closed the connection, retry every 2s"},
        {false, "the camera service did not answer, retry every 2s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        const fs::path path = test::makeTempDir("going") / "camera.sock";
        // The leading :: is needed because plain socket is the fixture's path member here. The
        // type has to match the one the sink connects with, since Linux refuses a connection
        // between Unix sockets of different types.
        const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The address was zeroed above, so the
        // path stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        std::atomic<bool> stop {false};
        std::thread server([&] {
            std::vector<int> held;
            pollfd p {listener, POLLIN, 0};
            while (!stop) {
                // Waits at most 20 ms at a time so that the loop notices stop. A blocking accept
                // would never return once the sink has gone, and join() would hang.
                if (::poll(&p, 1, 20) <= 0) continue;
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                // Closing gives the sink a hang-up. In the other case the descriptor is kept open
                // until the end, because silence is only silence while the connection lasts.
                if (c.answerByClosing) ::close(fd);
                else held.push_back(fd);
            }
            for (int fd : held) ::close(fd);
        });
        Notes notes;
        {
            CameraSink sink(FrameBus::Channel::main, path);
            const Connection noting = sink.onNote.connect([&](const std::string& note) { notes.add(note); });
            sink.open();
            // Expected and not asserted: an assertion would leave the function with the server
            // thread still joinable, and destroying such a thread ends the process.
            EXPECT_TRUE(eventually([&] { return !notes.all().empty(); }, std::chrono::seconds(10)));
            // The sink is stopped and destroyed inside this block while the server still runs, so
            // the held connections are not closed under a live sink.
            sink.stop();
            sink.settle();
        }
        stop = true;
        // Joined before the listener is closed, because the thread polls that descriptor and its
        // number could be reused by another file once it is closed.
        server.join();
        ::close(listener);
        ASSERT_FALSE(notes.all().empty());
        EXPECT_EQ(notes.all().front(), c.note);
    }
}

TEST_F(CameraFeedServiceTest, SinkOpensSendsAndFindsTheServiceAgain) {
    service = spawnService();
    // Declared before the sink: it still reports while it closes.
    Notes notes;
    // Has a mutex of its own because the handler may run on another thread than the test.
    std::vector<bool> live;
    std::mutex liveMutex;
    CameraSink sink(FrameBus::Channel::main);
    const Connection liveLink = sink.onLive.connect([&](bool on) {
        std::lock_guard lock(liveMutex);
        live.push_back(on);
    });
    const Connection noting = sink.onNote.connect([&](const std::string& note) { notes.add(note); });
    sink.open();
    ASSERT_TRUE(eventually([&] {
        sink.kick();  // as the studio's frames do: the service may not answer the first attempt yet
        return sink.isOpen();
    }, std::chrono::seconds(10)));
    sink.settle();
    EXPECT_TRUE(notes.has("connected capacity=" + std::to_string(SinkProtocol::queueCapacity)));
    EXPECT_TRUE(sink.send(sharedColour(64, 36, 0xFF00FF00)));
    EXPECT_FALSE(sink.send(PixelBuffer::create(64, 36, PixelFormat::bgra))) << "a picture the service cannot map";
    EXPECT_TRUE(sink.isOpen()) << "and the sink stays open";

    // The service goes away: the sink closes; it comes back: the next sends reopen it.
    service->stop();
    // Leaves nothing for TearDown to stop if an assertion fails before the service is started
    // again.
    service.reset();
    ASSERT_TRUE(eventually([&] { return !sink.isOpen(); }, std::chrono::seconds(10)));
    sink.settle();
    EXPECT_TRUE(notes.has("closed"));
    service = spawnService();
    const PixelBuffer frame = sharedColour(64, 36, 0xFF0000FF);
    // The result of send is ignored here: sends fail until the sink has reopened, and they are
    // what makes it try.
    ASSERT_TRUE(eventually([&] { sink.send(frame); return sink.isOpen(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(sink.send(frame));
    std::lock_guard lock(liveMutex);
    // The exact list shows that failed attempts between the two connections report nothing. The
    // lock is declared after the sink and so is released before the sink is destroyed, whose last
    // report needs the same mutex.
    EXPECT_EQ(live, (std::vector<bool> {true, false, true}));
}

// The compositor keeps fewer of the pictures it sent once the service has taken them all: the
// sink knows while one still waits, as when the service is held up.
TEST_F(CameraFeedServiceTest, TheSinkKnowsWhetherTheServiceHasTakenEveryPicture) {
    CameraSink sink(FrameBus::Channel::main);
    // So false does not always mean that a picture is waiting; a sink that is not open answers the
    // same.
    EXPECT_FALSE(sink.hasTakenAll()) << "no sink open";
    service = spawnService();
    sink.open();
    ASSERT_TRUE(eventually([&] {
        sink.kick();
        return sink.isOpen();
    }, std::chrono::seconds(10)));
    const PixelBuffer frame = sharedColour(64, 36, 0xFF00FF00);
    ASSERT_TRUE(sink.send(frame));
    EXPECT_TRUE(eventually([&] { return sink.hasTakenAll(); }, std::chrono::seconds(5)));

    // SIGSTOP cannot be caught or ignored. The process stands still but its sockets stay open, so
    // the sink can still send while nothing is received.
    service->signal(SIGSTOP);
    // The signal takes a moment: every thread of the service stopped.
    const std::string base = "/proc/" + std::to_string(service->pid()) + "/task/";
    ASSERT_TRUE(eventually([&] {
        const auto threads = test::threadsOf(service->pid());
        for (pid_t tid : threads) {
            std::string stat;
            std::getline(std::ifstream(base + std::to_string(tid) + "/stat"), stat);
            // The thread's name stands in parentheses and may itself contain spaces or
            // parentheses, so the state is found from the last one: in "12 (a) b) T 1" it is the T
            // two characters after it. A thread that has just ended gives an empty line, which
            // counts as not stopped, and the check is repeated.
            const auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 't' && stat[close + 2] != 'T')) return false;
        }
        // With no threads listed the loop checks nothing, and that must not pass for a stopped
        // service.
        return !threads.empty();
    }, std::chrono::seconds(5)));
    // The send itself succeeds although nobody receives; only hasTakenAll() tells the difference.
    ASSERT_TRUE(sink.send(frame));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_FALSE(sink.hasTakenAll()) << "a picture the stopped service has not received";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    service->signal(SIGCONT);
    EXPECT_TRUE(eventually([&] { return sink.hasTakenAll(); }, std::chrono::seconds(5)));
}

TEST_F(CameraFeedServiceTest, AClientReceivesTheProgramAndTheWatchSeesIt) {
    for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is needed";
    auto pipewire = exportedSession();
    ASSERT_TRUE(pipewire);
    constexpr int width = 640, height = 360;  // the smallest saved size is 320 x 240
    // Stored before the service starts, as this is the size the camera starts with; the client
    // below asks for a different one.
    FrameBus::store(width, height, 30);
    service = spawnService(pipewire.get());

    // Has no lock, so onChange has to arrive on the test's own thread, while eventually runs the
    // main queue. The client's width is atomic and does not depend on that.
    std::vector<bool> changes;
    std::atomic<int> clientWidth {0};
    CameraClientWatch watch(FrameBus::Channel::main);
    const Connection changeLink = watch.onChange.connect([&](bool inUse) { changes.push_back(inUse); });
    watch.start();
    CameraSink sink(FrameBus::Channel::main);
    const Connection clientSizeLink = sink.onClientSize.connect([&](int w, int) { clientWidth = w; });
    sink.open();
    ASSERT_TRUE(eventually([&] {
        sink.kick();  // as the studio's frames do: the service may not answer the first attempt yet
        return sink.isOpen();
    }, std::chrono::seconds(10)));

    // The program, sent at 20 frames a second while the client reads six frames (scaled to its size).
    std::atomic<bool> feeding {true};
    std::thread feeder([&] {
        // Three equal pictures sent in turn (0, 1, 2, 0 and so on), so a buffer is sent again only
        // after two others, about 150 ms later.
        const PixelBuffer frames[3] = {sharedColour(width, height, 0xFFFF00FF), sharedColour(width, height, 0xFFFF00FF),
                                       sharedColour(width, height, 0xFFFF00FF)};
        for (int n = 0; feeding; ++n) {
            sink.send(frames[n % 3]);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const fs::path out = test::makeTempDir("client") / "frames.raw";
    auto client = pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Korvessa Virtual Camera",
                                   "num-buffers=6", "!", "video/x-raw,format=BGRA,width=1280,height=720", "!", "filesink",
                                   "location=" + out.string()});
    ASSERT_TRUE(client);
    EXPECT_TRUE(eventually([&] { return !changes.empty() && changes.back(); }, std::chrono::seconds(20)))
        << "the watch sees the client";
    // The six buffers end the pipeline by itself, so an exit code of 0 means that the client
    // received them all and finished normally.
    EXPECT_EQ(client->waitFor(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(eventually([&] { return changes.size() >= 2 && !changes.back(); }, std::chrono::seconds(20)))
        << "and sees it leave";
    feeding = false;
    feeder.join();
    // One arrival and one departure, with no flicker in between.
    EXPECT_EQ(changes, (std::vector<bool> {true, false}));
    EXPECT_EQ(clientWidth.load(), 1280) << "the client chose another size than the camera started with";

    std::string bytes;
    ASSERT_TRUE(Paths::readFile(out, bytes));
    // At least one whole picture: 1280 * 720 * 4 = 3,686,400 bytes. It also makes the read of the
    // last four bytes below valid.
    ASSERT_GE(bytes.size(), std::size_t {1280} * 720 * 4);
    std::uint32_t last;
    // The last pixel of the last picture. It is copied because the string's bytes need not be
    // aligned for a 32-bit read.
    std::memcpy(&last, bytes.data() + bytes.size() - 4, 4);
    // Scaled to the client's size, within a few levels.
    for (int shift : {0, 8, 16, 24})
        EXPECT_NEAR(static_cast<int>((last >> shift) & 0xFF), static_cast<int>((0xFFFF00FFu >> shift) & 0xFF), 8)
            << "the client shows the studio's picture";
}

// The sink says the compositor's NV12 picture will do only while a client reads NV12, and only
// at the size it reads.
TEST_F(CameraFeedServiceTest, TheSinkTakesNV12OnlyFromAClientReadingNV12AtThatSize) {
    for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is needed";
    auto pipewire = exportedSession();
    ASSERT_TRUE(pipewire);
    constexpr int width = 640, height = 360;
    FrameBus::store(width, height, 30);
    service = spawnService(pipewire.get());
    std::atomic<bool> inUse {false};
    CameraClientWatch watch(FrameBus::Channel::main);
    const Connection changeLink = watch.onChange.connect([&](bool on) { inUse = on; });
    watch.start();
    CameraSink sink(FrameBus::Channel::main);
    sink.open();
    ASSERT_TRUE(eventually([&] {
        sink.kick();  // as the studio's frames do: the service may not answer the first attempt yet
        return sink.isOpen();
    }, std::chrono::seconds(10)));
    EXPECT_FALSE(sink.takesNV12(width, height)) << "no client yet";

    struct Case {
        const char* format;
        int width, height;
        bool nv12;
    };
    // The third case reads at another size than the stored 640 x 360, so the answer has to follow
    // the client's size and not the camera's.
    for (const Case c : {Case {"NV12", width, height, true}, Case {"BGRA", width, height, false},
                         Case {"NV12", 1280, 720, true}}) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
        auto client = pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Korvessa Virtual Camera",
                                       "num-buffers=100000", "!",
                                       std::string("video/x-raw,format=") + c.format + ",width=" + std::to_string(c.width) +
                                           ",height=" + std::to_string(c.height),
                                       "!", "fakesink"});
        ASSERT_TRUE(client);
        // Waits for both sides, since the watch and the sink learn of the client separately.
        ASSERT_TRUE(eventually([&] { return inUse && sink.clientSize() == std::pair {c.width, c.height}; },
                               std::chrono::seconds(20)));
        // The sink hears the status a moment after the watch.
        if (c.nv12) EXPECT_TRUE(eventually([&] { return sink.takesNV12(c.width, c.height); }, std::chrono::seconds(10)));
        else eventually([] { return false; }, std::chrono::milliseconds(500));
        // For BGRA the wait above has a condition that is never true: it only lets half a second
        // pass with the main queue running, so that a late and wrong yes would be seen here.
        EXPECT_EQ(sink.takesNV12(c.width, c.height), c.nv12);
        // NV12 stores colour for blocks of 2 x 2 pixels, so 2 is the smallest step between even
        // widths: 642 is refused while the client reads 640.
        EXPECT_FALSE(sink.takesNV12(c.width + 2, c.height));
        client->stop();
        // Waits until the client is forgotten, so that the next case cannot pass on what this one
        // left behind.
        EXPECT_TRUE(eventually([&] { return !inUse && !sink.takesNV12(c.width, c.height); }, std::chrono::seconds(20)))
            << "the client has gone";
    }
}

// The watch learns the rate the camera's client reads at, and forgets it when the client goes.
TEST_F(CameraFeedServiceTest, TheWatchKnowsTheRateItsClientReadsAt) {
    for (const char* program : {"pipewire", "wireplumber", "gst-launch-1.0"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is needed";
    auto pipewire = exportedSession();
    ASSERT_TRUE(pipewire);
    FrameBus::store(640, 360, 60);
    service = spawnService(pipewire.get());
    std::vector<int> rates;
    CameraClientWatch watch(FrameBus::Channel::main);
    const Connection rateLink = watch.onRate.connect([&](int fps) { rates.push_back(fps); });
    watch.start();
    // The buffer count only has to outlast the test: a million at 60 frames a second is more than
    // four hours, so the reader runs until it is stopped.
    auto reader = [&](int fps) {
        return pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Korvessa Virtual Camera",
                                "num-buffers=1000000", "!",
                                "video/x-raw,format=BGRA,width=640,height=360,framerate=" + std::to_string(fps) + "/1", "!",
                                "fakesink"});
    };
    for (const int fps : {30, 60, 24}) {
        SCOPED_TRACE(testing::Message() << fps << " fps");
        auto client = reader(fps);
        ASSERT_TRUE(client);
        EXPECT_TRUE(eventually([&] { return watch.inUse() && watch.readerFPS() == fps; }, std::chrono::seconds(20)))
            << "read at " << watch.readerFPS();
        // Checked apart from readerFPS(), as the signal may arrive later than the value. Only the
        // last rate counts, which leaves room for others reported on the way.
        EXPECT_TRUE(eventually([&] { return !rates.empty() && rates.back() == fps; }, std::chrono::seconds(5)));
        client->stop();
        // Back to zero before the next reader starts, so each rate is learned afresh.
        EXPECT_TRUE(eventually([&] { return !watch.inUse() && watch.readerFPS() == 0; }, std::chrono::seconds(20)));
    }
    EXPECT_TRUE(eventually([&] { return !rates.empty() && rates.back() == 0; }, std::chrono::seconds(5)));
}

} // namespace
