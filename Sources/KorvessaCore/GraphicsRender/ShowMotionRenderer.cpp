#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"

#include <epoxy/gl.h>

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "KorvessaCore/GraphicsRender/ShaderCheck.hpp"
#include "KorvessaCore/GraphicsRender/ShowCustomShaderStore.hpp"
#include "KorvessaCore/Localisation/L10n.hpp"
#include "Platform/DispatchQueue.hpp"
#include "Platform/GL/GLContext.hpp"
#include "Platform/GL/GLProgram.hpp"
#include "Platform/GL/GLTurn.hpp"
#include "Platform/SystemLog.hpp"

namespace korvessa {

struct ShowMotionRenderer::State {
    bool started = false;
    std::unique_ptr<GLContext> context;
    std::optional<GLProgram> program;
    GLuint vertexArray = 0;
    GLuint uniforms = 0;
    std::optional<GLFramebuffer> target;
    std::optional<GLFramebuffer> small;  // the reduced picture of a view's background
    // What each view was last given, so that a background is redrawn at its own rate only.
    struct Shown {
        ShowMotionDraw draw;
        QSize size;
        double aspect = 0;
        float time = 0;
    };
    std::map<const MotionTarget*, Shown> shown;
    std::mutex imageLock;  // one image() at a time

    // User backgrounds: the file's text is fetched (and checked when placed by hand) on the
    // queue, then compiled on the renderer's thread at the next draw.
    enum class Custom { fetching, fetched, ready, failed };
    struct CustomEntry {
        Custom state = Custom::fetching;
        std::string text;
        std::optional<GLProgram> program;
    };
    std::mutex customLock;
    std::map<std::string, CustomEntry> custom;
    std::unique_ptr<DispatchQueue> fetchQueue = std::make_unique<DispatchQueue>("korvessa.motion.custom");

    // Needs the context current. None while the program is not ready.
    const GLProgram* customProgram(const std::string& name) {
        std::unique_lock guard(customLock);
        auto found = custom.find(name);
        if (found == custom.end()) {
            custom.emplace(name, CustomEntry {});
            guard.unlock();
            fetchQueue->async([this, name] {
                auto text = ShowCustomShaders::shared().liveSource(name);
                std::lock_guard done(customLock);
                CustomEntry& entry = custom[name];
                entry.state = text ? Custom::fetched : Custom::failed;
                if (text) entry.text = std::move(*text);
            });
            return nullptr;
        }
        CustomEntry& entry = found->second;
        if (entry.state == Custom::ready) return &*entry.program;
        if (entry.state != Custom::fetched) return nullptr;
        std::string log;
        const std::string fragment = customMotionProgram(entry.text);
        entry.program = GLProgram::build({{GL_VERTEX_SHADER, motionVertexSource}, {GL_FRAGMENT_SHADER, fragment}}, &log);
        entry.state = entry.program ? Custom::ready : Custom::failed;
        if (!entry.program) SystemLog::warning("user background " + name + " failed: " + log);
        return entry.program ? &*entry.program : nullptr;
    }

    bool start() {
        const GLTurn turn;
        if (started) return context && program;
        started = true;
        auto made = GLContext::createHeadless();
        if (!made) {
            SystemLog::error("motion backgrounds unavailable: " + made.error().detail);
            return false;
        }
        context = std::move(*made);
        GLCurrentScope scope(*context);
        if (!scope.ok()) return false;
        const std::string fragment = std::string(motionFragmentSource) + std::string(motionLibrarySource);
        std::string log;
        program = GLProgram::build({{GL_VERTEX_SHADER, motionVertexSource}, {GL_FRAGMENT_SHADER, fragment}}, &log);
        if (!program) {
            SystemLog::error("motion background shaders failed: " + log);
            return false;
        }
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &uniforms);
        glBindBuffer(GL_UNIFORM_BUFFER, uniforms);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(MotionParams), nullptr, GL_DYNAMIC_DRAW);
        return true;
    }

    static bool fit(std::optional<GLFramebuffer>& buffer, QSize size) {
        if (buffer && buffer->width() == size.width() && buffer->height() == size.height()) return true;
        buffer.reset();
        buffer = GLFramebuffer::create(size.width(), size.height());
        return buffer.has_value();
    }

    // Needs the context current. Cleared to transparent black, blended source-over, so the
    // picture holds premultiplied colour with alpha = opacity. With a divisor above 1 the
    // background is drawn that much smaller and scaled up with linear filtering.
    std::optional<QImage> draw(const ShowMotionDraw& draw, QSize size, double aspect, float time, int divisor = 1) {
        GLTurn::expectHeld();
        if (size.width() < 1 || size.height() < 1) return std::nullopt;
        if (!fit(target, size)) return std::nullopt;
        const auto [w, h] = ShowMotionShader::internalSize(size.width(), size.height(), divisor);
        const bool reduced = divisor > 1 && fit(small, QSize(w, h));
        const GLFramebuffer& into = reduced ? *small : *target;
        into.bind();
        glViewport(0, 0, into.width(), into.height());
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        const GLProgram* chosen = draw.customShader.empty() ? &*program : customProgram(draw.customShader);
        if (chosen) {
            const MotionParams params = ShowMotionShader::params(draw, aspect, time);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniforms);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof params, &params);
            glUseProgram(chosen->id());
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glBindVertexArray(vertexArray);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glBindVertexArray(0);
            glDisable(GL_BLEND);
        }
        if (reduced) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, small->framebuffer());
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->framebuffer());
            glBlitFramebuffer(0, 0, w, h, 0, 0, size.width(), size.height(), GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        target->bind();
        QImage picture(size, QImage::Format_RGBA8888_Premultiplied);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Rows come back bottom first.
        return picture.mirrored(false, true);
    }
};

