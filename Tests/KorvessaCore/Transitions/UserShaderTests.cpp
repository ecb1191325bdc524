// User shader files checked in the korvessa-shader-check child: errors at the author's lines,
// timings, and a shader that never ends a frame stopped by the deadline while drawing goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <unistd.h>
#include <filesystem>
#include <optional>
#include <fstream>
#include <thread>

#include "../Compositor/CanvasTestSupport.hpp"
#include "Support/Eventually.hpp"
#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "KorvessaCore/GraphicsRender/ShaderCheck.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"
#include "KorvessaCore/Transitions/ShowTransitionCatalog.hpp"
#include "KorvessaCore/Transitions/ShowTransitionPipelines.hpp"
#include "KorvessaCore/Transitions/ShowTransitionShader.hpp"
#include "KorvessaCore/Transitions/TransitionVertexSource.hpp"

using namespace korvessa;
using namespace std::chrono_literals;

namespace {

// Nothing in the loop changes progress, so the condition stays true once it holds. The text itself
// is valid GLSL: the compiler has nothing to report, and only a deadline while drawing can catch
// it.
const char* kEndless = "vec4 transition(vec2 uv) {\n    float x = 0.0;\n    while (progress < 2.0) { x += 1.0; }\n"
                       "    return vec4(x);\n}\n";

// The vertex text gets its #version line here, since GLSL wants that directive ahead of the code;
// the author's body goes through the same wrapper that the catalog test examines.
ShaderCheck::Program transitionProgram(const std::string& body) {
    return {ShaderCheck::Kind::transition, "#version 450 core\n" + std::string(transitionVertexSource),
            ShowTransitionShader::source(body), {}};
}


} // namespace

TEST(UserShaders, TransitionErrorsNameTheAuthorsLineAndGoodFilesAreTimed) {
    const auto bad = ShowTransitionPipelines::test("// my transition\nvec4 transition(vec2 uv) {\n"
                                                   "    vec4 a = getFromColor(uv);\n    return a + undefinedThing;\n}\n");
    // A machine that cannot provide OpenGL also answers with an error, so this skip has to come
    // before the expectations about the error's text.
    if (bad.error && bad.error->find("OpenGL") != std::string::npos) GTEST_SKIP() << *bad.error;
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->rfind("line 4:", 0), 0u) << *bad.error;
    EXPECT_NE(bad.error->find("undefinedThing"), std::string::npos) << *bad.error;

    // This body compiles by itself; what fails is the wrapper's use of transition(). The message
    // must therefore begin with what the file has to define.
    const auto missing = ShowTransitionPipelines::test("vec4 other(vec2 uv) { return vec4(1.0); }\n");
    ASSERT_TRUE(missing.error) << "a body without transition() is refused";
    EXPECT_EQ(missing.error->rfind(L10n::t("shader.contract", std::string("vec4 transition(vec2 uv)")), 0), 0u)
        << *missing.error;

    const auto good = ShowTransitionPipelines::test(
        "vec4 transition(vec2 uv) {\n    return mix(getFromColor(uv), getToColor(uv), progress);\n}\n");
    // The error is dereferenced only if the expectation fails, which is exactly when it holds a
    // value.
    EXPECT_FALSE(good.error) << *good.error;
    EXPECT_GT(good.milliseconds, 0);
    EXPECT_GT(good.referenceMilliseconds, 0);
    EXPECT_FALSE(good.slow()) << good.milliseconds << " ms against " << good.referenceMilliseconds;
}

namespace {

// The cross-zoom as the catalog drew it while it read both pictures at every step of its streaks.
constexpr const char* kBothPicturesCrossZoom = R"(
vec4 transition(vec2 uv) {
    float b = max(sin(p * PI), 0.0);
    float m = smoothstep(0.25, 0.75, p);
    float strength = 0.55 * b;
    vec2 toCentre = vec2(0.5) - uv;
    float jitter = hash(uv * 91.7);
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int i = 0; i < 28; i++) {
        float k = (float(i) + jitter) / 28.0;
        float w = 4.0 * (k - k * k);
        vec2 q = uv + toCentre * k * strength;
        sum += mix(F(q).rgb, T(q).rgb, m) * w;
        weights += w;
    }
    return vec4(sum / max(weights, 1e-4) * (1.0 + 0.15 * b), 1.0);
}
)";

} // namespace

