// Motion backgrounds and the scene transition mix.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include "KorvessaCore/Compositor/CanvasShaders.hpp"
#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"

namespace korvessa {

void GPUCanvas::drawMotion(const ShowMotionDraw& draw, const Rect& box, int, int) {
    Impl& d = *impl_;
    if (!d.passOpen || !d.motion || !(box.width > 1) || !(box.height > 1)) return;
    const CanvasProgram* program = &d.motion;
    if (!draw.customShader.empty()) {
        if (!d.customMotion) return;
        const std::string name = draw.customShader;
        program = d.customMotion->program(name, Impl::customMotionSourceFor(name));
        if (!program) return;  // compiling, or it failed: this frame has no background
    }
    const float time = GPUCanvas::reduceMotion ? 0.0f : ShowMotionShader::liveTime();
    const MotionParams params = ShowMotionShader::params(draw, box.width / box.height, time);
    glNamedBufferSubData(d.motionUniforms, 0, sizeof params, &params);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, d.motionUniforms);
    d.bind(*program);
    d.drawQuad(nullptr, box, {0, 0, 1, 1}, 0);
    d.bindBase();
}

void GPUCanvas::mixTransition(const ShowTransitionDraw& draw, int width, int height) {
    Impl& d = *impl_;
    if (!d.holdsFrame || !d.held.id || !d.target || !d.frameOpen || !d.transitions) return;
    const std::string style = draw.style;
    const CanvasProgram* program = d.transitions->program(style, Impl::transitionSourceFor(style));
    if (!program) return;  // not ready: the frame shows the incoming scene as drawn
    if (!d.mixTarget || d.mixTarget.texture.width != width || d.mixTarget.texture.height != height) {
        d.deleteTarget(d.mixTarget);
        d.mixTarget = d.makeTarget(width, height);
        if (!d.mixTarget) return;
    }
    d.passOpen = false;  // nothing drawn after the mix reaches this frame
    glBindFramebuffer(GL_FRAMEBUFFER, d.mixTarget.framebuffer);
    glViewport(0, 0, width, height);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    const GLuint p = program->id();
    glProgramUniform4f(p, program->tint, draw.tint[0], draw.tint[1], draw.tint[2], 1.0f);
    glProgramUniform1f(p, program->progress, draw.progress);
    glProgramUniform1f(p, program->aspect, static_cast<float>(width) / static_cast<float>(std::max(height, 1)));
    glProgramUniform1f(p, program->seed, static_cast<float>(draw.generation % 97));
    d.drawFull(*program, &d.held, &d.target->texture);
    glEnable(GL_BLEND);
    d.mixed = true;
}

} // namespace korvessa
