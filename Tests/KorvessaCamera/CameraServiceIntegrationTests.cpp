// The camera service against a private PipeWire and WirePlumber, watched by gst-launch.

#include "CameraDelayProbe.hpp"
#include "KorvessaAudio/KorvessaAudioInstall.hpp"
#include "KorvessaAudio/VirtualAudioDevices.hpp"
#include "KorvessaCamera/FrameBusFile.hpp"
#include "KorvessaCamera/SessionPolicy.hpp"
#include "KorvessaCamera/SinkSender.hpp"
#include "KorvessaCamera/SinkSocket.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/Paths.hpp"
#include "Support/PrivatePipeWire.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "Support/Retake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pipewire/pipewire.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

using namespace korvessa;
using FrameBus::Channel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 640, kHeight = 360;  // the program size these tests save
// Quadrant colours of the test program picture, as BGRA words (A R G B from the top byte).
constexpr std::uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
constexpr std::uint32_t kBlack = 0xFF000000;

struct YUV {
    int y, u, v;
};
// BT.709, video range.
YUV yuvOf(std::uint32_t bgra) {
    switch (bgra) {
    case kRed: return {63, 102, 240};
    case kGreen: return {173, 42, 26};
    case kBlue: return {32, 240, 118};
    case kWhite: return {235, 128, 128};
    default: return {16, 128, 128};
    }
}

std::uint32_t quadrant(int x, int y, int width, int height) {
    const bool right = x >= width / 2, bottom = y >= height / 2;
    return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

PixelBuffer quadrants(int width, int height) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::bgra, kPixelRowAlignment, true);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(p.plane(0).data() + p.bytesPerRow(0) * y);
        for (int x = 0; x < width; ++x) row[x] = quadrant(x, y, width, height);
    }
    return p;
}

// The same quadrants as the compositor's NV12 picture (BT.709 video range).
PixelBuffer nv12Quadrants(int width, int height) {
    PixelBuffer p = PixelBuffer::create(width, height, PixelFormat::nv12Video, kPixelRowAlignment, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const YUV c = yuvOf(quadrant(x, y, width, height));
            p.plane(0)[p.bytesPerRow(0) * y + x] = static_cast<std::uint8_t>(c.y);
            if (x % 2 == 0 && y % 2 == 0) {
                p.plane(1)[p.bytesPerRow(1) * (y / 2) + x] = static_cast<std::uint8_t>(c.u);
                p.plane(1)[p.bytesPerRow(1) * (y / 2) + x + 1] = static_cast<std::uint8_t>(c.v);
            }
        }
    return p;
}

std::uint32_t bgraAt(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, frame.data() + (static_cast<std::size_t>(y) * width + x) * 4, 4);
    return v;
}

// Scaled pixels may be off by a level or two per channel.
bool near(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return test::eventually(condition, timeout, test::Waiting {std::chrono::milliseconds(20)});
}

// The studio on air: the picture every frame of a 30 fps grid, as the compositor sends it, until
// the thread is stopped.
std::jthread onAir(SinkSender& sink, const PixelBuffer& program) {
    return std::jthread([&sink, &program](std::stop_token stop) {
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 1; !stop.stop_requested(); ++frame) {
            sink.send(program);
            std::this_thread::sleep_until(start + frame * std::chrono::microseconds(33'333));
        }
    });
}

// How gst-launch -v with fakesink silent=false logs each picture a reader takes.
std::size_t picturesIn(const fs::path& log) {
    std::string text;
    Paths::readFile(log, text);
    std::size_t count = 0;
    for (auto at = text.find("chain"); at != std::string::npos; at = text.find("chain", at + 1)) ++count;
    return count;
}

// The times on those pictures, in seconds of the reader's stream.
std::vector<double> pictureTimes(const fs::path& log) {
    static const std::regex buffer(R"(chain.*pts: (\d+):(\d+):(\d+\.\d+))");
    std::string text;
    Paths::readFile(log, text);
    std::vector<double> times;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), buffer); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]));
    return times;
}

// Readers that convert what the camera sends: a slow one and an unthrottled one.
const std::vector<std::string> kEncodingReaders {"videoconvert ! identity sleep-time=150000 ! jpegenc ! fakesink silent=false",
                                                 "videoconvert ! jpegenc ! fakesink silent=false"};

class CameraServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("pipewire") || !test::haveProgram("wireplumber") || !test::haveProgram("gst-launch-1.0"))
            GTEST_SKIP() << "pipewire, wireplumber and gst-launch-1.0 are needed";
        FrameBus::store(kWidth, kHeight, 30);
        // The service reads the program size stored above from this process's settings folder.
        test::PrivatePipeWire::Options options;
        options.configHome = std::getenv("XDG_CONFIG_HOME");
        // Installed with the service, as the studio installs it, before the session manager starts.
        ASSERT_TRUE(SessionPolicy::install(options.configHome));
        pipewire = std::make_unique<test::PrivatePipeWire>(options);
        const std::string error = pipewire->start();
        ASSERT_TRUE(pipewire->running()) << error;
        runtime = pipewire->runtimeDir();
        fs::create_directory(runtime / "korvessa");
        ::chmod((runtime / "korvessa").c_str(), 0700);
        socket = runtime / "korvessa" / SinkProtocol::socketName;
        bus = runtime / "korvessa" / FrameBus::busFileName;
    }

    void TearDown() override {
        studio = std::jthread();
        if (service) {
            EXPECT_EQ(service->stop(), 0) << "the service ended badly";
        }
        service.reset();
        pipewire.reset();
    }

    void startService() {
        service = pipewire->spawn({(test::binaryDir() / "bin/korvessa-camera").string()});
        ASSERT_TRUE(service);
        ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, std::chrono::seconds(10)));
        ASSERT_TRUE(eventually([&] { return nodes().size() == 2; }, std::chrono::seconds(10)));
    }

    // The Video/Source nodes in pw-dump, by node name.
    std::map<std::string, nlohmann::json> nodes() {
        std::map<std::string, nlohmann::json> found;
        const auto json = pipewire->dump();
        if (!json) return found;
        for (const auto& object : *json) {
            const auto props = object.value("/info/props"_json_pointer, nlohmann::json::object());
            if (props.value("media.class", "") == "Video/Source") found[props.value("node.name", "")] = props;
        }
        return found;
    }

    // One frame as a camera client receives it (the last of a few).
    std::vector<std::uint8_t> capture(Channel channel, const char* format, int width, int height) {
        const fs::path out = test::makeTempDir("capture") / "frames.raw";
        const std::string caps = std::string("video/x-raw,format=") + format + ",width=" + std::to_string(width) +
                                 ",height=" + std::to_string(height);
        auto result = pipewire->run({"gst-launch-1.0", "-q", "pipewiresrc",
                                     "target-object=" + std::string(FrameBus::deviceName(channel)), "num-buffers=4",
                                     "!", caps, "!", "filesink", "location=" + out.string()},
                                    std::chrono::seconds(30));
        EXPECT_TRUE(result && result->status == 0 && !result->timedOut)
            << (result ? result->err : std::string("gst-launch did not start"));
        const std::size_t frameBytes = std::string(format) == "NV12"
                                           ? static_cast<std::size_t>(width) * height * 3 / 2
                                           : static_cast<std::size_t>(width) * height * 4;
        std::string bytes;
        if (!Paths::readFile(out, bytes) || bytes.size() < frameBytes) return {};
        return {bytes.end() - static_cast<std::ptrdiff_t>(frameBytes), bytes.end()};
    }

    // The service, with the studio sending the main camera a picture every frame all along.
    void startOnAir(int width, int height) {
        FrameBus::store(width, height, 30);
        startService();
        onAirSink = std::make_unique<SinkSender>(Channel::main, socket);
        ASSERT_TRUE(onAirSink->open());
        onAirProgram = quadrants(width, height);
        studio = onAir(*onAirSink, onAirProgram);
    }

    // The user's own reader: 60 pictures within 30 s.
    void expectReaderGetsSixtyPictures(const std::string& camera) {
        const auto result = pipewire->run({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + camera, "num-buffers=60", "!",
                                           "videoconvert", "!", "fakesink"},
                                          std::chrono::seconds(30));
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->timedOut) << "the 60-picture reader did not get its pictures";
        EXPECT_EQ(result->status, 0) << result->err;
    }

    fs::path runtime, socket, bus;
    std::unique_ptr<test::PrivatePipeWire> pipewire;
    std::unique_ptr<SinkSender> onAirSink;
    PixelBuffer onAirProgram;
    std::jthread studio;
    std::unique_ptr<ChildProcess> service;
};

} // namespace