// The yardstick of a heavy user transition stays the cross-zoom as the studio drew it before it
// was made cheaper: a user's file as heavy as that costs about the yardstick, and one three times
// as heavy is called heavy.
TEST(UserShaders, TheYardstickIsTheCrossZoomReadingBothPictures) {
    // A cheap crossfade goes first: it shows whether OpenGL is there at all and that a light file
    // is not called slow.
    const auto fade = ShowTransitionPipelines::test("vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), p); }\n");
    if (fade.error && fade.error->find("OpenGL") != std::string::npos) GTEST_SKIP() << *fade.error;
    ASSERT_FALSE(fade.error) << *fade.error;
    ASSERT_GT(fade.referenceMilliseconds, 0);
    EXPECT_FALSE(fade.slow());

    const std::string crossZoom = *ShowTransitionPipelines::body("crossZoom");
    // Takes what stands before the signature in the catalog's body, because the older cross-zoom
    // calls hash without defining it and needs these helpers in front.
    const std::string helpers = crossZoom.substr(0, crossZoom.find("vec4 transition(vec2 uv)"));
    std::string threeTimes = kBothPicturesCrossZoom;
    // Both numbers have to change together. With 84 steps divided by 84, k still runs from 0 to
    // about 1 and the picture stays the same at three times the reads. Raising the bound alone
    // would let k reach 3, where the weight 4(k - k²) is negative, for instance -8 at k = 2.
    for (const char* bound : {"i < 28", "/ 28.0"}) {
        const auto at = threeTimes.find(bound);
        // Stops the test if the shader text is edited so that the pattern no longer occurs;
        // otherwise the file would not be three times as heavy.
        ASSERT_NE(at, std::string::npos);
        threeTimes.replace(at, std::string_view(bound).size(), std::string(bound).replace(std::string(bound).find("28"), 2, "84"));
    }
    const auto same = ShowTransitionPipelines::test(helpers + kBothPicturesCrossZoom);
    ASSERT_FALSE(same.error) << *same.error;
    // One check varies by up to a third from run to run on a shared machine, more on a busy one.
    EXPECT_GT(same.milliseconds, same.referenceMilliseconds / 2.5) << same.milliseconds << " ms";
    // Together with the lower bound this leaves a band around the reference: at 10 ms, results
    // between 4 and 25 ms pass.
    EXPECT_LT(same.milliseconds, same.referenceMilliseconds * 2.5) << same.milliseconds << " ms";
    const auto heavy = ShowTransitionPipelines::test(helpers + threeTimes);
    ASSERT_FALSE(heavy.error) << *heavy.error;
    EXPECT_TRUE(heavy.slow()) << heavy.milliseconds << " ms against " << heavy.referenceMilliseconds;
}

TEST(UserShaders, BackgroundErrorsNameTheAuthorsLine) {
    auto& renderer = ShowMotionRenderer::shared();
    const auto bad = renderer.test("// glow\nvec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3,\n"
                                   "                     float intensity, float pulse) {\n    return c1 * nothing;\n}\n");
    if (bad.error && bad.error->find("OpenGL") != std::string::npos) GTEST_SKIP() << *bad.error;
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->rfind("line 4:", 0), 0u) << *bad.error;
    // Without korvessa_custom (or with another signature) the error lies in the wrapper: the
    // author is told what the file must define, never the wrapper's own line numbers.
    for (const char* body : {"vec3 my_colour() { return vec3(1.0); }\n",
                             "vec3 korvessa_custom(vec2 uv, float time) { return vec3(uv, time); }\n"}) {
        // The second body has the right name but only two parameters. It compiles by itself, yet
        // does not fit the wrapper's call, so it must be answered like a missing function.
        const auto missing = renderer.test(body);
        ASSERT_TRUE(missing.error);
        EXPECT_EQ(missing.error->rfind(L10n::t("shader.contract", std::string(ShowCustomShaders::kEntryPoint)), 0), 0u)
            << *missing.error;
        // The wrapper's lines are numbered from about 100000, as in the 0:100004 of the catalog
        // test, so these digits would betray one of them; the next check looks for the compiler's
        // raw position prefix.
        EXPECT_EQ(missing.error->find("10000"), std::string::npos) << *missing.error;
        EXPECT_EQ(missing.error->find("0:"), std::string::npos) << *missing.error;
    }
    // m_noise is not defined in this text, so the test also covers that a background may use
    // helpers it does not bring along.
    const auto good = renderer.test("vec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3,\n"
                                    "                     float intensity, float pulse) {\n"
                                    "    return mix(c1, c2, uv.y) + m_noise(uv * 4.0) * 0.1 * c3;\n}\n");
    EXPECT_FALSE(good.error) << *good.error;
    EXPECT_GT(good.milliseconds, 0);
    EXPECT_GT(good.referenceMilliseconds, 0);
}

