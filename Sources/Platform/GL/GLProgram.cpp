#include "Platform/GL/GLProgram.hpp"

#include <epoxy/gl.h>

#include <utility>
#include <vector>

namespace korvessa {

std::optional<GLProgram> GLProgram::build(std::initializer_list<Stage> stages, std::string* log) {
    std::vector<GLuint> shaders;
    auto cleanup = [&] {
        for (GLuint s : shaders) glDeleteShader(s);
    };
    for (const Stage& stage : stages) {
        GLuint shader = glCreateShader(stage.type);
        const char* text = stage.source.data();
        const GLint length = static_cast<GLint>(stage.source.size());
        glShaderSource(shader, 1, &text, &length);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        shaders.push_back(shader);
        if (!ok) {
            if (log) {
                GLint size = 0;
                glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &size);
                std::string text(static_cast<std::size_t>(std::max(size, 1)), '\0');
                glGetShaderInfoLog(shader, size, nullptr, text.data());
                *log = text.c_str();
            }
            cleanup();
            return std::nullopt;
        }
    }
    GLuint program = glCreateProgram();
    for (GLuint s : shaders) glAttachShader(program, s);
    glLinkProgram(program);
    // Attached, a shader object lives as long as its program, with the compiler's whole
    // intermediate form of it; the linked program no longer needs them.
    for (GLuint s : shaders) glDetachShader(program, s);
    cleanup();
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (log) {
            GLint size = 0;
            glGetProgramiv(program, GL_INFO_LOG_LENGTH, &size);
            std::string text(static_cast<std::size_t>(std::max(size, 1)), '\0');
            glGetProgramInfoLog(program, size, nullptr, text.data());
            *log = text.c_str();
        }
        glDeleteProgram(program);
        return std::nullopt;
    }
    return GLProgram(program);
}

GLProgram::GLProgram(GLProgram&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

GLProgram& GLProgram::operator=(GLProgram&& other) noexcept {
    if (this != &other) {
        if (id_) glDeleteProgram(id_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

GLProgram::~GLProgram() {
    if (id_) glDeleteProgram(id_);
}

int GLProgram::uniform(const char* name) const { return glGetUniformLocation(id_, name); }

void allocateBGRA(unsigned texture, int width, int height) {
    GLint was = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &was);
    glBindTexture(GL_TEXTURE_2D, texture);
    // An unsized format with BGRA data makes the driver pick its BGRA format.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(was));
    glTextureParameteri(texture, GL_TEXTURE_MAX_LEVEL, 0);
}

std::optional<GLFramebuffer> GLFramebuffer::create(int width, int height, bool bgra) {
    if (width < 1 || height < 1) return std::nullopt;
    GLFramebuffer fb;
    fb.width_ = width;
    fb.height_ = height;
    glCreateTextures(GL_TEXTURE_2D, 1, &fb.texture_);
    if (bgra) allocateBGRA(fb.texture_, width, height);
    else glTextureStorage2D(fb.texture_, 1, GL_RGBA8, width, height);
    glTextureParameteri(fb.texture_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(fb.texture_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(fb.texture_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(fb.texture_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glCreateFramebuffers(1, &fb.fbo_);
    glNamedFramebufferTexture(fb.fbo_, GL_COLOR_ATTACHMENT0, fb.texture_, 0);
    if (glCheckNamedFramebufferStatus(fb.fbo_, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return std::nullopt;
    return fb;
}

GLFramebuffer::GLFramebuffer(GLFramebuffer&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)), texture_(std::exchange(other.texture_, 0)),
      width_(other.width_), height_(other.height_) {}

GLFramebuffer& GLFramebuffer::operator=(GLFramebuffer&& other) noexcept {
    if (this != &other) {
        release();
        fbo_ = std::exchange(other.fbo_, 0);
        texture_ = std::exchange(other.texture_, 0);
        width_ = other.width_;
        height_ = other.height_;
    }
    return *this;
}

GLFramebuffer::~GLFramebuffer() { release(); }

void GLFramebuffer::release() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (texture_) glDeleteTextures(1, &texture_);
    fbo_ = texture_ = 0;
}

void GLFramebuffer::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, width_, height_);
}

} // namespace korvessa
