// The graphics players and animated pictures on files made by ffmpeg, ImageMagick and
// img2webp: thinning to the program rate, alpha, frame delays and one end report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "KorvessaCore/Graphics/ShowAnimatedImage.hpp"
#include "KorvessaCore/Graphics/ShowLoopPlayer.hpp"
#include "KorvessaCore/Media/MediaProbe.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Support/TestEnvironment.hpp"
#include "Support/Eventually.hpp"
#include "StoreFixture.hpp"

using namespace korvessa;

namespace {

bool run(std::vector<std::string> argv) {
    std::string line;
    for (auto& a : argv) line += "'" + a + "' ";
    return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

std::filesystem::path folder() {
    static auto dir = korvessa::test::makeTempDir("gfxmedia");
    return dir;
}

// A clip of `seconds` at `fps` with a tone, made by ffmpeg.
std::filesystem::path clip(const std::string& name, double fps, double seconds, bool alpha = false) {
    auto file = folder() / name;
    if (std::filesystem::exists(file)) return file;
    std::vector<std::string> argv;
    if (alpha) {
        // Left half opaque red, right half clear, in a codec that keeps alpha.
        auto half = folder() / (name + ".png");
        EXPECT_TRUE(run({"convert", "-size", "160x90", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 79,89", half.string()}));
        argv = {"ffmpeg", "-y", "-loop", "1", "-framerate", std::to_string(static_cast<int>(fps)), "-i", half.string(), "-t",
                std::to_string(seconds), "-c:v", "qtrle", "-pix_fmt", "argb"};
    } else {
        argv = {"ffmpeg", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=160x90:rate=" + std::to_string(static_cast<int>(fps)) + ":duration=" + std::to_string(seconds),
                "-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    }
    argv.push_back(file.string());
    EXPECT_TRUE(run(argv)) << name;
    return file;
}

} // namespace

TEST(GraphicsPlayers, ThinToTheProgramRateAndReportOneEnd) {
    DispatchQueue::bindMainThread();
    auto file = clip("sixty.mp4", 60, 1.0);
    ShowLoopPlayer player(true, false);
    std::atomic<int> pictures {0};
    int ends = 0;
    player.onEnded = [&] { ++ends; };
    ShowLoopPlayer::EngineFactory real = ShowLoopPlayer::engineFactory();
    // Count what the decoder hands over.
    ShowLoopPlayer::setEngineFactory([&](const ShowPlayerEngine::Request& r, ShowPlayerEngine::Sink sink) {
        auto inner = sink.picture;
        sink.picture = [&, inner](PixelBuffer p) {
            ++pictures;
            inner(std::move(p));
        };
        return real(r, std::move(sink));
    });
    player.setProgramFPS(30);
    player.play(file, true, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return ends > 0; }, std::chrono::seconds(20)));
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(ends, 1);
    EXPECT_GE(pictures.load(), 28);
    EXPECT_LE(pictures.load(), 31);
    auto last = player.lastBuffer();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->format(), PixelFormat::nv12Video);
    EXPECT_EQ(last->width(), 160);
    player.stop();
    EXPECT_FALSE(player.lastBuffer());
    ShowLoopPlayer::setEngineFactory(real);
}

TEST(GraphicsPlayers, KeepsAlphaLoopsAndCarriesSound) {
    DispatchQueue::bindMainThread();
    auto file = clip("alpha.mov", 10, 0.5, true);
    ShowLoopPlayer layer(true, true);
    layer.setKeepsAlpha(true);
    int ends = 0;
    layer.onEnded = [&] { ++ends; };
    layer.play(file, true, true);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return layer.lastBuffer().has_value(); }, std::chrono::seconds(10)));
    auto picture = *layer.lastBuffer();
    ASSERT_EQ(picture.format(), PixelFormat::bgra);
    auto row = picture.plane(0).data() + static_cast<std::size_t>(45) * picture.bytesPerRow(0);
    EXPECT_EQ(row[4 * 10 + 3], 255);   // left half opaque
    EXPECT_EQ(row[4 * 150 + 3], 0);    // right half clear
    EXPECT_EQ(row[4 * 150 + 0], 0);    // premultiplied
    // Looping: still delivering after more than one pass, and no end.
    DispatchQueue::main().drainUntil([] { return false; }, std::chrono::milliseconds(1200));
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(layer.running());

