// A prepared canvas builds no machine code on a live frame: llvmpipe writes every piece of code it
// builds to the shader cache, so a first frame of live-sized pictures that adds nothing to the
// cache drew them with code the warm-up built.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "CanvasTestSupport.hpp"
#include "Support/TestEnvironment.hpp"

using namespace korvessa;
using namespace korvessa::test;
using namespace std::chrono_literals;

namespace {

std::set<std::string> cached(const std::filesystem::path& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file()) files.insert(it->path().string());
    return files;
}

// The cache once nothing has been added to it for `quiet` (writes go through a thread of their own).
std::set<std::string> settled(const std::filesystem::path& folder, std::chrono::seconds quiet) {
    std::set<std::string> last = cached(folder);
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + 120s;
    while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - since < quiet) {
        std::this_thread::sleep_for(100ms);
        std::set<std::string> now = cached(folder);
        if (now != last) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
        }
    }
    return last;
}

// The process's own shader cache, switched on before its first OpenGL call.
const std::filesystem::path& shaderCache() {
    static const std::filesystem::path folder = [] {
        auto made = makeTempDir("shader-cache");
        ::setenv("MESA_SHADER_CACHE_DIR", made.c_str(), 1);
        ::unsetenv("MESA_SHADER_CACHE_DISABLE");
        ::unsetenv("MESA_GLSL_CACHE_DISABLE");
        return made;
    }();
    return folder;
}

TEST(GPUCanvasWarmUp, LiveSizedPicturesDrawWithCodeTheWarmUpBuilt) {
    const auto& folder = shaderCache();

    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(true); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    constexpr int W = 640, H = 360;
    const Rect full {0, 0, 1, 1};
    auto frame = [&](const std::function<void()>& draw) {
        ASSERT_TRUE(canvas.begin(W, H, false));
        draw();
        ASSERT_TRUE(endFrame(canvas, W, H).output);
    };
    // A frame with the warm-up's own kind of picture: the frame's fixed steps.
    const PixelBuffer small = solidBGRA(8, 8, 10, 20, 30);
    frame([&] { canvas.drawSurface(small, full, {0, 0, W, H}, W, H); });
    const std::set<std::string> before = settled(folder, 3s);
    ASSERT_FALSE(before.empty()) << "llvmpipe keeps no shader cache in " << folder;

    // A display, a camera in NV12 opaque and fading and in BGRA under a mask, a full-size
    // opaque still scaled and a translucent one 1:1.
    const PixelBuffer display = solidBGRA(1600, 1000, 200, 100, 50);
    const PixelBuffer camera = solidNV12(1280, 720, 120, 100, 140);
    const PixelBuffer guest = solidBGRA(1920, 1080, 50, 200, 100);
    const QImage still = solidImage(1920, 1080, Qt::yellow);
    const QImage title = solidImage(W / 2, H / 4, QColor(200, 40, 40, 180));
    frame([&] {
        canvas.drawSurface(display, full, {0, 0, W / 2.0, H / 2.0}, W, H);
        canvas.draw(camera, full, {W / 2.0, 0, W / 2.0, H / 2.0}, W, H, 0);
        canvas.setAlpha(0.5);
        canvas.draw(camera, full, {W / 2.0, 0, W / 4.0, H / 4.0}, W, H, 0);
        canvas.setAlpha(1);
        canvas.shape = ShowImageMask::circle;
        canvas.draw(guest, full, {0, H / 2.0, W / 2.0, H / 2.0}, W, H, 0);
        canvas.shape = ShowImageMask::none;
        canvas.drawFill(still, full, {W / 2.0, H / 2.0, W / 2.0, H / 2.0}, W, H);
        canvas.drawFill(title, full, {0, 0, W / 2.0, H / 4.0}, W, H);
    });
    // An opaque still 1:1, and opaque and translucent pictures of a size that is a power of
    // two, 1:1 and scaled.
    const QImage cut = solidImage(W / 2, H / 2, Qt::cyan), square = solidImage(64, 64, Qt::magenta);
    const QImage badge = solidImage(64, 64, QColor(20, 200, 20, 120));
    const PixelBuffer squareCamera = solidNV12(64, 64, 80, 120, 130);
    frame([&] {
        canvas.drawFill(cut, full, {0, 0, W / 2.0, H / 2.0}, W, H);
        for (const QImage* picture : {&square, &badge}) {
            canvas.drawFill(*picture, full, {W / 2.0, 0, 128, 128}, W, H);
            canvas.drawFill(*picture, full, {W / 2.0 + 130, 0, 64, 64}, W, H);
        }
        canvas.draw(squareCamera, full, {0, H / 2.0, 64, 64}, W, H, 0);
    });
    std::this_thread::sleep_for(3s);
    const std::set<std::string> after = cached(folder);
    for (const std::string& file : after)
        EXPECT_TRUE(before.count(file)) << "built on a live frame: " << file;
}

