#include "Platform/GL/GLContext.hpp"
#include "Platform/GL/GLProgram.hpp"
#include "Platform/ProcessorUse.hpp"
#include "Support/TestEnvironment.hpp"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace korvessa;

namespace {

constexpr std::string_view kVertex = R"(#version 450 core
out vec2 uv;
void main() {
    // One triangle that covers the viewport.
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Green on the right half only, discarding the rest, so the clear colour shows on the left.
constexpr std::string_view kFragment = R"(#version 450 core
in vec2 uv;
uniform vec4 paint;
out vec4 color;
void main() {
    if (uv.x < 0.5) discard;
    color = paint;
}
)";

std::array<std::uint8_t, 4> pixelAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
    const auto* p = &pixels[static_cast<std::size_t>((y * width + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
}

// Pins this process to the first `cores` of its processors, sizes the renderer as the studio does
// at start and draws once; exits with the renderer's thread count.
[[noreturn]] void drawOnCores(int cores, const char* ownSetting) {
    cpu_set_t allowed, pinned;
    CPU_ZERO(&pinned);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &pinned), ++taken;
    sched_setaffinity(0, sizeof pinned, &pinned);
    if (ownSetting) ::setenv("LP_NUM_THREADS", ownSetting, 1);
    else ::unsetenv("LP_NUM_THREADS");
    sizeSoftwareRenderer();
    const auto before = test::threadsOf(::getpid());
    auto made = GLContext::createHeadless();
    if (!made) std::exit(100);
    GLCurrentScope current(**made);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    test::awaitThreadNames(::getpid(), before);
    std::exit(test::softwareRendererThreads(::getpid()));
}

// The renderer's threads start with the process's first context, on an ordinary thread; a
// raised thread then brings them to its own level. Exits with how many run at it (100 and up: no
// context or no raise allowed).
[[noreturn]] void raiseRendererFromARaisedThread() {
    const auto before = test::threadsOf(::getpid());
    std::thread ordinary([] {
        auto made = GLContext::createHeadless();
        if (!made) std::exit(100);
        GLCurrentScope current(**made);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
    });
    ordinary.join();
    test::awaitThreadNames(::getpid(), before);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10) != 0) std::exit(101);
    raiseSoftwareRendererToThisLevel();
    const auto levels = test::softwareRendererLevels(::getpid());
    std::exit(static_cast<int>(std::count_if(levels.begin(), levels.end(), [](const auto& t) { return t.second == -10; })));
}

} // namespace

TEST(SoftwareRenderer, ARaisedThreadBringsTheRenderersThreadsToItsLevel) {
    if (usableCores() < 2) GTEST_SKIP() << "needs two processors";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Pinned like the death tests above: two cores, four drawing threads.
    const auto run = [] {
        cpu_set_t allowed, pinned;
        CPU_ZERO(&pinned);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &pinned), ++taken;
        sched_setaffinity(0, sizeof pinned, &pinned);
        ::unsetenv("LP_NUM_THREADS");
        sizeSoftwareRenderer();
        raiseRendererFromARaisedThread();
    };
    const int own = getpriority(PRIO_PROCESS, 0);
    if (setpriority(PRIO_PROCESS, 0, -10) != 0) GTEST_SKIP() << "this machine lets no process raise its level";
    (void)setpriority(PRIO_PROCESS, 0, own);
    EXPECT_EXIT(run(), testing::ExitedWithCode(4), "");
}

TEST(SoftwareRenderer, DrawsWithTwoThreadsACoreUpToSixteen) {
    struct Row {
        int cores, threads;
    };
    for (const Row row : {Row {0, 0}, Row {1, 0}, Row {2, 4}, Row {4, 8}, Row {8, 16}, Row {15, 16}})
        EXPECT_EQ(softwareRendererThreads(row.cores), row.threads) << row.cores << " cores";

    // In a fresh process, as the studio starts: the renderer that draws has those threads, and a
    // user's own setting stands.
    if (usableCores() < 2) GTEST_SKIP() << "needs two processors";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(drawOnCores(2, nullptr), testing::ExitedWithCode(4), "");
    EXPECT_EXIT(drawOnCores(2, "3"), testing::ExitedWithCode(3), "");
}

TEST(GLContext, ClearsAndDrawsIntoAFramebufferHeadless) {
    auto made = GLContext::createHeadless();
    ASSERT_TRUE(made) << made.error().detail;
    auto context = std::move(*made);
    GLCurrentScope current(*context);
    ASSERT_TRUE(current.ok());
    EXPECT_NE(context->version().find("4.5"), std::string::npos) << context->version();

    constexpr int W = 64, H = 32;
    auto framebuffer = GLFramebuffer::create(W, H);
    ASSERT_TRUE(framebuffer);
    std::string log;
    auto program = GLProgram::build({{GL_VERTEX_SHADER, kVertex}, {GL_FRAGMENT_SHADER, kFragment}}, &log);
    ASSERT_TRUE(program) << log;
    // The linked program draws (below) with no shader object left alive beside it: each one
    // kept the compiler's whole intermediate form of its stage, per program and per canvas.
    GLint attached = -1;
    glGetProgramiv(program->id(), GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 0);

    framebuffer->bind();
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GLuint vao = 0;
    glCreateVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glUseProgram(program->id());
    glUniform4f(program->uniform("paint"), 0, 1, 0, 0.5f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glFinish();

    std::vector<std::uint8_t> pixels(W * H * 4);
    glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteVertexArrays(1, &vao);

    using P = std::array<std::uint8_t, 4>;
    EXPECT_EQ(pixelAt(pixels, W, 0, 0), (P{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(pixels, W, W / 2 - 2, H - 1), (P{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(pixels, W, W / 2 + 2, 0), (P{0, 255, 0, 128}));
    EXPECT_EQ(pixelAt(pixels, W, W - 1, H - 1), (P{0, 255, 0, 128}));
}

TEST(GLContext, ReportsShaderErrorsWithTheirLines) {
    auto made = GLContext::createHeadless();
    ASSERT_TRUE(made) << made.error().detail;
    auto context = std::move(*made);
    GLCurrentScope current(*context);
    std::string log;
    auto program = GLProgram::build({{GL_FRAGMENT_SHADER, "#version 450 core\nout vec4 c;\nvoid main() { c = nope; }\n"}}, &log);
    EXPECT_FALSE(program);
    EXPECT_NE(log.find("3("), std::string::npos) << log;
}

TEST(GLContext, ContextsOnOtherThreadsShareObjects) {
    auto made = GLContext::createHeadless();
    ASSERT_TRUE(made) << made.error().detail;
    auto main = std::move(*made);
    GLuint texture = 0;
    {
        GLCurrentScope current(*main);
        glCreateTextures(GL_TEXTURE_2D, 1, &texture);
        glTextureStorage2D(texture, 1, GL_RGBA8, 4, 4);
        std::vector<std::uint8_t> white(4 * 4 * 4, 255);
        glTextureSubImage2D(texture, 0, 0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, white.data());
        glFinish();
    }
    std::uint8_t seen = 0;
    std::thread worker([&] {
        auto madeShared = GLContext::createHeadless(main.get());
        ASSERT_TRUE(madeShared) << madeShared.error().detail;
        auto shared = std::move(*madeShared);
        GLCurrentScope current(*shared);
        std::vector<std::uint8_t> read(4 * 4 * 4, 0);
        glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(read.size()), read.data());
        seen = read[5];
    });
    worker.join();
    EXPECT_EQ(seen, 255);
    GLCurrentScope current(*main);
    glDeleteTextures(1, &texture);
}
