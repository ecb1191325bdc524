// NV12 in and out: camera pictures drawn from their two planes, and the finished program
// converted to a BT.709 video-range NV12 record picture by a compute pass.

#include "KorvessaCore/Compositor/GPUCanvasImpl.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "KorvessaCore/Trace/ShowTrace.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KORVESSA_NV12_X86 1
#else
#define KORVESSA_NV12_X86 0
#endif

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

// The record picture's rows in 16.16 fixed point, as the compute pass makes them: bytes in, bytes
// out, each within one of the kernel's rounding. Luma: (0.2126 R + 0.7152 G + 0.0722 B) * 219 / 255
// + 16; chroma from the sum of four pixels (hence the quarter), * 224 / 255 + 128. The vector forms
// give the same bytes as the plain one for every picture.
constexpr double nv12YScale = 219.0 / 255.0 * 65536, nv12CScale = 224.0 / 255.0 / 4 * 65536;
constexpr std::int32_t nv12YR = static_cast<std::int32_t>(0.2126 * nv12YScale + 0.5),
                       nv12YG = static_cast<std::int32_t>(0.7152 * nv12YScale + 0.5),
                       nv12YB = static_cast<std::int32_t>(0.0722 * nv12YScale + 0.5);
constexpr std::int32_t nv12YBase = static_cast<std::int32_t>(16.5 * 65536);
constexpr std::int32_t nv12UR = static_cast<std::int32_t>(-0.114572 * nv12CScale - 0.5),
                       nv12UG = static_cast<std::int32_t>(-0.385428 * nv12CScale - 0.5),
                       nv12UB = static_cast<std::int32_t>(0.5 * nv12CScale + 0.5);
constexpr std::int32_t nv12VR = static_cast<std::int32_t>(0.5 * nv12CScale + 0.5),
                       nv12VG = static_cast<std::int32_t>(-0.454153 * nv12CScale - 0.5),
                       nv12VB = static_cast<std::int32_t>(-0.045847 * nv12CScale - 0.5);
constexpr std::int32_t nv12CBase = static_cast<std::int32_t>(128.5 * 65536);

struct NV12RowPair {
    const std::uint8_t* a;  // two BGRA rows
    const std::uint8_t* b;
    std::uint8_t* ya;  // their luma rows
    std::uint8_t* yb;
    std::uint8_t* uv;  // their chroma row
};

std::uint8_t nv12Byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v >> 16, 0, 255)); }

// Columns [from, to) of a row pair; from and to even.
void nv12RowsPlain(const NV12RowPair& rows, int from, int to) {
    for (int x = from; x < to; ++x) {
        const std::uint8_t* p = rows.a + 4 * x;
        const std::uint8_t* q = rows.b + 4 * x;
        rows.ya[x] = nv12Byte(nv12YR * p[2] + nv12YG * p[1] + nv12YB * p[0] + nv12YBase);
        rows.yb[x] = nv12Byte(nv12YR * q[2] + nv12YG * q[1] + nv12YB * q[0] + nv12YBase);
    }
    for (int x = from; x < to; x += 2) {
        const std::uint8_t* p = rows.a + 4 * x;
        const std::uint8_t* q = rows.b + 4 * x;
        const std::int32_t sB = p[0] + p[4] + q[0] + q[4], sG = p[1] + p[5] + q[1] + q[5], sR = p[2] + p[6] + q[2] + q[6];
        rows.uv[x] = nv12Byte(nv12UR * sR + nv12UG * sG + nv12UB * sB + nv12CBase);
        rows.uv[x + 1] = nv12Byte(nv12VR * sR + nv12VG * sG + nv12VB * sB + nv12CBase);
    }
}

#if KORVESSA_NV12_X86
// The vector forms take each pixel's 32 bits as two 16-bit pairs, (B, R) and (G, A), and form the
// sums of products with multiply-add. The green weight does not fit a signed 16-bit factor: it is
// taken less 65536, and G is added back after the shift (exact, as the 65536 G it stands for is a
// whole unit). The sums are the plain form's own, so the shifts and the saturating packs (which
// clamp to 0 ... 255) give its very bytes.
constexpr std::int16_t nv12YGLow = static_cast<std::int16_t>(nv12YG - 65536);
static_assert(nv12YG > 32767 && nv12YG < 65536 && nv12YR < 32768 && nv12YB < 32768);