    auto sounding = clip("tone.mp4", 30, 0.6);
    ShowLoopPlayer sting(false, false);
    std::atomic<std::size_t> samples {0};
    sting.onSound = [&](std::span<const float> s, double) { samples += s.size(); };
    sting.setVolume(0.5f);
    int stingEnds = 0;
    sting.onEnded = [&] { ++stingEnds; };
    sting.play(sounding, false, false);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return stingEnds > 0; }, std::chrono::seconds(10)));
    EXPECT_GT(samples.load(), 48000u);  // about 0.6 s of stereo
    EXPECT_NEAR(probeMovie(sounding.string())->duration, 0.6, 0.1);
    EXPECT_FALSE(probeMovie((folder() / "missing.mp4").string()));
}

TEST(GraphicsPlayers, AFileTurnedByItsMatrixPlaysUprightInNV12) {
    DispatchQueue::bindMainThread();
    // Red on the left, blue on the right, stored with a quarter turn: shown 90 x 160, turned
    // the way ffmpeg turns it.
    auto plain = folder() / "upright.mp4", file = folder() / "turned.mp4";
    ASSERT_TRUE(run({"ffmpeg", "-y", "-f", "lavfi", "-i", "color=red:size=80x90:rate=10:duration=0.5", "-f", "lavfi", "-i",
                     "color=blue:size=80x90:rate=10:duration=0.5", "-filter_complex", "hstack", "-c:v", "libx264", "-pix_fmt",
                     "yuv420p", plain.string()}));
    // ffmpeg 5.1 writes the display matrix only when copying.
    ASSERT_TRUE(run({"ffmpeg", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", file.string()}));
    std::string reference;
    {
        FILE* pipe = ::popen(("ffmpeg -v error -i '" + file.string() + "' -frames:v 1 -f rawvideo -pix_fmt gray -").c_str(), "r");
        ASSERT_TRUE(pipe);
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) reference.append(buffer, got);
        ::pclose(pipe);
    }
    ASSERT_EQ(reference.size(), 90u * 160u) << "ffmpeg shows it 90 x 160";

    ShowLoopPlayer player(true, true);
    player.play(file, true, true);
    ASSERT_TRUE(DispatchQueue::main().drainUntil([&] { return player.lastBuffer().has_value(); }, std::chrono::seconds(10)));
    auto picture = *player.lastBuffer();
    ASSERT_EQ(picture.format(), PixelFormat::nv12Video);
    ASSERT_EQ(picture.width(), 90);
    ASSERT_EQ(picture.height(), 160);
    const auto luma = [&](int x, int y) { return int(picture.plane(0)[static_cast<std::size_t>(y) * picture.bytesPerRow(0) + x]); };
    const auto chromaV = [&](int x, int y) {
        return int(picture.plane(1)[static_cast<std::size_t>(y / 2) * picture.bytesPerRow(1) + 2 * (x / 2) + 1]);
    };
    const auto theirs = [&](int x, int y) { return int(static_cast<unsigned char>(reference[static_cast<std::size_t>(y * 90 + x)])); };
    for (int y : {30, 130}) {
        EXPECT_NEAR((luma(45, y) - 16) * 255.0 / 219.0, theirs(45, y), 6) << y;  // ffmpeg's gray is full range
        // Red (Y 81, V 240) and blue (Y 41, V 110) in video range: the chroma turned with the luma.
        EXPECT_EQ(chromaV(45, y) > 200, luma(45, y) > 61) << y;
    }
    EXPECT_GT(std::abs(luma(45, 30) - luma(45, 130)), 30) << "one half red, the other blue";
    player.stop();
}

TEST(GraphicsAnimatedPictures, GIFWebPAndAPNGDecodeWithTheirDelays) {
    EXPECT_EQ(ShowAnimatedImage::step(300), 3);
    EXPECT_EQ(ShowAnimatedImage::longerSide(1920, 1080, 120), 330);
    EXPECT_EQ(ShowAnimatedImage::longerSide(1280, 720, 2), 720);
    EXPECT_EQ(ShowAnimatedImage::longerSide(320, 240, 10), 320);
    EXPECT_EQ(ShowAnimatedImage::frameDelay(0.0), 0.1);
    EXPECT_EQ(ShowAnimatedImage::frameDelay(0.01), 0.1);
    EXPECT_EQ(ShowAnimatedImage::frameDelay(std::nullopt), 0.1);

    // 300 GIF frames of 0.05 s: every third kept, each lasting 0.15 s.
    auto gif = folder() / "long.gif";
    ASSERT_TRUE(run({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=20:duration=15", gif.string()}));
    auto animation = ShowAnimatedImage::make(gif);
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->buffers().size(), 100u);
    EXPECT_NEAR(animation->ends()[0], 0.15, 1e-6);
    EXPECT_NEAR(animation->duration(), 15, 1e-6);
    EXPECT_EQ(animation->index(animation->ends()[0]), 1u);  // an end time gives the next frame
    EXPECT_EQ(animation->index(animation->duration()), 0u);
    EXPECT_EQ(animation->index(-1), 0u);
    EXPECT_FALSE(animation->poster().isNull());
    EXPECT_EQ(animation->image(0.2).width(), 64);

    // ImageMagick: frames with a zero delay last 0.1 s; a single frame is no animation.
    auto magick = folder() / "magick.gif";
    ASSERT_TRUE(run({"convert", "-delay", "0", "-size", "40x30", "xc:red", "xc:blue", "xc:green", magick.string()}));
    EXPECT_TRUE(ShowAnimatedImage::isMultiFrame(magick));
    auto zero = ShowAnimatedImage::make(magick);
    ASSERT_TRUE(zero);
    EXPECT_NEAR(zero->duration(), 0.3, 1e-6);
    auto single = folder() / "single.gif";
    ASSERT_TRUE(run({"convert", "-size", "40x30", "xc:red", single.string()}));
    EXPECT_FALSE(ShowAnimatedImage::isMultiFrame(single));
    EXPECT_FALSE(ShowAnimatedImage::make(single));

    // APNG through FFmpeg, with its alpha.
    auto apng = folder() / "moving.png";
    ASSERT_TRUE(run({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=size=48x32:rate=5:duration=1", "-plays", "0", "-f", "apng",
                     apng.string()}));
    EXPECT_TRUE(ShowAnimatedImage::isMultiFrame(apng));
    auto png = ShowAnimatedImage::make(apng);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->buffers().size(), 5u);
    EXPECT_NEAR(png->duration(), 1.0, 0.01);
    // Half-transparent frames reach the program premultiplied.
    auto half = folder() / "half.png";
    ASSERT_TRUE(run({"ffmpeg", "-y", "-f", "lavfi", "-i", "color=c=0x3366CC@0.5:s=48x32:r=5:d=0.4,format=rgba", "-plays", "0",
                     "-f", "apng", half.string()}));
    auto translucent = ShowAnimatedImage::make(half);
    ASSERT_TRUE(translucent);
    const std::uint8_t* p = translucent->buffers().front().plane(0).data();
    ASSERT_NEAR(p[3], 128, 2);
    EXPECT_NEAR(p[0], 0xCC * p[3] / 255.0, 2);
    EXPECT_NEAR(p[1], 0x66 * p[3] / 255.0, 2);
    EXPECT_NEAR(p[2], 0x33 * p[3] / 255.0, 2);

    // WebP from img2webp with a 250 ms frame.
    if (!korvessa::test::haveProgram("img2webp")) GTEST_SKIP() << "img2webp is missing (package webp)";
    auto a = folder() / "a.png", b = folder() / "b.png", webp = folder() / "anim.webp";
    ASSERT_TRUE(run({"convert", "-size", "40x30", "xc:none", a.string()}));
    ASSERT_TRUE(run({"convert", "-size", "40x30", "xc:red", b.string()}));
    ASSERT_TRUE(run({"img2webp", "-lossless", "-d", "250", a.string(), b.string(), "-o", webp.string()}));
    EXPECT_TRUE(ShowAnimatedImage::isMultiFrame(webp));
    auto w = ShowAnimatedImage::make(webp);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->buffers().size(), 2u);
    EXPECT_NEAR(w->duration(), 0.5, 1e-6);
    EXPECT_EQ(qAlpha(w->image(0.1).pixel(5, 5)), 0);
    EXPECT_EQ(w->image(0.3).pixel(5, 5), qRgba(255, 0, 0, 255));
}

// No decode gives an animation without frames; one that had none would show nothing.
TEST(GraphicsAnimatedPictures, AnAnimationWithoutFramesShowsNothing) {
    const ShowAnimatedImage empty;
    for (double t : {0.0, 1.5, -2.0}) {
        EXPECT_FALSE(empty.frame(t)) << t;
        EXPECT_TRUE(empty.image(t).isNull()) << t;
    }
}

TEST(GraphicsAnimatedPictures, LoadsInTheBackgroundOnceAndPurges) {
    DispatchQueue::bindMainThread();
    auto gif = folder() / "bg.gif";
    ASSERT_TRUE(run({"convert", "-delay", "10", "-size", "40x30", "xc:red", "xc:blue", gif.string()}));
    EXPECT_FALSE(ShowAnimatedImage::load(gif));
    std::shared_ptr<ShowAnimatedImage> loaded;
    (void)test::eventually([&] { return (loaded = ShowAnimatedImage::load(gif)) != nullptr; }, std::chrono::seconds(20),
                           test::Waiting {std::chrono::milliseconds(20)});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ShowAnimatedImage::cached(gif), loaded);
    ShowAnimatedImage::purge();
    EXPECT_FALSE(ShowAnimatedImage::cached(gif));
    EXPECT_EQ(loaded->buffers().size(), 2u);  // still valid for those who hold it
}

TEST(GraphicsPlayers, PostersAndPictureBackgroundsAtTheCanvasSize) {
    auto file = clip("poster.mp4", 30, 0.5);
    auto picture = grabMovieFrame(file.string(), 0.1, 100, true);
    ASSERT_TRUE(picture && !picture->isNull());
    EXPECT_EQ(picture->width(), 100);
    EXPECT_FALSE(grabMovieFrame((folder() / "missing.mp4").string(), 0.1, 1280, true));
    // A movie with alpha keeps it in its poster.
    auto clear = grabMovieFrame(clip("alpha.mov", 10, 0.5, true).string(), 0.1, 160, true);
    ASSERT_TRUE(clear);
    EXPECT_EQ(qAlpha(clear->pixel(10, 45)), 255);
    EXPECT_EQ(qAlpha(clear->pixel(150, 45)), 0);
}

// A keyed animated picture is not played by the compositor: its frames are drawn into the layer
// picture, one picture per frame index, in built and in remembered frames alike.
TEST(GraphicsAnimatedPictures, AKeyedAnimationIsDrawnFrameByFrame) {
    test::DrivenStore d;
    auto& store = *d.store;
    std::filesystem::create_directories(d.dir / "Graphics");
    auto gif = d.dir / "Graphics" / "two.gif";
    ASSERT_TRUE(run({"convert", "-delay", "10", "-size", "40x30", "xc:red", "xc:blue", gif.string()}));
    (void)test::eventually([&] { return ShowAnimatedImage::load(gif) != nullptr; }, std::chrono::seconds(20),
                           test::Waiting {std::chrono::milliseconds(20)});
    ASSERT_TRUE(ShowAnimatedImage::cached(gif));
    std::vector<double> times;
    store.rasterizer = [&](const ShowLayerDrawRequest& r) -> std::optional<ShowOverlayDraw> {
        times.push_back(r.time);
        ShowOverlayDraw draw;
        draw.image = QImage(40, 30, QImage::Format_ARGB32_Premultiplied);
        draw.rect = r.box;
        return draw;
    };
    auto layer = ShowGraphic::make("g", ShowGraphicKind::image, ShowWidgetKind::lowerThird, "");
    layer.animation = ShowGraphicMotion::none;
    layer.assetID = "two.gif";
    layer.key = ShowKeyMode::green;
    EXPECT_FALSE(store.gpuAnimation(layer));
    const Rect box {100, 100, 400, 300};
    ASSERT_TRUE(store.overlayDraw(layer, box, "", 1, 0.05, false, false, false));
    ASSERT_TRUE(store.overlayDraw(layer, box, "", 1, 0.08, false, false, false));
    EXPECT_EQ(times.size(), 1u);  // the same frame
    ASSERT_TRUE(store.overlayDraw(layer, box, "", 1, 0.15, false, false, false));
    EXPECT_EQ(times.size(), 2u);  // the next frame

    // On air, a remembered frame picks up the next frame too.
    store.update("S", false, false, [&](ShowSetGraphics& s) { s.overlays = {layer}; });
    const Size canvas {1920, 1080};
    const Rect content {0, 0, 1920, 1080};
    d.clock = 1000.05;
    (void)store.snapshot("S", {}, canvas, content, false);
    d.advance(0.01);
    (void)store.snapshot("S", {}, canvas, content, false);
    const auto drawn = times.size();
    d.advance(0.1);
    (void)store.snapshot("S", {}, canvas, content, false);
    EXPECT_EQ(times.size(), drawn + 1);
}
