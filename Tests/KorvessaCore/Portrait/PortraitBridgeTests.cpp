// The live portrait bridge against helper processes: a python3 stand-in that records what it
// receives byte for byte, and the studio's own helper with a real face.

#include "KorvessaCore/Portrait/LivePortraitBridge.hpp"
#include "KorvessaCore/Portrait/LivePortraitPrefs.hpp"
#include "KorvessaCore/Portrait/LivePortraitWeights.hpp"
#include "Platform/Paths.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QImage>
#include <QImageReader>

#include <signal.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

using namespace korvessa;

namespace {

// A file that does not exist yet reads as empty text, so the tests can poll logs before a helper
// has written them.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The final newline gives no extra empty line, so the size is the number of entries.
std::vector<std::string> lines(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::istringstream in(readText(file));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

::testing::AssertionResult eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return test::eventually(done, limit);
}

std::string hex(const std::string& bytes) {
    std::string out;
    // Room for two digits and the terminating zero. The loop takes bytes as unsigned, since a
    // negative char would print as eight digits instead of two.
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// Every byte is 0x40, so the picture is one flat grey without a face in it.
PixelBuffer solid(int w, int h) {
    PixelBuffer buffer = PixelBuffer::create(w, h, PixelFormat::bgra);
    auto plane = buffer.plane(0);
    std::memset(plane.data(), 0x40, plane.size());
    return buffer;
}

PixelBuffer fromImage(const QImage& source) {
    // On a little-endian machine this format lies in memory as blue, green, red, alpha, the order
    // the buffer expects.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    PixelBuffer buffer = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
    auto plane = buffer.plane(0);
    // Rows are copied one at a time because the buffer's rows may be longer than width times 4.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plane.data() + y * buffer.bytesPerRow(0), image.constScanLine(y), image.width() * 4);
    return buffer;
}

// Copying the four bytes avoids an unaligned read. On a little-endian machine the result reads as
// alpha, red, green, blue, so opaque blue is 0xff0000ff.
std::uint32_t pixel(const PixelBuffer& b, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, b.plane(0).data() + y * b.bytesPerRow(0) + x * 4, 4);
    return v;
}

// One bridge over a stand-in helper folder in a given mode, with a clock the test moves.
struct StubRig {
    std::filesystem::path folder = test::makeTempDir("lp-helper");
    std::filesystem::path runtime = test::makeTempDir("lp-run");
    std::filesystem::path checkpoints = test::makeTempDir("lp-ckpt");
    std::filesystem::path portrait = folder / "face.png";
    // The bridge's clock callback holds its own share, so the value outlives the rig if the bridge
    // does. It is atomic because work outside the test's thread may read it while the test moves
    // it.
    std::shared_ptr<std::atomic<double>> clock = std::make_shared<std::atomic<double>>(1000.0);
    std::shared_ptr<LivePortraitBridge> bridge;