TEST_F(CameraServiceTest, BothCamerasAppearUnderTheirNames) {
    startService();
    const auto found = nodes();
    for (Channel channel : FrameBus::allChannels) {
        const std::string name(FrameBus::deviceName(channel));
        SCOPED_TRACE(name);
        ASSERT_TRUE(found.count(name));
        const auto& props = found.at(name);
        EXPECT_EQ(props.value("node.description", ""), name);
        EXPECT_EQ(props.value("media.role", ""), "Camera");
        EXPECT_EQ(props.value("korvessa.camera.device", ""), FrameBus::deviceID(channel));
        EXPECT_EQ(props.value("korvessa.camera.stream", ""), FrameBus::sourceStreamID(channel));
    }
    // The session manager offers the main camera first, never the vertical one.
    const auto priority = [&](Channel channel) {
        const auto& value = found.at(std::string(FrameBus::deviceName(channel))).value("priority.session", nlohmann::json(0));
        return value.is_string() ? std::stoi(value.get<std::string>()) : value.get<int>();
    };
    EXPECT_GT(priority(Channel::main), priority(Channel::vertical));
    std::string defaultCamera;
    EXPECT_TRUE(eventually(
        [&] {
            const auto json = pipewire->dump();
            if (!json) return false;
            for (const auto& object : *json) {
                if (object.value("type", "") != "PipeWire:Interface:Metadata") continue;
                for (const auto& entry : object.value("metadata", nlohmann::json::array()))
                    if (entry.value("key", "") == "default.video.source" && entry.contains("value"))
                        defaultCamera = entry["value"].is_object() ? entry["value"].value("name", "") : "";
            }
            return !defaultCamera.empty();
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(defaultCamera, FrameBus::deviceName(Channel::main));
    // Nobody watches yet; each camera reports the format it starts with.
    CameraStatusReader main(Channel::main, socket), vertical(Channel::vertical, socket);
    ASSERT_TRUE(main.open());
    ASSERT_TRUE(vertical.open());
    EXPECT_EQ(main.status(), (CameraStatus {false, kWidth, kHeight, PixelFormat::bgra}));
    EXPECT_EQ(vertical.status(), (CameraStatus {false, 1080, 1920, PixelFormat::bgra}));
}

TEST_F(CameraServiceTest, FallsBackToTheFrameBusThenServesSinkPicturesInEachFormat) {
    {
        FrameWriter writer(bus);
        ASSERT_TRUE(writer.open());
        std::vector<std::uint8_t> green(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (std::size_t i = 0; i < green.size(); i += 4) std::memcpy(&green[i], &kGreen, 4);
        ASSERT_TRUE(writer.write(green, kWidth, kHeight, kWidth * 4, 30));
    }
    startService();

    // Before any sink picture: the main camera shows the frame bus, the vertical one black.
    auto frame = capture(Channel::main, "BGRA", kWidth, kHeight);
    ASSERT_FALSE(frame.empty());
    for (auto [x, y] : {std::pair {0, 0}, {320, 180}, {639, 359}}) EXPECT_EQ(bgraAt(frame, kWidth, x, y), kGreen);
    frame = capture(Channel::vertical, "BGRA", 720, 1280);
    ASSERT_FALSE(frame.empty());
    for (auto [x, y] : {std::pair {0, 0}, {360, 640}, {719, 1279}}) EXPECT_EQ(bgraAt(frame, 720, x, y), kBlack);

    // The studio's picture, exactly, in BGRA at the program size.
    SinkSender mainSink(Channel::main, socket), verticalSink(Channel::vertical, socket);
    ASSERT_TRUE(mainSink.open());
    ASSERT_TRUE(verticalSink.open());
    const PixelBuffer program = quadrants(kWidth, kHeight);
    ASSERT_EQ(mainSink.send(program), SinkSender::SendResult::sent);
    ASSERT_EQ(verticalSink.send(program), SinkSender::SendResult::sent);
    frame = capture(Channel::main, "BGRA", kWidth, kHeight);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) mismatches += bgraAt(frame, kWidth, x, y) != quadrant(x, y, kWidth, kHeight);
    EXPECT_EQ(mismatches, 0);

    // NV12 at another size: scaled, BT.709 video range.
    const int w = 1280, h = 720;
    frame = capture(Channel::main, "NV12", w, h);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(w) * h * 3 / 2);
    for (auto [x, y] : {std::pair {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const YUV expected = yuvOf(quadrant(x, y, w, h));
        const std::uint8_t* uv = frame.data() + static_cast<std::size_t>(w) * h + (y / 2) * w + (x / 2) * 2;
        EXPECT_NEAR(frame[static_cast<std::size_t>(y) * w + x], expected.y, 2);
        EXPECT_NEAR(uv[0], expected.u, 2);
        EXPECT_NEAR(uv[1], expected.v, 2);
    }

    // The landscape picture on the vertical camera: letterboxed with black bars.
    frame = capture(Channel::vertical, "BGRA", 720, 1280);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(bgraAt(frame, 720, 360, 100), kBlack);
    EXPECT_TRUE(near(bgraAt(frame, 720, 180, 540), kRed));
    EXPECT_TRUE(near(bgraAt(frame, 720, 540, 740), kWhite));
    EXPECT_EQ(bgraAt(frame, 720, 360, 1200), kBlack);

    // A frame-bus write after the first sink picture changes nothing.
    {
        FrameWriter writer(bus);
        ASSERT_TRUE(writer.open());
        std::vector<std::uint8_t> blue(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (std::size_t i = 0; i < blue.size(); i += 4) std::memcpy(&blue[i], &kBlue, 4);
        ASSERT_TRUE(writer.write(blue, kWidth, kHeight, kWidth * 4, 30));
    }
    mainSink.close();
    frame = capture(Channel::main, "BGRA", kWidth, kHeight);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(bgraAt(frame, kWidth, 10, 10), kRed);
    EXPECT_EQ(bgraAt(frame, kWidth, 630, 350), kWhite);
}

// The compositor's NV12 picture reaches an NV12 reader byte for byte, and a BGRA reader in the
// colours the BGRA path gives.
TEST_F(CameraServiceTest, TheStudiosNV12PictureReachesReadersOfEitherFormat) {
    startService();
    SinkSender sink(Channel::main, socket);
    ASSERT_TRUE(sink.open());
    const PixelBuffer program = nv12Quadrants(kWidth, kHeight);
    ASSERT_EQ(sink.send(program), SinkSender::SendResult::sent);

    auto frame = capture(Channel::main, "NV12", kWidth, kHeight);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(kWidth) * kHeight * 3 / 2);
    int mismatches = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            mismatches += frame[static_cast<std::size_t>(y) * kWidth + x] != program.plane(0)[program.bytesPerRow(0) * y + x];
            if (y % 2 == 0)
                mismatches += frame[static_cast<std::size_t>(kWidth) * kHeight + (y / 2) * kWidth + x] !=
                              program.plane(1)[program.bytesPerRow(1) * (y / 2) + x];
        }
    EXPECT_EQ(mismatches, 0);

    frame = capture(Channel::main, "BGRA", kWidth, kHeight);
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (auto [x, y] : {std::pair {kWidth / 4, kHeight / 4}, {3 * kWidth / 4, kHeight / 4}, {kWidth / 4, 3 * kHeight / 4},
                        {3 * kWidth / 4, 3 * kHeight / 4}})
        EXPECT_TRUE(near(bgraAt(frame, kWidth, x, y), quadrant(x, y, kWidth, kHeight)))
            << x << "," << y << " " << std::hex << bgraAt(frame, kWidth, x, y);
}

// A reader at the program's size and format has the studio's picture copied whole into its own
// buffers, so the camera gives the studio its picture back while the reader reads on (the studio
// draws its next frame into it instead of a second one). The picture still reaches a reader
// that comes meanwhile and one that comes after every reader went, though the studio sent it
// only once.
TEST_F(CameraServiceTest, AReaderAtTheProgramsSizeGivesTheStudioItsPictureBackAndTheLastPictureStays) {
    startService();
    SinkSender sink(Channel::main, socket);
    ASSERT_TRUE(sink.open());
    const PixelBuffer program = quadrants(kWidth, kHeight);
    ASSERT_EQ(sink.send(program), SinkSender::SendResult::sent);
    EXPECT_EQ(sink.heldPictures(), 1u);
    auto exact = [&](const std::vector<std::uint8_t>& frame) {
        if (frame.size() != static_cast<std::size_t>(kWidth) * kHeight * 4) return false;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (bgraAt(frame, kWidth, x, y) != quadrant(x, y, kWidth, kHeight)) return false;
        return true;
    };

    const std::string camera(FrameBus::deviceName(Channel::main));
    auto reading = pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + camera, "!",
                                    "video/x-raw,format=BGRA,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight),
                                    "!", "fakesink"});
    ASSERT_TRUE(reading);
    EXPECT_TRUE(eventually(
        [&] {
            sink.readStatus();
            return sink.heldPictures() == 0;
        },
        20s))
        << "the camera holds the studio's picture while its reader has a copy";
    EXPECT_TRUE(exact(capture(Channel::main, "BGRA", kWidth, kHeight))) << "a second reader meanwhile";
    reading->stop();
    EXPECT_TRUE(exact(capture(Channel::main, "BGRA", kWidth, kHeight))) << "a reader after every reader went";
}

// Readers that ask only for what a converter takes, as most applications do: the camera settles
// on one of its formats with each of them and pictures flow. (A reader that offers no format at
// all cannot be linked to any idle PipeWire source: the link needs one from the reader's side.)
TEST_F(CameraServiceTest, ReadersThatTakeAnyRawFormatGetPictures) {
    startService();
    SinkSender sink(Channel::main, socket);
    ASSERT_TRUE(sink.open());
    ASSERT_EQ(sink.send(nv12Quadrants(kWidth, kHeight)), SinkSender::SendResult::sent);
    const std::string camera(FrameBus::deviceName(Channel::main));
    const std::vector<std::vector<std::string>> readers {
        {"videoconvert", "!", "fakesink"},
        {"videoconvert", "!", "videoscale", "!", "video/x-raw,width=320,height=180", "!", "fakesink"},
    };
    for (const auto& tail : readers) {
        std::vector<std::string> command {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + camera, "num-buffers=10", "!"};
        command.insert(command.end(), tail.begin(), tail.end());
        SCOPED_TRACE(tail.size());
        const auto result = pipewire->run(command, 30s);
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->timedOut) << "no pictures came";
        EXPECT_EQ(result->status, 0) << result->err;
    }
}

