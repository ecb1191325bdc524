#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <numbers>

#include "KorvessaCore/Compositor/CanvasShaders.hpp"
#include "KorvessaCore/GraphicsRender/ShowGraphicRaster.hpp"
#include "KorvessaCore/GraphicsRender/ShowMotionShader.hpp"
#include "KorvessaCore/GraphicsRender/MotionShaders.hpp"
#include "KorvessaCore/GraphicsRender/TransitionCourse.hpp"
#include "KorvessaCore/Scene/CameraFraming.hpp"
#include "KorvessaCore/Trace/ShowTrace.hpp"
#include "Platform/HostClock.hpp"
#include "Platform/MemoryPolicy.hpp"
#include "Platform/ProcessorUse.hpp"
#include "Platform/SystemLog.hpp"
#include "Platform/ThreadPriority.hpp"

namespace korvessa {

std::function<std::optional<std::string>(const std::string&)> GPUCanvas::transitionSource;
std::function<std::optional<std::string>(const std::string&)> GPUCanvas::customMotionSource;
std::function<int(const std::string&, float, int, int)> GPUCanvas::transitionDivisor;
std::function<bool(const std::string&)> GPUCanvas::transitionSizedByCost;
std::function<std::optional<float>(const std::string&, float)> GPUCanvas::transitionPremix;
std::function<bool(const std::string&)> GPUCanvas::transitionOverlays;
std::function<bool(const std::string&)> GPUCanvas::transitionFields;
std::function<std::optional<GPUCanvas::TransitionFaces>(const std::string&, float, int, int)> GPUCanvas::transitionFaces;
std::function<std::optional<GPUCanvas::TransitionBand>(const std::string&, float)> GPUCanvas::transitionBand;
std::function<std::optional<GPUCanvas::TransitionRing>(const std::string&, float, int, int)> GPUCanvas::transitionRing;

namespace {

constexpr std::size_t kOutputSlots = 8;
// Above this many pixels a frame draws into the one target the last frame was read from, once
// that read is done: a 1080p picture is 8 MiB (4K 32), and its draw and read fit one frame's
// time even at 60 fps, so a second target in flight saves no time worth its memory.
constexpr std::int64_t kOneTargetAbove = std::int64_t {1280} * 720;
// Frames after which an output picture nobody took, or a texture no picture took again, goes
// (about three seconds at 30 fps).
constexpr std::uint64_t kIdleFrames = 90;
// More than the passes a transition's frame can have drawing at once, each after the frame's own.
constexpr int kIdlePasses = 6;
// Frames to try queueing them behind, until one is still drawing when they are all queued.
constexpr int kPassReleaseFrames = 30;
constexpr GLsizei kTextureUnits = 16;  // more than any of the canvas's programs samples
constexpr std::size_t kPreviewSlots = 3;
constexpr std::size_t kFreeTextureLimit = 32;
// A style's field program (GPUCanvas::transitionFields) is kept under this name before it.
constexpr std::string_view kField = "field:";

// `variant`: a second name defined, the way korvessa_sample reads (none: either, by u_fetch).
std::string fragmentSource(std::string_view entry, std::string_view extra = {}, std::string_view variant = {}) {
    std::string text = "#version 450 core\n#define ";
    text += entry;
    text += "\n";
    if (!variant.empty()) {
        text += "#define ";
        text += variant;
        text += "\n";
    }
    text += canvasLibrarySource;
    text += extra;
    text += canvasFragmentSource;
    return text;
}

std::string vertexSource() { return std::string("#version 450 core\n") + std::string(canvasVertexSource); }

bool build(CanvasProgram& out, std::string_view entry, std::string_view extra, std::string* error,
           std::string_view variant = {}) {
    std::string log;
    const std::string vertex = vertexSource();
    const std::string fragment = fragmentSource(entry, extra, variant);
    out.program = GLProgram::build({{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}}, &log);
    if (!out.program) {
        SystemLog::error("canvas shader " + std::string(entry) + " failed: " + log);
        if (error && error->empty()) *error = std::string(entry) + ": " + log;
        return false;
    }
    out.locate();
    return true;
}

} // namespace

void CanvasProgram::locate() {
    const GLuint p = id();
    auto at = [p](const char* name) { return glGetUniformLocation(p, name); };
    vertices = at("u_vertices");
    depths = at("u_depth");
    alpha = at("u_alpha");
    fetch = at("u_fetch");
    fetchOffset = at("u_fetchOffset");
    origin = at("u_origin");
    size = at("u_size");
    radius = at("u_radius");
    shape = at("u_shape");
    feather = at("u_feather");
    fullRange = at("u_fullRange");
    matrix601 = at("u_matrix601");
    lineWidth = at("u_width");
    glow = at("u_glow");
    speed = at("u_speed");
    time = at("u_time");
    opacity = at("u_opacity");
    style = at("u_style");
    color1 = at("u_color1");
    color2 = at("u_color2");
    step = at("u_step");
    sigma = at("u_sigma");
    factor = at("u_factor");
    tint = at("korvessa_color");
    shade = at("korvessa_shade");
    frame = at("korvessa_frame");
    vignette = at("korvessa_vignette");
    progress = at("korvessa_progress");
    aspect = at("korvessa_aspect");
    seed = at("korvessa_seed");
    course = at("korvessa_course");
    turn = at("korvessa_turn");
    sourceSize = at("u_size");
    rowBytes = at("u_rowBytes");
    chromaOffset = at("u_chromaOffset");
}

// ---- Async programs ----------------------------------------------------------------------------

AsyncPrograms::AsyncPrograms(const GLContext& share, std::string label, bool timed)
    : share_(share), timed_(timed), queue_(std::make_unique<DispatchQueue>(std::move(label), QoS::utility)) {}

AsyncPrograms::~AsyncPrograms() {
    // Programs belong to the shared object space; the canvas deletes them with its context.
    GLTurn::Release release;  // the queue takes the turn to delete
    queue_->sync([this] {
        {
            GLTurn turn;
            std::lock_guard lock(lock_);
            if (context_ && context_->makeCurrent()) {
                for (auto& [name, entry] : entries_) entry.program.reset();
                retired_.clear();
                warmTarget_.reset();
                timingTarget_.reset();
                glDeleteTextures(static_cast<GLsizei>(warmPictures_.size()), warmPictures_.data());
                glDeleteTextures(static_cast<GLsizei>(timingPictures_.size()), timingPictures_.data());
                if (warmFieldTarget_) glDeleteFramebuffers(1, &warmFieldTarget_);
                if (warmFieldTexture_) glDeleteTextures(1, &warmFieldTexture_);
                if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
                if (warmUniforms_) glDeleteBuffers(1, &warmUniforms_);
                context_->doneCurrent();
            }
        }
        context_.reset();
    });
    queue_.reset();
}

const CanvasProgram* AsyncPrograms::program(const std::string& name, Source source) {
    {
        std::lock_guard lock(lock_);
        auto found = entries_.find(name);
        if (found != entries_.end())
            return found->second.state == State::ready ? found->second.program.get() : nullptr;
        entries_[name] = Entry {};
    }
    queue_->async([this, name, source = std::move(source)] {
        auto finish = [&](std::unique_ptr<CanvasProgram> program) {
            std::lock_guard lock(lock_);
            auto entry = entries_.find(name);
            if (entry == entries_.end() || entry->second.state != State::compiling) {
                // Forgotten while compiling: this result is stale.
                if (program) retired_.push_back(std::move(program));
                return;
            }
            entry->second.state = program ? State::ready : State::failed;
            entry->second.program = std::move(program);
        };
        if (!context_) {
            if (auto made = GLContext::createHeadless(&share_)) context_ = std::move(*made);
        }
        if (!context_ || !context_->makeCurrent()) return finish(nullptr);
        const std::optional<std::string> text = source ? source() : std::nullopt;
        if (!text) return finish(nullptr);
        std::string log;
        auto program = std::make_unique<CanvasProgram>();
        // Compiling and linking stay out of the turn: they never reach the pending work the
        // software renderer walks, and they take tens of milliseconds the render queues need.
        program->program = GLProgram::build({{GL_VERTEX_SHADER, vertexSource()}, {GL_FRAGMENT_SHADER, *text}}, &log);
        if (!program->program) {
            SystemLog::warning("shader " + name + " failed: " + log);
            GLTurn turn;
            program.reset();
            return finish(nullptr);
        }
        program->locate();
        {
            GLTurn turn;
            warm(*program, name.starts_with(kField));
            glFinish();  // complete before another context uses it
        }
        if (timed_) program->millisecondsPerMegapixel = timeDraw(*program);
        finish(std::move(program));
    });
    return nullptr;
}

void AsyncPrograms::warm(const CanvasProgram& program, bool field) {
    // One small draw: llvmpipe builds the program's machine code here, not on a live frame.
    if (!vertexArray_) glCreateVertexArrays(1, &vertexArray_);
    if (!warmUniforms_) {
        glCreateBuffers(1, &warmUniforms_);
        glNamedBufferData(warmUniforms_, 256, nullptr, GL_STATIC_DRAW);
        glClearNamedBufferData(warmUniforms_, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    // In the canvas targets' layout: llvmpipe's code depends on the target's format.
    if (!warmTarget_) warmTarget_ = GLFramebuffer::create(8, 8, true);
    if (!warmTarget_) return;
    // llvmpipe's code also depends on each picture a draw reads (its format, filtering, and
    // whether its sides are powers of two) and on the blend: warmed without them, a program's
    // live code would be built on the render queue at its first live draw. So the warm-up reads
    // pictures made as the canvas makes its own (a frame's sides are no powers of two: 6 x 6)
    // and draws as the live draws do: a transition body with blending off into a frame, its
    // overlay with the canvas's blend, its field into a field's target.
    // Which code a later draw of a program finds depends on what the program drew first, so
    // a field, only ever drawn into a field's target, is drawn into nothing else here: drawn
    // into a frame first, its live draw missed the code built here and built its own.
    auto sampled = [](GLuint id) {
        glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    };
    if (!warmPictures_[0]) {
        glCreateTextures(GL_TEXTURE_2D, static_cast<GLsizei>(warmPictures_.size()), warmPictures_.data());
        allocateBGRA(warmPictures_[0], 6, 6);
        allocateBGRA(warmPictures_[1], 6, 6);
        glTextureStorage2D(warmPictures_[2], 1, GL_R16, 6, 6);  // a field, as the canvas keeps one
        for (GLuint id : warmPictures_) sampled(id);
        glCreateTextures(GL_TEXTURE_2D, 1, &warmFieldTexture_);
        glTextureStorage2D(warmFieldTexture_, 1, GL_R16, 8, 8);
        sampled(warmFieldTexture_);
        glCreateFramebuffers(1, &warmFieldTarget_);
        glNamedFramebufferTexture(warmFieldTarget_, GL_COLOR_ATTACHMENT0, warmFieldTexture_, 0);
    }
    glViewport(0, 0, 8, 8);
    glBindVertexArray(vertexArray_);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, warmUniforms_);
    glBindTextures(0, static_cast<GLsizei>(warmPictures_.size()), warmPictures_.data());
    const auto vertices = GPUCanvas::quadVertices({0, 0, 8, 8}, 8, 8, {0, 0, 1, 1}, 0);
    glProgramUniform4fv(program.id(), program.vertices, 6, vertices[0].data());
    glUseProgram(program.id());
    if (field) {
        glDisable(GL_BLEND);
        glBindFramebuffer(GL_FRAMEBUFFER, warmFieldTarget_);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    } else {
        warmTarget_->bind();
        glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisable(GL_BLEND);
    }
    glUseProgram(0);
    glBindTextures(0, static_cast<GLsizei>(warmPictures_.size()), nullptr);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

namespace {

// The processor time, in seconds, of the software rasteriser's threads (shared by every context
// of the process) and of the calling thread; zero where the system does not tell.
double rasteriserSeconds() {
    double total = 0;
    timespec own {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own) == 0) total += own.tv_sec + own.tv_nsec / 1e9;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || !name.starts_with("llvmpipe")) continue;
        std::ifstream stat(task.path() / "schedstat");  // nanoseconds on a processor first
        double nanoseconds = 0;
        if (stat >> nanoseconds) total += nanoseconds / 1e9;
    }
    return total;
}

} // namespace

