// Canvases drawn at once on threads of their own, as a show runs them: the program, the vertical
// program and the windows' motion backgrounds, each with its completion thread reading frames
// back, while sources, sizes and the record picture change under them.
// KORVESSA_CANVAS_SOAK_SECONDS sets how long (a show's length by hand; short in the suite) and
// KORVESSA_CANVAS_SOAK_CANVASES how many canvases draw at once (three: a show's two programs and
// one more).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "CanvasTestSupport.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "Platform/GL/GLTurn.hpp"

using namespace korvessa;
using namespace korvessa::test;

namespace {

// Counts OpenGL calls that begin while another thread is inside one: libepoxy dispatches every
// call through a global pointer per function, so the test puts a counting call in front.
std::atomic<int> inside {0};
std::atomic<int> overlaps {0};

struct Entered {
    Entered() {
        if (inside.fetch_add(1) > 0) overlaps.fetch_add(1);
    }
    ~Entered() { inside.fetch_sub(1); }
};

template <auto Slot, typename F>
struct Watch;
template <auto Slot, typename R, typename... A>
struct Watch<Slot, R (*)(A...)> {
    static inline R (*real)(A...) = nullptr;
    static R call(A... a) {
        Entered entered;
        return real(a...);
    }
    // A pointer still at libepoxy's own resolver (never called yet) is left alone: the resolver
    // calls through the pointer again.
    static void install() {
        Dl_info info {};
        if (!dladdr(reinterpret_cast<void*>(*Slot), &info) || !info.dli_fname || std::strstr(info.dli_fname, "libepoxy")) return;
        real = *Slot;
        *Slot = &call;
    }
    static void remove() {
        if (real) *Slot = real;
        real = nullptr;
    }
};

#define KV_WATCHED(X)                                                                                                  \
    X(glDrawArrays) X(glDispatchCompute) X(glTextureSubImage2D) X(glReadPixels) X(glCopyImageSubData)                  \
    X(glBlitFramebuffer) X(glClear) X(glFlush) X(glFinish) X(glFenceSync) X(glDeleteTextures) X(glBindTextureUnit)    \
    X(glCreateTextures) X(glTextureStorage2D) X(glBindFramebuffer) X(glUseProgram) X(glDeleteFramebuffers)            \
    X(eglMakeCurrent)

// Installed once every watched function has been called (resolved) in this process.
void watchOpenGL(bool on) {
#define KV_SWITCH(name) on ? Watch<&epoxy_##name, decltype(epoxy_##name)>::install() : Watch<&epoxy_##name, decltype(epoxy_##name)>::remove();
    KV_WATCHED(KV_SWITCH)
#undef KV_SWITCH
}

int soakCanvases() {
    const char* text = std::getenv("KORVESSA_CANVAS_SOAK_CANVASES");
    const int count = text ? std::atoi(text) : 0;
    return count > 0 ? std::min(count, 12) : 3;
}

double soakSeconds() {
    const char* text = std::getenv("KORVESSA_CANVAS_SOAK_SECONDS");
    const double seconds = text ? std::atof(text) : 0;
    return seconds > 0 ? seconds : 6;
}

const Rect kFull {0, 0, 1, 1};

struct Outcome {
    std::atomic<int> frames {0};
    std::atomic<int> pictures {0};
    std::atomic<int> wrongSize {0};
    std::atomic<int> records {0};
    std::atomic<bool> unavailable {false};
};

// One canvas's show: a new picture of each kind every frame (textures replaced and released),
// the size changing every few dozen frames, the record picture and the camera's NV12 picture
// switched on and off, transitions and motion backgrounds, frames read back on the completion
// thread while the next is drawn, and rests that let the spare target go.
void runCanvas(int seed, const std::atomic<bool>& stop, Outcome& outcome) {
    GPUCanvas canvas;
    if (!canvas.prepare(false)) {
        outcome.unavailable = true;
        return;
    }
    // Show sizes: a frame's pending work outgrows the renderer's first block of memory, as at 1080p.
    static constexpr int sizes[][2] = {{1280, 720}, {1920, 1080}, {1080, 1920}, {640, 360}, {1920, 1080}};
    static constexpr int pictures[][2] = {{64, 36}, {320, 180}, {160, 90}, {48, 48}, {640, 360}};
    const QImage stills[2] = {solidImage(40, 30, Qt::red), solidImage(24, 24, QColor(0, 128, 255, 128))};
    ShowMotionDraw motion;
    motion.c1 = {0.1f, 0.2f, 0.8f};
    motion.c2 = {0.9f, 0.3f, 0.1f};
    bool recording = true;
    canvas.setRecording(true, sizes[0][0], sizes[0][1]);
    for (int i = seed; !stop; ++i) {
        const auto& size = sizes[(i / 23) % std::size(sizes)];
        const int w = size[0], h = size[1];
        if ((i - seed) % 17 == 16) canvas.setRecording(recording = !recording, w, h);
        if (i % 29 == 0) canvas.setCameraNV12((i / 29) % 3 != 0, w, h);
        if (i % 41 == 0) canvas.setCPURecordConversion((i / 41) % 2 == 0);
        const bool hold = i % 7 < 3;
        if (!canvas.begin(w, h, hold)) continue;
        const auto& a = pictures[i % std::size(pictures)];
        const auto& b = pictures[(i + 2) % std::size(pictures)];
        canvas.draw(solidBGRA(a[0], a[1], i % 256, 40, 200), kFull, {0, 0, w / 2.0, h / 2.0}, w, h, i % 5 == 0 ? 90 : 0);
        canvas.draw(solidNV12(b[0] & ~1, b[1] & ~1, 16 + i % 200, 100, 150), kFull, {w / 2.0, 0, w / 2.0, h / 2.0}, w, h, 0);
        canvas.drawSurface(solidBGRA(b[0], b[1], 20, i % 256, 90), kFull, {0, h / 2.0, w / 3.0, h / 2.0}, w, h);
        canvas.draw(stills[i % 2], kFull, {w / 3.0, h / 2.0, w / 3.0, h / 2.0}, w, h);
        // Tiles of their own pictures, as a scene of many sources: more textures than the
        // renderer keeps in one list block, each picture about the size of the renderer's own
        // blocks of pending work, made and let go on this thread as a show's pictures are.
        for (int t = 0; t < 40; ++t) {
            const double tx = (t % 8) * w / 8.0, ty = (t / 8) * h / 5.0;
            canvas.draw(solidBGRA(120 + (i + t) % 11, 136, t * 6, i % 256, 30), kFull, {tx, ty, w / 10.0, h / 7.0}, w, h, 0);
        }
        if (i % 3 == 0) {
            motion.preset = static_cast<std::uint8_t>(i % 13);
            canvas.drawMotion(motion, {2 * w / 3.0, h / 2.0, w / 3.0, h / 2.0}, w, h, static_cast<float>(i) / 30);
        }
        if (i % 4 == 0) canvas.frost({w / 4.0, h / 4.0, w / 2.0, h / 2.0}, 6, 8, 1, w, h);
        if (hold && canvas.holdsFrame()) canvas.mixTransition({i / 7, i % 2 ? "fade" : "wipeLeft", (i % 7) / 3.0f, {}}, w, h);
        const FrameResult f = endFrame(canvas, w, h);
        outcome.frames += 1;
        if (f.output) {
            outcome.pictures += 1;
            if (f.output.width() != w || f.output.height() != h) outcome.wrongSize += 1;
        }
        if (f.record) outcome.records += 1;
        if (i % 53 == 0) canvas.idle(true);
    }
}

class Backdrop : public MotionTarget {
public:
    std::optional<QSize> nextDrawableSize() override { return QSize(160 + (turns_ % 3) * 40, 90); }
    void presentDrawable(QImage) override { ++turns_; }
    int turns_ = 0;
};

struct Show {
    explicit Show(int canvases) : outcomes(static_cast<std::size_t>(canvases)) {}
    std::vector<Outcome> outcomes;
    std::atomic<int> backdrops {0};
    std::atomic<bool> stop {false};
    double seconds = 0;  // how long it ran
    // Every canvas has made more than `frames` frames and a record picture (or has no OpenGL).
    bool everyCanvasHas(int frames) const {
        return std::all_of(outcomes.begin(), outcomes.end(), [frames](const Outcome& o) {
            return o.unavailable || (o.frames > frames && o.records > 0);
        });
    }
};

// The canvases and the windows' motion backgrounds at once for `seconds`, and on until every
// canvas has made more than `frames` frames: on two busy cores a 1080p frame of this show takes
// the software renderer about a second.
void runShow(double seconds, Show& show, int frames) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    const auto limit = until + std::chrono::minutes(3);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < show.outcomes.size(); ++k)
        threads.emplace_back([&, k] { runCanvas(static_cast<int>(k) * 11, show.stop, show.outcomes[k]); });
    threads.emplace_back([&] {
        Backdrop target;
        ShowMotionRenderer& renderer = ShowMotionRenderer::shared();
        if (!renderer.isAvailable()) return;
        ShowMotionDraw draw;
        draw.c1 = {0.8f, 0.1f, 0.4f};
        for (int i = 0; !show.stop; ++i) {
            draw.preset = static_cast<std::uint8_t>(i % 13);
            renderer.present({{draw, &target, 16.0 / 9.0}});
            if (renderer.render(draw, QSize(96, 54), 16.0 / 9.0, i / 30.0f)) show.backdrops += 1;
        }
    });
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= limit || (now >= until && show.everyCanvasHas(frames))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    show.stop = true;
    for (auto& t : threads) t.join();
    show.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class CanvasesAtOnce : public ::testing::Test {
protected:
    void SetUp() override {
        GPUCanvas::transitionSource = [](const std::string& style) -> std::optional<std::string> {
            if (style == "fade")
                return std::string("vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), progress); }");
            if (style == "wipeLeft")
                return std::string("vec4 transition(vec2 uv) { return uv.x > 1.0 - progress ? getToColor(uv) : getFromColor(uv); }");
            return std::nullopt;
        };
    }
    void TearDown() override { GPUCanvas::transitionSource = nullptr; }
};

} // namespace