ShowMotionRenderer& ShowMotionRenderer::shared() {
    static ShowMotionRenderer* renderer = new ShowMotionRenderer();  // kept for the process
    return *renderer;
}

ShowMotionRenderer::ShowMotionRenderer() : state_(std::make_unique<State>()) {}

ShowMotionRenderer::~ShowMotionRenderer() {
    state_->fetchQueue.reset();
    const GLTurn turn;
    if (state_->context && state_->context->makeCurrent()) {
        for (auto& [name, entry] : state_->custom) entry.program.reset();
        state_->target.reset();
        state_->small.reset();
        state_->program.reset();
        glDeleteBuffers(1, &state_->uniforms);
        glDeleteVertexArrays(1, &state_->vertexArray);
        state_->context->doneCurrent();
    }
}

bool ShowMotionRenderer::isAvailable() { return state_->start(); }

void ShowMotionRenderer::present(const std::vector<Item>& items) {
    if (items.empty() || !state_->start()) return;
    const GLTurn turn;
    GLCurrentScope scope(*state_->context);
    if (!scope.ok()) return;
    const float live = ShowMotionShader::liveTime();
    for (const auto& item : items) {
        if (!item.target) continue;
        auto size = item.target->nextDrawableSize();
        if (!size) continue;
        const ShowMotionShader::Plan plan = ShowMotionShader::plan(item.draw);
        const float time = ShowMotionShader::pictureTime(live, plan.rate);
        const State::Shown now {item.draw, *size, item.aspect, time};
        auto last = state_->shown.find(item.target);
        if (plan.rate > 0 && last != state_->shown.end() && last->second.draw == now.draw && last->second.size == now.size &&
            last->second.aspect == now.aspect && last->second.time == now.time)
            continue;  // the view still shows this picture
        if (auto picture = state_->draw(item.draw, *size, item.aspect, time, plan.divisor)) {
            state_->shown[item.target] = now;
            item.target->presentDrawable(std::move(*picture));
        }
    }
    // A view that has not drawn for a while may be gone; forgetting it costs one redraw.
    std::erase_if(state_->shown, [&](const auto& entry) { return entry.second.time < live - 2.0f; });
}

std::optional<QImage> ShowMotionRenderer::render(const ShowMotionDraw& draw, QSize size, double aspect, float time) {
    if (!state_->start()) return std::nullopt;
    const GLTurn turn;
    GLCurrentScope scope(*state_->context);
    if (!scope.ok()) return std::nullopt;
    return state_->draw(draw, size, aspect, time);
}

std::optional<QImage> ShowMotionRenderer::image(const ShowMotionDraw& draw, QSizeF canvas, float time) {
    if (!(canvas.width() > 1) || !(canvas.height() > 1)) return std::nullopt;
    const auto rounded = [](double v) { return static_cast<int>(std::lround(v)); };
    const int w = std::clamp(rounded(canvas.width()), 2, 640);
    const int h = std::max(rounded(canvas.height() * w / canvas.width()), 2);
    std::lock_guard guard(state_->imageLock);
    return render(draw, QSize(w, h), canvas.width() / canvas.height(), time);
}

ShowMotionRenderer::TestResult ShowMotionRenderer::test(const std::string& source) {
    ShaderCheck::Program program {ShaderCheck::Kind::motion, std::string(motionVertexSource), customMotionProgram(source), {}};
    const ShaderCheck::Result result = ShaderCheck::run(program);
    TestResult out;
    switch (result.outcome) {
    case ShaderCheck::Result::Outcome::compileFailed:
        out.error = ShowCustomShaders::compilerLines(result.log);
        return out;
    case ShaderCheck::Result::Outcome::timedOut:
        {
            const int seconds = static_cast<int>(ShaderCheck::kDeadline.count() / 1000);
            out.error = L10n::t(L10n::counted("shader.timeout", seconds), seconds);
        }
        return out;
    case ShaderCheck::Result::Outcome::unavailable:
        out.error = L10n::t("shader.unavailable");
        return out;
    case ShaderCheck::Result::Outcome::checkerFailed:
        out.error = L10n::t("shader.checkFailed");
        return out;
    case ShaderCheck::Result::Outcome::measured:
        break;
    }
    out.milliseconds = result.milliseconds;
    // The yardstick: the built-in presets on this machine, measured the same way (once).
    static const double reference = [] {
        ShaderCheck::Program builtIn {ShaderCheck::Kind::motion, std::string(motionVertexSource),
                                      std::string(motionFragmentSource) + std::string(motionLibrarySource), {}};
        builtIn.presets = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        const auto measured = ShaderCheck::run(builtIn, ShaderCheck::kReferenceDeadline);
        return measured.outcome == ShaderCheck::Result::Outcome::measured ? measured.milliseconds : 0.0;
    }();
    out.referenceMilliseconds = reference;
    return out;
}

bool ShowMotionRenderer::passesLiveCheck(const std::string& source) {
    ShaderCheck::Program program {ShaderCheck::Kind::motion, std::string(motionVertexSource), customMotionProgram(source), {}};
    return ShaderCheck::run(program).outcome == ShaderCheck::Result::Outcome::measured;
}

} // namespace korvessa