double AsyncPrograms::timeDraw(const CanvasProgram& program) {
    // Drawn from pictures of the drawn size, as a live mix draws it, twice at each of two moments
    // of its course: the quicker of each pair (the other contexts' frames share the rasteriser's
    // threads), and the slower moment, tell its cost. Processor time, not wall time, so a loaded
    // machine tells the same cost. The turn is given up while the rasteriser works, so the render
    // queue's frames go on meanwhile.
    constexpr int w = 640, h = 360;
    double slowest = 0;
    for (float progress : {0.3f, 0.6f}) {
        double quickest = 0;
        for (int run = 0; run < 2; ++run) {
            GLsync fence = nullptr;
            double began = 0;
            {
                GLTurn turn;
                if (!timingTarget_) timingTarget_ = GLFramebuffer::create(w, h, true);
                if (!timingTarget_) return 0;
                if (!timingPictures_[0]) {
                    glCreateTextures(GL_TEXTURE_2D, static_cast<GLsizei>(timingPictures_.size()), timingPictures_.data());
                    for (GLuint id : timingPictures_) {
                        allocateBGRA(id, w, h);
                        glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                        glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                        glTextureParameteri(id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                        glTextureParameteri(id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                    }
                }
                const TransitionCourse course = TransitionCourse::at(progress);
                const GLuint id = program.id();
                glProgramUniform1f(id, program.progress, progress);
                glProgramUniform1f(id, program.aspect, static_cast<float>(w) / h);
                glProgramUniform4fv(id, program.course, 1, course.course);
                glProgramUniform2fv(id, program.turn, 1, course.turn);
                const auto vertices = GPUCanvas::quadVertices({0, 0, w, h}, w, h, {0, 0, 1, 1}, 0);
                glProgramUniform4fv(id, program.vertices, 6, vertices[0].data());
                glViewport(0, 0, w, h);
                glBindVertexArray(vertexArray_);
                glBindBufferBase(GL_UNIFORM_BUFFER, 0, warmUniforms_);
                glBindTextures(0, static_cast<GLsizei>(timingPictures_.size()), timingPictures_.data());
                glBindTextureUnit(2, warmPictures_[2]);
                glUseProgram(id);
                timingTarget_->bind();
                glDisable(GL_BLEND);
                began = rasteriserSeconds();
                glDrawArrays(GL_TRIANGLES, 0, 6);
                fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
                glFlush();
            }
            if (!fence) return 0;
            glClientWaitSync(fence, 0, 10'000'000'000);
            const double spent = (rasteriserSeconds() - began) * 1000;
            quickest = run == 0 ? spent : std::min(quickest, spent);
            GLTurn turn;
            glDeleteSync(fence);
        }
        slowest = std::max(slowest, quickest);
    }
    GLTurn turn;
    glUseProgram(0);
    glBindTextures(0, 3, nullptr);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Two megabytes a canvas would otherwise keep for the next style's build.
    timingTarget_.reset();
    glDeleteTextures(static_cast<GLsizei>(timingPictures_.size()), timingPictures_.data());
    timingPictures_ = {};
    return slowest * 1e6 / (w * h);
}

bool AsyncPrograms::isReady(const std::string& name) {
    std::lock_guard lock(lock_);
    const auto found = entries_.find(name);
    return found != entries_.end() && found->second.state == State::ready;
}

void AsyncPrograms::forget(const std::string& name) {
    std::lock_guard lock(lock_);
    auto found = entries_.find(name);
    if (found == entries_.end()) return;
    // A render queue may be drawing with it right now; it goes with this object.
    if (found->second.program) retired_.push_back(std::move(found->second.program));
    entries_.erase(found);
}

namespace {

// The live canvases' program stores, for warm-ups and forgets from other threads.
std::mutex registryLock;
std::set<GPUCanvas::Impl*> registry;
unsigned blendsAskedFor = 0;  // by warmBlend, for canvases prepared later too
bool frostAskedFor = false;   // by warmFrost, the same
// Styles warmTransition was asked for, built on canvases prepared later too: a canvas made after
// the show's scenes were read (a camera's, a second program's) would otherwise build a style's
// code on the first frame of its first transition, holding every canvas's frames for as long.
std::set<std::string> transitionsAskedFor;

// A style's overlay program (GPUCanvas::transitionOverlays) is kept under this name before it.
constexpr std::string_view kOverlay = "overlay:";
// The one program that draws the faces of every style that has them (GPUCanvas::transitionFaces).
constexpr std::string_view kFaces = GPUCanvas::Impl::kFacesProgram;
// The two parts of a style's body either side of where its band splits (GPUCanvas::transitionBand)
// or of its ring (GPUCanvas::transitionRing).
constexpr std::string_view kBelow = "below:", kAbove = "above:";

std::optional<std::string> transitionProgramSource(const std::string& name) {
    if (name == kFaces) return std::string("#version 450 core\n#define KORVESSA_FACES\n").append(canvasTransitionSource);
    if (!GPUCanvas::transitionSource) return std::nullopt;
    const bool overlay = name.starts_with(kOverlay), field = name.starts_with(kField);
    const bool below = name.starts_with(kBelow), above = name.starts_with(kAbove);
    const std::string style = overlay ? name.substr(kOverlay.size())
                              : field ? name.substr(kField.size())
                              : below ? name.substr(kBelow.size())
                              : above ? name.substr(kAbove.size())
                                      : name;
    auto body = GPUCanvas::transitionSource(style);
    if (!body) return std::nullopt;
    std::string text = "#version 450 core\n";
    if (body->find(GPUCanvas::transitionFieldFunction) != std::string::npos) text += "#define KORVESSA_HAS_FIELD\n";
    if (field) text += "#define KORVESSA_FIELD\n";
    else if (!GPUCanvas::Impl::fieldName(style).empty()) text += "#define KORVESSA_FIELD_READ\n";
    if (overlay) text += "#define KORVESSA_OVERLAY\n";
    if (below) text += "#define KORVESSA_BAND_BELOW\n";
    if (above) text += "#define KORVESSA_BAND_ABOVE\n";
    text += canvasTransitionSource;
    text += "\n#line 1\n";
    text += *body;
    text += "\n";
    return text;
}

} // namespace

AsyncPrograms::Source GPUCanvas::Impl::transitionSourceFor(const std::string& style) {
    return [style] { return transitionProgramSource(style); };
}

AsyncPrograms::Source GPUCanvas::Impl::customMotionSourceFor(const std::string& name) {
    return [name]() -> std::optional<std::string> {
        if (!GPUCanvas::customMotionSource) return std::nullopt;
        auto user = GPUCanvas::customMotionSource(name);
        if (!user) return std::nullopt;
        // The user's text follows the motion library; errors name the user's own lines.
        std::string text = "#version 450 core\n#define KORVESSA_CUSTOM_MOTION_FRAGMENT\n";
        text += canvasLibrarySource;
        text += motionLibrarySource;
        text += "\n#line 1\n";
        text += *user;
        text += "\n#line 200000\n";
        text += canvasFragmentSource;
        return text;
    };
}

AsyncPrograms::Source GPUCanvas::Impl::presetMotionSourceFor(int preset) {
    return [preset]() -> std::optional<std::string> {
        std::string text = "#version 450 core\n#define KORVESSA_MOTION_FRAGMENT\n#define KORVESSA_MOTION_PRESET ";
        text += std::to_string(preset);
        text += "\n";
        text += canvasLibrarySource;
        text += motionLibrarySource;
        text += canvasFragmentSource;
        return text;
    };
}

void GPUCanvas::Impl::enroll(bool on) {
    std::lock_guard lock(registryLock);
    if (on) {
        registry.insert(this);
        blendsWanted |= blendsAskedFor;
        if (frostAskedFor) frostWanted = true;
        for (const std::string& style : transitionsAskedFor) warmTransitionHere(style);
    } else {
        registry.erase(this);
    }
}

std::string GPUCanvas::Impl::overlayName(const std::string& style) {
    if (GPUCanvas::transitionOverlays && GPUCanvas::transitionOverlays(style)) return std::string(kOverlay) + style;
    // Any moment tells whether a style has faces.
    if (GPUCanvas::transitionFaces && GPUCanvas::transitionFaces(style, 0.5f, 16, 9)) return std::string(kFaces);
    return {};
}

std::string GPUCanvas::Impl::fieldName(const std::string& style) {
    if (GPUCanvas::transitionFields && GPUCanvas::transitionFields(style)) return std::string(kField) + style;
    return {};
}

std::string GPUCanvas::Impl::partName(const std::string& style, bool above) {
    // Any moment tells whether a style's band splits, or whether it has a ring.
    const auto band = GPUCanvas::transitionBand ? GPUCanvas::transitionBand(style, 0.5f) : std::nullopt;
    const bool split = band && band->part > band->below && band->part < band->above;
    if (!split && !(GPUCanvas::transitionRing && GPUCanvas::transitionRing(style, 0.5f, 16, 9))) return {};
    return std::string(above ? kAbove : kBelow) + style;
}

void GPUCanvas::Impl::warmTransitionHere(const std::string& style) {
    if (!transitions) return;
    transitions->program(style, transitionSourceFor(style));
    for (const std::string& more : {overlayName(style), fieldName(style), partName(style, false), partName(style, true)})
        if (!more.empty()) transitions->program(more, transitionSourceFor(more));
}

void GPUCanvas::warmTransition(const std::string& style) {
    std::lock_guard lock(registryLock);
    transitionsAskedFor.insert(style);
    for (Impl* canvas : registry) canvas->warmTransitionHere(style);
}

bool GPUCanvas::hasTransitionBuilt(const std::string& style) {
    if (!impl_->transitions || !impl_->transitions->isReady(style)) return false;
    for (const std::string& more :
         {Impl::overlayName(style), Impl::fieldName(style), Impl::partName(style, false), Impl::partName(style, true)})
        if (!more.empty() && !impl_->transitions->isReady(more)) return false;
    return true;
}

bool GPUCanvas::isTransitionReady(const std::string& style) {
    if (!impl_->transitions || !impl_->transitions->program(style, Impl::transitionSourceFor(style))) return false;
    for (const std::string& more :
         {Impl::overlayName(style), Impl::fieldName(style), Impl::partName(style, false), Impl::partName(style, true)})
        if (!more.empty() && !impl_->transitions->program(more, Impl::transitionSourceFor(more))) return false;
    return true;
}

void GPUCanvas::warmBlend(ShowBlendMode mode) {
    if (mode == ShowBlendMode::normal) return;
    std::lock_guard lock(registryLock);
    blendsAskedFor |= Impl::blendBits(mode);
    for (Impl* canvas : registry) {
        const unsigned before = canvas->blendsWanted.fetch_or(Impl::blendBits(mode));
        const bool more = (Impl::blendBits(mode) & ~(before | canvas->blendsBuilt.load())) != 0;
        if (more && canvas->onSettingsChange) canvas->onSettingsChange();
    }
}

void GPUCanvas::warmFrost() {
    std::lock_guard lock(registryLock);
    frostAskedFor = true;
    for (Impl* canvas : registry)
        if (!canvas->frostWanted.exchange(true) && canvas->onSettingsChange) canvas->onSettingsChange();
}

bool GPUCanvas::isFrostBuilt() const { return impl_->frostBuilt.load() == 3; }
bool GPUCanvas::hasBlendPrograms() const {
    const GLTurn turn;
    return impl_->premul && impl_->maskedPremul;
}
bool GPUCanvas::hasNV12Kernel() const {
    const GLTurn turn;
    return static_cast<bool>(impl_->nv12);
}

bool GPUCanvas::buildAhead() {
    Impl& d = *impl_;
    if (!d.preparedOK || d.frameOpen) return false;
    const GLTurn turn;
    d.buildWantedPiece();
    return d.blendsDue() || d.frostDue() || d.nv12Due();
}

void GPUCanvas::Impl::buildFrostPiece(bool warm) {
    GLTurn::expectHeld();
    if (frostTried >= 3) return;
    const int piece = frostTried++;
    CanvasProgram& program = piece == 0 ? glass : piece == 1 ? blur : downsample;
    const char* entry = piece == 0 ? "KORVESSA_GLASS_FRAGMENT" : piece == 1 ? "KORVESSA_BLUR_FRAGMENT" : "KORVESSA_DOWNSAMPLE_FRAGMENT";
    std::string error;
    if (!build(program, entry, {}, &error)) return;
    ++frostBuilt;
    // As the warm-up draws the canvas's other programs: a blended picture whose sides are
    // powers of two.
    if (warm && makeScratch()) drawScratch(program, ShowBlendMode::normal, blendPictures[1]);
}

bool GPUCanvas::Impl::makeScratch() {
    if (!blendScratch) blendScratch = makeTarget(8, 8);
    if (!blendPictures[0].id) blendPictures[0] = makeTexture(GL_RGBA8, 6, 6);
    if (!blendPictures[1].id) blendPictures[1] = makeTexture(GL_RGBA8, 8, 8);
    return blendScratch && blendPictures[0].id && blendPictures[1].id;
}

void GPUCanvas::Impl::drawScratch(const CanvasProgram& program, ShowBlendMode mode, const Texture& picture) {
    glBindFramebuffer(GL_FRAMEBUFFER, blendScratch.framebuffer);
    glViewport(0, 0, 8, 8);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    const int savedW = frameWidth, savedH = frameHeight;
    frameWidth = frameHeight = 8;
    bound = {};
    bind(program, mode);
    drawQuad(&picture, {0, 0, 8, 8}, {0, 0, 1, 1}, 0);
    glFlush();
    frameWidth = savedW;
    frameHeight = savedH;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bound = {};
}

bool GPUCanvas::isBlendBuilt(ShowBlendMode mode) const {
    return (impl_->blendsBuilt.load() & Impl::blendBits(mode)) == Impl::blendBits(mode);
}

void GPUCanvas::Impl::buildBlendPrograms() {
    GLTurn::expectHeld();
    if (blendProgramsTried) return;
    blendProgramsTried = true;
    std::string error;
    build(premul, "KORVESSA_PREMUL_FRAGMENT", {}, &error);
    build(maskedPremul, "KORVESSA_MASKED_PREMUL_FRAGMENT", {}, &error);
    premul.premultiplied = maskedPremul.premultiplied = true;
}

void GPUCanvas::Impl::buildNV12Kernel() {
    GLTurn::expectHeld();
    if (nv12Tried) return;
    nv12Tried = true;
    std::string log;
    const std::string kernel = std::string("#version 450 core\n") + std::string(canvasNV12Source);
    nv12.program = GLProgram::build({{GL_COMPUTE_SHADER, kernel}}, &log);
    if (nv12.program) nv12.locate();
    else SystemLog::error("canvas NV12 kernel failed: " + log);
}

bool GPUCanvas::Impl::nv12Due() {
    if (nv12Tried) return false;
    std::lock_guard lock(recordLock);
    return recordOn || cameraNV12;
}

void GPUCanvas::Impl::buildWantedPiece() {
    GLTurn::expectHeld();
    if (!blendsDue()) {
        if (frostDue()) buildFrostPiece(true);
        else if (nv12Due()) buildNV12Kernel();
        return;
    }
    if (!blendProgramsTried) {  // the blends' programs are the first piece
        buildBlendPrograms();
        return;
    }
    if (!makeScratch()) return;
    const unsigned due = blendsWanted.load() & ~blendsBuilt.load();
    const unsigned index = static_cast<unsigned>(std::countr_zero(due));
    const auto mode = static_cast<ShowBlendMode>(index / 4);
    const bool isMasked = index & 1, powerOfTwo = index & 2;
    drawScratch(isMasked ? maskedPremul : premul, mode, blendPictures[powerOfTwo ? 1 : 0]);
    blendsBuilt |= 1u << index;
}

bool GPUCanvas::isMotionReady(const ShowMotionDraw& draw) {
    if (!draw.customShader.empty() || draw.preset > 12) return true;
    return impl_->presetMotion && impl_->presetMotion->program(std::to_string(draw.preset), Impl::presetMotionSourceFor(draw.preset));
}

void GPUCanvas::forgetTransition(const std::string& style) {
    std::lock_guard lock(registryLock);
    for (Impl* canvas : registry)
        if (canvas->transitions) {
            canvas->transitions->forget(style);
            canvas->transitions->forget(std::string(kOverlay) + style);
            canvas->transitions->forget(std::string(kField) + style);
            canvas->transitions->forget(std::string(kBelow) + style);
            canvas->transitions->forget(std::string(kAbove) + style);
        }
}

void GPUCanvas::forgetCustomMotion(const std::string& name) {
    std::lock_guard lock(registryLock);
    for (Impl* canvas : registry)
        if (canvas->customMotion) canvas->customMotion->forget(name);
}

// ---- Canvas ------------------------------------------------------------------------------------

GPUCanvas::GPUCanvas() : impl_(std::make_unique<Impl>(*this)) {}

GPUCanvas::~GPUCanvas() = default;

void GPUCanvas::settle() {
    GLTurn::Release release;  // finishing frames takes the turn
    if (impl_->completion) impl_->completion->sync([] {});
}

GPUCanvas::Impl::~Impl() {
    enroll(false);
    {
        GLTurn::Release release;  // the program queues and the completion thread take the turn
        customMotion.reset();
        presetMotion.reset();
        transitions.reset();
        if (completion) completion->sync([this] {  // every finish delivered
            GLTurn turn;
            // The record picture's buffer is the completion thread's own.
            if (readContext && nv12Buffer) {
                if (nv12Mapped) glUnmapNamedBuffer(nv12Buffer);
                glDeleteBuffers(1, &nv12Buffer);
                nv12Buffer = 0;
                nv12Mapped = nullptr;
            }
            if (readContext) readContext->doneCurrent();
        });
    }
    const GLTurn turn;
    readContext.reset();
    for (CanvasTarget& t : retiredTargets) deleteTarget(t);
    if (!context || !context->makeCurrent()) return;
    auto drop = [](Texture& t) {
        if (t.id) glDeleteTextures(1, &t.id);
        t = {};
    };
    for (auto& t : targets) deleteTarget(t);
    deleteTarget(mixTarget);
    deleteTarget(smallMixTarget);
    deleteTarget(premixTarget);
    deleteTarget(fieldTarget);
    deleteTarget(badgeScratch);
    deleteTarget(blendScratch);
    deleteTarget(passScratch);
    for (auto& t : blendPictures) drop(t);
    drop(held);
    drop(flat);
    for (auto& [key, t] : frostTextures) deleteTarget(t);
    deleteTarget(motionPicture.target);
    for (auto& v : bgraViews) drop(v.first);
    for (auto& v : nv12Views) {
        drop(v.first);
        drop(v.second);
    }
    for (auto& [k, e] : ioTextures) drop(e.texture);
    for (auto& [k, e] : live) drop(e.texture);
    for (auto& [k, e] : stills) drop(e.texture);
    for (auto& [k, t] : freeTextures) drop(t);
    if (nv12Buffer) {
        if (nv12Mapped) glUnmapNamedBuffer(nv12Buffer);
        glDeleteBuffers(1, &nv12Buffer);
    }
    if (motionUniforms) glDeleteBuffers(1, &motionUniforms);
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    for (CanvasProgram* p : {&pipeline, &premul, &opaque, &masked, &maskedPremul, &video, &maskedVideo, &glass, &border, &blur, &downsample, &nv12})
        p->program.reset();
    context->doneCurrent();
}

bool GPUCanvas::isPrepared() const { return impl_->preparedOK; }

void GPUCanvas::readSmallFramesInPlace(std::int64_t pixels) { impl_->readInPlaceUpTo = std::max<std::int64_t>(pixels, 0); }

void GPUCanvas::Impl::makeReader() {
    // The completion thread reads finished frames back through a context of its own.
    readerTried = true;
    std::string readFailure;
    std::unique_ptr<GLContext> reader;
    if (auto made = GLContext::createHeadless(context.get())) reader = std::move(*made);
    else readFailure = made.error().detail;
    bool current = false;
    if (reader) {
        GLTurn::Release release;
        completion->sync([&] {
            const GLTurn readerTurn;
            current = reader->makeCurrent();
            if (current) glPixelStorei(GL_PACK_ALIGNMENT, 1);
        });
    }
    if (current) readContext = std::move(reader);
    else SystemLog::error("program canvas reads back on its render queue: " + readFailure);
    context->makeCurrent();
}

Expected<void> GPUCanvas::prepare(bool warmUp) {
    Impl& d = *impl_;
    const GLTurn turn;
    if (d.prepared) {
        if (d.preparedOK && !d.context->isCurrent()) d.context->makeCurrent();
        if (d.preparedOK) return {};
        return d.prepareError;
    }
    d.prepared = true;
    std::string error;
    const auto fail = [&](const char* code) {
        d.prepareError = Error {code, error};
        return d.prepareError;
    };
    std::string failure;
    if (auto made = GLContext::createHeadless()) d.context = std::move(*made);
    else failure = made.error().detail;
    if (!d.context || !d.context->makeCurrent()) {
        error = failure.empty() ? "the OpenGL context cannot be made current" : failure;
        SystemLog::error("program canvas unavailable: " + (failure.empty() ? std::string("no context") : failure));
        return fail("canvas.noContext");
    }
    // Drawn at the window's level, a frame must not wait on renderer or read-back threads below it.
    const bool raised = atInteractiveLevel();
    if (raised) raiseSoftwareRendererToThisLevel();
    d.completion = std::make_unique<DispatchQueue>("korvessa.camera.done", QoS::userInitiated);
    if (raised) d.completion->async([] { raiseToInteractiveLevel(); });
    if (d.readInPlaceUpTo == 0) d.makeReader();
    {
        const std::string renderer = d.context->renderer();
        d.software = renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
                     renderer.find("swrast") != std::string::npos;
    }
    glCreateVertexArrays(1, &d.vertexArray);
    glBindVertexArray(d.vertexArray);
    glCreateBuffers(1, &d.motionUniforms);
    glNamedBufferStorage(d.motionUniforms, sizeof(MotionParams), nullptr, GL_DYNAMIC_STORAGE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    // The base and opaque programs only sample: a filtered read of a picture that lands 1:1 is
    // exact, and it keeps them on llvmpipe's fast path, where a texelFetch would take them off.
    if (!build(d.pipeline, "KORVESSA_PREMUL_FRAGMENT", {}, &error, "KORVESSA_SAMPLED")) return fail("canvas.shader");
    build(d.opaque, "KORVESSA_OPAQUE_FRAGMENT", {}, &error, "KORVESSA_SAMPLED");
    build(d.masked, "KORVESSA_MASKED_FRAGMENT", {}, &error);
    d.pipeline.premultiplied = true;
    build(d.video, "KORVESSA_NV12_FRAGMENT", {}, &error);
    build(d.maskedVideo, "KORVESSA_NV12_MASKED_FRAGMENT", {}, &error);
    build(d.border, "KORVESSA_BORDER_FRAGMENT", {}, &error);
    // Already to hand out NV12 (set before the first frame): the kernel is there for it.
    if (d.nv12Due()) d.buildNV12Kernel();
    d.customMotion = std::make_unique<AsyncPrograms>(*d.context, "korvessa.camera.shaders.motion");
    d.presetMotion = std::make_unique<AsyncPrograms>(*d.context, "korvessa.camera.shaders.preset");
    d.transitions = std::make_unique<AsyncPrograms>(*d.context, "korvessa.camera.shaders.transition", true);
    d.enroll(true);

    // Warm-up: the first draw of each program compiles its machine code, which must not land on
    // a live frame. llvmpipe builds separate code for pictures whose sides are powers of two and
    // for those whose sides are not (1920x1080, 1280x720, a display, their chroma planes), so the
    // programs that draw live pictures draw one of either kind. Blends other than normal are
    // built after a frame once something asks for them (warmBlend). A studio that quits
    // meanwhile leaves the rest unbuilt.
    CanvasTarget scratch = warmUp ? d.makeTarget(8, 8) : CanvasTarget {};
    if (scratch) {
        glBindFramebuffer(GL_FRAMEBUFFER, scratch.framebuffer);
        glViewport(0, 0, 8, 8);
        glEnable(GL_BLEND);
        const Rect all {0, 0, 8, 8}, unit {0, 0, 1, 1};
        d.frameWidth = d.frameHeight = 8;
        for (const int side : {8, 6}) {
            const bool live = side == 6;
            const double s = side;
            Texture picture = d.makeTexture(GL_RGBA8, side, side);
            Texture luma = d.makeTexture(GL_R8, side, side), chroma = d.makeTexture(GL_RG8, side / 2, side / 2);
            for (auto* program : {&d.pipeline, &d.masked, &d.border}) {
                if (!*program || (live && program != &d.pipeline && program != &d.masked)) continue;
                if (d.warmUpAbandoned) break;
                d.bind(*program);
                d.drawQuad(&picture, all, unit, 0);
                if (program == &d.pipeline) {  // its twins: 1:1 and scaled
                    d.drawQuad(&picture, {0, 0, s, s}, unit, 0);
                    d.drawQuad(&picture, all, {0, 0, 0.5, 0.5}, 0);
                }
            }
            d.alpha = 0.5f;  // blended: a video at full opacity draws without (below)
            for (auto* program : {&d.video, &d.maskedVideo}) {
                if (!*program || d.warmUpAbandoned) continue;
                d.bind(*program);
                glBindTextureUnit(1, chroma.id);
                d.drawQuad(&luma, all, unit, 0);
            }
            d.alpha = 1;
            // Opaque pictures and videos at full opacity draw with blending off (their own code),
            // 1:1 and scaled.
            if (!d.warmUpAbandoned) {
                picture.opaque = true;
                d.bindBase();
                d.drawQuad(&picture, {0, 0, s, s}, unit, 0);
                d.drawQuad(&picture, all, {0, 0, 0.5, 0.5}, 0);
                if (d.video) {
                    d.bind(d.video);
                    glBindTextureUnit(1, chroma.id);
                    d.drawQuad(&luma, all, unit, 0);
                }
                d.bindBase();
            }
            glFinish();
            glDeleteTextures(1, &picture.id);
            glDeleteTextures(1, &luma.id);
            glDeleteTextures(1, &chroma.id);
        }
        // The empty passes that let the renderer's slots go (releaseIdlePasses): no pictures, no blend.
        if (d.border && !d.warmUpAbandoned) {
            glBindTextures(0, kTextureUnits, nullptr);
            glUseProgram(d.border.id());
            glDisable(GL_BLEND);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glEnable(GL_BLEND);
            glUseProgram(0);
            glFinish();
        }
        d.deleteTarget(scratch);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        d.frameWidth = d.frameHeight = 0;
    }
    // Frosted glass already asked for (a stored layer shows it) is built before the first frame.
    if (d.frostDue()) {
        while (d.frostDue() && !d.warmUpAbandoned) d.buildFrostPiece(warmUp);
        if (warmUp) glFinish();
    }
    d.bound = {};
    d.allocations = 0;
    d.outputAllocations = 0;
    d.preparedOK = true;
    // The compiler's working memory for the programs just built is free now.
    returnFreeMemory();
    return {};
}

void GPUCanvas::abandonWarmUp() { impl_->warmUpAbandoned = true; }

std::uint64_t GPUCanvas::allocationCount() const { return impl_->allocations.load(); }
std::uint64_t GPUCanvas::outputPictureCount() const { return impl_->outputAllocations.load(); }
std::uint64_t GPUCanvas::uploadCount() const { return impl_->uploads.load(); }

// ---- Textures ---------------------------------------------------------------------------------

GPUCanvas::Texture GPUCanvas::Impl::makeTexture(GLenum format, int width, int height) {
    GLTurn::expectHeld();
    Texture t;
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return t;
    glCreateTextures(GL_TEXTURE_2D, 1, &t.id);
    if (!t.id) return t;
    // Four-channel textures hold B, G, R, A bytes in the BGRA layout.
    if (format == GL_RGBA8) allocateBGRA(t.id, width, height);
    else glTextureStorage2D(t.id, 1, format, width, height);
    glTextureParameteri(t.id, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(t.id, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(t.id, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(t.id, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.width = width;
    t.height = height;
    t.format = format;
    ++allocations;
    return t;
}

GPUCanvas::Texture GPUCanvas::Impl::takeTexture(GLenum format, int width, int height) {
    auto found = freeTextures.find({format, width, height});
    if (found == freeTextures.end()) return makeTexture(format, width, height);
    Texture t = found->second;
    freeTextures.erase(found);
    freeOrder.erase(std::find_if(freeOrder.begin(), freeOrder.end(), [&](const FreeTexture& x) { return x.texture.id == t.id; }));
    t.opaque = false;  // its next picture says
    return t;
}

void GPUCanvas::Impl::giveTexture(Texture& texture) {
    if (!texture.id) return;
    freeTextures.emplace(std::tuple {texture.format, texture.width, texture.height}, texture);
    freeOrder.push_back({texture, slotClock});
    while (freeOrder.size() > kFreeTextureLimit) dropFreeTexture();
    texture = {};
}

void GPUCanvas::Impl::dropFreeTexture() {
    Texture old = freeOrder.front().texture;
    freeOrder.pop_front();
    auto range = freeTextures.equal_range({old.format, old.width, old.height});
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.id == old.id) {
            freeTextures.erase(it);
            break;
        }
    glDeleteTextures(1, &old.id);
}

void GPUCanvas::Impl::trimFreeTextures(std::uint64_t idleTurns) {
    while (!freeOrder.empty() && slotClock - freeOrder.front().since > idleTurns) dropFreeTexture();
}

CanvasTarget GPUCanvas::Impl::makeTarget(int width, int height, GLenum format) {
    CanvasTarget target;
    target.texture = makeTexture(format, width, height);
    if (!target.texture.id) return target;
    glCreateFramebuffers(1, &target.framebuffer);
    glNamedFramebufferTexture(target.framebuffer, GL_COLOR_ATTACHMENT0, target.texture.id, 0);
    if (glCheckNamedFramebufferStatus(target.framebuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) deleteTarget(target);
    return target;
}

void GPUCanvas::Impl::deleteTarget(CanvasTarget& t) {
    GLTurn::expectHeld();
    if (t.framebuffer) glDeleteFramebuffers(1, &t.framebuffer);
    if (t.texture.id) glDeleteTextures(1, &t.texture.id);
    t = {};
}

void GPUCanvas::Impl::upload(const Texture& texture, const std::uint8_t* data, std::size_t bytesPerRow, GLenum format) {
    GLTurn::expectHeld();
    const int bytesPerTexel = format == GL_RED ? 1 : format == GL_RG ? 2 : 4;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / bytesPerTexel));
    glTextureSubImage2D(texture.id, 0, 0, 0, texture.width, texture.height, format, GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    ++uploads;
}

// ---- Pipelines --------------------------------------------------------------------------------

const CanvasProgram* GPUCanvas::Impl::blendProgram(ShowBlendMode mode) {
    if (mode == ShowBlendMode::normal) return &pipeline;
    buildBlendPrograms();
    return premul ? &premul : nullptr;
}

const CanvasProgram* GPUCanvas::Impl::maskedProgram(ShowBlendMode mode) {
    if (mode == ShowBlendMode::normal) return masked ? &masked : nullptr;
    buildBlendPrograms();
    return maskedPremul ? &maskedPremul : nullptr;
}

void GPUCanvas::Impl::bind(const CanvasProgram& program, ShowBlendMode blend) {
    if (bound.program != &program) glUseProgram(program.id());
    if (bound.program == nullptr || bound.blend != blend || bound.program->premultiplied != program.premultiplied) {
        // Alpha always accumulates as one minus source alpha over the destination.
        switch (blend) {
        case ShowBlendMode::normal:
            glBlendFuncSeparate(program.premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case ShowBlendMode::screen: glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
        case ShowBlendMode::add: glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
        case ShowBlendMode::multiply: glBlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
        }
    }
    bound = {&program, blend};
}

void GPUCanvas::setBlend(ShowBlendMode mode) {
    Impl& d = *impl_;
    if (!d.passOpen) return;
    const GLTurn turn;
    const CanvasProgram* program = d.blendProgram(mode);
    if (program && mode != ShowBlendMode::normal) d.bind(*program, mode);
    else d.bindBase();
}

void GPUCanvas::setAlpha(double alpha) { impl_->alpha = static_cast<float>(alpha); }

bool GPUCanvas::isPassOpen() const { return impl_->passOpen; }
bool GPUCanvas::holdsFrame() const { return impl_->holdsFrame; }
bool GPUCanvas::hasBorderPipeline() const { return static_cast<bool>(impl_->border); }

// ---- Frame ------------------------------------------------------------------------------------

void GPUCanvas::Impl::applyScissor() {
    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor->x, scissor->y, scissor->width, scissor->height);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

void GPUCanvas::Impl::openPass(bool clear) {
    glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
    glViewport(0, 0, frameWidth, frameHeight);
    if (clear) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glEnable(GL_BLEND);
    bound = {};
    bindBase();
    alpha = 1;
    applyScissor();
    passOpen = true;
}

void GPUCanvas::Impl::reopen() {
    if (passOpen || !frameOpen || !target || !pipeline) return;
    openPass(false);
}

bool GPUCanvas::begin(int width, int height, bool holdPrevious) {
    Impl& d = *impl_;
    const GLTurn turn;
    if (!prepare() || !d.pipeline) return false;
    if (d.frameOpen) {  // a frame that was never ended is dropped
        d.frameOpen = d.passOpen = false;
    }
    if (width < 2 || height < 2 || width > 16384 || height > 16384) return false;
    d.deleteRetired();
    const bool one = std::int64_t {width} * height > kOneTargetAbove;
    const auto slotOf = [&](std::uint64_t index) { return one ? std::size_t {0} : static_cast<std::size_t>(index % 2); };
    if (one) {
        d.retireTarget(d.targets[1]);  // of a smaller size before
        d.targetIndex = 0;
    } else {
        const std::size_t next = d.targetIndex % 2;
        const CanvasTarget& last = d.targets[1 - next];
        if (!d.targets[next] && last && last.texture.width == width && last.texture.height == height)
            d.targets[next] = d.makeTarget(width, height);  // let go while resting; the last frame stays
    }
    if (!d.targets[0] || (!one && !d.targets[1]) || d.targets[0].texture.width != width ||
        d.targets[0].texture.height != height) {
        const bool resized = d.targets[0] || d.targets[1];
        for (auto& t : d.targets) d.retireTarget(t);
        d.targets[0] = d.makeTarget(width, height);
        if (!one) d.targets[1] = d.makeTarget(width, height);
        d.targetIndex = d.rendered = 0;
        d.letGoOfTransition();
        if (resized) d.passReleases = kPassReleaseFrames;  // the pictures of the size before
        if (!d.passScratch) d.passScratch = d.makeTarget(1, 1);
        if (!d.targets[0] || (!one && !d.targets[1])) return false;
    }
    // The last frame, for a transition starting now: in the other target, or in the only one
    // until this frame clears it.
    const GLuint previous = d.targets[slotOf(d.targetIndex + 1)].texture.id;
    // Never drawn into while its last frame is still being read: a reader that cannot let go in
    // time keeps it, and this frame draws into a new one.
    CanvasTarget& drawn = d.targets[slotOf(d.targetIndex)];
    if (!d.waitForRead(drawn)) {
        d.retireTarget(drawn);  // kept until the next frame begins: the copy below may read it
        drawn = d.makeTarget(width, height);
        if (!drawn) return false;
    }
    d.target = &drawn;
    d.targetIndex += 1;
    d.frameWidth = width;
    d.frameHeight = height;
    // A transition starting now holds the frame before it afresh.
    if (d.frameNumber - d.mixFrame > kIdleFrames && d.letGoOfTransition()) d.passReleases = kPassReleaseFrames;
    if (holdPrevious) {
        d.holdsFrame = false;
        if (d.rendered > 0) {
            if (d.sizeHeld(width, height)) {
                glCopyImageSubData(previous, GL_TEXTURE_2D, 0, 0, 0, 0, d.held.id, GL_TEXTURE_2D, 0, 0, 0, 0, width, height, 1);
                d.holdsFrame = true;
                d.mixFrame = d.frameNumber;  // a transition's first frame
            }
        }
    }
    d.trimFreeTextures(kIdleFrames);
    d.rendered += 1;
    d.frameNumber += 1;
    d.scissor.reset();
    d.frameOpen = true;
    d.openPass(true);
    return true;
}

void GPUCanvas::clip(const Rect& rect, int width, int height) {
    Impl& d = *impl_;
    if (!d.passOpen || width <= 0 || height <= 0) return;
    const GLTurn turn;
    // The rectangle's part inside the canvas (top-left origin), never less than one pixel.
    auto edge = [](double v, int limit) { return std::clamp(static_cast<int>(std::lround(v)), 0, limit); };
    int x = edge(rect.minX(), width), y = edge(height - rect.maxY(), height);
    const int w = std::max(edge(rect.maxX(), width) - x, 1), h = std::max(edge(height - rect.minY(), height) - y, 1);
    x = std::min(x, width - w);
    y = std::min(y, height - h);
    d.scissor = Impl::Scissor {x, y, w, h};
    d.applyScissor();
}

PixelBuffer GPUCanvas::Impl::surfaceSlot(int width, int height) {
    if (width != slotWidth || height != slotHeight) {
        outputSlots.clear();
        slotWidth = width;
        slotHeight = height;
    }
    slotClock += 1;
    trimSlots(kIdleFrames);
    OutputSlot* chosen = nullptr;
    for (OutputSlot& slot : outputSlots)
        if (slot.picture.isUnique()) {
            chosen = &slot;
            break;
        }
    if (!chosen && outputSlots.size() < kOutputSlots) {
        // Shared, so the camera service can map it.
        PixelBuffer picture = PixelBuffer::create(width, height, PixelFormat::bgra, kPixelRowAlignment, true);
        if (!picture) return {};
        ++allocations;
        ++outputAllocations;
        outputSlots.push_back({std::move(picture), 0});
        chosen = &outputSlots.back();
    }
    if (!chosen) {
        // Every one is held: the one handed out longest ago, as a ring would.
        chosen = &*std::min_element(outputSlots.begin(), outputSlots.end(),
                                    [](const OutputSlot& a, const OutputSlot& b) { return a.lastUse < b.lastUse; });
    }
    chosen->lastUse = slotClock;
    return chosen->picture;
}

void GPUCanvas::Impl::trimSlots(std::uint64_t idleFrames) {
    // Any of them may be the one still held (a reader slow to let go of an old frame), so each
    // is looked at; the newest handed out always stays, for the next frame.
    const auto newest = std::max_element(outputSlots.begin(), outputSlots.end(),
                                         [](const OutputSlot& a, const OutputSlot& b) { return a.lastUse < b.lastUse; });
    const std::uint64_t keep = newest == outputSlots.end() ? 0 : newest->lastUse;
    std::erase_if(outputSlots, [&](const OutputSlot& slot) {
        return slot.lastUse != keep && slot.picture.isUnique() && slotClock - slot.lastUse > idleFrames;
    });
}

void GPUCanvas::idle(bool resting) {
    Impl& d = *impl_;
    const GLTurn turn;
    d.slotClock += 1;
    d.trimSlots(resting ? 0 : kIdleFrames);
    d.trimFreeTextures(resting ? 0 : kIdleFrames);
    if (resting && !d.frameOpen) {
        // The target the next frame draws into holds only the frame before the last one (none
        // when a frame has only one).
        const int next = static_cast<int>(d.targetIndex % 2);
        if (d.targets[1 - next]) d.retireTarget(d.targets[next]);
        d.deleteRetired();
        if (d.dropMixTargets()) d.passReleases = kPassReleaseFrames;
    }
}

bool GPUCanvas::Impl::dropMixTargets() {
    // None of them is ever handed to a reader: the mix that draws into one swaps it into the
    // frame's targets first.
    const bool any = mixTarget || smallMixTarget || premixTarget || fieldTarget;
    deleteTarget(mixTarget);
    deleteTarget(smallMixTarget);
    deleteTarget(premixTarget);
    deleteTarget(fieldTarget);
    return any;
}

bool GPUCanvas::Impl::letGoOfTransition() {
    const bool wasHeld = held.id != 0;
    if (wasHeld) glDeleteTextures(1, &held.id);
    held = {};
    holdsFrame = false;
    return dropMixTargets() || wasHeld;
}

void GPUCanvas::Impl::finishQueuedWithoutTurn() {
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return;
    glFlush();
    {
        const GLTurn::Release release;
        glClientWaitSync(fence, 0, 2'000'000'000);
    }
    glDeleteSync(fence);
}

void GPUCanvas::Impl::releaseIdlePasses(GLsync frame) {
    if (passReleases == 0 || !frame || !border.id()) return;
    passReleases -= 1;
    if (!passScratch) {
        passReleases = 0;
        return;
    }
    // Each empty pass takes the lowest slot not still drawing. While the frame is drawing, the
    // passes queued behind it are too, so each takes the next. A pass also keeps the textures
    // bound when it is drawn: none are.
    glBindFramebuffer(GL_FRAMEBUFFER, passScratch.framebuffer);
    glViewport(0, 0, 1, 1);
    glDisable(GL_SCISSOR_TEST);
    glBindTextures(0, kTextureUnits, nullptr);
    glBindVertexArray(vertexArray);
    glUseProgram(border.id());
    // Without blending, as the warm-up drew them.
    const bool blended = glIsEnabled(GL_BLEND);
    glDisable(GL_BLEND);
    for (int i = 0; i < kIdlePasses; ++i) {
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFlush();
    }
    if (blended) glEnable(GL_BLEND);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bound = {};
    // A frame done before the last of them was queued let some take a slot twice: again at the
    // next frame.
    GLint status = GL_SIGNALED;
    glGetSynciv(frame, GL_SYNC_STATUS, 1, nullptr, &status);
    if (status == GL_UNSIGNALED) passReleases = 0;
}

PixelBuffer GPUCanvas::Impl::previewSlot(int width, int height) {
    if (width != previewWidth || height != previewHeight) {
        previewSlots.clear();
        previewCursor = 0;
        previewWidth = width;
        previewHeight = height;
    }
    // One the window has let go of; a new one only while the window holds them all (the one it
    // shows and the one waiting for it).
    for (PixelBuffer& slot : previewSlots)
        if (slot.isUnique()) return slot;
    if (previewSlots.size() < kPreviewSlots) {
        PixelBuffer slot = PixelBuffer::create(width, height, PixelFormat::bgra);
        if (!slot) return {};
        ++allocations;
        previewSlots.push_back(slot);
        return slot;
    }
    return previewSlots[previewCursor++ % previewSlots.size()];
}

bool GPUCanvas::Impl::readBack(const CanvasTarget& from, PixelBuffer& into, int width, int height) {
    if (!into || !from) return false;
    const int w = std::min({width, from.texture.width, into.width()});
    const int h = std::min({height, from.texture.height, into.height()});
    if (w < 1 || h < 1) return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from.framebuffer);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(into.bytesPerRow(0) / 4));
    // Targets already hold the picture top row first in B, G, R, A order: a plain copy.
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, into.plane(0).data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return true;
}

void GPUCanvas::Impl::drawBadge(const CanvasTarget& finished, PixelBuffer& preview, int width, int height) {
    RecordBadge state;
    {
        std::lock_guard lock(badgeLock);
        state = badge;
    }
    if (state == RecordBadge::none) return;
    const int s = std::min(width, height);
    const int side = static_cast<int>(std::lround(s * 0.022));
    const int margin = static_cast<int>(std::lround(s * 0.03));
    if (side < 6) return;
    // The same picture objects every time, so the still cache keeps one texture for each.
    const QImage& picture = state == RecordBadge::recording ? RecordBadge::recordingImage() : RecordBadge::pausedImage();
    if (picture.isNull()) return;
    const int x = width - margin - side, yTop = margin;
    if (x < 0 || yTop + side > height || x + side > width) return;
    const Texture* texture = canvas.stillTexture(picture);
    if (!texture) return;
    if (!badgeScratch || badgeScratch.texture.width != side) {
        deleteTarget(badgeScratch);
        badgeScratch = makeTarget(side, side);
        if (!badgeScratch) return;
    }
    // Only the badge's corner is composited again and read over the preview's copy.
    glCopyImageSubData(finished.texture.id, GL_TEXTURE_2D, 0, x, yTop, 0, badgeScratch.texture.id, GL_TEXTURE_2D, 0, 0, 0, 0,
                       side, side, 1);
    glBindFramebuffer(GL_FRAMEBUFFER, badgeScratch.framebuffer);
    glViewport(0, 0, side, side);
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    bindBase();
    alpha = 1;
    const int savedW = frameWidth, savedH = frameHeight;
    frameWidth = frameHeight = side;
    drawQuad(texture, {0, 0, static_cast<double>(side), static_cast<double>(side)}, {0, 0, 1, 1}, 0);
    frameWidth = savedW;
    frameHeight = savedH;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, badgeScratch.framebuffer);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(preview.bytesPerRow(0) / 4));
    std::uint8_t* at = preview.plane(0).data() + preview.bytesPerRow(0) * static_cast<std::size_t>(yTop) +
                       static_cast<std::size_t>(x) * 4;
    glReadPixels(0, 0, side, side, GL_BGRA, GL_UNSIGNED_BYTE, at);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

void GPUCanvas::end(int width, int height, Finish finish) {
    Impl& d = *impl_;
    const GLTurn turn;
    d.passOpen = false;
    d.pruneViews();
    if (!d.frameOpen || !d.target) {
        if (finish) finish({}, {}, {});
        return;
    }
    d.frameOpen = false;
    const CanvasTarget& finished = *d.target;
    glDisable(GL_SCISSOR_TEST);

    bool wantPreview;
    int shownWidth, shownHeight;
    {
        std::lock_guard lock(d.previewLock);
        wantPreview = d.previewOn;
        shownWidth = d.previewShownWidth;
        shownHeight = d.previewShownHeight;
    }
    PixelBuffer preview;
    bool previewDue = false, shrunk = false;
    const double now = HostClock::nowSeconds();
    if (wantPreview && (d.lastPreviewTime < 0 || now - d.lastPreviewTime >= 0.028)) {
        d.lastPreviewTime = now;
        previewDue = true;
        bool badged;
        {
            std::lock_guard lock(d.badgeLock);
            badged = d.badge != RecordBadge::none;
        }
        // A preview of its own only for the badge or a program larger than the views show it
        // (a 4K picture the window would hold and smooth-scale for a small view); otherwise it
        // is the output picture itself.
        const auto [previewWidth, previewHeight] = d.frameWidth == width && d.frameHeight == height
                                                       ? previewSize(width, height, shownWidth, shownHeight)
                                                       : std::pair {width, height};
        shrunk = previewWidth < width || previewHeight < height;
        if (badged || shrunk) preview = d.previewSlot(previewWidth, previewHeight);
        else d.previewSlots.clear();
    }

    const MediaTime stamp = std::exchange(d.nextStamp, MediaTime::invalid());
    if (!d.readContext && !d.readerTried && std::int64_t {d.frameWidth} * d.frameHeight > d.readInPlaceUpTo) d.makeReader();
    if (d.readContext) {
        const bool wantOutput = static_cast<bool>(finish);
        d.endOnReader(width, height, previewDue, shrunk, std::move(preview), wantOutput, stamp, std::move(finish));
        // While the rasteriser draws the frame just flushed.
        d.buildWantedPiece();
        return;
    }

    // Taken only now the frame is drawn: while it was, the readers let go of older pictures.
    PixelBuffer output = finish ? d.surfaceSlot(d.frameWidth, d.frameHeight) : PixelBuffer {};
    // Let the rasteriser finish before the copies; the wait is made without the turn.
    if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) {
        glFlush();
        d.releaseIdlePasses(fence);
        {
            GLTurn::Release release;
            glClientWaitSync(fence, 0, 2'000'000'000);
        }
        glDeleteSync(fence);
    }
    if (output && !d.readBack(finished, output, width, height)) output = {};
    if (preview && shrunk) {
        if (shrink(output, preview)) d.blendBadge(preview);
        else preview = {};
    } else if (preview) {
        if (d.readBack(finished, preview, width, height)) d.drawBadge(finished, preview, width, height);
        else preview = {};
    } else if (previewDue) {
        preview = output;
    }
    PixelBuffer record = d.encodeNV12(finished);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    d.bound = {};

    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        ShowTrace::say("gpu.fail " + std::to_string(error) + " ");
        while (glGetError() != GL_NO_ERROR) {
        }
        output = preview = record = {};
    }
    for (PixelBuffer* picture : {&output, &preview, &record})
        if (*picture) picture->setPresentationTime(stamp);
    if (finish)
        d.completion->async([finish = std::move(finish), output = std::move(output), preview = std::move(preview),
                             record = std::move(record)]() mutable {
            finish(std::move(output), std::move(preview), std::move(record));
        });
    d.buildWantedPiece();
}

// ---- Quad ---------------------------------------------------------------------------------------

std::array<std::array<float, 4>, 6> GPUCanvas::quadVertices(const Rect& rect, double canvasWidth, double canvasHeight,
                                                            const Rect& look, double degrees) {
    const double cw = std::max(canvasWidth, 1.0), ch = std::max(canvasHeight, 1.0);
    // The target holds the picture top row first: its first row is y = -1.
    auto ndc = [&](double x, double y) { return std::array<double, 2> {2 * x / cw - 1, 1 - 2 * y / ch}; };
    std::array<std::array<double, 2>, 4> corners;  // bottom-left, bottom-right, top-left, top-right
    const double turned = std::fmod(degrees, 360.0);
    if (std::abs(turned) > 0.01) {
        const double theta = degrees * std::numbers::pi / 180, c = std::cos(theta), s = std::sin(theta);
        const double cx = rect.midX(), cy = rect.midY();
        const double units[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            const double dx = rect.width / 2 * (2 * units[i][0] - 1), dy = rect.height / 2 * (2 * units[i][1] - 1);
            corners[i] = ndc(cx + c * dx - s * dy, cy + s * dx + c * dy);
        }
    } else {
        corners = {ndc(rect.minX(), rect.minY()), ndc(rect.maxX(), rect.minY()), ndc(rect.minX(), rect.maxY()),
                   ndc(rect.maxX(), rect.maxY())};
    }
    const std::array<std::array<double, 2>, 4> uv {{{look.minX(), 1 - look.minY()},
                                                    {look.maxX(), 1 - look.minY()},
                                                    {look.minX(), 1 - look.maxY()},
                                                    {look.maxX(), 1 - look.maxY()}}};
    static constexpr int order[6] = {0, 1, 2, 1, 3, 2};
    std::array<std::array<float, 4>, 6> out {};
    for (int i = 0; i < 6; ++i) {
        const int k = order[i];
        out[i] = {static_cast<float>(corners[k][0]), static_cast<float>(corners[k][1]), static_cast<float>(uv[k][0]),
                  static_cast<float>(uv[k][1])};
    }
    return out;
}

void GPUCanvas::Impl::drawQuad(const Texture* texture, const Rect& rect, const Rect& look, double degrees) {
    GLTurn::expectHeld();
    const CanvasProgram* program = bound.program;
    if (!program) return;
    // What a picture that hides everything under it draws does not depend on what is there, so
    // it skips the blend.
    const bool covers = alpha >= 1 && bound.blend == ShowBlendMode::normal && texture &&
                        ((program == &pipeline && texture->opaque && opaque) || program == &video) && glIsEnabled(GL_BLEND);
    const CanvasProgram* drawn = covers && program == &pipeline ? &opaque : program;
    const auto vertices = GPUCanvas::quadVertices(rect, frameWidth, frameHeight, look, degrees);
    // A program that reads either way loads the texel of a texture that lands 1:1 on whole pixels
    // (half the cost of a filtered read off llvmpipe's fast path).
    int fetch = 0, ox = 0, oy = 0;
    if (texture && drawn->fetch >= 0 && std::abs(std::fmod(degrees, 360.0)) <= 0.01) {
        const double lw = look.width * texture->width, lh = look.height * texture->height;
        const double bx = rect.minX(), byTop = frameHeight - rect.maxY();
        const double lx = look.minX() * texture->width, lyTop = (1 - look.maxY()) * texture->height;
        auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-3; };
        if (std::abs(lw - rect.width) < 1e-3 && std::abs(lh - rect.height) < 1e-3 && whole(bx) && whole(byTop) && whole(lx) &&
            whole(lyTop)) {
            fetch = 1;
            ox = static_cast<int>(std::lround(lx - bx));
            oy = static_cast<int>(std::lround(lyTop - byTop));
        }
    }
    const GLuint p = drawn->id();
    if (drawn != program) glUseProgram(p);
    glProgramUniform4fv(p, drawn->vertices, 6, vertices[0].data());
    glProgramUniform1f(p, drawn->alpha, alpha);
    glProgramUniform1i(p, drawn->fetch, fetch);
    glProgramUniform2i(p, drawn->fetchOffset, ox, oy);
    if (texture) glBindTextureUnit(0, texture->id);
    if (covers) glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (covers) glEnable(GL_BLEND);
    if (drawn != program) glUseProgram(program->id());
}

void GPUCanvas::quad(const Texture* texture, const Rect& rect, const Rect& look, double degrees) {
    if (!impl_->passOpen) return;
    const GLTurn turn;
    impl_->drawQuad(texture, rect, look, degrees);
}

void GPUCanvas::Impl::drawFull(const CanvasProgram& program, const Texture* first, const Texture* second) {
    bound = {};
    glUseProgram(program.id());
    bound.program = &program;
    const Rect full {0, 0, static_cast<double>(frameWidth), static_cast<double>(frameHeight)};
    const auto vertices = GPUCanvas::quadVertices(full, frameWidth, frameHeight, {0, 0, 1, 1}, 0);
    glProgramUniform4fv(program.id(), program.vertices, 6, vertices[0].data());
    glProgramUniform1f(program.id(), program.alpha, 1);
    glProgramUniform1i(program.id(), program.fetch, 0);
    if (first) glBindTextureUnit(0, first->id);
    if (second) glBindTextureUnit(1, second->id);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    bound = {};
}

void GPUCanvas::drawBorder(const BorderParams& params, const Rect& rect) {
    Impl& d = *impl_;
    if (!d.passOpen || !d.border) return;
    const GLTurn turn;
    d.bind(d.border);
    const GLuint p = d.border.id();
    glProgramUniform2f(p, d.border.origin, params.originX, params.originY);
    glProgramUniform2f(p, d.border.size, params.width, params.height);
    glProgramUniform1f(p, d.border.radius, params.radius);
    glProgramUniform1f(p, d.border.lineWidth, params.lineWidth);
    glProgramUniform1f(p, d.border.glow, params.glow);
    glProgramUniform1f(p, d.border.speed, params.speed);
    glProgramUniform1f(p, d.border.time, params.time);
    glProgramUniform1f(p, d.border.opacity, params.opacity);
    glProgramUniform1i(p, d.border.style, params.style);
    glProgramUniform4fv(p, d.border.color1, 1, params.color1.data());
    glProgramUniform4fv(p, d.border.color2, 1, params.color2.data());
    // A solid frame is nothing but its band: deep inside it every fragment is transparent, so
    // only the ring around that middle is drawn. (The other styles tint the middle too.)
    const double w = std::max<double>(params.lineWidth, 0.5), aa = std::max(0.75, w * 0.08);
    const double halfMin = std::max(std::min(params.width, params.height) / 2.0, 1.0);
    const double r = std::clamp<double>(params.radius, 0, halfMin);
    const double inset = std::max(w + aa, r - (r - w - aa) / std::sqrt(2.0)) + 1;
    const Rect frame {params.originX, d.frameHeight - params.originY - params.height, params.width, params.height};
    const Rect middle {frame.x + inset, frame.y + inset, frame.width - 2 * inset, frame.height - 2 * inset};
    if (params.style != 0 || middle.width < 16 || middle.height < 16 || middle.minX() < rect.minX() || middle.minY() < rect.minY() ||
        middle.maxX() > rect.maxX() || middle.maxY() > rect.maxY()) {
        d.drawQuad(nullptr, rect, {0, 0, 1, 1}, 0);
    } else {
        const Rect bands[4] = {{rect.minX(), rect.minY(), rect.width, middle.minY() - rect.minY()},
                               {rect.minX(), middle.maxY(), rect.width, rect.maxY() - middle.maxY()},
                               {rect.minX(), middle.minY(), middle.minX() - rect.minX(), middle.height},
                               {middle.maxX(), middle.minY(), rect.maxX() - middle.maxX(), middle.height}};
        for (const Rect& band : bands)
            if (band.width > 0 && band.height > 0) d.drawQuad(nullptr, band, {0, 0, 1, 1}, 0);
    }
    d.bindBase();
}

// ---- Settings -----------------------------------------------------------------------------------

void GPUCanvas::setPreviewOn(bool on) {
    std::lock_guard lock(impl_->previewLock);
    impl_->previewOn = on;
    impl_->settingsChanged();
}

void GPUCanvas::setPreviewShownSize(int width, int height) {
    {
        std::lock_guard lock(impl_->previewLock);
        if (impl_->previewShownWidth == width && impl_->previewShownHeight == height) return;
        impl_->previewShownWidth = width;
        impl_->previewShownHeight = height;
    }
    // A resting program draws again at the new size.
    impl_->settingsChanged();
}

bool GPUCanvas::previewOn() const {
    std::lock_guard lock(impl_->previewLock);
    return impl_->previewOn;
}

void GPUCanvas::setBadge(RecordBadge badge) {
    std::lock_guard lock(impl_->badgeLock);
    impl_->badge = badge;
    impl_->settingsChanged();
}

std::uint64_t GPUCanvas::settingsGeneration() const { return impl_->settingsGeneration.load(); }

void GPUCanvas::setOnSettingsChange(std::function<void()> told) { impl_->onSettingsChange = std::move(told); }

std::array<float, 4> GPUCanvas::rgba(std::string_view hex) {
    const auto colour = ShowGraphicRaster::readColor(hex);
    if (!colour) return {1, 1, 1, 1};
    const QColor c = colour->toRgb();
    return {static_cast<float>(c.redF()), static_cast<float>(c.greenF()), static_cast<float>(c.blueF()), 1};
}

// ---- Helpers ------------------------------------------------------------------------------------

std::optional<GPUCanvas::Planes> GPUCanvas::nv12Planes(const PixelBuffer& buffer) {
    if (!buffer || buffer.planeCount() < 2) return std::nullopt;
    const int w = buffer.width(), h = buffer.height();
    if (w < 2 || h < 2 || w % 2 != 0 || h % 2 != 0) return std::nullopt;
    if (buffer.planeHeight(1) != h / 2 || buffer.bytesPerRow(1) < static_cast<std::size_t>(w)) return std::nullopt;
    if (buffer.bytesPerRow(0) < static_cast<std::size_t>(w)) return std::nullopt;
    return Planes {w, h, w / 2, h / 2};
}

bool GPUCanvas::usable(const PixelBuffer& buffer) {
    if (!buffer) return false;
    const int w = buffer.width(), h = buffer.height();
    if (w < 2 || h < 2 || w > 8192 || h > 8192) return false;
    switch (buffer.format()) {
    case PixelFormat::bgra: return buffer.bytesPerRow(0) >= static_cast<std::size_t>(w) * 4;
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full: return nv12Planes(buffer).has_value();
    default: return false;
    }
}

} // namespace korvessa