// 16 columns a step: returns how many columns it did (a multiple of 16).
int nv12RowsSSE2(const NV12RowPair& rows, int width) {
    const __m128i low = _mm_set1_epi32(0x00ff00ff), word = _mm_set1_epi32(0xffff);
    const __m128i yBR = _mm_set1_epi32((nv12YR << 16) | nv12YB), yG = _mm_set1_epi32(static_cast<std::uint16_t>(nv12YGLow));
    const __m128i yBase = _mm_set1_epi32(nv12YBase), cBase = _mm_set1_epi32(nv12CBase);
    const __m128i cBR = _mm_setr_epi16(nv12UB, nv12UR, nv12VB, nv12VR, nv12UB, nv12UR, nv12VB, nv12VR);
    const __m128i cG = _mm_setr_epi16(nv12UG, 0, nv12VG, 0, nv12UG, 0, nv12VG, 0);
    auto luma = [&](__m128i br, __m128i ga) {
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, yBR), _mm_madd_epi16(ga, yG)), yBase);
        return _mm_add_epi32(_mm_srai_epi32(sum, 16), _mm_and_si128(ga, word));
    };
    // (U, V, U, V) of four columns' two rows, from their (B, R) and (G, A) sums.
    auto chroma = [&](__m128i br, __m128i ga) {
        br = _mm_shuffle_epi32(_mm_add_epi16(br, _mm_srli_epi64(br, 32)), _MM_SHUFFLE(2, 2, 0, 0));
        ga = _mm_shuffle_epi32(_mm_add_epi16(ga, _mm_srli_epi64(ga, 32)), _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, cBR), _mm_madd_epi16(ga, cG)), cBase);
        return _mm_srai_epi32(sum, 16);
    };
    auto pack = [](const __m128i (&v)[4]) {
        return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
    };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i ya[4], yb[4], uv[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.a + 4 * (x + 4 * k)));
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows.b + 4 * (x + 4 * k)));
            const __m128i pBR = _mm_and_si128(p, low), pGA = _mm_srli_epi16(p, 8);
            const __m128i qBR = _mm_and_si128(q, low), qGA = _mm_srli_epi16(q, 8);
            ya[k] = luma(pBR, pGA);
            yb[k] = luma(qBR, qGA);
            uv[k] = chroma(_mm_add_epi16(pBR, qBR), _mm_add_epi16(pGA, qGA));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.ya + x), pack(ya));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.yb + x), pack(yb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.uv + x), pack(uv));
    }
    return x;
}

// The same in 256 bits, 32 columns a step (its helpers carry the target, as lambdas would not).
#define KORVESSA_NV12_AVX2 __attribute__((target("avx2"), always_inline)) inline
struct NV12Weights256 {
    __m256i low, word, yBR, yG, yBase, cBase, cBR, cG, order;
};

KORVESSA_NV12_AVX2 __m256i nv12LumaAVX2(const NV12Weights256& k, __m256i br, __m256i ga) {
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, k.yBR), _mm256_madd_epi16(ga, k.yG)), k.yBase);
    return _mm256_add_epi32(_mm256_srai_epi32(sum, 16), _mm256_and_si256(ga, k.word));
}

KORVESSA_NV12_AVX2 __m256i nv12ChromaAVX2(const NV12Weights256& k, __m256i br, __m256i ga) {
    br = _mm256_shuffle_epi32(_mm256_add_epi16(br, _mm256_srli_epi64(br, 32)), _MM_SHUFFLE(2, 2, 0, 0));
    ga = _mm256_shuffle_epi32(_mm256_add_epi16(ga, _mm256_srli_epi64(ga, 32)), _MM_SHUFFLE(2, 2, 0, 0));
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(br, k.cBR), _mm256_madd_epi16(ga, k.cG)), k.cBase);
    return _mm256_srai_epi32(sum, 16);
}

// The packs work within 128-bit halves: `order` puts the eight 32-bit groups back in order.
KORVESSA_NV12_AVX2 void nv12StoreAVX2(const NV12Weights256& k, std::uint8_t* to, const __m256i (&v)[4]) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permutevar8x32_epi32(bytes, k.order));
}