// Each studio picture goes out the moment it arrives: a 30 fps reader sees nearly every one, and
// soon after it was sent, not a tick of the camera's own later. The studio sends an NV12 reader
// at its size the compositor's NV12 picture, as here. A picture that runs late does not cost
// the next one, which then comes sooner than a frame after it.
TEST_F(CameraServiceTest, AReaderGetsEveryPictureSoonAfterTheStudioSendsIt) {
    startService();
    SinkSender sink(Channel::main, socket);
    ASSERT_TRUE(sink.open());
    // This process's own PipeWire client reaches the private daemon.
    const char* before = std::getenv("PIPEWIRE_RUNTIME_DIR");
    const std::string kept = before ? before : "";
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    pw_init(nullptr, nullptr);
    for (const int lateEvery : {0, 4}) {
        SCOPED_TRACE(lateEvery ? "every fourth picture 20 ms late" : "on time");
        // A machine busy with other work can cost a quiet machine's pass a few pictures: the
        // run is taken again, at most twice (a service that drops pictures loses them each time).
        test::CameraDelays delays;
        test::Retakes takes(lateEvery ? "pictures with late ones" : "pictures on time", 3);
        do {
            std::string error;
            delays = test::measureCameraDelays(sink, std::string(FrameBus::deviceName(Channel::main)), 1280, 720, 300, &error,
                                               PixelFormat::nv12Video, lateEvery);
            ASSERT_FALSE(delays.delayMs.empty()) << error;
        } while (takes.again(delays.delayMs.size() < 295u,
                             [&] { return std::to_string(delays.delayMs.size()) + " of " + std::to_string(delays.sent) + " arrived"; }));
        std::printf("%s: %zu of %d pictures, delay median %.1f ms, p95 %.1f ms\n", lateEvery ? "late" : "on time",
                    delays.delayMs.size(), delays.sent, delays.percentile(0.5), delays.percentile(0.95));
        EXPECT_GE(delays.delayMs.size(), 295u) << "of " << delays.sent;
        // Sent on arrival, a picture waits only to be copied; sent on a timer, half a period
        // more on average. The median tells the two apart on a busy machine, the tail does not.
        EXPECT_LT(delays.percentile(0.5), 12.0)
            << "p95 " << delays.percentile(0.95) << " ms, max " << delays.delayMs.back();
    }
    pw_deinit();
    if (before) ::setenv("PIPEWIRE_RUNTIME_DIR", kept.c_str(), 1);
    else ::unsetenv("PIPEWIRE_RUNTIME_DIR");
}