    explicit StubRig(const std::string& mode, bool withHelper = true, std::chrono::milliseconds start = std::chrono::seconds(20)) {
        // Without the two scripts the folder exists but holds no helper, which is the case for
        // "helper not found".
        if (withHelper) {
            std::filesystem::copy_file(test::sourceDir() / "Tests/KorvessaCore/Portrait/stub_helper.py",
                                       folder / "korvessa_server.py");
            // With exec, python takes the place of the shell and keeps its process id. The
            // arguments are passed on, and that is how the profile reaches the recorded argv.
            std::ofstream(folder / "run_server.sh") << "exec /usr/bin/python3 ./korvessa_server.py \"$@\"\n";
        }
        std::ofstream(folder / "mode") << mode;
        std::ofstream(portrait) << "not read by the stand-in";
        std::filesystem::create_directories(checkpoints / "liveportrait_mlx");
        LivePortraitBridge::Options o;
        o.helperRoot = folder;
        o.socketPath = runtime / "lp.sock";
        o.logFile = runtime / "liveportrait.log";
        // The path is captured by value, so the callback does not depend on the rig.
        o.checkpoints = [c = checkpoints] { return c; };
        o.clock = [c = clock] { return c->load(); };
        o.shell = std::filesystem::exists("/bin/zsh") ? "/bin/zsh" : "/bin/sh";
        o.startTimeout = start;
        // A short limit, so a helper that stops answering ends as a socket error in under a
        // second.
        o.ioTimeoutMs = 700;
        o.watchMemory = false;
        bridge = LivePortraitBridge::make(o);
    }
    ~StubRig() {
        // The test mode must end first, because deactivate is ignored while it is on. Waiting last
        // lets the shutdown finish before the rig's members go.
        bridge->endTest();
        bridge->deactivate();
        bridge->waitForWork();
    }
    std::string log() const { return readText(runtime / "liveportrait.log"); }
    std::vector<std::string> requests() const { return lines(folder / "requests.log"); }
    // One JSON object per line and one line per start, so the size tells how often a helper was
    // launched.
    std::vector<nlohmann::json> launches() const {
        std::vector<nlohmann::json> out;
        for (const auto& line : lines(folder / "launches.log")) out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

} // namespace

TEST(LivePortraitBridge, StartsTheHelperSendsTheSourceAndDrivesFrames) {
    // The settings are shared by the whole process. Without a stored profile the default, "turbo",
    // applies, and the drive size is set so that the log and environment checks below have a known
    // value.
    UserDefaults::standard().remove(LivePortraitPrefs::profileKey);
    LivePortraitPrefs::setMaxDrive(192);
    ::setenv("KORVESSA_TEST_PRIVATE", "must not reach the helper", 1);
    StubRig rig("ok");
    auto& bridge = *rig.bridge;
    // The start runs in the background; waiting for the work to finish is what makes the status
    // below final.
    bridge.ensureActive(rig.portrait.string());
    bridge.waitForWork();
    ASSERT_TRUE(bridge.status().sourceReady) << rig.log();
    EXPECT_NE(rig.log().find("starting helper: " + (rig.folder / "run_server.sh").string() + " profile=turbo maxDrive=192"),
              std::string::npos);
    EXPECT_NE(rig.log().find("source ready: " + rig.portrait.string() + " profile=turbo"), std::string::npos);

    // Launched with the profile, in its folder, with a small environment of its own.
    const auto launches = rig.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0]["argv"], nlohmann::json::array({"turbo"}));
    EXPECT_EQ(launches[0]["cwd"], rig.folder.string());
    const auto& env = launches[0]["env"];
    EXPECT_EQ(env["MAX_DRIVE"], "192");
    EXPECT_EQ(env["FLIP_CHECKPOINT_DIR"], rig.checkpoints.string());
    EXPECT_EQ(env["KORVESSA_LP_CHECKPOINTS"], rig.checkpoints.string());
    EXPECT_FALSE(env.contains("KORVESSA_TEST_PRIVATE"));
    EXPECT_NE(rig.log().find("stub helper up in mode ok"), std::string::npos) << "the helper's output joins the log";

    // Byte for byte: a ping, then the source path.
    auto requests = rig.requests();
    ASSERT_GE(requests.size(), 2u);
    // A request is four fixed bytes, one command byte and a four-byte length, highest byte first.
    // The ping is command 03 with nothing after it.
    EXPECT_EQ(requests[0], "4b4c50310300000000");
    const std::string path = rig.portrait.string();
    char length[9];
    std::snprintf(length, sizeof length, "%08zx", path.size());
    // The length counts the whole path, but the record holds only the first 64 bytes of what
    // follows, so the expected text is cut there too.
    EXPECT_EQ(requests.back(), "4b4c503101" + std::string(length) + hex(path.substr(0, 64)));

