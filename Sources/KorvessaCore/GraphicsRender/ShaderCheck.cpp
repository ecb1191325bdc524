/*
 * Holds both halves of the timing check. In the calling process run() packs a program as JSON,
 * starts the checker that lies beside its own executable and turns the reply into a Result; in
 * that child childMain() reads the request, hands it to measure() and prints the answer. The
 * halves meet only in the JSON keys and the outcome words, so a change to either has to be made on
 * both sides.
 */
#include "KorvessaCore/GraphicsRender/ShaderCheck.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "KorvessaCore/GraphicsRender/TransitionCourse.hpp"
#include "Platform/ChildProcess.hpp"
#include "Platform/GL/GLContext.hpp"
#include "Platform/GL/GLTurn.hpp"
#include "Platform/GL/GLProgram.hpp"

namespace korvessa::ShaderCheck {

namespace {

constexpr std::string_view kProgramName = "korvessa-shader-check";
constexpr int kWidth = 1920, kHeight = 1080;

// The link names the running executable, so the checker is looked for in that directory whatever
// the working directory is. An unreadable link gives an empty path, which run() reports as
// unavailable.
std::filesystem::path checker() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty()) return {};
    return self.parent_path() / kProgramName;
}

std::string outcomeName(Result::Outcome outcome) {
    switch (outcome) {
    case Result::Outcome::measured: return "measured";
    case Result::Outcome::compileFailed: return "compileFailed";
    case Result::Outcome::timedOut: return "timedOut";
    case Result::Outcome::checkerFailed: return "checkerFailed";
    case Result::Outcome::unavailable: break;
    }
    return "unavailable";
}

// checkerFailed has no word here because run() decides it from the exit status and the shape of
// the reply. An unknown word reads as unavailable.
Result::Outcome outcomeFrom(const std::string& name) {
    if (name == "measured") return Result::Outcome::measured;
    if (name == "compileFailed") return Result::Outcome::compileFailed;
    if (name == "timedOut") return Result::Outcome::timedOut;
    return Result::Outcome::unavailable;
}

// The full-frame quad as the canvas's vertex stage takes it (NDC x, y, then u, v from the top left).
constexpr std::array<float, 24> kCorners {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0};

} // namespace

Result run(const Program& program, std::chrono::milliseconds deadline) {
    const auto path = checker();
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) return {};
    const nlohmann::json request {{"kind", program.kind == Kind::transition ? "transition" : "motion"},
                                  {"vertex", program.vertex},
                                  {"fragment", program.fragment},
                                  {"presets", program.presets}};
    // Outside text need not be UTF-8; what is not goes to the compiler as U+FFFD, which it refuses.
    const auto replace = nlohmann::json::error_handler_t::replace;
    auto done = ChildProcess::run({path.string()}, request.dump(-1, ' ', false, replace), deadline);
    if (!done) return {};
    // Tested before the reply is looked at, so that a child stopped at the deadline is not
    // reported as checkerFailed for its missing answer.
    if (done->timedOut) return {Result::Outcome::timedOut, {}, 0};
    // With exceptions off, broken JSON becomes a discarded value, which the is_object() test below
    // turns down.
    const auto reply = nlohmann::json::parse(done->out, nullptr, false);
    // A checker that ended without its answer was stopped or crashed: that says nothing about
    // whether this machine has OpenGL.
    if (done->status != 0 || !reply.is_object()) return {Result::Outcome::checkerFailed, {}, 0};
    Result result;
    result.outcome = outcomeFrom(reply.value("outcome", ""));
    result.log = reply.value("log", "");
    result.milliseconds = reply.value("milliseconds", 0.0);
    return result;
}