// A reader that pauses its own stream for longer than the camera waits on one that holds every
// buffer and takes no more (the sign of a reader stopped for good) is left alone, and reads on
// when it resumes.
TEST_F(CameraServiceTest, AReaderThatPausesItsOwnStreamIsLeftAloneAndReadsOnAfter) {
    ASSERT_NO_FATAL_FAILURE(startOnAir(1280, 720));
    const char* before = std::getenv("PIPEWIRE_RUNTIME_DIR");
    const std::string kept = before ? before : "";
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    pw_init(nullptr, nullptr);
    const auto read = test::readPausingOnce(std::string(FrameBus::deviceName(Channel::main)), 1280, 720, 8s);
    pw_deinit();
    if (before) ::setenv("PIPEWIRE_RUNTIME_DIR", kept.c_str(), 1);
    else ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    EXPECT_GE(read.before, 10);
    EXPECT_EQ(read.error, "");
    EXPECT_GE(read.after, 30) << "pictures after it resumed";
}

// A reader that takes long over each picture (JPEG at 1080p) beside the virtual microphone, a
// capture of a microphone and a second, fast reader of the same camera. Without a sound card
// only PipeWire's dummy driver is there, and it has nothing to drive; a card's driver (a second
// dummy driver below the first) drives the microphone it has.
class SlowCameraReader : public CameraServiceTest, public ::testing::WithParamInterface<bool> {};

// What pw-record has written into `file` so far, in frames of float stereo (it writes each
// cycle's sound as it comes, after a header).
double framesIn(const fs::path& file) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    return ec ? 0 : static_cast<double>(bytes) / 8;
}