    // The camera keeps its own picture until the first animated frame, then gets that frame
    // at its own size: the 4 × 2 answer covers 1280 × 720, left blue, right red.
    const PixelBuffer camera = solid(1280, 720);
    PixelBuffer out = bridge.process(camera);
    // The same address means that the very same buffer came back, not a copy with equal pixels.
    EXPECT_EQ(out.plane(0).data(), camera.plane(0).data());
    // A frame is answered in the background: the call above only offered it, and a later call
    // picks up the result.
    ASSERT_TRUE(eventually([&] { return bridge.status().framesOK >= 1; })) << rig.log();
    out = bridge.process(camera);
    ASSERT_EQ(out.width(), 1280);
    ASSERT_EQ(out.height(), 720);
    EXPECT_EQ(pixel(out, 10, 360), 0xff0000ffu);
    EXPECT_EQ(pixel(out, 1270, 360), 0xffff0000u);
    requests = rig.requests();
    const auto frame = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.starts_with("4b4c503102"); });
    ASSERT_NE(frame, requests.end());
    // The first number is the length of what follows: 192 × 108 × 4 is 82944, plus 8 for the width
    // and height makes 82952, or 00014408 in hex. Then come the width, c0, and the height, 6c.
    EXPECT_TRUE(frame->starts_with("4b4c503102" "00014408" "000000c0" "0000006c")) << *frame;  // 192 × 108
    EXPECT_NE(rig.log().find("frame ok #1 out=4x2"), std::string::npos);

    // The inference rate leaves the helper alone; a new maximum drive restarts it.
    LivePortraitPrefs::setInferPerSecond(10);
    LivePortraitPrefs::setMaxDrive(256);
    // Exactly two launches show that the rate change did not start one of its own. The source has
    // to be ready again as well, since the new process has not been given it before.
    ASSERT_TRUE(eventually([&] { return rig.launches().size() == 2 && bridge.status().sourceReady; })) << rig.log();
    EXPECT_EQ(rig.launches()[1]["env"]["MAX_DRIVE"], "256");

    // Turned off: the helper is asked to shut down and its socket goes.
    const pid_t pid = bridge.helperPid();
    ASSERT_GT(pid, 0);
    bridge.deactivate();
    bridge.waitForWork();
    EXPECT_FALSE(std::filesystem::exists(rig.runtime / "lp.sock"));
    // Turned off, the bridge hands the camera's own buffer back again.
    EXPECT_FALSE(bridge.process(camera).plane(0).data() != camera.plane(0).data());
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still exists, as a zombie, so state Z in its stat file counts as gone too.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 || readText("/proc/" + std::to_string(pid) + "/stat").find(" Z ") != std::string::npos; }));
    // Puts the shared setting back for whatever runs next in this process.
    LivePortraitPrefs::setMaxDrive(192);
}

// Each camera frame asks for the portrait while the helper starts: the source goes once.
TEST(LivePortraitBridge, AskedByEveryFrameWhileStartingSendsTheSourceOnce) {
    StubRig rig("ok");
    // No wait between the calls, so the later ones arrive while the first start may still be under
    // way.
    for (int i = 0; i < 30; ++i) rig.bridge->ensureActive(rig.portrait.string());
    rig.bridge->waitForWork();
    ASSERT_TRUE(rig.bridge->status().sourceReady) << rig.log();
    const auto requests = rig.requests();
    // Only command 01, the source, is counted; pings sent while waiting for the helper may be
    // many.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.starts_with("4b4c503101"); }), 1);
}

