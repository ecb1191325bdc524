// Lip sync end to end: the program compositor shows a white frame and the mix clicks at the same
// program time; the recorded movie and what a private nginx recorded of the stream must show the
// flash and the click within one frame of each other, also while the encoders fall behind.

#include "KorvessaCore/Compositor/CameraBufferShelf.hpp"
#include "Support/Eventually.hpp"
#include "KorvessaCore/Compositor/ShowCompositor.hpp"
#include "KorvessaCore/Recording/ShowRecorder.hpp"
#include "Support/NginxRtmp.hpp"
#include "KorvessaCore/Streaming/ShowStreamer.hpp"
#include "KorvessaCore/Scene/SceneTransition.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/HostClock.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 320, kHeight = 180, kFps = 30;
// The lag gives the compositor time to show the white frame and note its program time before the
// mix builds the block covering that time. Without it the block would already have gone out
// silent.
constexpr std::int64_t kMixLag = 250'000'000;  // the mix hands blocks out this long after their position
constexpr int kBlock = 480;                     // 10 ms

// Single quotes keep paths with spaces whole, so no argument may itself contain a single quote.
// Error output is folded into the result because ffmpeg logs there, and that log is what flashTime
// reads. The exit status is dropped: callers judge by the text or by the file left behind.
std::string run(const std::vector<std::string>& args) {
    std::string out;
    FILE* pipe = ::popen([&] {
        std::string line;
        for (const auto& a : args) line += "'" + a + "' ";
        return line + "2>&1";
    }().c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The time of the first bright frame, as ffmpeg's decoder presents it.
std::optional<double> flashTime(const std::filesystem::path& file) {
    const std::string log = run({"ffmpeg", "-hide_banner", "-nostats", "-i", file.string(), "-map", "0:v:0", "-vf",
                                 "showinfo", "-f", "null", "-"});
    // A dot does not match a line break, so both captures come from one frame's log line. The
    // second is the first plane's mean, the luma; the limit of 150 lies between the camera's dark
    // 16 and white 235.
    static const std::regex frame(R"(pts_time:\s*([-0-9.]+).*?mean:\[(\d+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), frame); it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[2]) > 150) return std::stod((*it)[1]);
    return std::nullopt;
}

// The time of the first loud sample, with the sound laid on the same timeline from time zero.
std::optional<double> clickTime(const std::filesystem::path& file) {
    const auto raw = file.parent_path() / (file.stem().string() + ".f32");
    // Padding from time zero and filling gaps makes a sample's index its time: sample 72000 stands
    // at 1.5 s. Without the filter, a late start or a hole in the sound would pull the click
    // forward.
    run({"ffmpeg", "-hide_banner", "-nostats", "-y", "-i", file.string(), "-map", "0:a:0", "-af",
         "aresample=async=1:first_pts=0", "-ac", "1", "-ar", "48000", "-f", "f32le", raw.string()});
    FILE* in = std::fopen(raw.c_str(), "rb");
    if (!in) return std::nullopt;
    std::vector<float> samples(48000);
    std::int64_t index = 0;
    std::optional<double> found;
    while (!found) {
        const std::size_t n = std::fread(samples.data(), sizeof(float), samples.size(), in);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i)
            if (std::fabs(samples[i]) > 0.25f) {
                found = static_cast<double>(index + static_cast<std::int64_t>(i)) / 48000.0;
                break;
            }
        // Counts the samples of the chunks already searched. A hit at i = 0 in the third full
        // chunk gives 96000 / 48000 = 2.0 s.
        index += static_cast<std::int64_t>(n);
    }
    std::fclose(in);
    return found;
}

PixelBuffer plainPicture(PixelBufferPool& pool, std::uint8_t luma) {
    PixelBuffer picture = pool.get();
    auto y = picture.plane(0);
    std::fill(y.begin(), y.end(), luma);
    // Chroma at 128 is neutral, so the picture is plain grey at the given luma: 16 is video black
    // and 235 video white.
    auto uv = picture.plane(1);
    std::fill(uv.begin(), uv.end(), static_cast<std::uint8_t>(128));
    return picture;
}

// The parameter says whether both encoders are slowed during the flash. A machine without ffmpeg
// or OpenGL 4.5 skips the test instead of failing it.
class LipSyncTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        DispatchQueue::bindMainThread();
        if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        GPUCanvas probe;
        if (auto prepared = probe.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
        SceneTransitions::setKind(SceneTransitionKind::cut);
    }
};

TEST_P(LipSyncTest, FlashAndClickStayWithinOneFrameInTheMovieAndTheStream) {
    const bool slowEncoders = GetParam();
    std::string why;
    auto nginx = test::NginxRtmp::start({}, &why);
    ASSERT_TRUE(nginx) << why;
    const auto folder = test::makeTempDir("lipsync");

    // The program: one full-screen camera.
    auto compositor = ShowCompositor::create(false, FrameBus::Channel::main);
    ShowJob job;
    job.width = kWidth;
    job.height = kHeight;
    job.sceneKey = "lipsync";
    LayoutPiece piece;
    piece.fill = StageFill::camera("cam");
    piece.rect = {0, 0, 1, 1};
    piece.box = {0, 0, 1, 1};
    piece.boxID = "full";
    job.pieces.push_back(piece);
    // The job is captured by value, so it must be complete here; later changes to the local one
    // would not reach the compositor.
    compositor->gather = [job] { return job; };
    compositor->gpu().setRecording(true, kWidth, kHeight);

    ShowRecorder recorder;
    recorder.setSoftwarePreset("ultrafast");
    const auto movie = recorder.start(folder / "program.mov", kWidth, kHeight, kFps, 600'000, false, true, false,
                                      PixelFormat::nv12Video);
    ShowStreamer streamer;
    streamer.setSoftwarePreset("ultrafast");
    // The outer optional tells whether an answer came, the inner one whether it was a failure:
    // empty inside means the stream is live, a text is the reason it is not.
    std::optional<std::optional<std::string>> ready;
    const Connection readying = streamer.onReady.connect([&](const std::optional<std::string>& message) { ready = message; });
    streamer.start("rtmp://127.0.0.1:" + std::to_string(nginx->rtmpPort()) + "/live", "lipsync", kWidth, kHeight, kFps,
                   600'000, true);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ready.has_value(); }, 20s));
    ASSERT_FALSE(*ready) << **ready << "\n" << nginx->errorLog();

    // While slowed, each write takes longer than a frame lasts: the queues fill up.
    std::atomic<bool> slow {false};
    if (slowEncoders) {
        recorder.setBeforeWrite([&] {
            if (slow) std::this_thread::sleep_for(42ms);
        });
        streamer.setBeforeEncode([&] {
            if (slow) std::this_thread::sleep_for(42ms);
        });
    }

    std::mutex flashLock;
    std::optional<std::int64_t> flashAt;  // program time of the first white frame
    std::atomic<int> recorded {0};
    compositor->recordFrame = [&](const PixelBuffer& frame) {
        ++recorded;
        recorder.append(frame);
        streamer.append(frame);
        const auto luma = frame.plane(0);
        // Rows are stepped by bytesPerRow, which may be larger than the width. The sample is row
        // 90, column 160, the middle of the only, full-screen piece.
        const std::uint8_t middle = luma[frame.bytesPerRow(0) * (kHeight / 2) + kWidth / 2];
        // The mix thread reads flashAt, hence the lock. Only the first bright frame with a valid
        // time counts; later white frames must not move the click.
        std::lock_guard lock(flashLock);
        if (!flashAt && middle > 200 && frame.presentationTime().isValid())
            flashAt = frame.presentationTime().convertScale(1'000'000'000).value;
    };

    std::atomic<bool> running {true};
    // The maximum means no flash is planned. The camera's first comparison is then false, so the
    // sum behind it, which would overflow, is not evaluated.
    std::atomic<std::int64_t> flashFrom {std::numeric_limits<std::int64_t>::max()};
    // The camera: dark, then white for a second.
    // The camera's shelf, registered as the camera slots register theirs.
    auto shelf = std::make_shared<CameraBufferShelf>();
    compositor->sources()->add(StageFill::camera("cam").token(), shelf);
    std::thread camera([&] {
        PixelBufferPool pool(kWidth, kHeight, PixelFormat::nv12Video);
        while (running) {
            const std::int64_t now = HostClock::nowNanos();
            const bool white = now >= flashFrom && now < flashFrom + 1'000'000'000;
            shelf->store(plainPicture(pool, white ? 235 : 16), HostClock::nowSeconds());
            std::this_thread::sleep_for(10ms);
        }
    });
    // The program runs (its first frames can take a while on a busy machine) before the mix starts.
    compositor->start(kWidth, kHeight, kFps);
    if (!DispatchQueue::main().drainUntil([&] { return recorded >= 15; }, 60s)) {
        // Clearing the flag must come before the join, or the loop would not end; and the join
        // must come before FAIL returns, since destroying a joinable thread ends the process.
        running = false;
        camera.join();
        compositor->stop();
        FAIL() << "the program made no frames";
    }
    // Mix positions count from here on the host clock. They are compared directly with the frames'
    // presentation times, so both must be on the same clock.
    const std::int64_t start = HostClock::nowNanos();
    // The mix clock: 10 ms blocks, silent but for a click at the flash's program time.
    std::thread mix([&] {
        std::vector<float> block(kBlock * 2);
        std::int64_t position = start;
        while (running) {
            const std::int64_t due = position + kMixLag;
            const std::int64_t now = HostClock::nowNanos();
            if (now < due) std::this_thread::sleep_for(std::chrono::nanoseconds(due - now));
            std::fill(block.begin(), block.end(), 0.0f);
            std::optional<std::int64_t> flash;
            {
                // One copy per block keeps the decision the same for all of its samples and frees
                // the lock before the filling.
                std::lock_guard lock(flashLock);
                flash = flashAt;
            }
            for (int i = 0; i < kBlock; ++i) {
                // Each sample gets its own program time, so the click can start inside a block:
                // sample 48 lies 1 ms after the block's position. The click lasts 5 ms, about 240
                // samples in both channels.
                const std::int64_t at = position + static_cast<std::int64_t>(i) * 1'000'000'000 / 48000;
                if (flash && at >= *flash && at < *flash + 5'000'000) block[2 * i] = block[2 * i + 1] = 0.9f;
            }
            recorder.appendMix(block, MediaTime::fromNanos(position));
            streamer.appendMix(block, MediaTime::fromNanos(position));
            // 480 samples at 48 kHz are exactly 10,000,000 ns, so the integer division adds no
            // drift however long the mix runs.
            position += static_cast<std::int64_t>(kBlock) * 1'000'000'000 / 48000;
        }
    });

    // Waits until the given second after the mix's start while the main queue keeps running its
    // callbacks.
    auto wait = [&](double until) {
        DispatchQueue::main().drainUntil([&] { return (HostClock::nowNanos() - start) / 1e9 >= until; }, 30s);
    };
    wait(0.5);
    // The slowdown runs from 0.5 s to 3.0 s and the camera is white from about 1.5 s to 2.5 s, so
    // the whole flash falls into the time when queues are filling.
    slow = slowEncoders;
    wait(1.5);
    flashFrom = HostClock::nowNanos();
    wait(3.0);
    slow = false;
    wait(4.5);
    running = false;
    camera.join();
    // Both threads end before the recorder and streamer are stopped, so no mix block arrives after
    // the stop.
    mix.join();
    compositor->stop();
    {
        std::lock_guard lock(flashLock);
        ASSERT_TRUE(flashAt) << "the program never showed the white frame";
    }

    std::optional<ShowRecordResult> result;
    recorder.stop([&](const ShowRecordResult& r) { result = r; });
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return result.has_value(); }, 60s));
    ASSERT_TRUE(result->saved) << result->message.value_or("");
    streamer.stop();

    const auto flv = nginx->recording("lipsync");
    for (const auto& file : {movie, flv}) {
        // The server may still be finishing its file, so reading is repeated until the flash turns
        // up. The click is then read once from the same file.
        std::optional<double> flash, click;
        (void)test::eventually([&] { return (flash = flashTime(file)).has_value(); }, 60s, test::Waiting {100ms});
        click = clickTime(file);
        ASSERT_TRUE(flash) << file;
        ASSERT_TRUE(click) << file;
        // Both times come from one file's timeline, so its own starting point cancels out. The
        // tolerance is one frame, 33.3 ms.
        EXPECT_NEAR(*flash, *click, 1.0 / kFps) << file << ": flash at " << *flash << " s, click at " << *click << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, LipSyncTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Slowed") : std::string("Keeping"); });

} // namespace
