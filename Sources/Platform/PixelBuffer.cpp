#include "Platform/PixelBuffer.hpp"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvessa {

namespace {

constexpr int kMaxSide = 16384;
constexpr std::size_t kTailPadding = 64;  // SIMD readers may touch a little past the end

// A memfd block behind a shared picture; the AVBuffer frees it.
struct MemfdBlock {
    int fd = -1;
    void* data = nullptr;
    std::size_t size = 0;
};

void freeMemfdBlock(void* opaque, std::uint8_t*) {
    auto* block = static_cast<MemfdBlock*>(opaque);
    if (block->data) ::munmap(block->data, block->size);
    if (block->fd >= 0) ::close(block->fd);
    delete block;
}

AVBufferRef* allocMemfdBuffer(std::size_t size) {
    int fd = ::memfd_create("korvessa-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* block = new MemfdBlock{fd, data, size};
    AVBufferRef* ref = av_buffer_create(static_cast<std::uint8_t*>(data), size, freeMemfdBlock, block, 0);
    if (!ref) freeMemfdBlock(block, nullptr);
    return ref;
}

AVBufferRef* poolAllocMemfd(void*, std::size_t size) { return allocMemfdBuffer(size); }

AVPixelFormat avFormatFor(PixelFormat format) {
    switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full: return AV_PIX_FMT_NV12;
    default: return AV_PIX_FMT_NONE;
    }
}

// The memfd block behind a frame's pixels, or null.
const MemfdBlock* memfdOf(const AVFrame* frame) {
    if (!frame || !frame->buf[0] || !frame->opaque) return nullptr;
    return static_cast<const MemfdBlock*>(frame->opaque);
}

AVFrame* frameFromBuffer(AVBufferRef* buffer, int width, int height, PixelFormat format,
                         const PixelBuffer::Layout& layout, bool shared, bool pooled) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        av_buffer_unref(&buffer);
        return nullptr;
    }
    frame->buf[0] = buffer;
    frame->width = width;
    frame->height = height;
    frame->format = avFormatFor(format);
    for (int p = 0; p < layout.planes; ++p) {
        frame->data[p] = buffer->data + layout.planeOffset[p];
        frame->linesize[p] = static_cast<int>(layout.bytesPerRow[p]);
    }
    frame->color_primaries = AVCOL_PRI_BT709;
    frame->color_trc = AVCOL_TRC_BT709;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = format == PixelFormat::nv12Video ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    if (format == PixelFormat::bgra) frame->colorspace = AVCOL_SPC_RGB;
    if (shared) {
        // A pooled buffer's own opaque is the pool entry; the block is the allocation's opaque.
        frame->opaque = pooled ? av_buffer_pool_buffer_get_opaque(buffer) : av_buffer_get_opaque(buffer);
    }
    return frame;
}

} // namespace

bool PixelBuffer::layoutFor(int width, int height, PixelFormat format, std::size_t rowAlignment, Layout& out) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (rowAlignment == 0 || (rowAlignment & (rowAlignment - 1)) != 0) return false;
    auto align = [&](std::size_t v) { return (v + rowAlignment - 1) & ~(rowAlignment - 1); };
    out = Layout{};
    switch (format) {
    case PixelFormat::bgra:
        out.planes = 1;
        out.bytesPerRow[0] = align(static_cast<std::size_t>(width) * 4);
        out.planeHeight[0] = height;
        break;
    case PixelFormat::nv12Video:
    case PixelFormat::nv12Full: {
        out.planes = 2;
        const std::size_t evenWidth = static_cast<std::size_t>(width + 1) & ~std::size_t{1};
        out.bytesPerRow[0] = out.bytesPerRow[1] = align(evenWidth);
        out.planeHeight[0] = height;
        out.planeHeight[1] = (height + 1) / 2;
        break;
    }
    default: return false;
    }
    std::size_t offset = 0;
    for (int p = 0; p < out.planes; ++p) {
        out.planeOffset[p] = offset;
        offset += out.bytesPerRow[p] * static_cast<std::size_t>(out.planeHeight[p]);
    }
    out.totalBytes = offset;
    return true;
}

PixelBuffer::~PixelBuffer() { av_frame_free(&frame_); }

PixelBuffer::PixelBuffer(const PixelBuffer& other) : presentationTime_(other.presentationTime_) {
    if (other.frame_) frame_ = av_frame_clone(other.frame_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    if (this != &other) {
        av_frame_free(&frame_);
        if (other.frame_) frame_ = av_frame_clone(other.frame_);
        presentationTime_ = other.presentationTime_;
    }
    return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : frame_(std::exchange(other.frame_, nullptr)), presentationTime_(other.presentationTime_) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        av_frame_free(&frame_);
        frame_ = std::exchange(other.frame_, nullptr);
        presentationTime_ = other.presentationTime_;
    }
    return *this;
}

