// NV12 in and out: camera pictures drawn from their two planes, and the finished program
// converted to a BT.709 video-range NV12 record picture by a compute pass.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <cstring>

#include "KorvessaCore/Trace/ShowTrace.hpp"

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
    glBindTextureUnit(1, views->second->id);
    drawQuad(views->first, placed.box, placed.look, 0);
    bindBase();
}

void GPUCanvas::setRecording(bool on, int width, int height) {
    Impl& d = *impl_;
    const int w = width > 2 ? width & ~1 : 2;
    const int h = height > 2 ? height & ~1 : 2;
    std::lock_guard lock(d.recordLock);
    d.recordOn = on;
    if (on && (w != d.nv12Width || h != d.nv12Height || !d.nv12Pool)) {
        d.nv12Width = w;
        d.nv12Height = h;
        auto pool = std::make_shared<PixelBufferPool>(w, h, PixelFormat::nv12Video);
        d.nv12Pool = pool->valid() ? pool : nullptr;
    }
}

std::pair<int, int> GPUCanvas::recordSize() const {
    std::lock_guard lock(impl_->recordLock);
    return {impl_->nv12Width, impl_->nv12Height};
}

PixelBuffer GPUCanvas::Impl::encodeNV12(const CanvasTarget& source) {
    bool on;
    int w, h;
    std::shared_ptr<PixelBufferPool> pool;
    {
        std::lock_guard lock(recordLock);
        on = recordOn;
        w = nv12Width;
        h = nv12Height;
        pool = nv12Pool;
    }
    if (!on || w <= 1 || h <= 1 || !pool || !nv12 || !source) return {};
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
    glUseProgram(nv12.id());
    bound = {};
    glProgramUniform2i(nv12.id(), nv12.sourceSize, w, h);
    glProgramUniform1i(nv12.id(), nv12.rowBytes, static_cast<GLint>(rowBytes));
    glProgramUniform1i(nv12.id(), nv12.chromaOffset, static_cast<GLint>(chromaOffset));
    glBindTextureUnit(0, source.texture.id);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, nv12Buffer);
    const int blocksX = (w + 3) / 4, blocksY = h / 2;  // one invocation per 4 x 2 luma samples
    const GLuint groupsX = static_cast<GLuint>((blocksX + 7) / 8), groupsY = static_cast<GLuint>((blocksY + 7) / 8);
    glDispatchCompute(groupsX, groupsY, 1);
    glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT);
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!fence) return {};
    const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 2'000'000'000);
    glDeleteSync(fence);
    if (waited != GL_ALREADY_SIGNALED && waited != GL_CONDITION_SATISFIED) return {};
    const auto* planes = static_cast<const std::uint8_t*>(nv12Mapped);
    std::memcpy(picture.plane(0).data(), planes, chromaOffset);
    std::memcpy(picture.plane(1).data(), planes + chromaOffset, needed - chromaOffset);
    return picture;
}

} // namespace korvessa