TEST(UserShaders, EndlessShaderIsStoppedByTheDeadlineWhileTheCanvasDrawsOn) {
    // Both variables are shared with the drawing thread, which captures them by reference, hence
    // the atomics; they have to outlive the join below.
    std::atomic<bool> checking {true};
    std::atomic<int> frames {0};
    std::thread drawing([&] {
        GPUCanvas canvas;  // drawn on this thread, as a render queue does
        // If the canvas cannot be prepared the thread ends at once, frames stays 0 and the count
        // below fails.
        if (!canvas.prepare(false)) return;
        while (checking) {
            canvas.begin(64, 36, false);
            canvas.drawFill(test::solidImage(4, 4, Qt::red), {0, 0, 1, 1}, {0, 0, 64, 36}, 64, 36);
            test::endFrame(canvas, 64, 36);
            ++frames;
        }
    });
    // Taken from the steady clock, which no change of the system time can shift.
    const auto started = std::chrono::steady_clock::now();
    const auto result = ShaderCheck::run(transitionProgram(kEndless), 4s);
    const auto took = std::chrono::steady_clock::now() - started;
    // Must be cleared before join(), because the drawing loop ends only on this flag and join()
    // would otherwise wait forever. The elapsed time is already taken by then and does not include
    // the wait.
    checking = false;
    drawing.join();
    EXPECT_EQ(result.outcome, ShaderCheck::Result::Outcome::timedOut);
    // Far above the 4 s deadline, leaving room to start and stop the child on a busy machine while
    // still showing that the endless loop does not hold up the caller.
    EXPECT_LT(took, 30s);
    EXPECT_GT(frames.load(), 3) << "the studio kept drawing during the check";

    // A hand-placed file gets the check before its first live use, and never reaches a canvas
    // when it fails; a good one is handed out.
    auto& store = ShowCustomTransitions::shared();
    ShowTransitionPipelines::install();
    // Only a measured outcome counts as passed, so a compile error is refused just like a timeout.
    // The lambda captures nothing and stays valid in the shared store after this test has ended.
    store.check = [](const std::string& text) {
        return ShaderCheck::run(transitionProgram(text), 4s).outcome == ShaderCheck::Result::Outcome::measured;
    };
    // The temporary stream closes with the statement, so the file is complete before body() asks
    // for it.
    std::ofstream(store.folder() / "Endless.glsl") << kEndless;
    std::ofstream(store.folder() / "Fade.glsl") << "vec4 transition(vec2 uv) { return mix(getFromColor(uv), getToColor(uv), p); }\n";
    EXPECT_FALSE(ShowTransitionPipelines::body("custom:Endless.glsl"));
    EXPECT_FALSE(ShowTransitionPipelines::body("custom:Endless.glsl")) << "checked once, refused for good";
    EXPECT_TRUE(ShowTransitionPipelines::body("custom:Fade.glsl"));
    // A missing file and an empty name after the prefix both give no body, without an exception.
    EXPECT_FALSE(ShowTransitionPipelines::body("custom:Missing.glsl"));
    EXPECT_FALSE(ShowTransitionPipelines::body("custom:"));
    // transitionSource is static; clearing it keeps later tests from drawing through what was set
    // up here.
    GPUCanvas::transitionSource = nullptr;
}

namespace {

// The checker child of this process, once it runs.
pid_t checkerChild() {
    // Linux lists processes as directories under /proc, and their stat file begins with pid, name
    // in parentheses, state and parent pid. Entries without such a file, or processes that end
    // during the scan, fail to read and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string pid, name;
        char state = 0;
        pid_t parent = 0;
        if (!(in >> pid >> name >> state >> parent)) continue;
        // The kernel cuts the name to 15 characters, so korvessa-shader-check appears as
        // korvessa-shader. Comparing the parent leaves out checkers started by another process.
        if (parent == ::getpid() && name == "(korvessa-shader)") return std::stoi(pid);
    }
    return 0;
}

} // namespace