TEST_P(SlowCameraReader, OnlyLosesItsOwnPictures) {
    const bool card = GetParam();
    for (const char* program : {"pw-record", "pw-loopback", "pw-cli"})
        if (!test::haveProgram(program)) GTEST_SKIP() << program << " is missing";
    constexpr int width = 1920, height = 1080;
    FrameBus::store(width, height, 30);
    const auto folder = test::makeTempDir("slow-reader");
    // The microphone, a virtual source; with a card it is the card's, in its driver's group. The
    // test's own clients run raised (real-time where it may, else niced): on busy cores at the
    // ordinary priority they lose sound by themselves (pw-record writes on its main thread), so
    // the measure stays on the graph.
    const std::vector<std::string> raised = ::geteuid() == 0 && test::haveProgram("chrt")
                                                ? std::vector<std::string> {"chrt", "-f", "20"}
                                                : std::vector<std::string> {"nice", "-n", "-15"};
    const auto raise = [&](std::vector<std::string> command) {
        command.insert(command.begin(), raised.begin(), raised.end());
        return command;
    };
    std::vector<std::string> microphone = raise({"pw-loopback", "--capture-props", "media.class=Audio/Sink node.name=test-mic-in",
                                         "--playback-props", "media.class=Audio/Source node.name=test-mic"});
    if (card) {
        ASSERT_EQ(pipewire->tool({"pw-cli", "create-node", "spa-node-factory",
                                  "{ factory.name=support.node.driver node.name=Card-Driver node.group=test-card "
                                  "priority.driver=1000 object.linger=true }"}),
                  0);
        microphone.insert(microphone.end(), {"--group", "test-card"});
    }
    auto loopback = pipewire->spawn(microphone);
    ASSERT_TRUE(loopback);
    const auto audio = KorvessaAudioInstall::standaloneCommand();
    ASSERT_NE(pipewire->spawnAttached(audio.arguments, audio.environment), nullptr);
    startService();
    // The studio on air, as the compositor sends the camera its NV12 picture.
    onAirSink = std::make_unique<SinkSender>(Channel::main, socket);
    ASSERT_TRUE(onAirSink->open());
    onAirProgram = nv12Quadrants(width, height);
    studio = onAir(*onAirSink, onAirProgram);

    // Two slow readers: one encodes each picture, one takes 150 ms over each.
    const std::string camera(FrameBus::deviceName(Channel::main));
    auto links = [&] {
        int count = 0;
        if (const auto json = pipewire->dump())
            for (const auto& object : *json) count += object.value("type", "") == "PipeWire:Interface:Link";
        return count;
    };
    std::vector<std::unique_ptr<ChildProcess>> slow;
    for (const std::vector<std::string>& tail : {std::vector<std::string> {"videoconvert", "!", "videoscale", "!", "jpegenc"},
                                                  std::vector<std::string> {"videoconvert", "!", "identity", "sleep-time=150000"}}) {
        std::vector<std::string> command {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + camera, "!"};
        command.insert(command.end(), tail.begin(), tail.end());
        command.insert(command.end(), {"!", "fakesink"});
        slow.push_back(pipewire->spawn(command));
        ASSERT_TRUE(slow.back());
        // Each is linked (and gets pictures for a moment) before the next comes.
        const int linked = static_cast<int>(slow.size());
        ASSERT_TRUE(eventually([&] { return links() >= linked; }, 20s)) << "slow reader " << linked << " did not link";
        std::this_thread::sleep_for(1s);
    }
    // The fast reader: its buffers, one line each, into a file (a pipe nobody reads would fill
    // up and stop it).
    const fs::path fastLog = folder / "fast.log";
    std::string raisedText;
    for (const auto& word : raised) raisedText += word + " ";
    auto fast = pipewire->spawn({"sh", "-c", "exec " + raisedText + "gst-launch-1.0 -v pipewiresrc target-object=\"$0\" ! video/x-raw,format=NV12,width=1920,height=1080 ! fakesink silent=false sync=false >\"$1\" 2>&1",
                                 camera, fastLog.string()});
    ASSERT_TRUE(fast);

    const fs::path heardMic = folder / "mic.wav", heardVirtual = folder / "virtual.wav";
    auto record = [&](const std::string& target, const fs::path& file) {
        return pipewire->spawn(raise({"pw-record", "--target", target, "--rate", "48000", "--channels", "2", "--format", "f32", file.string()}));
    };
    auto mic = record("test-mic", heardMic);
    auto virtualMic = record(VirtualAudioDevices::kMicrophoneUid, heardVirtual);
    ASSERT_TRUE(mic && virtualMic);
    // Five seconds from a moment both have been writing for a second (their linking and the
    // graph's moves are over by then).
    ASSERT_TRUE(eventually([&] { return framesIn(heardMic) > 1024 && framesIn(heardVirtual) > 1024; }, 20s))
        << "pw-record heard nothing";
    std::this_thread::sleep_for(1s);
    // The rate each file grows at over five seconds, as the slope through a look every 50 ms: a
    // writer that flushes late on a busy core shifts a look or two, not the slope.
    std::vector<std::array<double, 3>> looks;
    for (const double began = HostClock::nowSeconds(); HostClock::nowSeconds() - began < 5;) {
        looks.push_back({HostClock::nowSeconds() - began, framesIn(heardMic), framesIn(heardVirtual)});
        std::this_thread::sleep_for(50ms);
    }
    auto share = [&](std::size_t column) {
        double t = 0, v = 0;
        for (const auto& look : looks) t += look[0], v += look[column];
        t /= static_cast<double>(looks.size());
        v /= static_cast<double>(looks.size());
        double tv = 0, tt = 0;
        for (const auto& look : looks) tv += (look[0] - t) * (look[column] - v), tt += (look[0] - t) * (look[0] - t);
        return tt > 0 ? tv / tt / 48000 : 0.0;
    };
    const double micShare = share(1), virtualShare = share(2);
    mic->signal(SIGINT);
    virtualMic->signal(SIGINT);
    EXPECT_TRUE(mic->waitFor(10s) && virtualMic->waitFor(10s)) << "pw-record did not stop";
    fast->signal(SIGINT);
    EXPECT_TRUE(fast->waitFor(10s));
    for (auto& reader : slow) {
        reader->signal(SIGINT);
        reader->waitFor(10s);
    }
    loopback->stop();

    // The fast reader's pictures: their times from its stream, from its second second on.
    const std::vector<double> times = pictureTimes(fastLog);
    const auto from = std::find_if(times.begin(), times.end(), [&](double t) { return t >= times.front() + 1.0; });
    const auto counted = std::distance(from, times.end());
    const double rate = counted > 1 ? static_cast<double>(counted - 1) / (times.back() - *from) : 0.0;
    std::printf("%s: microphone %.3f, virtual microphone %.3f of real time, fast reader %.1f pictures a second\n",
                card ? "with a card" : "without a card", micShare, virtualShare, rate);
    EXPECT_GE(micShare, 0.98) << "of the microphone's sound arrived";
    EXPECT_GE(virtualShare, 0.99) << "of the virtual microphone's sound arrived";
    EXPECT_GE(rate, 29.0) << "pictures a second for the fast reader (" << times.size() << " pictures)";
}

INSTANTIATE_TEST_SUITE_P(Drivers, SlowCameraReader, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("WithACard") : std::string("WithoutACard"); });

