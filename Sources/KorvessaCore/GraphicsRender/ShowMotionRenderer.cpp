#include "KorvessaCore/GraphicsRender/ShowMotionRenderer.hpp"

#include <epoxy/gl.h>

#include <string>

#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "Platform/GL/GLContext.hpp"
#include "Platform/GL/GLProgram.hpp"
#include "Platform/SystemLog.hpp"

namespace korvessa {

struct ShowMotionRenderer::State {
    bool started = false;
    std::unique_ptr<GLContext> context;
    std::optional<GLProgram> program;
    GLuint vertexArray = 0;
    GLuint uniforms = 0;
    std::optional<GLFramebuffer> target;

    bool start() {
        if (started) return context && program;
        started = true;
        std::string error;
        context = GLContext::createHeadless(nullptr, &error);
        if (!context) {
            SystemLog::error("motion backgrounds unavailable: " + error);
            return false;
        }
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

    // Needs the context current. Cleared to transparent black, blended source-over, so the
    // picture holds premultiplied colour with alpha = opacity.
    std::optional<QImage> draw(const ShowMotionDraw& draw, QSize size, double aspect, float time) {
        if (size.width() < 1 || size.height() < 1) return std::nullopt;
        if (!target || target->width() != size.width() || target->height() != size.height()) {
            target.reset();
            target = GLFramebuffer::create(size.width(), size.height());
            if (!target) return std::nullopt;
        }
        target->bind();
        glViewport(0, 0, size.width(), size.height());
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        if (draw.customShader.empty()) {
            const MotionParams params = ShowMotionShader::params(draw, aspect, time);
            glBindBuffer(GL_UNIFORM_BUFFER, uniforms);
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof params, &params);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, uniforms);
            glUseProgram(program->id());
            glEnable(GL_BLEND);
            glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            glBindVertexArray(vertexArray);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glBindVertexArray(0);
            glDisable(GL_BLEND);
        }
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
    if (state_->context && state_->context->makeCurrent()) {
        state_->target.reset();
        state_->program.reset();
        glDeleteBuffers(1, &state_->uniforms);
        glDeleteVertexArrays(1, &state_->vertexArray);
        state_->context->doneCurrent();
    }
}

bool ShowMotionRenderer::isAvailable() { return state_->start(); }

void ShowMotionRenderer::present(const std::vector<Item>& items) {
    if (items.empty() || !state_->start()) return;
    GLCurrentScope scope(*state_->context);
    if (!scope.ok()) return;
    const float time = ShowMotionShader::liveTime();
    for (const auto& item : items) {
        if (!item.target) continue;
        auto size = item.target->nextDrawableSize();
        if (!size) continue;
        if (auto picture = state_->draw(item.draw, *size, item.aspect, time)) item.target->presentDrawable(std::move(*picture));
    }
}

std::optional<QImage> ShowMotionRenderer::render(const ShowMotionDraw& draw, QSize size, double aspect, float time) {
    if (!state_->start()) return std::nullopt;
    GLCurrentScope scope(*state_->context);
    if (!scope.ok()) return std::nullopt;
    return state_->draw(draw, size, aspect, time);
}

} // namespace korvessa
