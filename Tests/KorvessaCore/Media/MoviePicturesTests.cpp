// What a movie looks like on the program: the media player's NV12 pictures drawn by the canvas
// (llvmpipe), and its BGRA ones, against ffmpeg's own decoding of the same movie; which
// movies keep BGRA; previews scaled off the main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../Compositor/CanvasTestSupport.hpp"
#include "KorvessaCore/Media/MediaPlayer.hpp"
#include "KorvessaCore/Media/PreviewScaler.hpp"
#include "MediaMovies.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/Eventually.hpp"

extern "C" {
#include <libavutil/frame.h>
}

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

constexpr int W = 320, H = 180;

struct Movie {
    const char* name;
    const char* encode;  // ffmpeg output options
    PixelFormat expected;
    AVColorSpace tag;  // of NV12 pictures
};

// Colour bars: saturated colours, where a wrong matrix or range shows most.
std::filesystem::path makeBars(const Movie& m) {
    const auto file = std::filesystem::temp_directory_path() / ("korvessa-bars-" + std::to_string(::getpid()) + "-" + m.name);
    if (std::filesystem::exists(file)) return file;
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "smptehdbars=s=320x180:r=30:d=2"};
    std::string options = m.encode;
    for (std::size_t at = 0; at < options.size();) {
        const std::size_t space = options.find(' ', at);
        args.push_back(options.substr(at, space - at));
        at = space == std::string::npos ? options.size() : space + 1;
    }
    args.push_back(file.string());
    const auto run = ChildProcess::run(args);
    return run && run->status == 0 ? file : std::filesystem::path();
}

std::optional<PixelBuffer> pictureAt(MediaPlayer& player, double t) {
    std::optional<PixelBuffer> picture;
    (void)test::eventually([&] {
        picture = player.frameAt(t);
        if (picture && picture->presentationTime().seconds() < t - 0.05) picture.reset();
        return picture.has_value();
    }, 20s);
    return picture;
}

// The worst gap between the means of 8 x 8 blocks of one channel where ffmpeg's picture is
// flat two pixels beyond the block: the canvas interpolates chroma across a bar's edge where
// ffmpeg repeats it, so only the bars' insides compare. Also how many blocks compared.
std::pair<double, int> worstBlockGap(const PixelBuffer& ours, const test::RawPicture& theirs) {
    const auto at = [&](int x, int y, int c) { return int(theirs.bgra[static_cast<std::size_t>(y * W + x) * 4 + c]); };
    double worst = 0;
    int compared = 0;
    for (int by = 2; by + 10 <= H; by += 8)
        for (int bx = 2; bx + 10 <= W; bx += 8) {
            bool flat = true;
            for (int c = 0; c < 3 && flat; ++c) {
                int low = 255, high = 0;
                for (int y = by - 2; y < by + 10; ++y)
                    for (int x = bx - 2; x < bx + 10; ++x) {
                        low = std::min(low, at(x, y, c));
                        high = std::max(high, at(x, y, c));
                    }
                flat = high - low <= 6;
            }
            if (!flat) continue;
            ++compared;
            for (int c = 0; c < 3; ++c) {
                double a = 0, b = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        a += ours.plane(0)[static_cast<std::size_t>(y) * ours.bytesPerRow(0) + x * 4 + c];
                        b += at(x, y, c);
                    }
                worst = std::max(worst, std::abs(a - b) / 64);
            }
        }
    return {worst, compared};
}

class MoviePictures : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto prepared = canvas.prepare(false); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    }
    // The picture as the program draws it, whole, at its own size.
    PixelBuffer drawn(const PixelBuffer& picture) {
        EXPECT_TRUE(canvas.begin(W, H, false));
        canvas.draw(picture, {0, 0, 1, 1}, {0, 0, W, H}, W, H, 0);
        return test::endFrame(canvas, W, H).output;
    }
    GPUCanvas canvas;
};