PixelBuffer PixelBuffer::create(int width, int height, PixelFormat format, std::size_t rowAlignment, bool shared) {
    Layout layout;
    PixelBuffer result;
    if (!layoutFor(width, height, format, rowAlignment, layout)) return result;
    const std::size_t size = layout.totalBytes + kTailPadding;
    AVBufferRef* buffer = shared ? allocMemfdBuffer(size) : av_buffer_allocz(size);
    if (!buffer) return result;
    result.frame_ = frameFromBuffer(buffer, width, height, format, layout, shared, false);
    return result;
}

PixelBuffer PixelBuffer::fromAVFrame(const AVFrame* frame) {
    PixelBuffer result;
    if (frame) result.frame_ = av_frame_clone(frame);
    if (result.frame_) result.frame_->opaque = nullptr;  // only our own pictures carry a memfd
    return result;
}

int PixelBuffer::width() const { return frame_ ? frame_->width : 0; }
int PixelBuffer::height() const { return frame_ ? frame_->height : 0; }

PixelFormat PixelBuffer::format() const {
    if (!frame_) return PixelFormat::unsupported;
    switch (frame_->format) {
    case AV_PIX_FMT_BGRA: return PixelFormat::bgra;
    case AV_PIX_FMT_NV12:
        return frame_->color_range == AVCOL_RANGE_JPEG ? PixelFormat::nv12Full : PixelFormat::nv12Video;
    default: return PixelFormat::unsupported;
    }
}

int PixelBuffer::planeCount() const {
    if (!frame_) return 0;
    int n = 0;
    while (n < AV_NUM_DATA_POINTERS && frame_->data[n]) ++n;
    return n;
}

std::size_t PixelBuffer::bytesPerRow(int plane) const {
    if (plane < 0 || plane >= planeCount()) return 0;
    return static_cast<std::size_t>(frame_->linesize[plane]);
}

int PixelBuffer::planeHeight(int plane) const {
    if (plane < 0 || plane >= planeCount()) return 0;
    if (plane == 0) return frame_->height;
    // Chroma planes of the 4:2:0 formats have half the rows.
    switch (frame_->format) {
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_NV21: return (frame_->height + 1) / 2;
    default: return frame_->height;
    }
}

std::span<std::uint8_t> PixelBuffer::plane(int plane) {
    if (plane < 0 || plane >= planeCount()) return {};
    return {frame_->data[plane], bytesPerRow(plane) * static_cast<std::size_t>(planeHeight(plane))};
}

std::span<const std::uint8_t> PixelBuffer::plane(int plane) const {
    return const_cast<PixelBuffer*>(this)->plane(plane);
}

int PixelBuffer::sharedFd() const {
    const MemfdBlock* block = memfdOf(frame_);
    return block ? block->fd : -1;
}

std::size_t PixelBuffer::sharedSize() const {
    const MemfdBlock* block = memfdOf(frame_);
    return block ? block->size : 0;
}

std::size_t PixelBuffer::planeOffset(int plane) const {
    if (plane < 0 || plane >= planeCount() || !frame_->buf[0]) return 0;
    return static_cast<std::size_t>(frame_->data[plane] - frame_->buf[0]->data);
}

bool PixelBuffer::isUnique() const {
    return frame_ && frame_->buf[0] && av_buffer_is_writable(frame_->buf[0]);
}

PixelBufferPool::PixelBufferPool(int width, int height, PixelFormat format, std::size_t rowAlignment, bool shared)
    : width_(width), height_(height), format_(format), shared_(shared) {
    if (!PixelBuffer::layoutFor(width, height, format, rowAlignment, layout_)) return;
    const std::size_t size = layout_.totalBytes + kTailPadding;
    pool_ = shared ? av_buffer_pool_init2(size, nullptr, poolAllocMemfd, nullptr)
                   : av_buffer_pool_init(size, av_buffer_allocz);
}

PixelBufferPool::~PixelBufferPool() {
    // Pictures still out keep the pool's memory alive until they are released.
    av_buffer_pool_uninit(&pool_);
}

PixelBuffer PixelBufferPool::get() {
    PixelBuffer result;
    if (!pool_) return result;
    AVBufferRef* buffer = av_buffer_pool_get(pool_);
    if (!buffer) return result;
    result.frame_ = frameFromBuffer(buffer, width_, height_, format_, layout_, shared_, true);
    return result;
}

} // namespace korvessa