TEST(UserShaders, AKilledCheckerIsReportedAsAStoppedCheckNotAsMissingOpenGL) {
    const auto probe = ShowTransitionPipelines::test("vec4 transition(vec2 uv) { return getFromColor(uv); }\n");
    if (probe.error && probe.error->find("OpenGL") != std::string::npos) GTEST_SKIP() << *probe.error;
    std::optional<ShowTransitionPipelines::TestResult> result;
    // The endless shader keeps the child alive long enough to be found and killed. The thread
    // writes result, so it may be read only after the join.
    std::thread check([&] { result = ShowTransitionPipelines::test(kEndless); });
    pid_t child = 0;
    (void)test::eventually([&] { return (child = checkerChild()) > 0; }, 15s);
    ASSERT_GT(child, 0) << "the check never started";
    ::kill(child, SIGKILL);
    check.join();
    ASSERT_TRUE(result && result->error);
    // The exact text matters: tests here skip when an error mentions OpenGL, so a killed child
    // reported that way would hide a failure as a skip.
    EXPECT_EQ(*result->error, L10n::t("shader.checkFailed"));
}

TEST(UserShaders, UserBackgroundDrawsOnceReadyAndStillsKeepTheirSizes) {
    auto& renderer = ShowMotionRenderer::shared();
    if (!renderer.isAvailable()) GTEST_SKIP() << "no OpenGL 4.5";
    ShowMotionDraw builtIn;
    builtIn.c1 = ShowMotionDraw::rgb("0B1020");
    // 1920x1080 is drawn at a third, 640x360, keeping its proportions, while 100x50 stays as it
    // is. A fractional 1.5 becomes 2, and a zero width gives no image at all.
    EXPECT_EQ(renderer.image(builtIn, {1920, 1080}, 0)->size(), QSize(640, 360));
    EXPECT_EQ(renderer.image(builtIn, {100, 50}, 0)->size(), QSize(100, 50));
    EXPECT_EQ(renderer.image(builtIn, {1.5, 1.5}, 0)->size(), QSize(2, 2));
    EXPECT_FALSE(renderer.image(builtIn, {0, 100}, 0));

    const auto shader = ShowCustomShaders::shared().install(
        "vec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3, float intensity, float pulse) {\n"
        "    return vec3(1.0, 0.0, 0.0);\n}\n",
        "Red");
    ASSERT_TRUE(shader);
    ShowMotionDraw custom = builtIn;
    custom.customShader = shader->file;
    // The first call must return a transparent picture instead of waiting for the program to be
    // built.
    const QImage first = *renderer.image(custom, {64, 36}, 0);
    EXPECT_EQ(qAlpha(first.pixel(10, 10)), 0) << "transparent while the program is not ready";
    QImage later;
    // The colour check follows.
    (void)test::eventually(
        [&] {
            // Drawing again is part of the poll: the picture is requested anew until a pixel is no
            // longer transparent, for at most 10 s.
            later = *renderer.image(custom, {64, 36}, 0);
            return qAlpha(later.pixel(10, 10)) > 0;
        },
        10s, test::Waiting {50ms});
    EXPECT_GT(qRed(later.pixel(10, 10)), 250);
    EXPECT_LT(qGreen(later.pixel(10, 10)), 3);
    // A hand-placed background that never ends a frame is refused by its check.
    auto& store = ShowCustomShaders::shared();
    // Same rule as for transitions, but with the motion kind and its own vertex and wrapper text,
    // so the file is tested as it would be drawn.
    store.check = [](const std::string& text) {
        return ShaderCheck::run({ShaderCheck::Kind::motion, std::string(motionVertexSource), customMotionProgram(text), {}}, 4s)
                   .outcome == ShaderCheck::Result::Outcome::measured;
    };
    std::ofstream(store.folder() / "Endless.glsl")
        << "vec3 korvessa_custom(vec2 uv, float time, float aspect, vec3 c1, vec3 c2, vec3 c3, float intensity, float pulse) {\n"
           "    float x = 0.0;\n    while (time > -1.0) { x += 1.0; }\n    return vec3(x);\n}\n";
    // The loop runs while time is above -1.0 and never changes it, so the check times out and the
    // store hands out no source.
    EXPECT_FALSE(store.liveSource("Endless.glsl"));
}
