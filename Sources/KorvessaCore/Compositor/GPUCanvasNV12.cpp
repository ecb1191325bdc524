// NV12 in and out: camera pictures drawn from their two planes, and the finished program
// converted to a BT.709 video-range NV12 record picture by a compute pass.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <algorithm>
#include <cstring>

#include "KorvessaCore/Trace/ShowTrace.hpp"

extern "C" {
#include <libavutil/frame.h>
}

namespace korvessa {

std::optional<std::pair<const GPUCanvas::Texture*, const GPUCanvas::Texture*>>
GPUCanvas::Impl::nv12Textures(const PixelBuffer& buffer, const Planes& planes) {
    const void* identity = buffer.plane(0).data();
    drawnBuffers.insert(identity);
    for (auto& view : nv12Views) {
        if (view.buffer.plane(0).data() == identity) {
            ShowTrace::count("nv12.reuse");
            return std::pair {&view.first, &view.second};
        }
    }
    if (BufferTextures* stale = staleView(nv12Views, planes.yWidth, planes.yHeight, planes.uvWidth, planes.uvHeight)) {
        stale->buffer = buffer;
        stale->uploadedFrame = frameNumber;
        upload(stale->first, buffer.plane(0).data(), buffer.bytesPerRow(0), GL_RED);
        upload(stale->second, buffer.plane(1).data(), buffer.bytesPerRow(1), GL_RG);
        return std::pair {&stale->first, &stale->second};
    }
    BufferTextures view {buffer, takeTexture(GL_R8, planes.yWidth, planes.yHeight),
                         takeTexture(GL_RG8, planes.uvWidth, planes.uvHeight), frameNumber};
    if (!view.first.id || !view.second.id) {
        giveTexture(view.first);
        giveTexture(view.second);
        return std::nullopt;
    }
    // The planes of a delivered camera picture never change: one upload per picture.
    upload(view.first, buffer.plane(0).data(), buffer.bytesPerRow(0), GL_RED);
    upload(view.second, buffer.plane(1).data(), buffer.bytesPerRow(1), GL_RG);
    nv12Views.push_back(std::move(view));
    return std::pair {&nv12Views.back().first, &nv12Views.back().second};
}

void GPUCanvas::Impl::drawNV12(const PixelBuffer& buffer, const Rect& look, const Rect& box) {
    if (!passOpen || !video) return;
    const auto planes = GPUCanvas::nv12Planes(buffer);
    if (!planes) return;
    const auto views = nv12Textures(buffer, *planes);
    if (!views) return;
    const Placed placed = canvas.framing(look, box, planes->yWidth, planes->yHeight);
    if (!cutShape(placed.box, maskedVideo ? &maskedVideo : nullptr)) bind(video);
    const CanvasProgram& program = *bound.program;
    glProgramUniform1i(program.id(), program.fullRange, buffer.format() == PixelFormat::nv12Full ? 1 : 0);
    // Movies made with the BT.601 matrix say so on their pictures; untagged pictures are BT.709.
    const AVColorSpace space = buffer.avFrame()->colorspace;
    glProgramUniform1i(program.id(), program.matrix601, space == AVCOL_SPC_SMPTE170M || space == AVCOL_SPC_BT470BG ? 1 : 0);
    glBindTextureUnit(1, views->second->id);
    drawQuad(views->first, placed.box, placed.look, 0);
    bindBase();
}

namespace {
int evenSide(int side) { return side > 2 ? side & ~1 : 2; }
} // namespace

void GPUCanvas::setRecording(bool on, int width, int height) {
    Impl& d = *impl_;
    std::lock_guard lock(d.recordLock);
    d.recordOn = on;
    d.settingsChanged();
    if (on) {
        d.recordWidth = evenSide(width);
        d.recordHeight = evenSide(height);
    }
    d.resizeNV12Locked();
}

void GPUCanvas::setCameraNV12(bool on, int width, int height) {
    Impl& d = *impl_;
    std::lock_guard lock(d.recordLock);
    d.cameraNV12 = on;
    d.cameraWidth = evenSide(width);
    d.cameraHeight = evenSide(height);
    d.settingsChanged();
    d.resizeNV12Locked();
}

bool GPUCanvas::recording() const {
    std::lock_guard lock(impl_->recordLock);
    return impl_->recordOn;
}

void GPUCanvas::Impl::resizeNV12Locked() {
    if (!recordOn && !cameraNV12) return;
    const int w = recordOn ? recordWidth : cameraWidth, h = recordOn ? recordHeight : cameraHeight;
    // In shared memory while the camera takes it, so that the service maps the very picture the
    // recorders get; a recording alone keeps plain memory (no descriptor per queued picture).
    const bool shared = cameraNV12;
    if (w == nv12Width && h == nv12Height && shared == nv12Shared && nv12Pool) return;
    nv12Width = w;
    nv12Height = h;
    nv12Shared = shared;
    auto pool = std::make_shared<PixelBufferPool>(w, h, PixelFormat::nv12Video, kPixelRowAlignment, shared);
    nv12Pool = pool->valid() ? pool : nullptr;
}

void GPUCanvas::setCPURecordConversion(bool allowed) {
    impl_->cpuRecord = allowed;
    impl_->settingsChanged();
}

bool GPUCanvas::convertsRecordOnCPU() const { return impl_->software && impl_->cpuRecord && impl_->readContext; }

bool GPUCanvas::convertNV12(const PixelBuffer& bgra, PixelBuffer& nv12) {
    const int w = bgra.width(), h = bgra.height();
    if (bgra.format() != PixelFormat::bgra || nv12.format() != PixelFormat::nv12Video || nv12.planeCount() < 2) return false;
    if (w != nv12.width() || h != nv12.height() || w % 2 || h % 2 || w < 2 || h < 2) return false;
    // The compute pass in 16.16 fixed point: bytes in, bytes out, each within one of the
    // kernel's rounding. Luma: (0.2126 R + 0.7152 G + 0.0722 B) * 219 / 255 + 16; chroma from the
    // sum of four pixels (hence the quarter), * 224 / 255 + 128.
    constexpr double y = 219.0 / 255.0 * 65536, c = 224.0 / 255.0 / 4 * 65536;
    constexpr std::int32_t yR = static_cast<std::int32_t>(0.2126 * y + 0.5), yG = static_cast<std::int32_t>(0.7152 * y + 0.5),
                           yB = static_cast<std::int32_t>(0.0722 * y + 0.5);
    constexpr std::int32_t yBase = static_cast<std::int32_t>(16.5 * 65536);
    constexpr std::int32_t bR = static_cast<std::int32_t>(-0.114572 * c - 0.5), bG = static_cast<std::int32_t>(-0.385428 * c - 0.5),
                           bB = static_cast<std::int32_t>(0.5 * c + 0.5);
    constexpr std::int32_t rR = static_cast<std::int32_t>(0.5 * c + 0.5), rG = static_cast<std::int32_t>(-0.454153 * c - 0.5),
                           rB = static_cast<std::int32_t>(-0.045847 * c - 0.5);
    constexpr std::int32_t cBase = static_cast<std::int32_t>(128.5 * 65536);
    auto byte = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v >> 16, 0, 255)); };
    const std::uint8_t* in = bgra.plane(0).data();
    std::uint8_t* luma = nv12.plane(0).data();
    std::uint8_t* chroma = nv12.plane(1).data();
    const std::size_t inRow = bgra.bytesPerRow(0), yRow = nv12.bytesPerRow(0), cRow = nv12.bytesPerRow(1);
    for (int row = 0; row < h; row += 2) {
        const std::uint8_t* a = in + inRow * static_cast<std::size_t>(row);
        const std::uint8_t* b = a + inRow;
        std::uint8_t* ya = luma + yRow * static_cast<std::size_t>(row);
        std::uint8_t* yb = ya + yRow;
        std::uint8_t* uv = chroma + cRow * static_cast<std::size_t>(row / 2);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = a + 4 * x;
            const std::uint8_t* q = b + 4 * x;
            ya[x] = byte(yR * p[2] + yG * p[1] + yB * p[0] + yBase);
            yb[x] = byte(yR * q[2] + yG * q[1] + yB * q[0] + yBase);
        }
        for (int x = 0; x < w; x += 2) {
            const std::uint8_t* p = a + 4 * x;
            const std::uint8_t* q = b + 4 * x;
            const std::int32_t sB = p[0] + p[4] + q[0] + q[4], sG = p[1] + p[5] + q[1] + q[5], sR = p[2] + p[6] + q[2] + q[6];
            uv[x] = byte(bR * sR + bG * sG + bB * sB + cBase);
            uv[x + 1] = byte(rR * sR + rG * sG + rB * sB + cBase);
        }
    }
    return true;
}