// Readers come and go as applications do: slow ones and unthrottled ones, killed or interrupted
// at any point while they read, one after another with no pause, sometimes two at once. A reader
// that goes while it holds pictures must leave the camera able to serve the next one: every new
// reader gets pictures as soon as a reader of an idle camera does.
TEST_F(CameraServiceTest, EveryNewReaderGetsPicturesAfterReadersKilledMidRead) {
    ASSERT_NO_FATAL_FAILURE(startOnAir(1920, 1080));
    const std::string camera(FrameBus::deviceName(Channel::main));
    const auto folder = test::makeTempDir("readers");
    // A slow reader and an unthrottled one, asking for the same format: the camera keeps its
    // buffers from one to the next.
    const auto& kinds = kEncodingReaders;
    const auto pictures = picturesIn;
    std::mt19937 random(20261229);
    std::vector<double> firstPicture;
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        const int count = cycle % 3 == 2 ? 2 : 1;
        struct Reader {
            std::unique_ptr<ChildProcess> process;
            fs::path log;
        };
        std::vector<Reader> readers;
        const double began = HostClock::nowSeconds();
        for (int i = 0; i < count; ++i) {
            const fs::path log = folder / ("reader-" + std::to_string(cycle) + "-" + std::to_string(i) + ".log");
            const std::string& tail = kinds[random() % kinds.size()];
            readers.push_back({pipewire->spawn({"sh", "-c", "exec gst-launch-1.0 -v pipewiresrc target-object=\"$0\" ! " + tail + " >\"$1\" 2>&1",
                                                camera, log.string()}),
                               log});
            ASSERT_TRUE(readers.back().process);
        }
        // Killed at a random point: after its first picture or a few more.
        const std::size_t wanted = 1 + random() % 5;
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const fs::path& log = readers[i].log;
            ASSERT_TRUE(eventually([&] { return pictures(log) >= 1; }, 15s)) << "reader " << i << " got no picture";
            if (i == 0) firstPicture.push_back(HostClock::nowSeconds() - began);
            ASSERT_TRUE(eventually([&] { return pictures(log) >= wanted; }, 15s))
                << "reader " << i << " got " << pictures(log) << " of " << wanted << " pictures";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1000));
        for (auto& reader : readers) {
            if (random() % 2) {
                reader.process->signal(SIGINT);
                if (reader.process->waitFor(5s)) continue;
            }
            reader.process->signal(SIGKILL);
            reader.process->waitFor(10s);
        }
    }
    std::sort(firstPicture.begin(), firstPicture.end());
    std::printf("first picture after a reader started: median %.2f s, max %.2f s\n", firstPicture[firstPicture.size() / 2],
                firstPicture.back());
    // The user's own reader last.
    expectReaderGetsSixtyPictures(camera);
}

// A reader that keeps reading while other readers of the camera are killed beside it, again and
// again, slow and unthrottled ones: it gets its pictures at about the camera's rate all along,
// and so does each reader that joins it.
TEST_F(CameraServiceTest, AReaderKeepsGettingPicturesWhileReadersBesideItAreKilled) {
    ASSERT_NO_FATAL_FAILURE(startOnAir(1920, 1080));
    const std::string camera(FrameBus::deviceName(Channel::main));
    const auto folder = test::makeTempDir("survivor");
    const auto pictures = picturesIn;
    auto reader = [&](const std::string& tail, const fs::path& log) {
        return pipewire->spawn({"sh", "-c", "exec gst-launch-1.0 -v pipewiresrc target-object=\"$0\" " + tail + " >\"$1\" 2>&1",
                                camera, log.string()});
    };
    // The user's reader: 300 pictures, 10 s at the camera's rate.
    constexpr int wanted = 300;
    const fs::path survivorLog = folder / "survivor.log";
    auto survivor = reader("num-buffers=" + std::to_string(wanted) + " ! videoconvert ! fakesink silent=false", survivorLog);
    ASSERT_TRUE(survivor);
    ASSERT_TRUE(eventually([&] { return pictures(survivorLog) >= 1; }, 20s)) << "the reader got no picture";
    const double began = HostClock::nowSeconds();

    std::mt19937 random(20261230);
    int killed = 0, starved = 0;
    while (survivor->isRunning() && HostClock::nowSeconds() - began < 60) {
        const fs::path log = folder / ("beside-" + std::to_string(killed) + ".log");
        auto other = reader("! " + kEncodingReaders[random() % kEncodingReaders.size()], log);
        ASSERT_TRUE(other);
        // Killed after its first picture or a few more, or once the reader it sits beside is done.
        const std::size_t taken = 1 + random() % 4;
        if (!eventually([&] { return pictures(log) >= taken || !survivor->isRunning(); }, 10s)) ++starved;
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        other->signal(SIGKILL);
        other->waitFor(10s);
        ++killed;
    }
    const double took = HostClock::nowSeconds() - began;
    const std::size_t got = pictures(survivorLog);
    // The gaps between its pictures, by the camera's own times on them.
    const std::vector<double> times = pictureTimes(survivorLog);
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i) longest = std::max(longest, times[i] - times[i - 1]);
    std::printf("%zu of %d pictures in %.1f s beside %d killed readers, longest gap %.2f s\n", got, wanted, took, killed,
                longest);
    ASSERT_TRUE(survivor->waitFor(5s)) << "the reader got " << got << " of " << wanted << " pictures in " << took << " s";
    EXPECT_EQ(survivor->waitFor(0s), 0);
    // Ten seconds of pictures at the camera's rate; a slow reader beside it holds the camera's
    // buffers while it lives, and one that is killed may cost it a second.
    EXPECT_LT(took, 40.0) << "for " << wanted << " pictures";
    EXPECT_LT(longest, 2.0) << "s without a picture";
    EXPECT_EQ(starved, 0) << "of " << killed << " readers got fewer pictures than wanted before they were killed";
    // A reader joining afterwards gets pictures at once.
    expectReaderGetsSixtyPictures(camera);
}