__attribute__((target("avx2"))) int nv12RowsAVX2(const NV12RowPair& rows, int width) {
    NV12Weights256 k;
    k.low = _mm256_set1_epi32(0x00ff00ff);
    k.word = _mm256_set1_epi32(0xffff);
    k.yBR = _mm256_set1_epi32((nv12YR << 16) | nv12YB);
    k.yG = _mm256_set1_epi32(static_cast<std::uint16_t>(nv12YGLow));
    k.yBase = _mm256_set1_epi32(nv12YBase);
    k.cBase = _mm256_set1_epi32(nv12CBase);
    k.cBR = _mm256_setr_epi16(nv12UB, nv12UR, nv12VB, nv12VR, nv12UB, nv12UR, nv12VB, nv12VR, nv12UB, nv12UR, nv12VB, nv12VR,
                              nv12UB, nv12UR, nv12VB, nv12VR);
    k.cG = _mm256_setr_epi16(nv12UG, 0, nv12VG, 0, nv12UG, 0, nv12VG, 0, nv12UG, 0, nv12VG, 0, nv12UG, 0, nv12VG, 0);
    k.order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i ya[4], yb[4], uv[4];
        for (int i = 0; i < 4; ++i) {
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.a + 4 * (x + 8 * i)));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows.b + 4 * (x + 8 * i)));
            const __m256i pBR = _mm256_and_si256(p, k.low), pGA = _mm256_srli_epi16(p, 8);
            const __m256i qBR = _mm256_and_si256(q, k.low), qGA = _mm256_srli_epi16(q, 8);
            ya[i] = nv12LumaAVX2(k, pBR, pGA);
            yb[i] = nv12LumaAVX2(k, qBR, qGA);
            uv[i] = nv12ChromaAVX2(k, _mm256_add_epi16(pBR, qBR), _mm256_add_epi16(pGA, qGA));
        }
        nv12StoreAVX2(k, rows.ya + x, ya);
        nv12StoreAVX2(k, rows.yb + x, yb);
        nv12StoreAVX2(k, rows.uv + x, uv);
    }
    return x;
}
#undef KORVESSA_NV12_AVX2

bool nv12HasAVX2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif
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

bool GPUCanvas::convertNV12(const PixelBuffer& bgra, PixelBuffer& nv12, RowKernel kernel) {
    const int w = bgra.width(), h = bgra.height();
    if (bgra.format() != PixelFormat::bgra || nv12.format() != PixelFormat::nv12Video || nv12.planeCount() < 2) return false;
    if (w != nv12.width() || h != nv12.height() || w % 2 || h % 2 || w < 2 || h < 2) return false;
    if (kernel == RowKernel::best) kernel = bestRowKernel();
    if (!hasRowKernel(kernel)) return false;
    const std::uint8_t* in = bgra.plane(0).data();
    std::uint8_t* luma = nv12.plane(0).data();
    std::uint8_t* chroma = nv12.plane(1).data();
    const std::size_t inRow = bgra.bytesPerRow(0), yRow = nv12.bytesPerRow(0), cRow = nv12.bytesPerRow(1);
    for (int row = 0; row < h; row += 2) {
        NV12RowPair rows;
        rows.a = in + inRow * static_cast<std::size_t>(row);
        rows.b = rows.a + inRow;
        rows.ya = luma + yRow * static_cast<std::size_t>(row);
        rows.yb = rows.ya + yRow;
        rows.uv = chroma + cRow * static_cast<std::size_t>(row / 2);
        int done = 0;
#if KORVESSA_NV12_X86
        if (kernel == RowKernel::avx2) done = nv12RowsAVX2(rows, w);
        else if (kernel == RowKernel::sse2) done = nv12RowsSSE2(rows, w);
#endif
        nv12RowsPlain(rows, done, w);
    }
    return true;
}

bool GPUCanvas::hasRowKernel(RowKernel kernel) {
    switch (kernel) {
    case RowKernel::best:
    case RowKernel::plain: return true;
#if KORVESSA_NV12_X86
    case RowKernel::sse2: return true;
    case RowKernel::avx2: return nv12HasAVX2();
#else
    case RowKernel::sse2:
    case RowKernel::avx2: return false;
#endif
    }
    return false;
}

GPUCanvas::RowKernel GPUCanvas::bestRowKernel() {
    if (hasRowKernel(RowKernel::avx2)) return RowKernel::avx2;
    if (hasRowKernel(RowKernel::sse2)) return RowKernel::sse2;
    return RowKernel::plain;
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
    if (on && !nv12Tried) buildNV12Kernel();  // nothing asked ahead: on this frame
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