// The software renderer walks every context's pending work, unlocked, whenever one context binds,
// reads, writes or copies a texture: no two threads may be inside OpenGL at once.
TEST_F(CanvasesAtOnce, NeverCallOpenGLFromTwoThreadsTogether) {
    Show warm(3);
    runShow(1.5, warm, 0);  // every watched call resolved once
    if (warm.outcomes[0].unavailable) GTEST_SKIP() << "no OpenGL 4.5";
    overlaps = 0;
    watchOpenGL(true);
    Show show(3);
    runShow(3, show, 0);
    watchOpenGL(false);
    EXPECT_EQ(overlaps.load(), 0) << "OpenGL calls of two threads overlapped";
    EXPECT_EQ(GLTurn::strays(), 0u) << "the canvas reached OpenGL without the turn";
    for (const Outcome& outcome : show.outcomes) EXPECT_GT(outcome.frames.load(), 0);
}

TEST_F(CanvasesAtOnce, SurviveAShowOfSourceSizeAndRecordChanges) {
    const double seconds = soakSeconds();
    Show show(soakCanvases());
    runShow(seconds, show, 5);
    if (show.outcomes[0].unavailable) GTEST_SKIP() << "no OpenGL 4.5";
    for (std::size_t k = 0; k < show.outcomes.size(); ++k) {
        const Outcome& o = show.outcomes[k];
        SCOPED_TRACE("canvas " + std::to_string(k));
        EXPECT_GT(o.frames.load(), 5);
        EXPECT_GT(o.pictures.load(), o.frames.load() * 9 / 10);
        EXPECT_EQ(o.wrongSize.load(), 0);
        EXPECT_GT(o.records.load(), 0);
    }
    EXPECT_GT(show.backdrops.load(), 0);
    std::string frames;
    for (const Outcome& o : show.outcomes) frames += " " + std::to_string(o.frames.load());
    std::printf("soak: %.0f s, %zu canvases, frames%s, motion stills %d\n", show.seconds, show.outcomes.size(), frames.c_str(),
                show.backdrops.load());
}