TEST_F(MoviePictures, NV12MoviesLookAsFfmpegShowsThemAndTheOthersStayBGRA) {
    const Movie movies[] = {
        {"untagged.mp4", "-c:v libx264 -pix_fmt yuv420p", PixelFormat::nv12Video, AVCOL_SPC_SMPTE170M},
        {"bt709.mp4", "-c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709",
         PixelFormat::nv12Video, AVCOL_SPC_BT709},
        {"full.mp4", "-c:v libx264 -pix_fmt yuvj420p", PixelFormat::nv12Video, AVCOL_SPC_SMPTE170M},
        {"ten-bit.mov", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le", PixelFormat::nv12Video, AVCOL_SPC_SMPTE170M},
        {"alpha.mov", "-c:v prores_ks -profile:v 4 -pix_fmt yuva444p10le", PixelFormat::bgra, AVCOL_SPC_UNSPECIFIED},
        {"rgb.mov", "-c:v qtrle -pix_fmt rgb24", PixelFormat::bgra, AVCOL_SPC_UNSPECIFIED},
        {"bt2020.mp4", "-c:v libx264 -pix_fmt yuv420p -colorspace bt2020nc", PixelFormat::bgra, AVCOL_SPC_UNSPECIFIED},
    };
    for (const Movie& m : movies) {
        SCOPED_TRACE(m.name);
        const auto file = makeBars(m);
        ASSERT_FALSE(file.empty()) << "ffmpeg could not make the movie";
        const auto reference = test::ffmpegPicture(file, 1.0);
        ASSERT_TRUE(reference);
        ASSERT_EQ(reference->width, W);
        for (const PixelFormat asked : {PixelFormat::nv12Video, PixelFormat::bgra}) {
            MediaPlayer::Options options;
            options.pictureFormat = asked;
            MediaPlayer player(options);
            player.load(file.string(), 1.0);
            const auto picture = pictureAt(player, 1.0);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->format(), asked == PixelFormat::bgra ? PixelFormat::bgra : m.expected);
            if (picture->format() == PixelFormat::nv12Video) {
                EXPECT_EQ(picture->avFrame()->colorspace, m.tag);
            }
            // The program's picture matches ffmpeg's within a few levels, whichever way it came.
            const auto [gap, compared] = worstBlockGap(drawn(*picture), *reference);
            EXPECT_GE(compared, 300);
            EXPECT_LE(gap, 3.0) << (asked == PixelFormat::bgra ? "BGRA" : "NV12");
        }
    }
    for (const Movie& m : movies) std::filesystem::remove(makeBars(m));
}

TEST(PreviewScaler, ScalesOnTheWorkerKeepsTheNewestAndReadsEachMatrix) {
    DispatchQueue::bindMainThread();
    // BT.709 and BT.601 greens of one colour: the same green once read with its own matrix.
    struct Case {
        PixelBuffer frame;
        AVColorSpace tag;
    };
    const Case cases[] = {
        {test::solidNV12(64, 36, 173, 42, 26), AVCOL_SPC_BT709},
        {test::solidNV12(64, 36, 145, 54, 34), AVCOL_SPC_SMPTE170M},
        {test::solidBGRA(64, 36, 0, 255, 0), AVCOL_SPC_UNSPECIFIED},
    };
    PreviewScaler scaler;
    int ready = 0;
    scaler.setOnReady([&] { ++ready; });
    for (const Case& c : cases) {
        PixelBuffer frame = c.frame;
        frame.avFrame()->colorspace = c.tag;
        const int before = ready;
        scaler.offer(frame, QSize(16, 9), 1);
        ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ready > before; }, 10s));
        const auto done = scaler.latest();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->key, frame.plane(0).data());
        ASSERT_EQ(done->image->size(), QSize(16, 9));
        const QColor seen = done->image->pixelColor(8, 4);
        EXPECT_LE(std::abs(seen.red()), 6) << seen.name().toStdString();
        EXPECT_GE(seen.green(), 248) << seen.name().toStdString();
        EXPECT_LE(std::abs(seen.blue()), 6) << seen.name().toStdString();
    }
    // Frames offered while it works: the last one wins, the ones between may be skipped.
    std::vector<PixelBuffer> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(test::solidBGRA(1280, 720, i * 10, 0, 0));
    for (const PixelBuffer& f : frames) scaler.offer(f, QSize(384, 216), 2);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return !scaler.busy(); }, 10s));
    EXPECT_EQ(scaler.latest()->key, frames.back().plane(0).data());
    EXPECT_NEAR(scaler.latest()->image->pixelColor(100, 100).red(), 190, 2);
    // A format it cannot read gives nothing, and keeps the last picture.
    EXPECT_TRUE(PreviewScaler::scaled(PixelBuffer(), QSize(4, 4)).isNull());
}