TEST(LivePortraitBridge, BootstrapFailuresAreReportedAndBackOff) {
    struct Case {
        std::string mode;
        bool helper;
        bool sourceExists;
        std::string code;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"exit", true, true, "portrait.helperExited", "bootstrap failed: helper exited early — see liveportrait.log"},
        {"silent", true, true, "portrait.helperTimedOut", "bootstrap failed: LivePortrait helper timed out"},
        {"refuse", true, true, "portrait.setSourceFailed", "bootstrap failed: no portrait here"},
        {"ok", false, true, "portrait.helperNotFound", "bootstrap failed: LivePortrait helper not found"},
        {"ok", true, false, "portrait.sourceMissing", "source missing: "},
    };
    for (const auto& c : cases) {
        // The limit of 1.5 seconds keeps the silent helper's case short.
        StubRig rig(c.mode, c.helper, std::chrono::milliseconds(1500));
        if (!c.sourceExists) std::filesystem::remove(rig.portrait);
        rig.bridge->ensureActive(rig.portrait.string());
        rig.bridge->waitForWork();
        const auto status = rig.bridge->status();
        EXPECT_FALSE(status.sourceReady) << c.mode;
        ASSERT_TRUE(status.failure) << c.mode;
        EXPECT_EQ(status.failure->code, c.code) << c.mode;
        EXPECT_NE(rig.log().find(c.logLine), std::string::npos) << c.mode << "\n" << rig.log();
        // A missing source leaves the wait at its first value, 1, while a failed start doubles it
        // to 2, even when no helper was found to launch.
        EXPECT_EQ(status.bootstrapBackoff, c.code == "portrait.sourceMissing" ? 1.0 : 2.0) << c.mode;
        // Both the helper and the source are looked for before a process is started, so either one
        // missing means no launch.
        EXPECT_EQ(rig.launches().size(), c.helper && c.sourceExists ? 1u : 0u) << c.mode;
    }
}

TEST(LivePortraitBridge, RetriesFollowTheBackoffUpToAMinute) {
    StubRig rig("exit");
    auto& bridge = *rig.bridge;
    std::vector<double> waits;
    for (int attempt = 0; attempt < 7; ++attempt) {
        bridge.ensureActive(rig.portrait.string());
        bridge.waitForWork();
        // One new launch per round and no more: a failed start is not repeated on its own, only
        // when the bridge is asked again after the wait.
        ASSERT_EQ(rig.launches().size(), static_cast<std::size_t>(attempt + 1));
        const double backoff = bridge.status().bootstrapBackoff;
        waits.push_back(backoff);
        // Not before the wait is over …
        *rig.clock = rig.clock->load() + backoff - 0.5;
        // The clock now stands half a second short of the wait, so this request must start
        // nothing. With a wait of 2 that is 1.5 seconds on, and the step below takes it to 2.1.
        bridge.ensureActive(rig.portrait.string());
        bridge.waitForWork();
        ASSERT_EQ(rig.launches().size(), static_cast<std::size_t>(attempt + 1));
        *rig.clock = rig.clock->load() + 0.6;  // … and right after it.
    }
    // The wait doubles with each failure until 64 would follow 32; there it is held at 60. The
    // clock is the rig's own, so none of this time really passes.
    EXPECT_EQ(waits, (std::vector<double> {2, 4, 8, 16, 32, 60, 60}));
}

TEST(LivePortraitBridge, FrameErrorsCloseTheConnectionAndNoFaceKeepsTheLastFrame) {
    struct Case {
        std::string mode;
        std::string logLine;
        bool staysReady;
    };
    // In the first case the answer claims 256 × 256, which at four bytes a pixel needs 262144
    // bytes, but brings 1000. The first two cases lose the source, so it has to be sent again,
    // while a frame without a face leaves the connection as it was.
    for (const Case& c : {Case {"badbody", "frame error: bad frame body 256x256 bytes=1000", false},
                          Case {"hang", "frame error: LivePortrait socket error", false},
                          Case {"noface", "no face in driving frame (fail=1)", true}}) {
        StubRig rig(c.mode);
        rig.bridge->ensureActive(rig.portrait.string());
        rig.bridge->waitForWork();
        ASSERT_TRUE(rig.bridge->status().sourceReady) << c.mode;
        (void)rig.bridge->process(solid(640, 360));
        // The failure is counted in the background, and the wait after it lets the rest of the
        // handling settle before the status is read.
        ASSERT_TRUE(eventually([&] { return rig.bridge->status().framesFail >= 1; })) << c.mode;
        rig.bridge->waitForWork();
        const auto status = rig.bridge->status();
        EXPECT_EQ(status.framesOK, 0) << c.mode;
        EXPECT_EQ(status.sourceReady, c.staysReady) << c.mode;
        EXPECT_NE(rig.log().find(c.logLine), std::string::npos) << c.mode << "\n" << rig.log();
    }
}