// A blend other than normal is built after the frames that follow a layer's asking for it,
// a piece after each, so the frame that first draws a live-sized picture in it builds nothing.
TEST(GPUCanvasWarmUp, ABlendAskedForAheadIsBuiltBeforeItsFirstFrame) {
    const auto& folder = shaderCache();
    GPUCanvas canvas;
    if (auto prepared = canvas.prepare(true); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    constexpr int W = 640, H = 360;
    const Rect full {0, 0, 1, 1};
    auto frame = [&](const std::function<void()>& draw) {
        ASSERT_TRUE(canvas.begin(W, H, false));
        draw();
        ASSERT_TRUE(endFrame(canvas, W, H).output);
    };
    const PixelBuffer small = solidBGRA(8, 8, 10, 20, 30);
    frame([&] { canvas.drawSurface(small, full, {0, 0, W, H}, W, H); });
    const std::set<std::string> before = settled(folder, 3s);

    for (ShowBlendMode mode : {ShowBlendMode::screen, ShowBlendMode::multiply}) {
        EXPECT_FALSE(canvas.isBlendBuilt(mode)) << rawValue(mode);
        GPUCanvas::warmBlend(mode);
    }
    // A piece a frame: two picture kinds, plain and masked, for each blend.
    int frames = 0;
    while (frames < 20 && !(canvas.isBlendBuilt(ShowBlendMode::screen) && canvas.isBlendBuilt(ShowBlendMode::multiply))) {
        frame([&] { canvas.drawSurface(small, full, {0, 0, W, H}, W, H); });
        ++frames;
    }
    EXPECT_TRUE(canvas.isBlendBuilt(ShowBlendMode::screen));
    EXPECT_TRUE(canvas.isBlendBuilt(ShowBlendMode::multiply));
    EXPECT_EQ(frames, 9) << "one piece after each frame: the blends' programs, then their code";
    EXPECT_FALSE(canvas.isBlendBuilt(ShowBlendMode::add)) << "only what was asked for";
    const std::set<std::string> built = settled(folder, 3s);
    EXPECT_GT(built.size(), before.size()) << "nothing was built after the frame";

    // A layer's picture in either blend, plain and masked, of a size that is no power of two and
    // of one that is.
    const QImage layer = solidImage(1280, 720, QColor(200, 100, 50, 160));
    const QImage logo = solidImage(256, 256, QColor(20, 100, 250, 200));
    const PixelBuffer video = solidBGRA(1280, 720, 50, 200, 100);
    frame([&] {
        for (ShowBlendMode mode : {ShowBlendMode::screen, ShowBlendMode::multiply}) {
            canvas.setBlend(mode);
            canvas.drawFill(layer, full, {0, 0, W / 2.0, H / 2.0}, W, H);
            canvas.drawFill(logo, full, {W / 2.0, 0, 128, 128}, W, H);
            canvas.setBlend(ShowBlendMode::normal);
            EXPECT_TRUE(canvas.drawMasked(video, full, {0, H / 2.0, W / 2.0, H / 2.0}, {0, H / 2.0, W / 2.0, H / 2.0}, 12,
                                          ShowImageMask::rounded, 1, mode, W, H));
        }
    });
    std::this_thread::sleep_for(3s);
    for (const std::string& file : cached(folder))
        EXPECT_TRUE(built.count(file)) << "built on the frame: " << file;
}

} // namespace