std::pair<int, int> GPUCanvas::recordSize() const {
    std::lock_guard lock(impl_->recordLock);
    return {impl_->recordWidth, impl_->recordHeight};
}

PixelBuffer GPUCanvas::Impl::encodeNV12(const CanvasTarget& source) { return source ? encodeNV12(source.texture.id) : PixelBuffer(); }

PixelBuffer GPUCanvas::Impl::encodeNV12(GLuint texture) {
    GLTurn::expectHeld();
    bool on;
    int w, h;
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lock(recordLock);
        on = recordOn || cameraNV12;
        w = nv12Width;
        h = nv12Height;
        pool = nv12Pool;
    }
    if (!on || w <= 1 || h <= 1 || !pool || !nv12 || !texture) return {};
    PixelBuffer picture = pool->get();
    if (!picture || picture.planeCount() < 2) return {};
    const std::size_t rowBytes = picture.bytesPerRow(0);
    const std::size_t chromaOffset = rowBytes * static_cast<std::size_t>(h);
    const std::size_t needed = chromaOffset + picture.bytesPerRow(1) * static_cast<std::size_t>(h / 2);
    if (picture.bytesPerRow(1) != rowBytes || rowBytes % 4 != 0) return {};
    if (needed > nv12BufferSize) {
        if (nv12Buffer) {
            if (nv12Mapped) glUnmapNamedBuffer(nv12Buffer);
            glDeleteBuffers(1, &nv12Buffer);
        }
        nv12Mapped = nullptr;
        nv12BufferSize = 0;
        glCreateBuffers(1, &nv12Buffer);
        const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glNamedBufferStorage(nv12Buffer, static_cast<GLsizeiptr>(needed), nullptr, flags);
        nv12Mapped = glMapNamedBufferRange(nv12Buffer, 0, static_cast<GLsizeiptr>(needed), flags);
        if (!nv12Mapped) return {};
        nv12BufferSize = needed;
        ++allocations;
    }
    glUseProgram(nv12.id());  // the caller forgets its bound pipeline
    glProgramUniform2i(nv12.id(), nv12.sourceSize, w, h);
    glProgramUniform1i(nv12.id(), nv12.rowBytes, static_cast<GLint>(rowBytes));
    glProgramUniform1i(nv12.id(), nv12.chromaOffset, static_cast<GLint>(chromaOffset));
    glBindTextureUnit(0, texture);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, nv12Buffer);
    const int blocksX = (w + 3) / 4, blocksY = h / 2;  // one invocation per 4 x 2 luma samples
    const GLuint groupsX = static_cast<GLuint>((blocksX + 7) / 8), groupsY = static_cast<GLuint>((blocksY + 7) / 8);
    glDispatchCompute(groupsX, groupsY, 1);
    glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT);
    // The frame's target is the render queue's: nothing of this context keeps hold of it.
    glBindTextureUnit(0, 0);
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return {};
    glFlush();
    bool done;
    {
        // The pass and the copy out of the mapped buffer need no turn; only this thread uses it.
        const GLTurn::Release release;
        const GLenum waited = glClientWaitSync(fence, 0, 2'000'000'000);
        done = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
        if (done) {
            const auto* planes = static_cast<const std::uint8_t*>(nv12Mapped);
            std::memcpy(picture.plane(0).data(), planes, chromaOffset);
            std::memcpy(picture.plane(1).data(), planes + chromaOffset, needed - chromaOffset);
        }
    }
    glDeleteSync(fence);
    return done ? picture : PixelBuffer();
}

} // namespace korvessa
