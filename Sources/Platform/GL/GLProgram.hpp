#pragma once
// A linked GLSL program built from shader text, with the compiler's log on failure, and a
// texture-backed framebuffer to render into. Both need their context current.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvessa {

class GLProgram {
public:
    struct Stage {
        unsigned type;  // GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_COMPUTE_SHADER
        std::string_view source;
    };
    // None when a stage fails to compile or the program fails to link; `log` gets the messages.
    static std::optional<GLProgram> build(std::initializer_list<Stage> stages, std::string* log = nullptr);
    GLProgram(GLProgram&& other) noexcept;
    GLProgram& operator=(GLProgram&& other) noexcept;
    GLProgram(const GLProgram&) = delete;
    GLProgram& operator=(const GLProgram&) = delete;
    ~GLProgram();

    unsigned id() const { return id_; }
    int uniform(const char* name) const;

private:
    explicit GLProgram(unsigned id) : id_(id) {}
    unsigned id_ = 0;
};

// Gives `texture` (made by glCreateTextures) one level of four-channel storage in the BGRA
// layout: B, G, R, A bytes that programs read and store as plain RGBA, uploaded and read back
// as GL_BGRA with plain copies; llvmpipe draws simple programs into and from it on its fast path.
// No sized BGRA format exists here, so the storage is mutable. Keeps the 2D binding as it was.
void allocateBGRA(unsigned texture, int width, int height);

class GLFramebuffer {
public:
    // An RGBA8 colour texture of the given size attached to a framebuffer (with `bgra`, one in the
    // layout of allocateBGRA); none when incomplete.
    static std::optional<GLFramebuffer> create(int width, int height, bool bgra = false);
    GLFramebuffer(GLFramebuffer&& other) noexcept;
    GLFramebuffer& operator=(GLFramebuffer&& other) noexcept;
    GLFramebuffer(const GLFramebuffer&) = delete;
    GLFramebuffer& operator=(const GLFramebuffer&) = delete;
    ~GLFramebuffer();

    unsigned framebuffer() const { return fbo_; }
    unsigned texture() const { return texture_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void bind() const;

private:
    GLFramebuffer() = default;
    void release();
    unsigned fbo_ = 0, texture_ = 0;
    int width_ = 0, height_ = 0;
};

} // namespace korvessa