namespace {

// The programs built only once something asks for them. An ask holds for the whole process
// (canvases made later build what was asked), so these tests need a process of their own, as
// ctest runs each. A frame of a small live picture, with what `more` draws over it:
constexpr int kAskW = 320, kAskH = 180;
FrameResult askFrame(GPUCanvas& canvas, const std::function<void()>& more = {}) {
    static const PixelBuffer small = solidBGRA(8, 8, 10, 20, 30);
    if (!canvas.begin(kAskW, kAskH, false)) return {};
    canvas.drawSurface(small, {0, 0, 1, 1}, {0, 0, kAskW, kAskH}, kAskW, kAskH);
    if (more) more();
    return endFrame(canvas, kAskW, kAskH);
}

// Frosted glass's three programs hold over a megabyte each in every canvas, so a canvas builds
// them only once something asks for glass: a piece after each frame, or at prepare for a canvas
// made after the ask. A frost nobody asked for still draws, building them on its frame.
TEST(GPUCanvasWarmUp, FrostedGlassIsBuiltOnlyOnceSomethingAsksForIt) {
    shaderCache();
    auto frame = [&](GPUCanvas& canvas, bool frosted) {
        ASSERT_TRUE(askFrame(canvas, [&] {
                        if (frosted) canvas.frost({40, 40, 120, 80}, 6, 8, 1, kAskW, kAskH);
                    }).output);
    };

    GPUCanvas plain;
    if (auto prepared = plain.prepare(true); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    EXPECT_FALSE(plain.isFrostBuilt()) << "built at prepare with nothing asking";
    for (int i = 0; i < 3; ++i) frame(plain, false);
    EXPECT_FALSE(plain.isFrostBuilt()) << "built after frames with nothing asking";

    GPUCanvas unasked;
    ASSERT_TRUE(unasked.prepare(true));
    frame(unasked, true);
    EXPECT_TRUE(unasked.isFrostBuilt()) << "a frost nobody asked for builds its programs on its frame";

    GPUCanvas::warmFrost();
    int frames = 0;
    while (frames < 10 && !plain.isFrostBuilt()) {
        frame(plain, false);
        ++frames;
    }
    EXPECT_TRUE(plain.isFrostBuilt());
    EXPECT_EQ(frames, 3) << "one program after each frame";

    GPUCanvas later;
    ASSERT_TRUE(later.prepare(true));
    EXPECT_TRUE(later.isFrostBuilt()) << "a canvas prepared after the ask builds them before its first frame";
    frame(later, true);
}

// The programs of blends other than normal and the NV12 kernel hold over a megabyte each in
// every canvas: none is built before something asks for it, and each still draws on a frame
// that needs it with nothing asked.
TEST(GPUCanvasWarmUp, BlendProgramsAndTheNV12KernelWaitForSomethingToAskForThem) {
    shaderCache();
    constexpr int W = kAskW, H = kAskH;
    const QImage layer = solidImage(64, 64, QColor(200, 100, 50, 160));
    auto frame = [&](GPUCanvas& canvas, ShowBlendMode blend) {
        return askFrame(canvas, [&] {
            canvas.setBlend(blend);
            canvas.drawFill(layer, {0, 0, 1, 1}, {0, 0, W / 2.0, H / 2.0}, W, H);
            canvas.setBlend(ShowBlendMode::normal);
        });
    };

    GPUCanvas plain;
    if (auto prepared = plain.prepare(true); !prepared) GTEST_SKIP() << "no OpenGL 4.5: " << prepared.error().detail;
    EXPECT_FALSE(plain.hasBlendPrograms()) << "built at prepare with nothing asking";
    EXPECT_FALSE(plain.hasNV12Kernel()) << "built at prepare with nothing asking";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame(plain, ShowBlendMode::normal).output);
    EXPECT_FALSE(plain.hasBlendPrograms()) << "built after frames with nothing asking";
    EXPECT_FALSE(plain.hasNV12Kernel()) << "built after frames with nothing asking";

    // Unasked: built on the frame that blends or records, which still comes out whole.
    GPUCanvas unasked;
    ASSERT_TRUE(unasked.prepare(true));
    const FrameResult blended = frame(unasked, ShowBlendMode::screen);
    EXPECT_TRUE(unasked.hasBlendPrograms());
    ASSERT_TRUE(blended.output);
    const FrameResult normal = frame(plain, ShowBlendMode::normal);
    EXPECT_NE(pixelUp(blended.output, 10, 10).r, pixelUp(normal.output, 10, 10).r) << "the screen blend was drawn";
    unasked.setRecording(true, W, H);
    const FrameResult recorded = frame(unasked, ShowBlendMode::normal);
    EXPECT_TRUE(unasked.hasNV12Kernel());
    ASSERT_TRUE(recorded.record);
    EXPECT_EQ(recorded.record.format(), PixelFormat::nv12Video);

    // Asked: recording to start builds the kernel as a piece after the next frame; a camera
    // client taking NV12 asks the same.
    GPUCanvas camera;
    ASSERT_TRUE(camera.prepare(true));
    camera.setCameraNV12(true, W, H);
    plain.setRecording(true, W, H);
    EXPECT_TRUE(plain.buildAhead() || plain.hasNV12Kernel());
    EXPECT_TRUE(plain.hasNV12Kernel()) << "built between frames once recording is to start";
    EXPECT_TRUE(camera.buildAhead() || camera.hasNV12Kernel());
    EXPECT_TRUE(camera.hasNV12Kernel());
    EXPECT_FALSE(camera.hasBlendPrograms());
}

} // namespace
