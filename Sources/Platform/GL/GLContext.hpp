#pragma once
// An OpenGL 4.5 core context through EGL with no window (Mesa's surfaceless platform; llvmpipe
// when there is no GPU). Each render queue owns one; contexts can share objects. Making, switching
// and ending contexts take the process's GLTurn themselves; the calls made on a context must hold
// it too (GLTurn.hpp).

#include "Platform/Expected.hpp"

#include <memory>
#include <string>

namespace korvessa {

class GLContext {
public:
    // A context current on no thread yet; `share` may be null. An error ("gl.noDisplay",
    // "gl.bindApi", "gl.noContext") when EGL or OpenGL 4.5 is not available.
    static Expected<std::unique_ptr<GLContext>> createHeadless(const GLContext* share = nullptr);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    bool makeCurrent();
    void doneCurrent();
    bool isCurrent() const;
    std::string renderer() const;  // needs the context current
    std::string version() const;

private:
    GLContext() = default;
    void* display_ = nullptr;
    void* context_ = nullptr;
};

// Makes a context current for a scope and releases it at the end.
class GLCurrentScope {
public:
    explicit GLCurrentScope(GLContext& context) : context_(context), ok_(context.makeCurrent()) {}
    ~GLCurrentScope() { context_.doneCurrent(); }
    bool ok() const { return ok_; }

private:
    GLContext& context_;
    bool ok_;
};

} // namespace korvessa