TEST_F(CameraServiceTest, ClientPresenceGoesFromZeroToOneAndBack) {
    startService();
    CameraStatusReader watch(Channel::main, socket);
    ASSERT_TRUE(watch.open());
    std::vector<std::string> seen {watch.status().presence()};
    auto follow = [&] {
        if (!SinkSocket::waitReadable(watch.pollFd(), 50)) return;
        if (auto status = watch.readStatus(); status && status->presence() != seen.back()) seen.push_back(status->presence());
    };
    auto client = pipewire->spawn({"gst-launch-1.0", "-q", "pipewiresrc", "target-object=Korvessa Virtual Camera",
                                   "num-buffers=60", "!", "video/x-raw,format=NV12,width=1280,height=720", "!",
                                   "fakesink"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(eventually([&] { follow(); return watch.status().clientsRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(watch.status(), (CameraStatus {true, 1280, 720, PixelFormat::nv12Video, 30}))  // at the camera's first rate
        << "read at " << watch.status().fps;
    EXPECT_EQ(client->waitFor(std::chrono::seconds(30)), 0);
    ASSERT_TRUE(eventually([&] { follow(); return !watch.status().clientsRunning; }, std::chrono::seconds(20)));
    EXPECT_EQ(seen, (std::vector<std::string> {"0", "1", "0"}));
}

TEST_F(CameraServiceTest, DropsMalformedMessagesAndKeepsServing) {
    startService();
    // A stranger speaking another protocol is shown the door.
    {
        UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const char junk[] = "\x01\x02\x03 not a sink message";
        ASSERT_GT(::send(fd.get(), junk, sizeof junk, 0), 0);
        ASSERT_TRUE(SinkSocket::waitReadable(fd.get(), 5000));
        EXPECT_EQ(SinkSocket::receive(fd.get()).result, SinkSocket::Packet::Result::closed);
    }
    SinkSender sink(Channel::main, socket);
    ASSERT_TRUE(sink.open());
    const PixelBuffer program = quadrants(kWidth, kHeight);
    ASSERT_EQ(sink.send(program), SinkSender::SendResult::sent);
    // A frame whose picture lies past the end of its memory is dropped; the sink stays open.
    UniqueFd raw(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::connect(raw.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        SinkMessage hello;
        hello.channel = Channel::vertical;
        ASSERT_EQ(SinkSocket::send(raw.get(), hello), 0);
        SinkMessage bad;
        bad.type = SinkMessageType::frame;
        bad.channel = Channel::vertical;
        bad.width = 16384;
        bad.height = 16384;
        bad.bytesPerRow = 16384 * 4;
        ASSERT_EQ(SinkSocket::send(raw.get(), bad, program.sharedFd()), 0);
    }
    auto frame = capture(Channel::main, "BGRA", kWidth, kHeight);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(bgraAt(frame, kWidth, 10, 10), kRed);
    frame = capture(Channel::vertical, "BGRA", 720, 1280);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(bgraAt(frame, 720, 360, 640), kBlack);  // nothing of the bad frame arrived
    EXPECT_TRUE(service->isRunning());
}

TEST_F(CameraServiceTest, RefusesAnotherUserAndKeepsServing) {
    if (::geteuid() != 0 || !test::haveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv to act as nobody";
    startService();
    SinkSender sink(Channel::main, socket);
    ASSERT_TRUE(sink.open());
    ASSERT_EQ(sink.send(quadrants(kWidth, kHeight)), SinkSender::SendResult::sent);

    // Let nobody reach the socket, so that only the service's own check stands in the way.
    for (fs::path dir = socket.parent_path(); dir != dir.parent_path(); dir = dir.parent_path()) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 0001) == 0) ::chmod(dir.c_str(), (st.st_mode & 07777) | 0711);
        if (dir == test::testRoot()) break;
    }
    ::chmod(socket.c_str(), 0666);
    auto stranger = ChildProcess::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       (test::binaryDir() / "bin/korvessa-camera-test-sink").string(), "--socket",
                                       socket.string(), "--pixel", "0xFF0000FF"},
                                      {}, std::chrono::seconds(20));
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 3) << "the service must close a connection from another user: " << stranger->err;

    const auto frame = capture(Channel::main, "BGRA", kWidth, kHeight);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(bgraAt(frame, kWidth, 10, 10), kRed);
    EXPECT_TRUE(service->isRunning());
}

TEST(CameraServiceUnit, IsAValidUserUnitThatRestartsTheService) {
    if (!test::haveProgram("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is needed";
    std::string unit;
    ASSERT_TRUE(Paths::readFile(test::binaryDir() / "Sources/KorvessaCamera/korvessa-camera.service", unit));
    EXPECT_NE(unit.find("Restart=on-failure"), std::string::npos);
    // Point it at the binary just built, where an installed unit names the installed one.
    const auto at = unit.find("ExecStart=");
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, unit.find('\n', at) - at, "ExecStart=" + (test::binaryDir() / "bin/korvessa-camera").string());
    const auto file = test::makeTempDir("unit") / "korvessa-camera.service";
    ASSERT_TRUE(Paths::writeFileAtomically(file, unit));
    const auto result = ChildProcess::run({"systemd-analyze", "verify", file.string()}, {}, std::chrono::seconds(30));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 0) << result->out << result->err;
}