TEST(LivePortraitBridge, AStrangersHelperIsToldToStopAndReplaced) {
    StubRig rig("ok");
    // A helper this bridge did not launch already listens on the socket.
    const std::string command = "cd '" + rig.folder.string() + "' && KORVESSA_LP_SOCKET='" + (rig.runtime / "lp.sock").string() +
                                "' exec /usr/bin/python3 ./korvessa_server.py stranger >/dev/null 2>&1 &";
    // The trailing & puts the helper in the background, so 0 only says that the shell could start
    // it.
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The socket must exist before the bridge looks, or the bridge would simply launch its own
    // helper without meeting this one.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(rig.runtime / "lp.sock"); }));
    rig.bridge->ensureActive(rig.portrait.string());
    rig.bridge->waitForWork();
    EXPECT_TRUE(rig.bridge->status().sourceReady) << rig.log();
    const auto launches = rig.launches();
    // Both helpers run in the same folder and write to the same record, so the first entry is the
    // stranger and the second is the bridge's own, started with the profile.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1]["argv"], nlohmann::json::array({"turbo"}));
    const auto requests = rig.requests();
    // Command 04 with a length of zero is the request to stop.
    EXPECT_NE(std::find(requests.begin(), requests.end(), "4b4c50310400000000"), requests.end()) << "the stranger was told to stop";
}

TEST(LivePortraitBridge, TestModeOwnsTheBridge) {
    StubRig rig("ok");
    auto& bridge = *rig.bridge;
    bridge.beginTest(rig.portrait.string());
    bridge.waitForWork();
    ASSERT_TRUE(bridge.status().testing);
    ASSERT_TRUE(bridge.status().sourceReady);
    // The camera path neither takes the bridge over nor gets its frames; deactivate is ignored.
    const PixelBuffer camera = solid(320, 240);
    // The camera gets its own buffer back, although the source is ready and the bridge is running.
    EXPECT_EQ(bridge.process(camera).plane(0).data(), camera.plane(0).data());
    bridge.deactivate();
    bridge.waitForWork();
    EXPECT_TRUE(bridge.status().enabled);
    (void)bridge.processCore(camera);
    // Frames offered through processCore do reach the helper in test mode, unlike those from
    // process.
    ASSERT_TRUE(eventually([&] { return bridge.status().framesOK >= 1; }));
    // A second begin only changes the source: the counters stay.
    bridge.beginTest(rig.portrait.string() + "x");
    // A counter back at 0 would mean that the second begin had started the test afresh.
    EXPECT_EQ(bridge.status().framesOK, 1);
    bridge.endTest();
    bridge.waitForWork();
    EXPECT_FALSE(bridge.status().testing);
    EXPECT_FALSE(bridge.status().enabled);
    EXPECT_FALSE(std::filesystem::exists(rig.runtime / "lp.sock"));
}