Result measure(const Program& program) {
    // Locals are destroyed in reverse order: the program and framebuffer go while the context is
    // still current, then the scope, the context and last the turn. Keep this order of
    // declarations.
    const GLTurn turn;
    auto made = GLContext::createHeadless();
    if (!made) return {};
    auto context = std::move(*made);
    GLCurrentScope scope(*context);
    if (!scope.ok()) return {};
    std::string log;
    auto built = GLProgram::build({{GL_VERTEX_SHADER, program.vertex}, {GL_FRAGMENT_SHADER, program.fragment}}, &log);
    if (!built) return {Result::Outcome::compileFailed, log, 0};

    auto target = GLFramebuffer::create(kWidth, kHeight);
    // The program did build, so this is still measured; the 0 milliseconds say that no timing was
    // taken.
    if (!target) return {Result::Outcome::measured, {}, 0};
    // Names left at 0 are ignored by the glDelete calls at the end, so the kind that does not use
    // them needs no branch there.
    GLuint pictures[2] = {0, 0};
    GLuint uniforms = 0;
    GLuint vertexArray = 0;
    glCreateVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    const GLuint id = built->id();
    glUseProgram(id);
    if (program.kind == Kind::transition) {
        // Two pictures whose contents are never written: only the cost matters.
        glCreateTextures(GL_TEXTURE_2D, 2, pictures);
        for (GLuint picture : pictures) {
            glTextureStorage2D(picture, 1, GL_RGBA8, kWidth, kHeight);
            glTextureParameteri(picture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTextureParameteri(picture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        glBindTextureUnit(0, pictures[0]);
        glBindTextureUnit(1, pictures[1]);
        glProgramUniform4fv(id, built->uniform("u_vertices"), 6, kCorners.data());
        glProgramUniform4f(id, built->uniform("korvessa_color"), 0.12f, 0.44f, 0.92f, 1.0f);
        glProgramUniform1f(id, built->uniform("korvessa_aspect"), 16.0f / 9.0f);
        glProgramUniform1f(id, built->uniform("korvessa_seed"), 3.0f);
    } else {
        glCreateBuffers(1, &uniforms);
        // Only reserves the size; each motion frame writes its parameters into it before drawing.
        glNamedBufferData(uniforms, sizeof(MotionParams), nullptr, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniforms);
    }
    target->bind();
    glViewport(0, 0, kWidth, kHeight);
    std::vector<int> presets = program.presets;
    // The loop below has to run once even for a transition, which has no presets.
    if (presets.empty()) presets.push_back(0);
    double slowest = 0;
    for (int preset : presets) {
    // A transition's timed frames are drawn twice and the lesser time kept: another process's
    // burst on a shared machine only ever slows a draw, and a yardstick measured during one would
    // mislead every later check of the process. The first frame compiles and is drawn once, not
    // counted. The motion yardstick already draws thirteen presets; twice would double its wait.
    const int passes = program.kind == Kind::transition ? 2 : 1;
    // Infinity lets the first measured time win the std::min. Slot 0 holds the warm-up frame and
    // stays out of the mean.
    std::vector<double> times(4, std::numeric_limits<double>::infinity());
    // Pass 0 draws frames 0 to 3 and pass 1 only 1 to 3, so a transition is drawn seven times and
    // a motion preset four times.
    for (int pass = 0; pass < passes; ++pass)
    for (int i = pass == 0 ? 0 : 1; i < 4; ++i) {
        if (program.kind == Kind::transition) {
            // Gives 0.2, 0.4, 0.6 and 0.8, so both pictures can take part; the ends 0 and 1 are
            // not timed.
            const float progress = 0.2f * static_cast<float>(i) + 0.2f;
            const TransitionCourse course = TransitionCourse::at(progress);
            glProgramUniform1f(id, built->uniform("korvessa_progress"), progress);
            glProgramUniform4fv(id, built->uniform("korvessa_course"), 1, course.course);
            glProgramUniform2fv(id, built->uniform("korvessa_turn"), 1, course.turn);
        } else {
            ShowMotionDraw draw;
            draw.c1 = ShowMotionDraw::rgb("0B1020");
            draw.c2 = ShowMotionDraw::rgb("1A2744");
            draw.c3 = ShowMotionDraw::rgb("3B2A6B");
            MotionParams params = ShowMotionShader::params(draw, 16.0 / 9.0, 0.5f * static_cast<float>(i));
            params.pulse = 0;
            params.preset = preset;
            glNamedBufferSubData(uniforms, 0, sizeof params, &params);
        }
        // Waits for the uniform and buffer updates so their cost stays outside the timing. The
        // second glFinish is needed because glDrawArrays may return before the frame is drawn.
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glFinish();
        times[i] = std::min(times[i], std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    double sum = 0;
    // Times of 90, 10, 12 and 14 ms give (10 + 12 + 14) / 3 = 12 ms. Across presets the largest
    // such mean is the result.
    for (std::size_t i = 1; i < times.size(); ++i) sum += times[i];
    slowest = std::max(slowest, sum / static_cast<double>(times.size() - 1));
    if (program.kind == Kind::transition) break;
    }
    glDeleteTextures(2, pictures);
    glDeleteBuffers(1, &uniforms);
    glDeleteVertexArrays(1, &vertexArray);
    return {Result::Outcome::measured, {}, slowest};
}

// Exits with 2 on a request that is not a JSON object, which run() sees as checkerFailed. A shader
// that fails to compile still exits with 0, since its outcome travels in the reply.
int childMain() {
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto request = nlohmann::json::parse(input, nullptr, false);
    if (!request.is_object()) return 2;
    Program program;
    program.kind = request.value("kind", "") == "motion" ? Kind::motion : Kind::transition;
    program.vertex = request.value("vertex", "");
    program.fragment = request.value("fragment", "");
    if (request.contains("presets") && request["presets"].is_array())
        for (const auto& preset : request["presets"])
            if (preset.is_number_integer()) program.presets.push_back(preset.get<int>());
    const Result result = measure(program);
    // Compiler messages may hold bytes that are not UTF-8; a strict dump would throw on them and
    // the parent would get no answer.
    std::cout << nlohmann::json {{"outcome", outcomeName(result.outcome)},
                                 {"log", result.log},
                                 {"milliseconds", result.milliseconds}}
                     .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
              << std::endl;
    return 0;
}

} // namespace korvessa::ShaderCheck