// A program picture made small for a preview: each pixel the average of what it covers, so fine
// detail turns grey instead of flickering, and the picture owns its pixels.
TEST(PreviewScaler, SmoothPicturesOfPackedFramesAverageWhatEachPixelCovers) {
    struct Case {
        const char* name;
        int (*level)(int x, int y);
        QSize size;
        int (*expected)(int x, int y);  // at a pixel of the picture
    };
    const Case cases[] = {
        {"a one-pixel checkerboard", [](int x, int y) { return ((x + y) & 1) ? 255 : 0; }, QSize(480, 270),
         [](int, int) { return 128; }},
        {"stripes four pixels wide", [](int x, int) { return (x / 4) % 2 ? 255 : 0; }, QSize(240, 135),
         [](int, int) { return 128; }},
        {"a ramp across", [](int x, int) { return x * 255 / 1919; }, QSize(192, 108),
         [](int x, int) { return (x * 10 + 5) * 255 / 1919; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PixelBuffer frame = PixelBuffer::create(1920, 1080, PixelFormat::bgra);
        ASSERT_TRUE(frame);
        for (int y = 0; y < 1080; ++y) {
            auto* row = frame.plane(0).data() + y * frame.bytesPerRow(0);
            for (int x = 0; x < 1920; ++x) {
                const auto v = static_cast<std::uint8_t>(c.level(x, y));
                row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = v;
                row[4 * x + 3] = 255;
            }
        }
        QImage image = PreviewScaler::scaled(frame, c.size, PreviewScaler::Quality::smooth);
        frame = PixelBuffer();  // the picture keeps its own pixels
        ASSERT_EQ(image.size(), c.size);
        int worst = 0;
        for (int y = 1; y < c.size.height() - 1; y += 7)
            for (int x = 1; x < c.size.width() - 1; x += 3) {
                const QColor seen = image.pixelColor(x, y);
                worst = std::max({worst, std::abs(seen.red() - c.expected(x, y)), std::abs(seen.blue() - c.expected(x, y))});
            }
        EXPECT_LE(worst, 3);
    }
}

// A movie's picture for the media view, at an odd width as a view's width often is: the whole
// width is there, its right edge included.
TEST(PreviewScaler, MoviePicturesOfAnOddWidthKeepTheirRightEdge) {
    PixelBuffer frame = PixelBuffer::create(1920, 1080, PixelFormat::nv12Video);
    ASSERT_TRUE(frame);
    for (int y = 0; y < 1080; ++y) {
        auto* row = frame.plane(0).data() + y * frame.bytesPerRow(0);
        for (int x = 0; x < 1920; ++x) row[x] = static_cast<std::uint8_t>(16 + x * 219 / 1919);
    }
    std::fill(frame.plane(1).begin(), frame.plane(1).end(), std::uint8_t {128});
    for (const QSize size : {QSize(191, 108), QSize(1015, 571)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        const QImage image = PreviewScaler::scaled(frame, size, PreviewScaler::Quality::smooth);
        ASSERT_EQ(image.size(), size);
        for (const int x : {0, size.width() / 2, size.width() - 1}) {
            const int expected = int(std::lround((x + 0.5) * 1920.0 / size.width() * 255 / 1919));
            EXPECT_NEAR(image.pixelColor(x, size.height() / 2).green(), expected, 4) << "at " << x;
        }
    }
}

} // namespace