TEST(LivePortraitBridge, PixelSizes) {
    struct Case {
        int w, h, m, ew, eh;
    };
    for (const Case c : {Case {1280, 720, 384, 384, 216}, Case {300, 200, 384, 300, 200}, Case {10, 2000, 192, 2, 192},
                         Case {1920, 1080, 192, 192, 108}}) {
        // The longer side is brought down to the limit and the other follows: 720 × 384 / 1280 is
        // 216. A picture already within the limit is not enlarged. For 10 × 2000 the width would
        // be 0.96, so it is held at 2.
        const auto [w, h] = LivePortraitBridge::driveSize(c.w, c.h, c.m);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
    // 512 × 512 for 1920 × 1080: scale 3.75, moved up by 420: the middle rows of the answer.
    std::vector<std::uint8_t> square(512 * 512 * 4, 0);
    // The blue value is half the row number, so it fits in a byte up to row 511 and tells which
    // source row a pixel of the result came from.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) square[(y * 512 + x) * 4 + 3] = 255, square[(y * 512 + x) * 4] = static_cast<std::uint8_t>(y / 2);
    const PixelBuffer out = LivePortraitBridge::scaleFill(square, 512, 512, 1920, 1080);
    ASSERT_TRUE(out);
    EXPECT_NEAR(pixel(out, 960, 0) & 0xff, 112 / 2, 2);      // source row 112 = 420 / 3.75
    // (1079 + 420) / 3.75 is 399.7, so the last line comes from row 399, whose blue is 199. The
    // tolerance of 2 leaves room for blending between rows.
    EXPECT_NEAR(pixel(out, 960, 1079) & 0xff, 399 / 2, 2);   // source row 399
}

TEST(LivePortraitBridge, TheStudiosHelperAnimatesAPortraitFromAFace) {
    const auto helper = test::binaryDir() / "liveportrait-mlx";
    const auto demo = test::binaryDir() / "Portraits" / "demo-a.jpg";
    if (!std::filesystem::exists(demo) || !std::filesystem::exists("/bin/zsh"))
        GTEST_SKIP() << "pictures or zsh missing";
    // Starts out empty, which makes the first half of the test run without model files. The
    // callback keeps returning this folder, so copying the files in later is enough for the second
    // bridge.
    const auto checkpoints = test::makeTempDir("lp-real");
    const auto runtime = test::makeTempDir("lp-real-run");
    LivePortraitBridge::Options o;
    o.helperRoot = helper;
    o.socketPath = runtime / "lp.sock";
    o.logFile = runtime / "liveportrait.log";
    o.checkpoints = [checkpoints] { return checkpoints; };
    o.watchMemory = false;
    o.startTimeout = std::chrono::seconds(60);
    auto bridge = LivePortraitBridge::make(o);

    // Without the model files the helper refuses the source.
    bridge->ensureActive(demo.string());
    bridge->waitForWork();
    ASSERT_TRUE(bridge->status().failure) << readText(runtime / "liveportrait.log");
    EXPECT_EQ(bridge->status().failure->detail, "model files missing");
    // The first helper has to be gone before the second bridge starts, because both use the same
    // socket path.
    bridge->deactivate();
    bridge->waitForWork();
    bridge.reset();  // a fresh bridge: no backoff from the refusal

    std::filesystem::copy(test::binaryDir() / "PortraitModels/models/liveportrait/liveportrait_mlx", checkpoints / "liveportrait_mlx");
    bridge = LivePortraitBridge::make(o);
    bridge->ensureActive(demo.string());
    bridge->waitForWork();
    ASSERT_TRUE(bridge->status().sourceReady) << readText(runtime / "liveportrait.log");

    // Someone else's face drives the portrait.
    QImageReader reader(QString::fromStdString((test::binaryDir() / "Portraits" / "demo-b.jpg").string()));
    const PixelBuffer face = fromImage(reader.read());
    (void)bridge->process(face);
    // Allows a minute, three times the usual limit, for the first frame to come through the real
    // models.
    ASSERT_TRUE(eventually([&] { return bridge->status().framesOK >= 1; }, std::chrono::seconds(60)))
        << readText(runtime / "liveportrait.log");
    const PixelBuffer animated = bridge->process(face);
    EXPECT_EQ(animated.width(), face.width());
    EXPECT_EQ(animated.height(), face.height());
    // A different address shows that this is not the camera's buffer handed back; together with
    // the sizes, it is the animated frame scaled to the face picture.
    EXPECT_NE(animated.plane(0).data(), face.plane(0).data());

    (void)bridge->process(solid(640, 480));
    // The flat grey picture has no face, so the failure counter rises, but the source must stay
    // ready.
    ASSERT_TRUE(eventually([&] { return bridge->status().framesFail >= 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(bridge->status().sourceReady) << "no face is not an error";
    bridge->deactivate();
    bridge->waitForWork();
}
