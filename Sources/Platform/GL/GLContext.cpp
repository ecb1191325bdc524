#include "Platform/GL/GLContext.hpp"

#include <epoxy/gl.h>  // before the EGL headers
#include <epoxy/egl.h>

#include "Platform/GL/GLTurn.hpp"

#include <mutex>
#include <string>

namespace korvessa {

namespace {

// One display for the process, never terminated: terminating it would end every context.
EGLDisplay sharedDisplay(std::string& error) {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    std::call_once(once, [] {
        EGLDisplay d = EGL_NO_DISPLAY;
        if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
            d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY) {
            failure = "no surfaceless EGL display";
            return;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(d, &major, &minor)) {
            failure = "eglInitialize failed";
            return;
        }
        display = d;
    });
    if (display == EGL_NO_DISPLAY) error = failure;
    return display;
}

} // namespace

Expected<std::unique_ptr<GLContext>> GLContext::createHeadless(const GLContext* share) {
    const GLTurn turn;  // a new context joins the renderer's list of contexts
    std::string failure;
    EGLDisplay display = sharedDisplay(failure);
    if (display == EGL_NO_DISPLAY) return Error {"gl.noDisplay", failure};
    if (!eglBindAPI(EGL_OPENGL_API))  // per thread; the default is OpenGL ES
        return Error {"gl.bindApi", "eglBindAPI(OpenGL) failed"};
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext shareContext = share ? static_cast<EGLContext>(share->context_) : EGL_NO_CONTEXT;
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, shareContext, attributes);
    if (context == EGL_NO_CONTEXT)
        return Error {"gl.noContext", "no OpenGL 4.5 core context (EGL error " + std::to_string(eglGetError()) + ")"};
    std::unique_ptr<GLContext> result(new GLContext());
    result->display_ = display;
    result->context_ = context;
    return result;
}

GLContext::~GLContext() {
    const GLTurn turn;
    if (context_) {
        if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
            eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
    }
}

bool GLContext::makeCurrent() {
    const GLTurn turn;  // switching flushes the context the thread had
    eglBindAPI(EGL_OPENGL_API);
    return eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE,
                          static_cast<EGLContext>(context_)) == EGL_TRUE;
}

void GLContext::doneCurrent() {
    const GLTurn turn;
    if (isCurrent())
        eglMakeCurrent(static_cast<EGLDisplay>(display_), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GLContext::isCurrent() const { return eglGetCurrentContext() == static_cast<EGLContext>(context_); }

std::string GLContext::renderer() const {
    const GLubyte* text = glGetString(GL_RENDERER);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

std::string GLContext::version() const {
    const GLubyte* text = glGetString(GL_VERSION);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

} // namespace korvessa
